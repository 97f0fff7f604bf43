package com.qov.jni.usbkeycontainer;

/** A PIN failure that knows how many attempts remain; the common base of the PIN exceptions. */
public abstract class PinTriesException extends MirolException {
  private static final long serialVersionUID = 1L;

  private final int triesLeft;

  PinTriesException(String message, int triesLeft) {
    super(message);
    this.triesLeft = triesLeft;
  }

  PinTriesException(Parts p, int triesLeft) {
    super(p);
    this.triesLeft = triesLeft;
  }

  /** The user PIN attempts left before the key blocks the PIN; -1 when unknown. */
  public int triesLeft() {
    return triesLeft;
  }
}
