package com.qov.mirol;

import com.qov.jni.usbkeycontainer.UsbKeyContainer;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;

/**
 * What the native side knows about itself and the drivers: the library's file and build, the
 * settings in effect, and for every driver name and path where it was looked for, whether it
 * loaded and, if not, the loader's reason.
 */
public final class Diagnostics {
  /** One driver library: built-in name or configured path. */
  public static final class Driver {
    public final String name;
    public final long flags;
    public final boolean loaded;
    public final String where;
    public final String reason;

    Driver(String name, long flags, boolean loaded, String where, String reason) {
      this.name = name;
      this.flags = flags;
      this.loaded = loaded;
      this.where = where;
      this.reason = reason;
    }
  }

  public final String libraryFile;
  public final String version;
  public final String compiler;
  public final String bits;
  /** Settings in effect, as "key=value". */
  public final List<String> settings;
  /** The loading pass's failure, or "" when it succeeded. */
  public final String loadError;
  public final List<Driver> drivers;

  private Diagnostics(String[] lines) {
    String file = "";
    String[] build = {"", "", ""};
    String error = "";
    List<String> settingList = new ArrayList<>();
    List<Driver> driverList = new ArrayList<>();
    for (String line : lines) {
      String[] f = line.split("\t", -1);
      switch (f[0]) {
        case "library":
          file = f[1];
          break;
        case "build":
          build = Arrays.copyOfRange(f, 1, 4);
          break;
        case "setting":
          settingList.add(f[1] + "=" + f[2]);
          break;
        case "init":
          error = f[1];
          break;
        case "driver":
          driverList.add(
              new Driver(f[1], Long.parseLong(f[2]), f[3].equals("loaded"), f[4], f[5]));
          break;
        default:
          break;
      }
    }
    libraryFile = file;
    version = build[0];
    compiler = build[1];
    bits = build[2];
    settings = Collections.unmodifiableList(settingList);
    loadError = error;
    drivers = Collections.unmodifiableList(driverList);
  }

  /**
   * Loads the native library (through {@link UsbKeyContainer}) and the drivers, and reports.
   *
   * @throws LinkageError when the native library cannot be loaded
   */
  public static Diagnostics collect() {
    try {
      Class.forName(UsbKeyContainer.class.getName(), true, Diagnostics.class.getClassLoader());
    } catch (ClassNotFoundException e) {
      throw new NoClassDefFoundError(e.getMessage());
    }
    return new Diagnostics(nativeReport());
  }

  static native String[] nativeReport();
}
