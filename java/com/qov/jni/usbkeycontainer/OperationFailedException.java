package com.qov.jni.usbkeycontainer;

/** Any other failure of the library or a driver; the message names the step and the result code. */
public class OperationFailedException extends MirolException {
  private static final long serialVersionUID = 1L;

  public OperationFailedException(String message) {
    super(message);
  }

  OperationFailedException(Parts p) {
    super(p);
  }
}
