package com.qov.jni.usbkeycontainer;

import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * The root of mirol's typed failures. Unchecked, so code written against the earlier contract
 * ("a RuntimeException whose message names the step") keeps working: the message is the library's
 * text, unchanged. When that text comes from a driver call, the parts are also available on their
 * own: {@link #function()}, {@link #code()} and {@link #codeName()}.
 *
 * <p>Subclasses: {@link WrongPinException}, {@link PinLockedException}, {@link
 * PinReserveException}, {@link KeyRemovedException}, {@link DriverNotLoadableException}, {@link
 * NotLoggedInException} and {@link OperationFailedException} (everything else).
 */
public class MirolException extends RuntimeException {
  private static final long serialVersionUID = 1L;

  /** SKF result codes that get a type of their own. */
  static final long DEVICE_REMOVED = 0x0A000023L;
  static final long PIN_INCORRECT = 0x0A000024L;
  static final long PIN_LOCKED = 0x0A000025L;
  static final long USER_NOT_LOGGED_IN = 0x0A00002DL;
  static final long DEV_DISCONNECT = 0x0A100017L;

  /** "SKF_RSASignData failed,(libX.so 0xa00002d)USER_NOT_LOGGED_IN" */
  private static final Pattern DRIVER_TEXT =
      Pattern.compile("(?s)(.*?) failed,\\((.*) 0x([0-9a-fA-F]{1,8})\\)(.*)");

  private static final Pattern RESERVE_TEXT =
      Pattern.compile("VerifyUserPINSafety remainRetryTimes:(-?[0-9]+)");

  /** The failed driver function or step, null when the text names none. */
  private final String function;
  /** The driver library's file name, null when the text names none. */
  private final String driver;
  /** The SKF result code, -1 when there is none. */
  private final long code;
  /** The name of the result code, null when there is none. */
  private final String codeName;

  public MirolException(String message) {
    this(message, null, null, null, -1, null);
  }

  protected MirolException(String message, Throwable cause, String function, String driver,
      long code, String codeName) {
    super(message, cause);
    this.function = function;
    this.driver = driver;
    this.code = code;
    this.codeName = codeName;
  }

  /** A copy of the parts for subclasses built from a parsed text. */
  MirolException(Parts p) {
    this(p.text, p.cause, p.function, p.driver, p.code, p.codeName);
  }

  /** The failed driver function or library step (e.g. {@code VerifyUserPIN}); null if unknown. */
  public String function() {
    return function;
  }

  /** The driver library the failure came from; null if the text names none. */
  public String driver() {
    return driver;
  }

  /** The SKF result code (e.g. {@code 0x0A000024}); -1 if the failure has none. */
  public long code() {
    return code;
  }

  /** The result code's name without the {@code SAR_} prefix (e.g. {@code PIN_INCORRECT}). */
  public String codeName() {
    return codeName;
  }

  /** The original text of the native library (the same as {@link #getMessage()}). */
  public String nativeMessage() {
    return getMessage();
  }

  /** The pieces of a native text. */
  static final class Parts {
    final String text;
    final Throwable cause;
    String function;
    String driver;
    long code = -1;
    String codeName;

    Parts(String text, Throwable cause) {
      this.text = text;
      this.cause = cause;
    }
  }

  /**
   * The typed exception for a failure the native library raised as a plain RuntimeException. The
   * only place where native texts are interpreted; any other throwable is returned as it is.
   */
  static RuntimeException translate(RuntimeException e) {
    if (e.getClass() != RuntimeException.class) {
      return e; // IllegalStateException, NullPointerException, or already typed
    }
    String text = e.getMessage() == null ? "" : e.getMessage();
    Parts p = new Parts(text, e);
    Matcher reserve = RESERVE_TEXT.matcher(text);
    if (reserve.matches()) {
      p.function = "VerifyUserPINSafety";
      int left = Integer.parseInt(reserve.group(1));
      return left <= 0 ? new PinLockedException(p, 0) : new PinReserveException(p, left);
    }
    if (text.startsWith("Load Library ")) {
      p.function = "Load Library";
      return new DriverNotLoadableException(p);
    }
    Matcher m = DRIVER_TEXT.matcher(text);
    if (!m.matches()) {
      return new OperationFailedException(p);
    }
    p.function = m.group(1);
    p.driver = m.group(2);
    p.code = Long.parseLong(m.group(3), 16);
    p.codeName = m.group(4);
    if (p.code == DEVICE_REMOVED || p.code == DEV_DISCONNECT) {
      return new KeyRemovedException(p);
    }
    if (p.code == PIN_LOCKED) {
      return new PinLockedException(p, 0);
    }
    if (p.code == PIN_INCORRECT) {
      return new WrongPinException(p, -1);
    }
    if (p.code == USER_NOT_LOGGED_IN) {
      return new NotLoggedInException(p);
    }
    return new OperationFailedException(p);
  }
}
