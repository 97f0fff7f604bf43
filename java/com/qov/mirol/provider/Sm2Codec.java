package com.qov.mirol.provider;

/**
 * The encodings of SM2 signatures and ciphertexts, for code that uses {@link
 * com.qov.jni.usbkeycontainer.UsbKeyContainer} directly (the key speaks r||s and x||y||C3||C2).
 */
public final class Sm2Codec {
  private Sm2Codec() {}

  /** The key's 64-byte r||s as DER {@code SEQUENCE { INTEGER r, INTEGER s }}. */
  public static byte[] signatureToDer(byte[] rs) {
    return Der.sm2SignatureToDer(rs);
  }

  /**
   * The key's 64-byte r||s from a DER signature, or from 64 bytes r||s as they are.
   *
   * @throws IllegalArgumentException when the input is neither, saying so
   */
  public static byte[] signatureFromDerOrRaw(byte[] sig) {
    try {
      return Der.sm2SignatureFromDer(sig);
    } catch (Der.DerException e) {
      if (sig.length == 64) {
        return sig.clone();
      }
      throw new IllegalArgumentException("not an SM2 signature: neither DER SEQUENCE { INTEGER r,"
          + " INTEGER s } (" + e.getMessage() + ") nor 64 bytes r||s (this has " + sig.length
          + " bytes)");
    }
  }

  /** The key's x||y||C3||C2 as GM/T 0009 DER {@code SEQUENCE { x, y, C3, C2 }}. */
  public static byte[] ciphertextToDer(byte[] keyForm) {
    return Der.sm2CipherToDer(keyForm);
  }

  /** The key's x||y||C3||C2 as raw 04||x||y||C3||C2 (C1 as an uncompressed point). */
  public static byte[] ciphertextToRaw(byte[] keyForm) {
    return Der.sm2CipherToRaw(keyForm);
  }

  /**
   * The key's x||y||C3||C2 from GM/T 0009 DER, from 04||x||y||C3||C2, or from the key's form.
   *
   * @throws IllegalArgumentException when the input is none of them, saying so
   */
  public static byte[] ciphertextFromAny(byte[] cipher) {
    try {
      return Der.sm2CipherFromAny(cipher);
    } catch (Der.DerException e) {
      throw new IllegalArgumentException(e.getMessage(), e);
    }
  }
}
