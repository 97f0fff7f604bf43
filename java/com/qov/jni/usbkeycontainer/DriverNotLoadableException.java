package com.qov.jni.usbkeycontainer;

/** A driver library was found but cannot be used (it does not load, or lacks an SKF function). */
public class DriverNotLoadableException extends MirolException {
  private static final long serialVersionUID = 1L;

  public DriverNotLoadableException(String message) {
    super(message);
  }

  DriverNotLoadableException(Parts p) {
    super(p);
  }
}
