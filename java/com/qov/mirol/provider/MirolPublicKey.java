package com.qov.mirol.provider;

import java.security.KeyFactory;
import java.security.PublicKey;
import java.security.interfaces.RSAPublicKey;
import java.security.spec.X509EncodedKeySpec;

/**
 * The public key of a key pair on a USB key, from its certificate. Verification and encryption
 * with it run on the key, in the same container; any other public key is left to other providers.
 */
public abstract class MirolPublicKey implements PublicKey, MirolKey {
  private static final long serialVersionUID = 1L;

  final transient KeyPairRef ref;
  private final byte[] encoded;

  MirolPublicKey(KeyPairRef ref) {
    this.ref = ref;
    this.encoded = ref.publicKeyInfo.clone();
  }

  static MirolPublicKey of(KeyPairRef ref) {
    if (ref.sm2) {
      return new MirolSm2PublicKey(ref);
    }
    try {
      RSAPublicKey rsa = (RSAPublicKey) KeyFactory.getInstance("RSA").generatePublic(
          new X509EncodedKeySpec(ref.publicKeyInfo));
      return new MirolRsaPublicKey(ref, rsa.getModulus(), rsa.getPublicExponent());
    } catch (java.security.GeneralSecurityException | ClassCastException e) {
      throw new IllegalStateException("the certificate of " + ref.alias + " holds no RSA key", e);
    }
  }

  @Override
  public String alias() {
    return ref.alias;
  }

  @Override
  public boolean isSigningPair() {
    return ref.signingPair;
  }

  @Override
  public String getFormat() {
    return "X.509";
  }

  @Override
  public byte[] getEncoded() {
    return encoded.clone();
  }

  @Override
  public String toString() {
    return "mirol " + (ref.sm2 ? "SM2" : "RSA") + " public key " + ref.alias;
  }
}
