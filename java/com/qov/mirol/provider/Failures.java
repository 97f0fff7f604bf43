package com.qov.mirol.provider;

import com.qov.jni.usbkeycontainer.KeyRemovedException;
import com.qov.jni.usbkeycontainer.NotLoggedInException;
import java.security.GeneralSecurityException;
import java.security.ProviderException;
import java.security.SignatureException;

/** Turns mirol's typed failures into the JCA's checked exceptions, the typed one as cause. */
final class Failures {
  private Failures() {}

  static <T extends GeneralSecurityException> T withCause(T e, Throwable cause) {
    e.initCause(cause);
    return e;
  }

  /** A message that says what to do about the typed failure. */
  static String describe(String alias, RuntimeException e) {
    if (e instanceof NotLoggedInException) {
      return alias + ": the PIN is not verified; get the key with KeyStore.getKey(alias, pin) ("
          + e.getMessage() + ")";
    }
    if (e instanceof KeyRemovedException) {
      return alias + ": the key was removed (" + e.getMessage() + ")";
    }
    return alias + ": " + e.getMessage();
  }

  static SignatureException signature(String alias, RuntimeException e) {
    return withCause(new SignatureException(describe(alias, e)), e);
  }

  /** For failures that are not about the data (key removed, not logged in) in Cipher calls. */
  static ProviderException provider(String alias, RuntimeException e) {
    return new ProviderException(describe(alias, e), e);
  }
}
