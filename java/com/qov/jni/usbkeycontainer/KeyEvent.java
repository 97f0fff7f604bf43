package com.qov.jni.usbkeycontainer;

import java.time.Instant;
import java.util.Objects;

/**
 * A key was plugged in or pulled out.
 *
 * @param deviceName the key's device name as its driver reports it (the first part of a
 *     container's full name)
 * @param kind inserted or removed
 * @param time when the library learnt of it
 * @param source how the library learnt of it
 */
public record KeyEvent(String deviceName, Kind kind, Instant time, Source source) {
  /** What happened to the key. */
  public enum Kind { INSERTED, REMOVED }

  /** How the library learnt of the event. */
  public enum Source {
    /** The driver reported it (SKF_WaitForDevEvent). */
    DRIVER,
    /** The driver has no device events: the library compared its key lists every 500 ms. */
    POLLING
  }

  public KeyEvent {
    Objects.requireNonNull(deviceName, "deviceName");
    Objects.requireNonNull(kind, "kind");
    Objects.requireNonNull(time, "time");
    Objects.requireNonNull(source, "source");
  }
}
