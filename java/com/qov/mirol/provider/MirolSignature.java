package com.qov.mirol.provider;

import com.qov.jni.usbkeycontainer.MirolException;
import java.io.ByteArrayOutputStream;
import java.security.InvalidAlgorithmParameterException;
import java.security.InvalidKeyException;
import java.security.InvalidParameterException;
import java.security.PrivateKey;
import java.security.PublicKey;
import java.security.SignatureException;
import java.security.SignatureSpi;
import java.security.spec.AlgorithmParameterSpec;

/** The common part of mirol's signatures: key checks and the failure mapping. */
abstract class MirolSignature extends SignatureSpi {
  /** The key pair in use; signing when {@link #signing}, verifying otherwise. */
  KeyPairRef ref;
  boolean signing;

  /** Whether this is an SM2 algorithm (else RSA). */
  abstract boolean sm2();

  abstract String algorithm();

  /** Called after a successful init and after every sign or verify. */
  abstract void reset();

  @Override
  protected void engineInitSign(PrivateKey key) throws InvalidKeyException {
    if (!(key instanceof MirolPrivateKey) || ((MirolPrivateKey) key).ref.sm2 != sm2()) {
      throw new InvalidKeyException(algorithm() + " of the Mirol provider signs with the private"
          + " keys of its SKF key store only, not " + describe(key));
    }
    MirolPrivateKey k = (MirolPrivateKey) key;
    if (!k.isSigningPair()) {
      throw new InvalidKeyException(k.alias() + " is an encryption key pair; USB keys sign with"
          + " the signing pair (alias .../sign) only");
    }
    ref = k.ref;
    signing = true;
    reset();
  }

  /**
   * Takes the public key of a mirol key pair, or the standard public key (e.g. from a certificate)
   * of a pair that a key store of this process has listed. Delayed provider selection sends only
   * the former here; the latter reach Mirol when it is named explicitly.
   */
  @Override
  protected void engineInitVerify(PublicKey key) throws InvalidKeyException {
    KeyPairRef found = key instanceof MirolPublicKey ? ((MirolPublicKey) key).ref
                                                     : KeyPairRef.of(key);
    if (found == null || found.sm2 != sm2()) {
      throw new InvalidKeyException(algorithm() + " of the Mirol provider verifies with the public"
          + " keys of the key pairs in its SKF key store only; other providers verify with "
          + describe(key));
    }
    if (!found.signingPair) {
      throw new InvalidKeyException(found.alias + " is an encryption key pair; the USB key"
          + " verifies with the signing pair only");
    }
    ref = found;
    signing = false;
    reset();
  }

  static String describe(Object key) {
    return key == null ? "null" : key.getClass().getName();
  }

  void checkInit() throws SignatureException {
    if (ref == null) {
      throw new SignatureException("not initialised");
    }
  }

  /** Runs a key operation, turning mirol's failures into SignatureException. */
  <T> T onKey(KeyOp<T> op) throws SignatureException {
    try {
      return op.run();
    } catch (MirolException | IllegalStateException e) {
      throw Failures.signature(ref.alias, e);
    }
  }

  interface KeyOp<T> {
    T run();
  }

  @Override
  protected void engineSetParameter(AlgorithmParameterSpec params)
      throws InvalidAlgorithmParameterException {
    if (params != null) {
      throw new InvalidAlgorithmParameterException(algorithm() + " takes no parameters");
    }
  }

  @Override
  @Deprecated
  protected void engineSetParameter(String param, Object value) {
    throw new InvalidParameterException("use setParameter(AlgorithmParameterSpec)");
  }

  @Override
  @Deprecated
  protected Object engineGetParameter(String param) {
    throw new InvalidParameterException("use getParameters()");
  }

  /** A growable buffer whose contents can be wiped. */
  static final class Buffer extends ByteArrayOutputStream {
    byte[] take() {
      byte[] data = toByteArray();
      java.util.Arrays.fill(buf, (byte) 0);
      reset();
      return data;
    }
  }
}
