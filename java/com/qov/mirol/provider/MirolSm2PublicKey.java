package com.qov.mirol.provider;

import java.math.BigInteger;
import java.security.interfaces.ECPublicKey;
import java.security.spec.ECParameterSpec;
import java.security.spec.ECPoint;

/** The SM2 public key of a key pair on the USB key ("EC" on sm2p256v1, like the private key). */
public final class MirolSm2PublicKey extends MirolPublicKey implements ECPublicKey {
  private static final long serialVersionUID = 1L;

  private final BigInteger x;
  private final BigInteger y;

  MirolSm2PublicKey(KeyPairRef ref) {
    super(ref);
    try {
      byte[][] xy = Der.ecPoint(ref.publicKeyInfo);
      x = new BigInteger(1, xy[0]);
      y = new BigInteger(1, xy[1]);
    } catch (Der.DerException e) {
      throw new IllegalStateException("the certificate of " + ref.alias + " holds no SM2 key: "
          + e.getMessage(), e);
    }
  }

  @Override
  public String getAlgorithm() {
    return "EC";
  }

  @Override
  public ECPoint getW() {
    return new ECPoint(x, y);
  }

  @Override
  public ECParameterSpec getParams() {
    return Sm2Curve.PARAMS;
  }
}
