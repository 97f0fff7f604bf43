import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.FileTime;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import java.util.stream.Stream;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;
import java.util.zip.ZipOutputStream;

/**
 * MakeJar: writes a jar whose bytes depend only on its contents, for scripts/dist.
 *
 * <pre>
 * java MakeJar.java --epoch SECONDS --out JAR [--manifest FILE] INPUT...
 * </pre>
 *
 * Each INPUT is a folder or a jar; their files are merged (the first input that has a path wins),
 * sorted by name and written with one fixed time, after META-INF/MANIFEST.MF (the given one, with
 * CRLF-free lines as written). Manifests and signature files of the input jars are dropped, as are
 * folders (a jar does not need them).
 */
public final class MakeJar {
  private MakeJar() {}

  public static void main(String[] args) throws IOException {
    long epoch = -1;
    Path out = null;
    Path manifest = null;
    List<Path> inputs = new ArrayList<>();
    for (int i = 0; i < args.length; i++) {
      switch (args[i]) {
        case "--epoch" -> epoch = Long.parseLong(args[++i]);
        case "--out" -> out = Path.of(args[++i]);
        case "--manifest" -> manifest = Path.of(args[++i]);
        default -> inputs.add(Path.of(args[i]));
      }
    }
    if (epoch < 0 || out == null || inputs.isEmpty()) {
      System.err.println("usage: java MakeJar.java --epoch SECONDS --out JAR [--manifest FILE] INPUT...");
      System.exit(2);
    }
    Map<String, byte[]> entries = new TreeMap<>();
    for (Path input : inputs) {
      if (Files.isDirectory(input)) {
        try (Stream<Path> files = Files.walk(input)) {
          for (Path f : files.filter(Files::isRegularFile).toList()) {
            String name = input.relativize(f).toString().replace('\\', '/');
            if (!dropped(name)) {
              entries.putIfAbsent(name, Files.readAllBytes(f));
            }
          }
        }
      } else {
        try (ZipFile zip = new ZipFile(input.toFile())) {
          for (ZipEntry e : zip.stream().toList()) {
            if (!e.isDirectory() && !dropped(e.getName())) {
              try (InputStream in = zip.getInputStream(e)) {
                entries.putIfAbsent(e.getName(), in.readAllBytes());
              }
            }
          }
        }
      }
    }
    // Zip times are local date-times: pin the zone so the bytes do not depend on the machine's.
    java.util.TimeZone.setDefault(java.util.TimeZone.getTimeZone("UTC"));
    FileTime time = FileTime.fromMillis(epoch * 1000);
    Path tmp = out.resolveSibling(out.getFileName() + ".tmp");
    try (OutputStream file = Files.newOutputStream(tmp);
        ZipOutputStream zip = new ZipOutputStream(file)) {
      if (manifest != null) {
        put(zip, "META-INF/MANIFEST.MF", Files.readAllBytes(manifest), time);
      }
      for (Map.Entry<String, byte[]> e : entries.entrySet()) {
        put(zip, e.getKey(), e.getValue(), time);
      }
    }
    Files.move(tmp, out, java.nio.file.StandardCopyOption.REPLACE_EXISTING);
  }

  private static boolean dropped(String name) {
    String upper = name.toUpperCase(java.util.Locale.ROOT);
    return upper.equals("META-INF/MANIFEST.MF") || upper.equals("META-INF/INDEX.LIST")
        || (upper.startsWith("META-INF/") && upper.indexOf('/', 9) < 0
            && (upper.endsWith(".SF") || upper.endsWith(".RSA") || upper.endsWith(".DSA")
                || upper.endsWith(".EC")));
  }

  private static void put(ZipOutputStream zip, String name, byte[] data, FileTime time)
      throws IOException {
    ZipEntry e = new ZipEntry(name);
    e.setLastModifiedTime(time);
    zip.putNextEntry(e);
    zip.write(data);
    zip.closeEntry();
  }
}
