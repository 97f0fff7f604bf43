package com.qov.mirol.cli;

import com.qov.jni.usbkeycontainer.UsbKeyContainer;
import com.qov.mirol.Diagnostics;
import java.io.PrintWriter;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.Callable;
import picocli.CommandLine.Command;
import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Spec;

/**
 * {@code mirol doctor}: why a key is or is not usable here. Shows the native library and its build,
 * the JVM, the settings in effect, every driver name and path with where it was looked for,
 * whether it loaded and the loader's reason, and the keys and containers found. Exit 0 when at
 * least one key is usable.
 */
@Command(name = "doctor",
    description = {"Diagnoses the setup: the native library, the JVM, each driver library (where"
            + " it was looked for, whether it loaded, why not) and the keys found.",
        "Exit 0 when at least one key is usable, 3 otherwise."})
final class DoctorCommand implements Callable<Integer> {
  @Spec CommandSpec spec;

  @Override
  public Integer call() {
    PrintWriter out = spec.commandLine().getOut();
    out.println("JVM: " + System.getProperty("java.vm.name") + " "
        + System.getProperty("java.runtime.version") + ", "
        + System.getProperty("sun.arch.data.model", "?") + "-bit ("
        + System.getProperty("os.arch") + ", " + System.getProperty("os.name") + ")");
    out.println("java.library.path: " + System.getProperty("java.library.path"));

    Diagnostics d;
    try {
      d = Diagnostics.collect();
    } catch (LinkageError | RuntimeException e) {
      // A refused setting surfaces as the cause of the class's failed initialisation.
      Throwable why = e.getCause() != null ? e.getCause() : e;
      out.println("Native library: NOT LOADED: " + why);
      out.flush();
      return Mirol.FAILURE;
    }
    out.println("Native library: " + d.libraryFile);
    out.println("  build: mirol " + d.version + ", " + d.compiler + ", " + d.bits);
    out.println("Settings:");
    for (String s : d.settings) {
      out.println("  " + s);
    }
    out.println("Drivers:");
    for (Diagnostics.Driver driver : d.drivers) {
      out.println("  " + driver.name + " (flags " + driver.flags + "): "
          + (driver.loaded ? "loaded" : "NOT LOADED"));
      out.println("    where: " + driver.where);
      if (!driver.reason.isEmpty()) {
        out.println("    reason: " + driver.reason);
      }
    }
    if (!d.loadError.isEmpty()) {
      out.println("Loading failed: " + d.loadError);
    }

    out.println("Keys:");
    List<UsbKeyContainer> all;
    try {
      all = UsbKeyContainer.enumerate();
    } catch (RuntimeException e) {
      out.println("  cannot list the keys: " + e.getMessage());
      out.flush();
      return Mirol.FAILURE;
    }
    try {
      Map<String, StringBuilder> keys = new LinkedHashMap<>();
      for (UsbKeyContainer c : all) {
        String name = c.name();
        String device = name.substring(0, name.indexOf(':') < 0 ? name.length() : name.indexOf(':'));
        StringBuilder line = keys.computeIfAbsent(device, k -> new StringBuilder());
        String type;
        try {
          type = String.valueOf(c.type());
        } catch (RuntimeException e) {
          type = "type unreadable: " + e.getMessage();
        }
        line.append("\n    ").append(name).append(" (").append(type).append(')');
      }
      for (Map.Entry<String, StringBuilder> key : keys.entrySet()) {
        out.println("  " + key.getKey() + ":" + key.getValue());
      }
      if (keys.isEmpty()) {
        out.println("  none found");
      }
      out.println(keys.size() + " usable key(s)");
      out.flush();
      return keys.isEmpty() ? Mirol.FAILURE : Mirol.OK;
    } finally {
      UsbKeyContainer.closeAll(all);
    }
  }
}
