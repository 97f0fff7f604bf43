package com.qov.jni.usbkeycontainer;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.qov.mirol.testsupport.SoftTokenFixture;
import com.qov.mirol.apitest.Token;
import com.qov.mirol.provider.MirolProvider;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.KeyStore;
import java.security.PrivateKey;
import java.security.Signature;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Random;
import java.util.stream.Stream;
import org.bouncycastle.asn1.x509.SubjectPublicKeyInfo;
import org.bouncycastle.crypto.params.AsymmetricKeyParameter;
import org.bouncycastle.crypto.params.ParametersWithID;
import org.bouncycastle.crypto.signers.PlainDSAEncoding;
import org.bouncycastle.crypto.signers.SM2Signer;
import org.bouncycastle.crypto.signers.StandardDSAEncoding;
import org.bouncycastle.crypto.util.PublicKeyFactory;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.extension.ExtendWith;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * SoftwareDigestTest: with BouncyCastle's SM3 on the class path, SM2 signing hashes the message
 * here (SM3(Z || M), Z from the certificate's point) and sends the key only the digest. The
 * digest must equal the key's own, the signature must verify on the key and with BouncyCastle,
 * and the message must never reach the key.
 */
@ExtendWith(SoftTokenFixture.PerClass.class)
class SoftwareDigestTest {
  private static List<UsbKeyContainer> all;
  private static UsbKeyContainer sm2;

  @BeforeAll
  static void login() {
    all = UsbKeyContainer.enumerate();
    sm2 = Token.first(all, UsbKeyContainer.CONTAINER_TYPE.CONTAINER_SM2);
    char[] pin = Token.pin();
    assertTrue(sm2.verifyPin(pin));
    Arrays.fill(pin, '\0');
  }

  @AfterAll
  static void closeAll() {
    UsbKeyContainer.closeAll(all);
  }

  static byte[] message(int n) {
    byte[] m = new byte[n];
    new Random(n).nextBytes(m);
    return m;
  }

  static Stream<Arguments> cases() {
    return Stream.of(
        Arguments.of("default id, empty message", UsbKeyContainer.DEFAULT_SM2_ID, 0),
        Arguments.of("default id, one byte", UsbKeyContainer.DEFAULT_SM2_ID, 1),
        Arguments.of("default id, one SM3 block", UsbKeyContainer.DEFAULT_SM2_ID, 64),
        Arguments.of("default id, 300 kB", UsbKeyContainer.DEFAULT_SM2_ID, 300_000),
        Arguments.of("an e-mail address, 1000 bytes", "alice@example.com", 1000),
        Arguments.of("a one-byte id, 55 bytes (padding edge)", "A", 55),
        Arguments.of("a 200-byte id", "x".repeat(200), 100));
  }

  private static byte[] point() {
    byte[] point = SoftwareSm3.sm2PointOfCertificate(sm2.certificateBytes(true));
    assertNotNull(point, "the SM2 point is found in the signing certificate");
    return point;
  }

  @ParameterizedTest(name = "{0}")
  @MethodSource("cases")
  void softwareDigestEqualsTheKeys(String what, String id, int size) {
    byte[] m = message(size);
    byte[] idBytes = id.getBytes(StandardCharsets.US_ASCII);
    assertArrayEquals(sm2.sm2Digest(m, idBytes), SoftwareSm3.sm2Digest(point(), idBytes, m));
  }

  @ParameterizedTest(name = "{0}")
  @MethodSource("cases")
  void signMessageVerifiesOnTheKeyAndWithBouncyCastle(String what, String id, int size)
      throws Exception {
    byte[] m = message(size);
    byte[] idBytes = id.getBytes(StandardCharsets.US_ASCII);
    byte[] signature = sm2.signMessage(m, idBytes);
    assertTrue(sm2.verify(sm2.sm2Digest(m, idBytes), signature), "the key verifies");
    assertTrue(bouncyCastle(PlainDSAEncoding.INSTANCE, idBytes, m, signature), "BouncyCastle");
    byte[] other = m.clone();
    if (other.length > 0) {
      other[other.length / 2] ^= 1;
      assertFalse(bouncyCastle(PlainDSAEncoding.INSTANCE, idBytes, other, signature),
          "another message");
    }
  }

  @Test
  void aLargeMessageNeverReachesTheKey() throws Exception {
    int size = 1_234_567; // a length no other test hashes on the key
    sm2.signMessage(message(size));
    assertEquals(0, keyHashUpdatesOf(size), "SKF_DigestUpdate calls with the message");
    sm2.sm2Digest(message(size), UsbKeyContainer.DEFAULT_SM2_ID.getBytes(StandardCharsets.US_ASCII));
    assertEquals(1, keyHashUpdatesOf(size), "the trace sees the key's own digest");
  }

  @Test
  void jcaSm3WithSm2SignsWithTheSoftwareDigest() throws Exception {
    MirolProvider mirol = new MirolProvider();
    KeyStore ks = KeyStore.getInstance("SKF", mirol);
    ks.load(null, null);
    String alias = null;
    for (String a : Collections.list(ks.aliases())) {
      if (a.endsWith("/sm2/sign")) {
        alias = a;
      }
    }
    assertNotNull(alias);
    PrivateKey key = (PrivateKey) ks.getKey(alias, Token.pin());
    int size = 2_345_678;
    byte[] m = message(size);
    Signature s = Signature.getInstance("SM3withSM2", mirol);
    s.initSign(key);
    s.update(m);
    byte[] der = s.sign();
    byte[] id = UsbKeyContainer.DEFAULT_SM2_ID.getBytes(StandardCharsets.US_ASCII);
    assertTrue(bouncyCastle(StandardDSAEncoding.INSTANCE, id, m, der), "BouncyCastle verifies");
    assertEquals(0, keyHashUpdatesOf(size), "SKF_DigestUpdate calls with the message");
  }

  private static boolean bouncyCastle(org.bouncycastle.crypto.signers.DSAEncoding encoding,
      byte[] id, byte[] message, byte[] signature) throws Exception {
    AsymmetricKeyParameter key = PublicKeyFactory.createKey(
        SubjectPublicKeyInfo.getInstance(sm2.certificate(true).getPublicKey().getEncoded()));
    SM2Signer signer = new SM2Signer(encoding);
    signer.init(false, new ParametersWithID(key, id));
    signer.update(message, 0, message.length);
    return signer.verifySignature(signature);
  }

  /** This process's SKF_DigestUpdate calls of exactly `size` bytes, from the token's trace. */
  private static long keyHashUpdatesOf(int size) throws Exception {
    Path trace = Path.of(System.getProperty("mirol.test.trace"));
    String me = " pid=" + ProcessHandle.current().pid();
    if (!Files.exists(trace)) {
      return 0;
    }
    try (var lines = Files.lines(trace)) {
      return lines.filter(l -> l.startsWith("SKF_DigestUpdate ") && l.endsWith(me)
          && l.contains(" ulDataLen=" + size + " ")).count();
    }
  }
}
