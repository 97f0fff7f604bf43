package com.qov.mirol.testsupport;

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
import java.util.List;
import java.util.Map;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import org.junit.jupiter.api.extension.BeforeAllCallback;
import org.junit.jupiter.api.extension.ExtensionContext;

/**
 * SoftTokenFixture: a fresh software token for each test class, made by the token tool (system
 * property mirol.test.tool) in the folder the driver reads (MIROL_SOFTKEY_DIR), with the user PIN
 * of the system property mirol.test.pin. Either {@code @ExtendWith(SoftTokenFixture.PerClass.class)}
 * on the class, or {@link #fresh} from its {@code @BeforeAll} when the token needs more than {@code
 * init}.
 */
public final class SoftTokenFixture {
  public static final String SO_PIN = "87654321";

  private SoftTokenFixture() {}

  /**
   * The extension that makes the token fresh before the class's tests. Nested, so that child JVMs
   * without JUnit on their class path can still use the rest.
   */
  public static final class PerClass implements BeforeAllCallback {
    @Override
    public void beforeAll(ExtensionContext context) throws Exception {
      fresh();
    }
  }

  /** The user PIN the token is made with. */
  public static String pin() {
    return required("mirol.test.pin", System.getProperty("mirol.test.pin"));
  }

  /** The token folder. */
  public static Path dir() {
    return Paths.get(required("MIROL_SOFTKEY_DIR", System.getenv("MIROL_SOFTKEY_DIR")));
  }

  private static String required(String name, String value) {
    if (value == null || value.isEmpty()) {
      throw new IllegalStateException(name + " is not set; run the tests through CTest");
    }
    return value;
  }

  /** Empties the token folder and makes a new token, then runs each of `setup` as tool args. */
  public static void fresh(String[]... setup) throws IOException, InterruptedException {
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
  public static String tool(String... args) throws IOException, InterruptedException {
    Result r = run(Map.of("MIROL_SOFTKEY_PIN", pin(), "MIROL_SOFTKEY_SO_PIN", SO_PIN), args);
    assertEquals(0, r.exit, () -> "mirol-softkey " + String.join(" ", args) + ": " + r.output);
    return r.output;
  }

  /**
   * Runs the token tool with the given environment additions, without faults and with a fast PIN
   * hash unless the test's environment sets one.
   */
  public static Result run(Map<String, String> env, String... args)
      throws IOException, InterruptedException {
    List<String> cmd = new ArrayList<>();
    cmd.add(required("mirol.test.tool", System.getProperty("mirol.test.tool")));
    cmd.addAll(Arrays.asList(args));
    ProcessBuilder pb = new ProcessBuilder(cmd).redirectErrorStream(true);
    pb.environment().remove("MIROL_SOFTKEY_FAULTS");
    pb.environment().putIfAbsent("MIROL_SOFTKEY_PBKDF2_ITER", "1000");
    pb.environment().putAll(env);
    Process p = pb.start();
    String out = readAll(p.getInputStream());
    return new Result(p.waitFor(), out);
  }

  public static String readAll(InputStream in) throws IOException {
    ByteArrayOutputStream buf = new ByteArrayOutputStream();
    in.transferTo(buf);
    return buf.toString(StandardCharsets.UTF_8);
  }

  /** The exit code and the output (standard output and error) of a tool run. */
  public static final class Result {
    public final int exit;
    public final String output;

    Result(int exit, String output) {
      this.exit = exit;
      this.output = output;
    }
  }
}
