package com.qov.jni.usbkeycontainer;

/** The operation needs the user PIN, and it has not been verified on this connection. */
public class NotLoggedInException extends MirolException {
  private static final long serialVersionUID = 1L;

  public NotLoggedInException(String message) {
    super(message);
  }

  NotLoggedInException(Parts p) {
    super(p);
  }
}
