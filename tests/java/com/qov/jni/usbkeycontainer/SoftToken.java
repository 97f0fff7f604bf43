package com.qov.jni.usbkeycontainer;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Comparator;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.stream.Collectors;
import java.util.stream.Stream;

/**
 * The software token the Java tests run against. The test runner gives every run its own token
 * folder (MIROL_SOFTKEY_DIR), call-trace file (MIROL_SOFTKEY_TRACE) and the token tool
 * (MIROL_SOFTKEY_TOOL); each test class makes the folder fresh with {@link #fresh}.
 */
final class SoftToken {
  static final String PIN = "12345678";
  static final String SO_PIN = "87654321";
  static final String DEVICE = "mirol-softkey-0";
  static final String APP = "MIROL_APP";
  static final String DRIVER = "libQOV_PLK_LinuxTRNB.so";

  private SoftToken() {}

  static Path dir() {
    return Paths.get(requiredEnv("MIROL_SOFTKEY_DIR"));
  }

  static Path traceFile() {
    return Paths.get(requiredEnv("MIROL_SOFTKEY_TRACE"));
  }

  private static String requiredEnv(String name) {
    String value = System.getenv(name);
    if (value == null || value.isEmpty()) {
      throw new IllegalStateException(name + " is not set; run the tests through CTest");
    }
    return value;
  }

  /** Empties the token folder and makes a new token, then runs each of `setup` as tool args. */
  static void fresh(String[]... setup) throws IOException, InterruptedException {
    Path dir = dir();
    Files.createDirectories(dir);
    try (Stream<Path> walk = Files.walk(dir)) {
      for (Path p : walk.sorted(Comparator.reverseOrder()).collect(Collectors.toList())) {
        if (!p.equals(dir)) {
          Files.delete(p);
        }
      }
    }
    tool("init");
    for (String[] args : setup) {
      tool(args);
    }
  }

  /** Runs the token tool with the test PINs; fails the test unless it exits with 0. */
  static String tool(String... args) throws IOException, InterruptedException {
    Result r = run(Map.of("MIROL_SOFTKEY_PIN", PIN, "MIROL_SOFTKEY_SO_PIN", SO_PIN), args);
    assertEquals(0, r.exit, () -> "mirol-softkey " + String.join(" ", args) + ": " + r.output);
    return r.output;
  }

  /** Runs the token tool with the given environment additions. */
  static Result run(Map<String, String> env, String... args)
      throws IOException, InterruptedException {
    List<String> cmd = new ArrayList<>();
    cmd.add(requiredEnv("MIROL_SOFTKEY_TOOL"));
    cmd.addAll(Arrays.asList(args));
    ProcessBuilder pb = new ProcessBuilder(cmd).redirectErrorStream(true);
    pb.environment().remove("MIROL_SOFTKEY_FAULTS");
    pb.environment().putAll(env);
    Process p = pb.start();
    String out = readAll(p.getInputStream());
    return new Result(p.waitFor(), out);
  }

  static String readAll(InputStream in) throws IOException {
    ByteArrayOutputStream buf = new ByteArrayOutputStream();
    in.transferTo(buf);
    return buf.toString(StandardCharsets.UTF_8);
  }

  static final class Result {
    final int exit;
    final String output;

    Result(int exit, String output) {
      this.exit = exit;
      this.output = output;
    }
  }

  /** Empties the trace file. */
  static void clearTrace() throws IOException {
    Files.write(traceFile(), new byte[0]);
  }

  /** The traced driver calls since the last clearTrace, as function names with their lines. */
  static List<String> trace() throws IOException {
    if (!Files.exists(traceFile())) {
      return List.of();
    }
    return Files.readAllLines(traceFile(), StandardCharsets.UTF_8);
  }

  /** Just the function names of the trace, in order. */
  static List<String> traceFunctions() throws IOException {
    return trace().stream().map(l -> l.split(" ", 2)[0]).collect(Collectors.toList());
  }

  /** Enumerates without locking; every returned handle must be given to {@link #release}. */
  static Map<String, UsbKeyContainer> enumerate() {
    Map<String, UsbKeyContainer> byName = new LinkedHashMap<>();
    for (UsbKeyContainer c : UsbKeyContainer.nativeEnumContainer(false, 0)) {
      byName.put(c.nativeContainerNmae(), c);
    }
    return byName;
  }

  static String name(String container) {
    return DEVICE + ":" + APP + ":" + container;
  }

  static void release(Iterable<UsbKeyContainer> containers) {
    for (UsbKeyContainer c : containers) {
      UsbKeyContainer.ReleaseCppObjPtr(c.cppObjPtr);
      c.cppObjPtr = 0;
    }
  }
}
