package com.qov.jni.usbkeycontainer;

/** The key rejected the PIN; {@link #triesLeft()} attempts remain. */
public class WrongPinException extends PinTriesException {
  private static final long serialVersionUID = 1L;

  public WrongPinException(String message, int triesLeft) {
    super(message, triesLeft);
  }

  WrongPinException(Parts p, int triesLeft) {
    super(p, triesLeft);
  }
}
