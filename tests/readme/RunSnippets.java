import java.io.IOException;
import java.lang.reflect.Method;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import javax.tools.JavaCompiler;
import javax.tools.ToolProvider;

/**
 * RunSnippets README SECTION WORKDIR CLASSPATH: compiles and runs every ```java block of one
 * section of a Markdown file (the heading's text, any level; the section ends at the next heading
 * of the same or a higher level).
 *
 * <p>A block that declares a class is compiled as it is and its main method run. Any other block
 * is a method body: its import lines go on top of a generated class, the rest into {@code main}
 * (which may throw). Blocks are compiled with -Xlint:all -Werror against CLASSPATH and run one
 * after the other in one class loader, so a native library loads once. Fails on the first error.
 */
public final class RunSnippets {
  public static void main(String[] args) throws Exception {
    if (args.length != 4) {
      throw new IllegalArgumentException("usage: RunSnippets README SECTION WORKDIR CLASSPATH");
    }
    List<String> blocks = blocks(Files.readAllLines(Path.of(args[0])), args[1]);
    if (blocks.isEmpty()) {
      throw new IllegalStateException("no ```java block in section '" + args[1] + "'");
    }
    Path src = Files.createDirectories(Path.of(args[2], "src"));
    Path classes = Files.createDirectories(Path.of(args[2], "classes"));
    List<String> mains = new ArrayList<>();
    List<String> files = new ArrayList<>();
    for (int i = 0; i < blocks.size(); i++) {
      String[] unit = unit(blocks.get(i), "Snippet" + (i + 1));
      Path file = src.resolve(unit[0] + ".java");
      Files.writeString(file, unit[1]);
      files.add(file.toString());
      mains.add(unit[0]);
    }
    JavaCompiler javac = ToolProvider.getSystemJavaCompiler();
    List<String> options = new ArrayList<>(List.of("-Xlint:all,-path", "-Werror", "-encoding",
        "UTF-8", "-d", classes.toString(), "-cp", args[3]));
    options.addAll(files);
    if (javac.run(null, null, null, options.toArray(new String[0])) != 0) {
      throw new IllegalStateException("the snippets of '" + args[1] + "' do not compile (" + src + ")");
    }
    List<URL> urls = new ArrayList<>();
    urls.add(classes.toUri().toURL());
    for (String entry : args[3].split(java.io.File.pathSeparator)) {
      urls.add(Path.of(entry).toUri().toURL());
    }
    try (URLClassLoader loader = new URLClassLoader(urls.toArray(new URL[0]),
             ClassLoader.getPlatformClassLoader())) {
      Thread.currentThread().setContextClassLoader(loader);
      for (String name : mains) {
        System.out.println("--- " + name);
        Method main = loader.loadClass(name).getMethod("main", String[].class);
        main.invoke(null, (Object) new String[0]);
      }
    }
    System.out.println(mains.size() + " snippets of '" + args[1] + "' compiled and ran");
  }

  /** The ```java blocks of the section. */
  static List<String> blocks(List<String> lines, String section) {
    List<String> out = new ArrayList<>();
    int level = -1;
    StringBuilder block = null;
    for (String line : lines) {
      if (block != null) {
        if (line.strip().equals("```")) {
          out.add(block.toString());
          block = null;
        } else {
          block.append(line).append('\n');
        }
        continue;
      }
      int hashes = line.startsWith("#") ? line.indexOf(' ') : -1;
      if (hashes > 0 && line.substring(0, hashes).chars().allMatch(c -> c == '#')) {
        if (level < 0 && line.substring(hashes + 1).strip().equals(section)) {
          level = hashes;
        } else if (level > 0 && hashes <= level) {
          break;
        }
        continue;
      }
      if (level > 0 && line.strip().equals("```java")) {
        block = new StringBuilder();
      }
    }
    return out;
  }

  /** The class name and source of one block. */
  static String[] unit(String block, String name) throws IOException {
    java.util.regex.Matcher declared =
        java.util.regex.Pattern.compile("(?m)^(?:public\\s+)?(?:final\\s+)?class\\s+(\\w+)")
            .matcher(block);
    if (declared.find()) {
      return new String[] {declared.group(1), block};
    }
    StringBuilder imports = new StringBuilder();
    StringBuilder body = new StringBuilder();
    for (String line : block.split("\n", -1)) {
      (line.startsWith("import ") ? imports : body).append(line).append('\n');
    }
    return new String[] {name, imports + "\npublic class " + name + " {\n"
        + "  public static void main(String[] args) throws Exception {\n" + body + "  }\n}\n"};
  }
}
