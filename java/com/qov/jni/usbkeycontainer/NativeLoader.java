package com.qov.jni.usbkeycontainer;

import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.AccessDeniedException;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HexFormat;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;

/**
 * NativeLoader loads libjni_mirol for {@link UsbKeyContainer}, trying in this order:
 *
 * <ol>
 *   <li>the file named by the system property {@code mirol.library.path}; when it is set, it is
 *       the only place tried, so an explicit choice never silently loads another library;
 *   <li>the copy that mirol.jar carries for this os/arch, unpacked into a per-user cache folder
 *       (property {@code mirol.cache.dir}) under a name holding the version and the SHA-256, and
 *       checked against that hash before every load;
 *   <li>{@code System.loadLibrary("jni_mirol")} from {@code java.library.path}.
 * </ol>
 *
 * <p>When nothing loads, the error names the platform, every place tried and why it failed. The
 * decisions and texts are static functions of plain values (os.name, os.arch, file bytes), so they
 * are tested without the platforms themselves.
 */
final class NativeLoader {
  static final String LIBRARY_PATH_PROPERTY = UsbKeyContainer.LIBRARY_PATH_PROPERTY;
  static final String CACHE_DIR_PROPERTY = "mirol.cache.dir";
  /** Where the jar keeps the libraries: one folder per platform id, plus the index. */
  static final String RESOURCE_DIR = "com/qov/mirol/native/";
  static final String INDEX = RESOURCE_DIR + "index";

  private NativeLoader() {}

  /** Platform: an operating system and a processor as the jar's folders name them. */
  record Platform(String os, String arch) {
    /** The platform for the values of the system properties os.name and os.arch. */
    static Platform of(String osName, String osArch) {
      String name = osName.toLowerCase(Locale.ROOT);
      String os;
      if (name.startsWith("windows")) {
        os = "windows";
      } else if (name.startsWith("linux")) {
        os = "linux";
      } else if (name.startsWith("mac") || name.startsWith("darwin")) {
        os = "macos";
      } else {
        os = name.replaceAll("[^a-z0-9]", "");
      }
      String a = osArch.toLowerCase(Locale.ROOT);
      String arch = switch (a) {
        case "amd64", "x86_64", "x64", "em64t" -> "x86_64";
        case "x86", "i386", "i486", "i586", "i686" -> "x86";
        case "aarch64", "arm64" -> "aarch64";
        default -> a.replaceAll("[^a-z0-9_]", "");
      };
      return new Platform(os, arch);
    }

    static Platform current() {
      return of(System.getProperty("os.name", ""), System.getProperty("os.arch", ""));
    }

    /** The folder name in the jar, e.g. linux-x86_64. */
    String id() {
      return os + "-" + arch;
    }

    /** What System.loadLibrary looks for here. */
    String libraryFileName() {
      return switch (os) {
        case "windows" -> "jni_mirol.dll";
        case "macos" -> "libjni_mirol.dylib";
        default -> "libjni_mirol.so";
      };
    }

    /** 64 or 32 for the processors we can tell apart by their binaries; 0 otherwise. */
    int bits() {
      return switch (arch) {
        case "x86_64", "aarch64" -> 64;
        case "x86", "arm" -> 32;
        default -> 0;
      };
    }
  }

  /** Binary: what the header of a library file says it is built for. */
  record Binary(String format, String arch, int bits) {
    /** Reads an ELF or PE header; null when the bytes are neither (or too short to tell). */
    static Binary read(byte[] head) {
      if (head.length >= 20 && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L'
          && head[3] == 'F') {
        int bits = head[4] == 1 ? 32 : head[4] == 2 ? 64 : 0;
        boolean little = head[5] != 2;
        int machine = little ? u16le(head, 18) : ((head[18] & 0xff) << 8) | (head[19] & 0xff);
        String arch = switch (machine) {
          case 3 -> "x86";
          case 62 -> "x86_64";
          case 183 -> "aarch64";
          case 40 -> "arm";
          default -> "machine " + machine;
        };
        return new Binary("ELF", arch, bits);
      }
      if (head.length >= 0x40 && head[0] == 'M' && head[1] == 'Z') {
        long pe = u32le(head, 0x3c);
        if (pe + 6 > head.length || head[(int) pe] != 'P' || head[(int) pe + 1] != 'E'
            || head[(int) pe + 2] != 0 || head[(int) pe + 3] != 0) {
          return null;
        }
        int machine = u16le(head, (int) pe + 4);
        return switch (machine) {
          case 0x14c -> new Binary("PE", "x86", 32);
          case 0x8664 -> new Binary("PE", "x86_64", 64);
          case 0xaa64 -> new Binary("PE", "aarch64", 64);
          default -> new Binary("PE", String.format("machine 0x%x", machine), 0);
        };
      }
      return null;
    }

    String describe() {
      String kind = format.equals("PE") ? "Windows DLL" : "ELF library";
      return (bits == 0 ? "" : bits + "-bit ") + kind + " for " + arch;
    }

    private static int u16le(byte[] b, int at) {
      return (b[at] & 0xff) | ((b[at + 1] & 0xff) << 8);
    }

    private static long u32le(byte[] b, int at) {
      return u16le(b, at) | ((long) u16le(b, at + 2) << 16);
    }
  }

  /**
   * Why a library with this header cannot load on the platform, in words; null when the header
   * matches or cannot be read (then the loader's own message has to do).
   */
  static String mismatch(Platform platform, byte[] head) {
    Binary binary = Binary.read(head);
    if (binary == null) {
      return null;
    }
    String expectedFormat = platform.os().equals("windows") ? "PE" : "ELF";
    if (platform.bits() != 0 && binary.bits() != 0 && platform.bits() != binary.bits()) {
      return "it is a " + binary.describe() + " and this is a " + platform.bits() + "-bit JVM ("
          + platform.id() + "); a " + platform.bits() + "-bit JVM needs the " + platform.bits()
          + "-bit library, or run a " + binary.bits() + "-bit JVM";
    }
    if ((platform.os().equals("windows") || platform.os().equals("linux"))
        && !binary.format().equals(expectedFormat)) {
      return "it is a " + binary.describe() + ", which " + platform.id() + " cannot load";
    }
    if (!binary.arch().equals(platform.arch())) {
      return "it is a " + binary.describe() + " and this JVM runs on " + platform.id();
    }
    return null;
  }

  /** Index: the libraries a jar carries, by platform id, with their SHA-256 and version. */
  record Index(String version, Map<String, Entry> entries) {
    record Entry(String platformId, String path, String sha256) {}

    /**
     * Parses the index: a line "version=V", then lines "SHA256  PLATFORM/FILE" (the output of
     * sha256sum in the folder); # starts a comment.
     */
    static Index parse(String text) {
      String version = "unknown";
      Map<String, Entry> entries = new LinkedHashMap<>();
      for (String line : text.split("\n")) {
        line = line.strip();
        if (line.isEmpty() || line.startsWith("#")) {
          continue;
        }
        if (line.startsWith("version=")) {
          version = line.substring("version=".length());
          continue;
        }
        String[] parts = line.split("\\s+\\*?", 2);
        int slash = parts.length == 2 ? parts[1].indexOf('/') : -1;
        if (slash <= 0 || !parts[0].matches("[0-9a-f]{64}")) {
          throw new IllegalArgumentException("bad line in the native library index: " + line);
        }
        String id = parts[1].substring(0, slash);
        entries.put(id, new Entry(id, parts[1], parts[0]));
      }
      return new Index(version, entries);
    }

    /**
     * Why the jar's copy cannot serve this platform; null when it carries one. The text lists what
     * the jar does carry.
     */
    String missingFor(Platform platform) {
      if (entries.containsKey(platform.id())) {
        return null;
      }
      if (entries.isEmpty()) {
        return "mirol.jar carries no native library";
      }
      return "mirol.jar carries no library for " + platform.id() + " (only for "
          + String.join(", ", entries.keySet().stream().sorted().toList()) + ")";
    }

    /**
     * The cache file name: the library's name with the version and the start of its hash, so that
     * versions and builds never collide.
     */
    String cachedName(Entry entry) {
      String file = entry.path().substring(entry.path().lastIndexOf('/') + 1);
      int dot = file.lastIndexOf('.');
      String stem = dot > 0 ? file.substring(0, dot) : file;
      String ext = dot > 0 ? file.substring(dot) : "";
      return stem + "-" + version.replaceAll("[^A-Za-z0-9._-]", "_") + "-"
          + entry.sha256().substring(0, 16) + ext;
    }
  }

  /**
   * The cache folder: the property when set; else %LOCALAPPDATA%\mirol on Windows,
   * $XDG_CACHE_HOME/mirol (when absolute) or ~/.cache/mirol elsewhere.
   */
  static Path cacheDir(String property, Platform platform, Map<String, String> env,
      String userHome) {
    if (property != null && !property.isEmpty()) {
      return Path.of(property).toAbsolutePath();
    }
    if (platform.os().equals("windows")) {
      String local = env.get("LOCALAPPDATA");
      if (local != null && !local.isEmpty()) {
        return Path.of(local, "mirol");
      }
      return Path.of(userHome, "AppData", "Local", "mirol");
    }
    String xdg = env.get("XDG_CACHE_HOME");
    if (xdg != null && xdg.startsWith("/")) {
      return Path.of(xdg, "mirol");
    }
    return Path.of(userHome, ".cache", "mirol");
  }

  /**
   * The mount point of the file system that holds `file` when /proc/self/mounts (`mounts`) shows
   * it mounted noexec; null otherwise. The last, longest matching mount point wins, as the kernel
   * resolves stacked mounts.
   */
  static String noexecMount(String mounts, Path file) {
    String path = file.toString();
    String best = null;
    boolean noexec = false;
    for (String line : mounts.split("\n")) {
      String[] f = line.split(" ");
      if (f.length < 4) {
        continue;
      }
      String point = f[1].replace("\\040", " ");
      boolean under = point.equals("/") || path.equals(point) || path.startsWith(point + "/");
      if (under && (best == null || point.length() >= best.length())) {
        best = point;
        noexec = List.of(f[3].split(",")).contains("noexec");
      }
    }
    return noexec ? best : null;
  }

  /** The error text when nothing loaded: the platform, then each place tried and why. */
  static String notLoadedText(String osName, String osArch, Platform platform,
      List<String> tried) {
    StringBuilder text = new StringBuilder("cannot load the mirol native library on ")
        .append(platform.id()).append(" (os.name=").append(osName).append(", os.arch=")
        .append(osArch).append("); tried:");
    for (int i = 0; i < tried.size(); i++) {
      text.append("\n  ").append(i + 1).append(". ").append(tried.get(i));
    }
    return text.append("\nName the library file with -D").append(LIBRARY_PATH_PROPERTY)
        .append("=FILE, or add its folder to java.library.path").toString();
  }

  /** The hint for a cache folder that cannot be written. */
  static String notWritableText(Path dir, String why) {
    return "the cache folder " + dir + " is not writable (" + why + "); choose another with -D"
        + CACHE_DIR_PROPERTY + "=DIR";
  }

  /** The hint for a cache folder on a noexec file system. */
  static String noexecText(Path dir, String mountPoint) {
    return "the cache folder " + dir + " is on a file system mounted noexec (" + mountPoint
        + "), where no library can load; choose another with -D" + CACHE_DIR_PROPERTY + "=DIR";
  }

  // ---------------------------------------------------------------------------------------------
  // Loading.

  /** Loads the library or throws an UnsatisfiedLinkError that says why for each place tried. */
  static void load() {
    String osName = System.getProperty("os.name", "");
    String osArch = System.getProperty("os.arch", "");
    Platform platform = Platform.of(osName, osArch);
    String property = System.getProperty(LIBRARY_PATH_PROPERTY);
    if (property != null && !property.isEmpty()) {
      Path file = Path.of(property).toAbsolutePath();
      try {
        System.load(file.toString());
      } catch (UnsatisfiedLinkError e) {
        throw linkError("cannot load the mirol native library from " + file
            + " (named by the system property " + LIBRARY_PATH_PROPERTY + "): "
            + whyNotLoaded(platform, file, e), e);
      }
      return;
    }
    List<String> tried = new ArrayList<>();
    tried.add("the system property " + LIBRARY_PATH_PROPERTY + ": not set");
    UnsatisfiedLinkError cause = null;
    try {
      String failure = loadFromJar(platform);
      if (failure == null) {
        return;
      }
      tried.add("the copy in mirol.jar: " + failure);
    } catch (UnsatisfiedLinkError e) {
      tried.add("the copy in mirol.jar: " + e.getMessage());
      cause = e;
    }
    String javaLibraryPath = System.getProperty("java.library.path", "");
    try {
      System.loadLibrary("jni_mirol");
      return;
    } catch (UnsatisfiedLinkError e) {
      Path found = findOnPath(javaLibraryPath, System.mapLibraryName("jni_mirol"));
      tried.add("java.library.path (" + javaLibraryPath + "): " + (found == null
          ? "no " + System.mapLibraryName("jni_mirol") + " there"
          : found + " does not load: " + whyNotLoaded(platform, found, e)));
      cause = e;
    }
    throw linkError(notLoadedText(osName, osArch, platform, tried), cause);
  }

  /** Loads the jar's copy; returns null on success, else why it could not be used. */
  private static String loadFromJar(Platform platform) {
    ClassLoader loader = NativeLoader.class.getClassLoader();
    Index index;
    try (InputStream in = loader.getResourceAsStream(INDEX)) {
      if (in == null) {
        return "this mirol.jar carries no native library";
      }
      index = Index.parse(new String(in.readAllBytes(), StandardCharsets.UTF_8));
    } catch (IOException | IllegalArgumentException e) {
      return "cannot read its index " + INDEX + ": " + e.getMessage();
    }
    String missing = index.missingFor(platform);
    if (missing != null) {
      return missing;
    }
    Index.Entry entry = index.entries().get(platform.id());
    Path dir = cacheDir(System.getProperty(CACHE_DIR_PROPERTY), platform, System.getenv(),
        System.getProperty("user.home", ""));
    Path file = dir.resolve(index.cachedName(entry));
    try {
      ensureCached(loader, entry, dir, file);
    } catch (FileSystemException e) {
      String reason = e.getReason() != null ? e.getReason()
          : e instanceof AccessDeniedException ? "permission denied" : e.getClass().getSimpleName();
      return notWritableText(dir, e.getFile() + ": " + reason);
    } catch (IOException e) {
      return "cannot copy it to " + file + ": " + e.getMessage();
    }
    try {
      System.load(file.toString());
      return null;
    } catch (UnsatisfiedLinkError e) {
      String mountPoint = null;
      try {
        mountPoint = noexecMount(Files.readString(Path.of("/proc/self/mounts")), file.toRealPath());
      } catch (IOException | RuntimeException ignored) {
        // No /proc (not Linux): the loader's message has to do.
      }
      if (mountPoint != null) {
        return noexecText(dir, mountPoint);
      }
      return file + " does not load: " + whyNotLoaded(platform, file, e);
    }
  }

  /**
   * Makes `file` a verified copy of the entry: reused when its hash matches; otherwise written
   * under a temporary name and renamed over it, so that a JVM starting at the same time sees
   * either no file, the old one or the whole new one.
   */
  private static void ensureCached(ClassLoader loader, Index.Entry entry, Path dir, Path file)
      throws IOException {
    if (matches(file, entry.sha256())) {
      return;
    }
    byte[] data;
    try (InputStream in = loader.getResourceAsStream(RESOURCE_DIR + entry.path())) {
      if (in == null) {
        throw new IOException("the jar has no " + RESOURCE_DIR + entry.path());
      }
      data = in.readAllBytes();
    }
    if (!sha256(data).equals(entry.sha256())) {
      throw new IOException("the jar's " + RESOURCE_DIR + entry.path()
          + " does not match its SHA-256 in the index; the jar is damaged");
    }
    Files.createDirectories(dir);
    Path tmp = Files.createTempFile(dir, file.getFileName() + ".", ".tmp");
    try {
      Files.write(tmp, data);
      try {
        Files.move(tmp, file, StandardCopyOption.ATOMIC_MOVE, StandardCopyOption.REPLACE_EXISTING);
      } catch (IOException e) {
        // Windows refuses to replace a DLL that another process has loaded: that copy was checked
        // when it was written and is checked again here.
        if (!matches(file, entry.sha256())) {
          // Not "folder not writable": the temporary file was just written there.
          throw new IOException("cannot put a good copy in place of " + file
              + " (is a damaged copy in use by another process?): " + e, e);
        }
      }
    } finally {
      Files.deleteIfExists(tmp);
    }
  }

  private static boolean matches(Path file, String sha256) throws IOException {
    try {
      return sha256(Files.readAllBytes(file)).equals(sha256);
    } catch (NoSuchFileException e) {
      return false;
    }
  }

  static String sha256(byte[] data) {
    try {
      return HexFormat.of().formatHex(MessageDigest.getInstance("SHA-256").digest(data));
    } catch (NoSuchAlgorithmException e) {
      throw new IllegalStateException("the JDK has no SHA-256", e);
    }
  }

  /** The loader's message, with the header check in words when the file is for another platform. */
  private static String whyNotLoaded(Platform platform, Path file, UnsatisfiedLinkError e) {
    String why = e.getMessage() == null ? "" : e.getMessage();
    byte[] head = new byte[4096];
    try (InputStream in = Files.newInputStream(file)) {
      int n = in.readNBytes(head, 0, head.length);
      String mismatch = mismatch(platform, Arrays.copyOf(head, n));
      if (mismatch != null) {
        return mismatch + " (" + why + ")";
      }
    } catch (IOException ignored) {
      // Unreadable or missing: the loader's message says so.
    }
    return why;
  }

  private static Path findOnPath(String searchPath, String name) {
    for (String dir : searchPath.split(File.pathSeparator)) {
      try {
        if (!dir.isEmpty() && Files.isRegularFile(Path.of(dir, name))) {
          return Path.of(dir, name).toAbsolutePath();
        }
      } catch (InvalidPathException ignored) {
        // Not a folder name on this system; the JVM skipped it too.
      }
    }
    return null;
  }

  private static UnsatisfiedLinkError linkError(String what, UnsatisfiedLinkError cause) {
    UnsatisfiedLinkError e = new UnsatisfiedLinkError(what);
    if (cause != null) {
      e.initCause(cause);
    }
    return e;
  }
}
