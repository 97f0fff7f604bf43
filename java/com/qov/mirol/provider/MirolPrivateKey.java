package com.qov.mirol.provider;

import java.security.PrivateKey;
import java.security.PublicKey;

/**
 * A private key that never leaves the USB key: a handle on one key pair of a container.
 * {@link #getEncoded()} is null. Only mirol's Signature and Cipher services use it; JDK delayed
 * provider selection sends it there.
 */
public abstract class MirolPrivateKey implements PrivateKey, MirolKey {
  private static final long serialVersionUID = 1L;

  final transient KeyPairRef ref;

  MirolPrivateKey(KeyPairRef ref) {
    this.ref = ref;
  }

  static MirolPrivateKey of(KeyPairRef ref) {
    return ref.sm2 ? new MirolSm2PrivateKey(ref) : new MirolRsaPrivateKey(ref);
  }

  @Override
  public String alias() {
    return ref.alias;
  }

  @Override
  public boolean isSigningPair() {
    return ref.signingPair;
  }

  /** The matching public key, whose operations also run on the USB key; null without certificate. */
  public PublicKey getPublicKey() {
    return ref.publicKeyInfo == null ? null : MirolPublicKey.of(ref);
  }

  /** Private keys do not leave the key: no encoding. */
  @Override
  public String getFormat() {
    return null;
  }

  @Override
  public byte[] getEncoded() {
    return null;
  }

  @Override
  public String toString() {
    return "mirol " + (ref.sm2 ? "SM2" : "RSA") + " private key " + ref.alias + " (" + ref.bits
        + " bits, on the key)";
  }
}
