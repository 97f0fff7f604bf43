package com.qov.mirol.provider;

import java.security.interfaces.ECKey;
import java.security.spec.ECParameterSpec;

/**
 * An SM2 private key on the USB key. Its algorithm is "EC" with the sm2p256v1 parameters, as
 * BouncyCastle names SM2 keys: code that sorts keys by algorithm (key managers, CMS builders) sees
 * an elliptic-curve key and the curve tells it is SM2.
 */
public final class MirolSm2PrivateKey extends MirolPrivateKey implements ECKey {
  private static final long serialVersionUID = 1L;

  MirolSm2PrivateKey(KeyPairRef ref) {
    super(ref);
  }

  @Override
  public String getAlgorithm() {
    return "EC";
  }

  @Override
  public ECParameterSpec getParams() {
    return Sm2Curve.PARAMS;
  }
}
