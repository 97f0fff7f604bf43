package com.qov.jni.usbkeycontainer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.qov.jni.usbkeycontainer.NativeLoader.Binary;
import com.qov.jni.usbkeycontainer.NativeLoader.Index;
import com.qov.jni.usbkeycontainer.NativeLoader.Platform;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.Map;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * NativeLoaderTest: the loader's platform choice and its texts, from os.name/os.arch values and
 * library headers, so that Windows and 32-bit JVMs are covered on any machine.
 */
class NativeLoaderTest {
  private static final String H1 = "1".repeat(64);
  private static final String H2 = "2".repeat(64);
  private static final String H3 = "3".repeat(64);
  /** The index of a release jar. */
  private static final Index RELEASE = Index.parse("# comment\nversion=1.2.3\n"
      + H1 + "  linux-x86_64/libjni_mirol.so\n"
      + H2 + "  windows-x86/jni_mirol.dll\n"
      + H3 + "  windows-x86_64/jni_mirol.dll\n");

  // Minimal headers: only the fields the loader reads.
  static byte[] elf(int elfClass, int machine) {
    byte[] b = new byte[64];
    b[0] = 0x7f;
    b[1] = 'E';
    b[2] = 'L';
    b[3] = 'F';
    b[4] = (byte) elfClass;
    b[5] = 1; // little-endian
    b[18] = (byte) machine;
    b[19] = (byte) (machine >> 8);
    return b;
  }

  static byte[] pe(int machine) {
    byte[] b = new byte[0x100];
    b[0] = 'M';
    b[1] = 'Z';
    b[0x3c] = (byte) 0x80;
    b[0x80] = 'P';
    b[0x81] = 'E';
    b[0x84] = (byte) machine;
    b[0x85] = (byte) (machine >> 8);
    return b;
  }

  static final byte[] ELF64_X64 = elf(2, 62);
  static final byte[] ELF32_X86 = elf(1, 3);
  static final byte[] PE32_X86 = pe(0x14c);
  static final byte[] PE32PLUS_X64 = pe(0x8664);

  static Stream<Arguments> platforms() {
    return Stream.of(
        // os.name, os.arch, platform id, library file, carried by a release jar, its own header
        Arguments.of("Windows 10", "x86", "windows-x86", "jni_mirol.dll", true, PE32_X86),
        Arguments.of("Windows 11", "amd64", "windows-x86_64", "jni_mirol.dll", true, PE32PLUS_X64),
        Arguments.of("Linux", "amd64", "linux-x86_64", "libjni_mirol.so", true, ELF64_X64),
        Arguments.of("Linux", "i386", "linux-x86", "libjni_mirol.so", false, ELF32_X86),
        Arguments.of("Mac OS X", "aarch64", "macos-aarch64", "libjni_mirol.dylib", false, null),
        Arguments.of("SunOS", "sparcv9", "sunos-sparcv9", "libjni_mirol.so", false, null));
  }

  @ParameterizedTest(name = "{0} {1}")
  @MethodSource("platforms")
  void picksTheLibraryForThePlatform(String osName, String osArch, String id, String file,
      boolean carried, byte[] ownHeader) {
    Platform platform = Platform.of(osName, osArch);
    assertEquals(id, platform.id());
    assertEquals(file, platform.libraryFileName());
    String missing = RELEASE.missingFor(platform);
    if (carried) {
      assertNull(missing);
      assertTrue(RELEASE.entries().get(id).path().endsWith("/" + file));
    } else {
      assertEquals("mirol.jar carries no library for " + id
          + " (only for linux-x86_64, windows-x86, windows-x86_64)", missing);
    }
    if (ownHeader != null) {
      assertNull(NativeLoader.mismatch(platform, ownHeader), "its own library must load");
    }
    String error = NativeLoader.notLoadedText(osName, osArch, platform,
        List.of("the copy in mirol.jar: " + missing, "java.library.path (/x): no " + file));
    assertTrue(error.startsWith("cannot load the mirol native library on " + id + " (os.name="
        + osName + ", os.arch=" + osArch + "); tried:\n  1. the copy in mirol.jar: "), error);
    assertTrue(error.contains("\n  2. java.library.path (/x): no " + file + "\n"), error);
  }

  static Stream<Arguments> wrongLibraries() {
    return Stream.of(
        // os.name, os.arch, header of the file, expected text
        Arguments.of("Windows 10", "x86", PE32PLUS_X64,
            "it is a 64-bit Windows DLL for x86_64 and this is a 32-bit JVM (windows-x86)"),
        Arguments.of("Windows 10", "amd64", PE32_X86,
            "it is a 32-bit Windows DLL for x86 and this is a 64-bit JVM (windows-x86_64)"),
        Arguments.of("Linux", "amd64", ELF32_X86,
            "it is a 32-bit ELF library for x86 and this is a 64-bit JVM (linux-x86_64)"),
        Arguments.of("Linux", "amd64", PE32PLUS_X64,
            "it is a 64-bit Windows DLL for x86_64, which linux-x86_64 cannot load"),
        Arguments.of("Windows 10", "amd64", ELF64_X64,
            "it is a 64-bit ELF library for x86_64, which windows-x86_64 cannot load"),
        Arguments.of("Linux", "aarch64", ELF64_X64,
            "it is a 64-bit ELF library for x86_64 and this JVM runs on linux-aarch64"));
  }

  @ParameterizedTest(name = "{0} {1}: {3}")
  @MethodSource("wrongLibraries")
  void saysWhenALibraryIsForAnotherPlatform(String osName, String osArch, byte[] head,
      String text) {
    String mismatch = NativeLoader.mismatch(Platform.of(osName, osArch), head);
    assertTrue(mismatch != null && mismatch.startsWith(text), String.valueOf(mismatch));
  }

  @Test
  void readsTheHeaderOfTheBuiltLibrary() throws IOException {
    byte[] real = Files.readAllBytes(Path.of(System.getProperty("mirol.test.libfile")));
    assertEquals(new Binary("ELF", "x86_64", 64), Binary.read(real));
    assertNull(Binary.read(new byte[] {'M', 'Z', 0}), "too short to tell");
    assertNull(Binary.read("#!/bin/sh\n".repeat(10).getBytes()), "not a library");
  }

  @Test
  void cachedNamesHoldVersionAndHash() {
    Index.Entry win32 = RELEASE.entries().get("windows-x86");
    assertEquals("jni_mirol-1.2.3-" + H2.substring(0, 16) + ".dll", RELEASE.cachedName(win32));
    Index other = Index.parse("version=1.2.4\n" + H2 + "  windows-x86/jni_mirol.dll\n");
    assertTrue(!other.cachedName(other.entries().get("windows-x86")).equals(
        RELEASE.cachedName(win32)), "another version must not share the file");
  }

  @Test
  void rejectsABrokenIndex() {
    assertThrows(IllegalArgumentException.class, () -> Index.parse("abc  linux-x86_64/x.so"));
    assertThrows(IllegalArgumentException.class, () -> Index.parse(H1 + "  libjni_mirol.so"));
    assertEquals("mirol.jar carries no native library",
        Index.parse("version=1\n").missingFor(Platform.of("Linux", "amd64")));
  }

  static Stream<Arguments> cacheFolders() {
    Platform linux = Platform.of("Linux", "amd64");
    Platform windows = Platform.of("Windows 10", "x86");
    return Stream.of(
        // property, platform, environment, home, folder
        Arguments.of("/opt/c", linux, Map.of("XDG_CACHE_HOME", "/x"), "/home/u", "/opt/c"),
        Arguments.of(null, linux, Map.of("XDG_CACHE_HOME", "/x"), "/home/u", "/x/mirol"),
        Arguments.of(null, linux, Map.of("XDG_CACHE_HOME", "rel"), "/home/u",
            "/home/u/.cache/mirol"),
        Arguments.of("", linux, Map.of(), "/home/u", "/home/u/.cache/mirol"),
        Arguments.of(null, windows, Map.of("LOCALAPPDATA", "/L"), "/home/u", "/L/mirol"),
        Arguments.of(null, windows, Map.of(), "/home/u", "/home/u/AppData/Local/mirol"));
  }

  @ParameterizedTest
  @MethodSource("cacheFolders")
  void choosesTheCacheFolder(String property, Platform platform, Map<String, String> env,
      String home, String folder) {
    assertEquals(Path.of(folder), NativeLoader.cacheDir(property, platform, env, home));
  }

  @Test
  void findsANoexecMount() {
    String mounts = "/dev/root / ext4 rw,relatime 0 0\n"
        + "tmpfs /tmp tmpfs rw,nosuid,nodev,noexec 0 0\n"
        + "tmpfs /tmp/ok tmpfs rw,nosuid 0 0\n"
        + "tmpfs /home/my\\040dir tmpfs rw,noexec 0 0\n";
    assertEquals("/tmp", NativeLoader.noexecMount(mounts, Path.of("/tmp/c/lib.so")));
    assertNull(NativeLoader.noexecMount(mounts, Path.of("/tmp/ok/lib.so")), "exec mount below");
    assertNull(NativeLoader.noexecMount(mounts, Path.of("/tmpx/lib.so")), "only a name prefix");
    assertEquals("/home/my dir", NativeLoader.noexecMount(mounts, Path.of("/home/my dir/l.so")));
    // A later mount on the same point hides the earlier one.
    assertNull(NativeLoader.noexecMount(mounts + "tmpfs /tmp tmpfs rw 0 0\n",
        Path.of("/tmp/c/lib.so")));
    assertTrue(NativeLoader.noexecText(Path.of("/tmp/c"), "/tmp")
        .contains("/tmp/c is on a file system mounted noexec (/tmp)"));
    assertTrue(NativeLoader.noexecText(Path.of("/tmp/c"), "/tmp").endsWith("-Dmirol.cache.dir=DIR"));
  }
}
