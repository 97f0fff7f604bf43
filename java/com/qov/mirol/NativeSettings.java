package com.qov.mirol;

/**
 * Hands the library's system properties down to the native side, which reads each setting when
 * the drivers load: {@code mirol.trace} (a file that gets one line per driver call), {@code
 * mirol.serialize} ({@code none}, {@code device} or {@code driver}) and {@code mirol.drivers}
 * (further driver libraries, {@code PATH[=FLAGS]} separated by {@link java.io.File#pathSeparator}).
 * A property wins over the environment variable of the same name ({@code MIROL_TRACE}, ...).
 */
public final class NativeSettings {
  /** The settings a system property may carry. */
  public static final String[] KEYS = {"mirol.trace", "mirol.serialize", "mirol.drivers"};

  private NativeSettings() {}

  /**
   * Sets one setting for this process; an empty value leaves it to the environment.
   *
   * @throws IllegalArgumentException for an unknown key or a value the setting cannot take
   */
  public static native void configure(String key, String value);

  /**
   * Hands down every property of {@link #KEYS} that is set. Called once the native library is
   * loaded, before any driver is.
   */
  public static void applySystemProperties() {
    for (String key : KEYS) {
      String value = System.getProperty(key);
      if (value != null) {
        configure(key, value);
      }
    }
  }
}
