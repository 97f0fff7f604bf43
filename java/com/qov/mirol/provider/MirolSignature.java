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

  /** Whether the key's type suits this algorithm. */
  abstract boolean accepts(MirolKey key);

  abstract String algorithm();

  /** Called after a successful init and after every sign or verify. */
  abstract void reset();

  @Override
  protected void engineInitSign(PrivateKey key) throws InvalidKeyException {
    if (!(key instanceof MirolPrivateKey) || !accepts((MirolKey) key)) {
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

  @Override
  protected void engineInitVerify(PublicKey key) throws InvalidKeyException {
    if (!(key instanceof MirolPublicKey) || !accepts((MirolKey) key)) {
      throw new InvalidKeyException(algorithm() + " of the Mirol provider verifies with the public"
          + " keys of its key pairs only (MirolPrivateKey.getPublicKey()); other providers verify"
          + " with " + describe(key));
    }
    MirolPublicKey k = (MirolPublicKey) key;
    if (!k.isSigningPair()) {
      throw new InvalidKeyException(k.alias() + " is an encryption key pair; the USB key verifies"
          + " with the signing pair only");
    }
    ref = k.ref;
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
