package com.qov.jni.usbkeycontainer;

/** The key was unplugged (or disconnected) after its container was enumerated; enumerate again once it is back. */
public class KeyRemovedException extends MirolException {
  private static final long serialVersionUID = 1L;

  public KeyRemovedException(String message) {
    super(message);
  }

  KeyRemovedException(Parts p) {
    super(p);
  }
}
