package com.qov.mirol.provider;

import java.math.BigInteger;
import java.security.spec.ECFieldFp;
import java.security.spec.ECParameterSpec;
import java.security.spec.ECPoint;
import java.security.spec.EllipticCurve;

/** The SM2 curve sm2p256v1 (OID 1.2.156.10197.1.301), written out because the JDK lacks it. */
public final class Sm2Curve {
  /** The curve's OID. */
  public static final String OID = "1.2.156.10197.1.301";

  static final BigInteger P = hex("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFF");
  static final BigInteger A = hex("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC");
  static final BigInteger B = hex("28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93");
  static final BigInteger N = hex("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123");
  static final BigInteger GX = hex("32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7");
  static final BigInteger GY = hex("BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0");

  /** The curve as JDK parameters, for {@link java.security.interfaces.ECKey#getParams()}. */
  public static final ECParameterSpec PARAMS =
      new ECParameterSpec(new EllipticCurve(new ECFieldFp(P), A, B), new ECPoint(GX, GY), N, 1);

  private Sm2Curve() {}

  private static BigInteger hex(String h) {
    return new BigInteger(h, 16);
  }

  /** Whether (x, y) lies on the curve: y^2 = x^3 + ax + b (mod p). */
  static boolean onCurve(byte[] xBytes, byte[] yBytes) {
    BigInteger x = new BigInteger(1, xBytes);
    BigInteger y = new BigInteger(1, yBytes);
    if (x.compareTo(P) >= 0 || y.compareTo(P) >= 0) {
      return false;
    }
    BigInteger left = y.multiply(y).mod(P);
    BigInteger right = x.multiply(x).multiply(x).add(A.multiply(x)).add(B).mod(P);
    return left.equals(right);
  }
}
