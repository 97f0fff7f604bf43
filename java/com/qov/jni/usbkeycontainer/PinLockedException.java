package com.qov.jni.usbkeycontainer;

/** The user PIN is blocked (no attempts left); only the key's management tool can unblock it. */
public class PinLockedException extends PinTriesException {
  private static final long serialVersionUID = 1L;

  public PinLockedException(String message, int triesLeft) {
    super(message, triesLeft);
  }

  PinLockedException(Parts p, int triesLeft) {
    super(p, triesLeft);
  }
}
