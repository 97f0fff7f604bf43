package com.qov.jni.usbkeycontainer;

/** mirol did not try the PIN: only three or fewer attempts remain, and it never spends those, so that a program cannot block the key. */
public class PinReserveException extends PinTriesException {
  private static final long serialVersionUID = 1L;

  public PinReserveException(String message, int triesLeft) {
    super(message, triesLeft);
  }

  PinReserveException(Parts p, int triesLeft) {
    super(p, triesLeft);
  }
}
