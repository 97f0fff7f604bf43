package com.qov.jni.usbkeycontainer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import java.security.Signature;
import org.bouncycastle.crypto.params.ParametersWithID;
import org.bouncycastle.crypto.signers.SM2Signer;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/** Signing on the key, verified by BouncyCastle or java.security and by the key itself. */
class SignTest extends LoggedInToken {
  @ParameterizedTest
  @ValueSource(strings = {"", "abc", "a message long enough to take more than one SM3 block....."})
  void sm2SignatureVerifiesWithBouncyCastleAndTheKey(String text) throws Exception {
    byte[] message = text.getBytes(StandardCharsets.UTF_8);
    byte[] id = "1234567812345678".getBytes(StandardCharsets.US_ASCII);
    byte[] e = sm2.nativeDigestSM2ZA(message, id);
    byte[] rs = sm2.nativeSign(e);
    assertEquals(64, rs.length);

    SM2Signer verifier = new SM2Signer();
    verifier.init(false, new ParametersWithID(Sm2Math.sm2Key(sm2.nativeExportCert(true)), id));
    verifier.update(message, 0, message.length);
    assertTrue(verifier.verifySignature(Sm2Math.derSignature(rs)));

    assertTrue(sm2.nativeVerify(e, rs));
  }

  @Test
  void tamperedSm2SignatureIsFalseWithoutException() {
    byte[] e = new byte[32];
    byte[] rs = sm2.nativeSign(e);
    rs[40] ^= 1;
    assertFalse(sm2.nativeVerify(e, rs));
    byte[] other = e.clone();
    other[0] = 1;
    assertFalse(sm2.nativeVerify(other, sm2.nativeSign(e)));
  }

  @ParameterizedTest
  @ValueSource(ints = {1, 32, 245})
  void rsaSignatureVerifiesWithJavaSecurityAndTheKey(int n) throws Exception {
    byte[] data = DigestTest.data(n);
    byte[] sig = rsa.nativeSign(data);
    assertEquals(256, sig.length);

    Signature verifier = Signature.getInstance("NONEwithRSA");
    verifier.initVerify(Sm2Math.rsaKey(rsa.nativeExportCert(true)));
    verifier.update(data);
    assertTrue(verifier.verify(sig));

    assertTrue(rsa.nativeVerify(data, sig));
  }

  @Test
  void tamperedRsaSignatureIsFalseWithoutException() {
    byte[] data = DigestTest.data(20);
    byte[] sig = rsa.nativeSign(data);
    sig[100] ^= 0x10;
    assertFalse(rsa.nativeVerify(data, sig));
  }
}
