package com.qov.jni.usbkeycontainer;

import java.io.IOException;
import java.math.BigInteger;
import java.security.KeyFactory;
import java.security.PublicKey;
import java.security.spec.X509EncodedKeySpec;
import java.util.Arrays;
import org.bouncycastle.asn1.ASN1EncodableVector;
import org.bouncycastle.asn1.ASN1Integer;
import org.bouncycastle.asn1.DERSequence;
import org.bouncycastle.asn1.gm.GMNamedCurves;
import org.bouncycastle.asn1.x509.Certificate;
import org.bouncycastle.asn1.x9.X9ECParameters;
import org.bouncycastle.crypto.digests.SM3Digest;
import org.bouncycastle.crypto.params.ECDomainParameters;
import org.bouncycastle.crypto.params.ECPublicKeyParameters;
import org.bouncycastle.util.BigIntegers;

/** Reference computations with BouncyCastle, to hold the key's results against. */
final class Sm2Math {
  static final X9ECParameters SM2 = GMNamedCurves.getByName("sm2p256v1");
  static final ECDomainParameters DOMAIN =
      new ECDomainParameters(SM2.getCurve(), SM2.getG(), SM2.getN(), SM2.getH());

  private Sm2Math() {}

  /** The SM2 public key of an X.509 certificate. */
  static ECPublicKeyParameters sm2Key(byte[] certDer) {
    byte[] point =
        Certificate.getInstance(certDer).getSubjectPublicKeyInfo().getPublicKeyData().getBytes();
    return new ECPublicKeyParameters(SM2.getCurve().decodePoint(point), DOMAIN);
  }

  /** The RSA public key of an X.509 certificate. */
  static PublicKey rsaKey(byte[] certDer) throws Exception {
    byte[] spki = Certificate.getInstance(certDer).getSubjectPublicKeyInfo().getEncoded();
    return KeyFactory.getInstance("RSA").generatePublic(new X509EncodedKeySpec(spki));
  }

  /** SM3(Z || message), Z the signer's identity value of GM/T 0003. */
  static byte[] sm3Za(ECPublicKeyParameters key, byte[] id, byte[] message) {
    SM3Digest d = new SM3Digest();
    int bits = id.length * 8;
    d.update((byte) (bits >> 8));
    d.update((byte) bits);
    d.update(id, 0, id.length);
    for (BigInteger v :
        new BigInteger[] {
          SM2.getCurve().getA().toBigInteger(),
          SM2.getCurve().getB().toBigInteger(),
          SM2.getG().getAffineXCoord().toBigInteger(),
          SM2.getG().getAffineYCoord().toBigInteger(),
          key.getQ().getAffineXCoord().toBigInteger(),
          key.getQ().getAffineYCoord().toBigInteger()
        }) {
      byte[] b = BigIntegers.asUnsignedByteArray(32, v);
      d.update(b, 0, b.length);
    }
    byte[] z = new byte[32];
    d.doFinal(z, 0);
    d.update(z, 0, z.length);
    d.update(message, 0, message.length);
    byte[] e = new byte[32];
    d.doFinal(e, 0);
    return e;
  }

  /** The DER form of a 64-byte r || s signature. */
  static byte[] derSignature(byte[] rs) throws IOException {
    ASN1EncodableVector v = new ASN1EncodableVector();
    v.add(new ASN1Integer(new BigInteger(1, Arrays.copyOfRange(rs, 0, 32))));
    v.add(new ASN1Integer(new BigInteger(1, Arrays.copyOfRange(rs, 32, 64))));
    return new DERSequence(v).getEncoded();
  }
}
