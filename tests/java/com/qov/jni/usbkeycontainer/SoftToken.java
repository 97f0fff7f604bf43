package com.qov.jni.usbkeycontainer;

import com.qov.mirol.testsupport.SoftTokenFixture;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.stream.Collectors;

/**
 * The software token as the natives' tests see it: its names, the driver's call trace
 * (MIROL_SOFTKEY_TRACE, one file per run) and containers enumerated through the natives. Each
 * test class makes the token fresh with {@link SoftTokenFixture#fresh}.
 */
final class SoftToken {
  static final String PIN = SoftTokenFixture.pin();
  static final String DEVICE = "mirol-softkey-0";
  static final String APP = "MIROL_APP";
  static final String DRIVER = "libQOV_PLK_LinuxTRNB.so";

  private SoftToken() {}

  static Path traceFile() {
    String trace = System.getenv("MIROL_SOFTKEY_TRACE");
    if (trace == null || trace.isEmpty()) {
      throw new IllegalStateException("MIROL_SOFTKEY_TRACE is not set; run the tests through CTest");
    }
    return Paths.get(trace);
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
