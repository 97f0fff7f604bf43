package com.qov.mirol.apitest;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.qov.jni.usbkeycontainer.UsbKeyContainer;
import com.qov.jni.usbkeycontainer.UsbKeyContainer.CONTAINER_TYPE;
import com.qov.mirol.testsupport.SoftTokenFixture;
import java.nio.charset.StandardCharsets;
import java.security.Signature;
import java.security.cert.X509Certificate;
import java.security.interfaces.RSAPublicKey;
import java.util.Arrays;
import java.util.List;
import java.util.stream.Stream;
import org.bouncycastle.asn1.x509.SubjectPublicKeyInfo;
import org.bouncycastle.crypto.params.AsymmetricKeyParameter;
import org.bouncycastle.crypto.params.ParametersWithID;
import org.bouncycastle.crypto.signers.PlainDSAEncoding;
import org.bouncycastle.crypto.signers.SM2Signer;
import org.bouncycastle.crypto.util.PublicKeyFactory;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.extension.ExtendWith;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * SigningTest: certificates decode, and what signMessage makes is the standard signature that
 * independent code (BouncyCastle's SM2Signer, the JDK's RSA) verifies with the certificate's key.
 */
@ExtendWith(SoftTokenFixture.PerClass.class)
class SigningTest {
  private static final byte[] MESSAGE =
      "Pay 100 yuan to Alice.\nSigned on the key.".getBytes(StandardCharsets.UTF_8);

  private static List<UsbKeyContainer> all;
  private static UsbKeyContainer sm2;
  private static UsbKeyContainer rsa;

  @BeforeAll
  static void login() {
    all = UsbKeyContainer.enumerate();
    sm2 = Token.first(all, CONTAINER_TYPE.CONTAINER_SM2);
    rsa = Token.first(all, CONTAINER_TYPE.CONTAINER_RSA);
    char[] pin = Token.pin();
    assertTrue(sm2.verifyPin(pin), "PIN of the SM2 container's application");
    assertTrue(rsa.verifyPin(pin), "PIN of the RSA container's application");
    Arrays.fill(pin, '\0');
  }

  @AfterAll
  static void closeAll() {
    UsbKeyContainer.closeAll(all);
  }

  @ParameterizedTest(name = "signing={0}")
  @ValueSource(booleans = {true, false})
  void rsaCertificateDecodesWithTheJdkAndMatchesTheKey(boolean signing) throws Exception {
    X509Certificate cert = rsa.certificate(signing);
    assertEquals("RSA", cert.getPublicKey().getAlgorithm());
    assertEquals(
        rsa.bitLength(signing), ((RSAPublicKey) cert.getPublicKey()).getModulus().bitLength());
    cert.verify(cert.getPublicKey()); // self-signed: the signature over it checks out
    assertArrayEquals(rsa.certificateBytes(signing), cert.getEncoded());
  }

  @Test
  void sm2CertificateDecodesWithBouncyCastleOnTheClassPath() throws Exception {
    X509Certificate cert = sm2.certificate(true);
    assertEquals("1.2.156.10197.1.501", cert.getSigAlgOID()); // SM3withSM2
    assertArrayEquals(sm2.certificateBytes(true), cert.getEncoded());
  }

  static Stream<Arguments> ids() {
    return Stream.of(Arguments.of("default id", null, "1234567812345678"),
        Arguments.of("the default id given", "1234567812345678", "1234567812345678"),
        Arguments.of("an e-mail address", "alice@example.com", "alice@example.com"),
        Arguments.of("a one-byte id", "A", "A"));
  }

  @ParameterizedTest(name = "{0}")
  @MethodSource("ids")
  void sm2SignMessageVerifiesWithBouncyCastlesSm2Signer(String what, String id, String bcId)
      throws Exception {
    byte[] signature = id == null ? sm2.signMessage(MESSAGE) : sm2.signMessage(MESSAGE, bytes(id));
    assertEquals(64, signature.length);

    assertTrue(bouncyCastleVerifies(bytes(bcId), MESSAGE, signature), "BouncyCastle, same id");
    assertFalse(bouncyCastleVerifies(bytes(bcId + "x"), MESSAGE, signature), "another id");
    assertTrue(id == null ? sm2.verifyMessage(MESSAGE, signature)
                          : sm2.verifyMessage(MESSAGE, signature, bytes(id)),
        "verifyMessage on the key");
    byte[] tampered = MESSAGE.clone();
    tampered[4] ^= 1;
    assertFalse(sm2.verifyMessage(tampered, signature, bytes(bcId)), "tampered message");
  }

  @Test
  void rsaSignMessageIsPkcs1OverTheGivenBytes() throws Exception {
    byte[] signature = rsa.signMessage(MESSAGE);
    Signature jdk = Signature.getInstance("NONEwithRSA");
    jdk.initVerify(rsa.certificate(true).getPublicKey());
    jdk.update(MESSAGE);
    assertTrue(jdk.verify(signature), "the JDK verifies the RSA signature");
    assertTrue(rsa.verifyMessage(MESSAGE, signature));
    byte[] tampered = MESSAGE.clone();
    tampered[0] ^= 1;
    assertFalse(rsa.verifyMessage(tampered, signature));
  }

  private static boolean bouncyCastleVerifies(byte[] id, byte[] message, byte[] signature)
      throws Exception {
    SubjectPublicKeyInfo spki =
        SubjectPublicKeyInfo.getInstance(sm2.certificate(true).getPublicKey().getEncoded());
    AsymmetricKeyParameter key = PublicKeyFactory.createKey(spki);
    SM2Signer signer = new SM2Signer(PlainDSAEncoding.INSTANCE); // r || s, as the key gives it
    signer.init(false, new ParametersWithID(key, id));
    signer.update(message, 0, message.length);
    return signer.verifySignature(signature);
  }

  private static byte[] bytes(String s) {
    return s.getBytes(StandardCharsets.UTF_8);
  }
}
