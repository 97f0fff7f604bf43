package com.qov.jni.usbkeycontainer;

/**
 * The natives behind {@link KeyEvents}: the library's watcher over every loaded driver, with one
 * waiting thread per driver of its own (never a JVM thread). Events queue in the library until
 * {@link #nextEvent} takes them.
 */
final class KeyEventsNative {
  /** What {@link #nextEvent} writes into its {@code info} array. */
  static final int INFO_KIND = 0; // 1 inserted, 2 removed

  static final int INFO_SOURCE = 1; // 0 driver, 1 polling
  static final int INFO_TIME = 2; // milliseconds since the epoch
  static final int INFO_LENGTH = 3;

  static {
    try {
      // UsbKeyContainer's initialisation loads the native library.
      Class.forName(UsbKeyContainer.class.getName(), true, KeyEventsNative.class.getClassLoader());
    } catch (ClassNotFoundException e) {
      throw new ExceptionInInitializerError(e);
    }
  }

  private KeyEventsNative() {}

  /** Loads the drivers when needed and starts the watcher; nothing when it runs already. */
  static native void start();

  /** Cancels the drivers' waits, joins the watcher's threads and wakes {@link #nextEvent}. */
  static native void stop();

  /**
   * The next event's device name as the driver gave it, waiting up to {@code timeoutMillis}; null
   * on time-out and while the watcher is stopped. Fills {@code info} (at least {@link
   * #INFO_LENGTH} long).
   */
  static native byte[] nextEvent(long timeoutMillis, long[] info);
}
