package com.qov.mirol.provider;

import java.math.BigInteger;
import java.security.interfaces.RSAPublicKey;

/** The RSA public key of a key pair on the USB key. */
public final class MirolRsaPublicKey extends MirolPublicKey implements RSAPublicKey {
  private static final long serialVersionUID = 1L;

  private final BigInteger modulus;
  private final BigInteger exponent;

  MirolRsaPublicKey(KeyPairRef ref, BigInteger modulus, BigInteger exponent) {
    super(ref);
    this.modulus = modulus;
    this.exponent = exponent;
  }

  @Override
  public String getAlgorithm() {
    return "RSA";
  }

  @Override
  public BigInteger getModulus() {
    return modulus;
  }

  @Override
  public BigInteger getPublicExponent() {
    return exponent;
  }
}
