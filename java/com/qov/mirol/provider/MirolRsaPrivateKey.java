package com.qov.mirol.provider;

import java.math.BigInteger;
import java.security.interfaces.RSAKey;

/**
 * An RSA private key on the USB key. It is an {@link RSAKey} (the modulus comes from the
 * certificate), so that code sizing keys by their modulus, JSSE among it, accepts it; it is not
 * an RSAPrivateKey, as the private exponent is not available.
 */
public final class MirolRsaPrivateKey extends MirolPrivateKey implements RSAKey {
  private static final long serialVersionUID = 1L;

  MirolRsaPrivateKey(KeyPairRef ref) {
    super(ref);
  }

  @Override
  public String getAlgorithm() {
    return "RSA";
  }

  /** The modulus, from the key pair's certificate; null when the pair has no certificate. */
  @Override
  public BigInteger getModulus() {
    MirolPublicKey pub = ref.publicKeyInfo == null ? null : MirolPublicKey.of(ref);
    return pub instanceof MirolRsaPublicKey ? ((MirolRsaPublicKey) pub).getModulus() : null;
  }
}
