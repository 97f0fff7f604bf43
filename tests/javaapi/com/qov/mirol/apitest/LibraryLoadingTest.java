package com.qov.mirol.apitest;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * LibraryLoadingTest: where the class looks for libjni_mirol, and what it says when the library is
 * not there. Each case runs Probe in a fresh JVM.
 */
class LibraryLoadingTest {
  private static final Path LIBRARY = Path.of(System.getProperty("mirol.test.libfile"));
  private static final String NOWHERE = "/nonexistent/mirol-test";

  static Stream<Arguments> cases() {
    String lib = LIBRARY.toString();
    String dir = LIBRARY.getParent().toString();
    String name = LIBRARY.getFileName().toString();
    return Stream.of(
        // property, java.library.path, working directory, exit code, expected text
        Arguments.of(null, dir, null, 0, "containers=2"),
        Arguments.of(lib, NOWHERE, null, 0, "containers=2"),
        Arguments.of(name, NOWHERE, dir, 0, "containers=2"), // relative to the working directory
        Arguments.of(NOWHERE + "/" + name, dir, null, 3,
            "from " + NOWHERE + "/" + name + " (named by the system property mirol.library.path)"),
        Arguments.of(null, NOWHERE, null, 3, "from java.library.path (" + NOWHERE + ")"),
        Arguments.of("", NOWHERE, null, 3, "mirol.library.path=FILE"));
  }

  @ParameterizedTest(name = "mirol.library.path={0}, java.library.path={1}")
  @MethodSource("cases")
  void loadsFromThePropertyOrJavaLibraryPath(String property, String javaLibraryPath,
      String workDir, int exitCode, String text) throws Exception {
    List<String> jvmOptions = new ArrayList<>();
    if (property != null) {
      jvmOptions.add("-Dmirol.library.path=" + property);
    }
    jvmOptions.add("-Djava.library.path=" + javaLibraryPath);
    String[] result = probe(jvmOptions, workDir);
    assertEquals(String.valueOf(exitCode), result[0], result[1]);
    assertTrue(result[1].contains(text), "expected '" + text + "' in: " + result[1]);
  }

  @Test
  void sm2CertificateWithoutBouncyCastleSaysWhatIsMissing() throws Exception {
    String[] result = probe(List.of("-Djava.library.path=" + LIBRARY.getParent()), null, "sm2cert");
    assertEquals("0", result[0], result[1]);
    assertTrue(result[1].contains("CertificateException: the JDK cannot decode this certificate")
            && result[1].contains("BouncyCastle"),
        result[1]);
  }

  /** Runs Probe with the API jar and the tests only (no BouncyCastle); {exit code, output}. */
  private static String[] probe(List<String> jvmOptions, String workDir, String... args)
      throws IOException, InterruptedException {
    List<String> command = new ArrayList<>();
    command.add(Path.of(System.getProperty("java.home"), "bin", "java").toString());
    command.addAll(jvmOptions);
    command.add("-cp");
    command.add(System.getProperty("mirol.test.probe.classpath"));
    command.add(Probe.class.getName());
    command.addAll(List.of(args));
    ProcessBuilder pb = new ProcessBuilder(command).redirectErrorStream(true);
    if (workDir != null) {
      pb.directory(Path.of(workDir).toFile());
    }
    Process p = pb.start();
    String output = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
    return new String[] {String.valueOf(p.waitFor()), output};
  }
}
