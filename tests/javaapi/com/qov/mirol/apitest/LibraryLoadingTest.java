package com.qov.mirol.apitest;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.BasicFileAttributes;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.stream.Stream;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;
import java.util.zip.ZipOutputStream;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * LibraryLoadingTest: where the class finds libjni_mirol (the property, the jar's own copy through
 * the cache folder, java.library.path), and what it says when the library is not there. Each case
 * runs Probe in a fresh JVM with a cache folder of its own.
 */
class LibraryLoadingTest {
  private static final Path LIBRARY = Path.of(System.getProperty("mirol.test.libfile"));
  private static final Path API_JAR = Path.of(System.getProperty("mirol.test.apijar"));
  private static final String TESTS_JAR = System.getProperty("mirol.test.testsjar");
  private static final String NOWHERE = "/nonexistent/mirol-test";

  @TempDir static Path shared;
  /** mirol.jar without its natives: what a jar built elsewhere, for no platform, looks like. */
  private static Path bareJar;

  @TempDir Path cache;

  @BeforeAll
  static void makeBareJar() throws IOException {
    bareJar = shared.resolve("mirol-bare.jar");
    try (ZipFile in = new ZipFile(API_JAR.toFile());
        ZipOutputStream out = new ZipOutputStream(Files.newOutputStream(bareJar))) {
      for (ZipEntry e : in.stream().toList()) {
        if (e.getName().startsWith("com/qov/mirol/native/")) {
          continue;
        }
        out.putNextEntry(new ZipEntry(e.getName()));
        try (InputStream data = in.getInputStream(e)) {
          data.transferTo(out);
        }
        out.closeEntry();
      }
    }
  }

  static Stream<Arguments> cases() {
    String lib = LIBRARY.toString();
    String dir = LIBRARY.getParent().toString();
    String name = LIBRARY.getFileName().toString();
    return Stream.of(
        // property, java.library.path, working directory, jar with natives, exit code, text
        Arguments.of(null, dir, null, false, 0, "loaded=" + lib),
        Arguments.of(null, NOWHERE, null, true, 0, "containers=2"),
        Arguments.of(lib, NOWHERE, null, true, 0, "loaded=" + lib),
        Arguments.of(name, NOWHERE, dir, true, 0, "loaded=" + lib), // relative to the work dir
        // An explicit property is the only place tried, even when others would work.
        Arguments.of(NOWHERE + "/" + name, dir, null, true, 3,
            "from " + NOWHERE + "/" + name + " (named by the system property mirol.library.path)"),
        Arguments.of(null, NOWHERE, null, false, 3,
            "\n  2. the copy in mirol.jar: this mirol.jar carries no native library\n"
                + "  3. java.library.path (" + NOWHERE + "): no " + name + " there\n"),
        Arguments.of("", NOWHERE, null, false, 3, "mirol.library.path: not set"));
  }

  @ParameterizedTest(name = "mirol.library.path={0}, java.library.path={1}, natives in jar={3}")
  @MethodSource("cases")
  void loadsFromThePropertyTheJarOrJavaLibraryPath(String property, String javaLibraryPath,
      String workDir, boolean natives, int exitCode, String text) throws Exception {
    List<String> jvmOptions = new ArrayList<>();
    if (property != null) {
      jvmOptions.add("-Dmirol.library.path=" + property);
    }
    jvmOptions.add("-Djava.library.path=" + javaLibraryPath);
    String[] result = probe(natives ? API_JAR : bareJar, jvmOptions, workDir).result();
    assertEquals(String.valueOf(exitCode), result[0], result[1]);
    assertTrue(result[1].contains(text), "expected '" + text + "' in: " + result[1]);
  }

  @Test
  void theJarAloneLoadsSignsAndReusesItsCopy() throws Exception {
    // No java.library.path and no property: the jar's copy, through the cache.
    String[] first = probe(API_JAR, List.of(), null, "sign").result();
    assertEquals("0", first[0], first[1]);
    assertTrue(first[1].contains("signed=64 verified=true"), first[1]);
    Path copy = cachedCopy(first[1]);
    assertArrayEquals(Files.readAllBytes(LIBRARY), Files.readAllBytes(copy));
    BasicFileAttributes before = Files.readAttributes(copy, BasicFileAttributes.class);

    String[] second = probe(API_JAR, List.of(), null).result();
    assertEquals("0", second[0], second[1]);
    assertEquals(copy, cachedCopy(second[1]));
    BasicFileAttributes after = Files.readAttributes(copy, BasicFileAttributes.class);
    assertEquals(before.fileKey(), after.fileKey(), "the copy was written again");
    assertEquals(before.lastModifiedTime(), after.lastModifiedTime());
    assertEquals(List.of(copy), cacheFiles());
  }

  @Test
  void twoJvmsStartingTogetherBothLoad() throws Exception {
    Run a = probe(API_JAR, List.of(), null);
    Run b = probe(API_JAR, List.of(), null);
    String[] ra = a.result();
    String[] rb = b.result();
    assertEquals("0", ra[0], ra[1]);
    assertEquals("0", rb[0], rb[1]);
    assertEquals(cachedCopy(ra[1]), cachedCopy(rb[1]));
    assertEquals(List.of(cachedCopy(ra[1])), cacheFiles(), "no temporary file may stay");
  }

  @Test
  void aDamagedCopyIsReplaced() throws Exception {
    String[] first = probe(API_JAR, List.of(), null).result();
    assertEquals("0", first[0], first[1]);
    Path copy = cachedCopy(first[1]);
    byte[] good = Files.readAllBytes(copy);
    byte[] bad = good.clone();
    bad[bad.length / 2] ^= 1; // one bit, deep in the code: the header still looks right
    Files.write(copy, bad);

    String[] second = probe(API_JAR, List.of(), null).result();
    assertEquals("0", second[0], second[1]);
    assertEquals(copy, cachedCopy(second[1]));
    assertArrayEquals(good, Files.readAllBytes(copy));
  }

  @Test
  void anUnwritableCacheFolderIsNamed() throws Exception {
    Path file = Files.writeString(cache.resolve("a-file"), "not a folder");
    Path dir = file.resolve("mirol");
    String[] result = probe(API_JAR, List.of("-Dmirol.cache.dir=" + dir,
        "-Djava.library.path=" + NOWHERE), null).result();
    assertEquals("3", result[0], result[1]);
    for (String text : List.of("cannot load the mirol native library on linux-x86_64 (os.name=",
        "1. the system property mirol.library.path: not set",
        "2. the copy in mirol.jar: the cache folder " + dir + " is not writable (",
        "choose another with -Dmirol.cache.dir=DIR",
        "3. java.library.path (" + NOWHERE + "): no " + LIBRARY.getFileName() + " there")) {
      assertTrue(result[1].contains(text), "expected '" + text + "' in: " + result[1]);
    }
  }

  @Test
  void aLibraryOfTheWrongBitnessIsSaidSo() throws Exception {
    // An x86 ELF header with nothing behind it: the loader refuses it, the text says why.
    byte[] head = Arrays.copyOf(Files.readAllBytes(LIBRARY), 64);
    head[4] = 1; // ELFCLASS32
    head[18] = 3; // EM_386
    head[19] = 0;
    Path lib32 = Files.write(cache.resolve("libjni_mirol32.so"), head);
    String[] result = probe(API_JAR, List.of("-Dmirol.library.path=" + lib32), null).result();
    assertEquals("3", result[0], result[1]);
    String text = "it is a 32-bit ELF library for x86 and this is a 64-bit JVM (linux-x86_64)";
    assertTrue(result[1].contains(text), result[1]);
  }

  @Test
  void sm2CertificateWithoutBouncyCastleSaysWhatIsMissing() throws Exception {
    String[] result = probe(API_JAR, List.of(), null, "sm2cert").result();
    assertEquals("0", result[0], result[1]);
    assertTrue(result[1].contains("CertificateException: the JDK cannot decode this certificate")
            && result[1].contains("BouncyCastle"),
        result[1]);
  }

  /** The library file the probe mapped, which must lie in the test's cache folder. */
  private Path cachedCopy(String output) {
    for (String line : output.split("\n")) {
      if (line.startsWith("loaded=")) {
        // " (deleted)": a JVM starting at the same time renamed its own, identical copy over it.
        Path p = Path.of(line.substring("loaded=".length()).replace(" (deleted)", ""));
        assertEquals(cache, p.getParent(), "not loaded from the cache: " + output);
        return p;
      }
    }
    throw new AssertionError("the probe did not say what it loaded: " + output);
  }

  private List<Path> cacheFiles() throws IOException {
    try (Stream<Path> files = Files.list(cache)) {
      return files.sorted().toList();
    }
  }

  /** A started Probe JVM. */
  private record Run(Process process) {
    /** {exit code, output}. */
    String[] result() throws IOException, InterruptedException {
      String output = new String(process.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
      return new String[] {String.valueOf(process.waitFor()), output};
    }
  }

  /**
   * Starts Probe with the given API jar and the tests only (no BouncyCastle), the test's cache
   * folder unless an option names another, and the token's PIN.
   */
  private Run probe(Path apiJar, List<String> jvmOptions, String workDir, String... args)
      throws IOException {
    List<String> command = new ArrayList<>();
    command.add(Path.of(System.getProperty("java.home"), "bin", "java").toString());
    if (jvmOptions.stream().noneMatch(o -> o.startsWith("-Dmirol.cache.dir="))) {
      command.add("-Dmirol.cache.dir=" + cache);
    }
    command.add("-Dmirol.test.pin=" + System.getProperty("mirol.test.pin"));
    command.addAll(jvmOptions);
    command.add("-cp");
    command.add(apiJar + File.pathSeparator + TESTS_JAR);
    command.add(Probe.class.getName());
    command.addAll(List.of(args));
    ProcessBuilder pb = new ProcessBuilder(command).redirectErrorStream(true);
    if (workDir != null) {
      pb.directory(Path.of(workDir).toFile());
    }
    return new Run(pb.start());
  }
}
