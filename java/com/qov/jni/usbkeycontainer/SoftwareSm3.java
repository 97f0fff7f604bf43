package com.qov.jni.usbkeycontainer;

import java.lang.reflect.Constructor;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.math.BigInteger;

/**
 * SM3 in software, from BouncyCastle's {@code org.bouncycastle.crypto.digests.SM3Digest} when it is
 * on the class path (found by reflection: mirol needs only the JDK). A USB key takes data at some
 * kilobytes per second, so hashing a large message here and sending the key only the 32-byte
 * digest saves minutes; without BouncyCastle the key hashes as before.
 */
final class SoftwareSm3 {
  private static final Constructor<?> NEW;
  private static final Method UPDATE;
  private static final Method FINISH;

  static {
    Constructor<?> c = null;
    Method u = null;
    Method f = null;
    try {
      Class<?> k = Class.forName("org.bouncycastle.crypto.digests.SM3Digest");
      c = k.getConstructor();
      u = k.getMethod("update", byte[].class, int.class, int.class);
      f = k.getMethod("doFinal", byte[].class, int.class);
    } catch (ReflectiveOperationException | LinkageError e) {
      c = null; // not on the class path: the key hashes
    }
    NEW = c;
    UPDATE = u;
    FINISH = f;
  }

  private static final byte[] A =
      fixed("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC");
  private static final byte[] B =
      fixed("28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93");
  private static final byte[] GX =
      fixed("32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7");
  private static final byte[] GY =
      fixed("BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0");

  /** The DER of the SM2 curve's OID, which precedes the key in an SM2 SubjectPublicKeyInfo. */
  private static final byte[] CURVE_OID = {
      0x06, 0x08, 0x2A, (byte) 0x81, 0x1C, (byte) 0xCF, 0x55, 0x01, (byte) 0x82, 0x2D};

  private SoftwareSm3() {}

  static boolean available() {
    return NEW != null;
  }

  /**
   * SM3(Z || message), Z = SM3(ENTL || id || a || b || xG || yG || xA || yA); null when no
   * software SM3 is available or the id is too long for ENTL's 16 bits.
   */
  static byte[] sm2Digest(byte[] point, byte[] id, byte[] message) {
    if (NEW == null || id.length > 0x1FFF || point == null || point.length != 65) {
      return null;
    }
    try {
      Object z = NEW.newInstance();
      int bits = id.length * 8;
      update(z, new byte[] {(byte) (bits >>> 8), (byte) bits});
      update(z, id);
      update(z, A);
      update(z, B);
      update(z, GX);
      update(z, GY);
      UPDATE.invoke(z, point, 1, 64);
      byte[] zValue = new byte[32];
      FINISH.invoke(z, zValue, 0);
      Object e = NEW.newInstance();
      update(e, zValue);
      update(e, message);
      byte[] out = new byte[32];
      FINISH.invoke(e, out, 0);
      return out;
    } catch (InstantiationException | IllegalAccessException | InvocationTargetException e) {
      return null; // an unusable class: the key hashes instead
    }
  }

  private static void update(Object d, byte[] b)
      throws IllegalAccessException, InvocationTargetException {
    UPDATE.invoke(d, b, 0, b.length);
  }

  /**
   * The uncompressed point 04||X||Y of the SM2 key in a DER certificate, or null. Found after the
   * curve's OID; the caller checks it against the key before trusting it.
   */
  static byte[] sm2PointOfCertificate(byte[] der) {
    if (der == null) {
      return null;
    }
    outer:
    for (int i = 0; i + CURVE_OID.length + 4 + 64 <= der.length; i++) {
      for (int j = 0; j < CURVE_OID.length; j++) {
        if (der[i + j] != CURVE_OID[j]) {
          continue outer;
        }
      }
      int p = i + CURVE_OID.length;
      // BIT STRING of 66 bytes: no unused bits, then the uncompressed point.
      if (der[p] == 0x03 && der[p + 1] == 0x42 && der[p + 2] == 0x00 && der[p + 3] == 0x04) {
        byte[] point = new byte[65];
        System.arraycopy(der, p + 3, point, 0, 65);
        return point;
      }
    }
    return null;
  }

  private static byte[] fixed(String hex) {
    byte[] b = new BigInteger(hex, 16).toByteArray();
    byte[] out = new byte[32];
    System.arraycopy(b, b.length - 32, out, 0, 32);
    return out;
  }
}
