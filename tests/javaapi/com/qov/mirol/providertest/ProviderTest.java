package com.qov.mirol.providertest;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.qov.jni.usbkeycontainer.UsbKeyContainer;
import com.qov.jni.usbkeycontainer.WrongPinException;
import com.qov.mirol.provider.MirolPrivateKey;
import com.qov.mirol.provider.SM2IdParameterSpec;
import com.qov.mirol.testsupport.SoftTokenFixture;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.KeyPairGenerator;
import java.security.KeyStore;
import java.security.KeyStoreException;
import java.security.PrivateKey;
import java.security.PublicKey;
import java.security.Signature;
import java.security.UnrecoverableKeyException;
import java.security.cert.X509Certificate;
import java.security.interfaces.ECKey;
import java.security.interfaces.RSAKey;
import java.security.interfaces.RSAPublicKey;
import java.security.spec.AlgorithmParameterSpec;
import java.util.ArrayList;
import java.util.HexFormat;
import java.util.List;
import java.util.Set;
import java.util.TreeSet;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Stream;
import javax.crypto.BadPaddingException;
import javax.crypto.Cipher;
import javax.crypto.IllegalBlockSizeException;
import javax.security.auth.callback.PasswordCallback;
import org.bouncycastle.asn1.gm.GMNamedCurves;
import org.bouncycastle.asn1.x9.X9ECParameters;
import org.bouncycastle.crypto.engines.SM2Engine;
import org.bouncycastle.crypto.params.ECPublicKeyParameters;
import org.bouncycastle.crypto.params.ParametersWithRandom;
import org.bouncycastle.jcajce.spec.SM2ParameterSpec;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.Executable;
import org.junit.jupiter.api.extension.ExtendWith;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * ProviderTest: the SKF key store, signatures and ciphers of the Mirol provider on the software
 * token, checked against independent implementations (the JDK, BouncyCastle).
 */
@ExtendWith(SoftTokenFixture.PerClass.class)
class ProviderTest {
  private static final byte[] MESSAGE =
      "Pay 100 yuan to Alice.\nSigned on the key.".getBytes(StandardCharsets.UTF_8);

  private static KeyStore ks;

  @BeforeAll
  static void load() throws Exception {
    ks = Skf.load();
  }

  @Test
  void aliasesNameEveryKeyPairBySerialApplicationAndContainer() throws Exception {
    String serial;
    List<UsbKeyContainer> all = UsbKeyContainer.enumerate();
    try {
      serial = all.get(0).serialNumber();
    } finally {
      UsbKeyContainer.closeAll(all);
    }
    Set<String> expected = new TreeSet<>();
    for (String c : new String[] {"sm2", "rsa"}) {
      for (String pair : new String[] {"sign", "enc"}) {
        expected.add(serial + "/MIROL_APP/" + c + "/" + pair);
      }
    }
    assertEquals(expected, new TreeSet<>(Skf.aliases(ks)));
    assertEquals(4, ks.size());
    assertEquals(Skf.aliases(ks), Skf.aliases(Skf.load()), "a second load names them alike");
    assertFalse(ks.containsAlias("no/such/alias/sign"));
    assertNull(ks.getKey("no/such/alias/sign", Skf.pin()));
    assertNull(ks.getCertificate("no/such/alias/sign"));
  }

  @ParameterizedTest
  @ValueSource(strings = {"/sm2/sign", "/sm2/enc", "/rsa/sign", "/rsa/enc"})
  void eachEntryIsAKeyEntryWhoseChainIsItsCertificate(String suffix) throws Exception {
    String alias = Skf.alias(ks, suffix);
    assertTrue(ks.isKeyEntry(alias));
    assertFalse(ks.isCertificateEntry(alias));
    X509Certificate cert = (X509Certificate) ks.getCertificate(alias);
    assertArrayEquals(new java.security.cert.Certificate[] {cert}, ks.getCertificateChain(alias));
    assertEquals(alias, ks.getCertificateAlias(cert));
    boolean signing = suffix.endsWith("sign");
    assertEquals(signing, cert.getKeyUsage()[0], "digitalSignature only on the signing pair");
    KeyStore.PrivateKeyEntry entry =
        (KeyStore.PrivateKeyEntry) ks.getEntry(alias, new KeyStore.PasswordProtection(Skf.pin()));
    assertEquals(cert, entry.getCertificate());
    assertNull(entry.getPrivateKey().getEncoded(), "the private key does not leave the key");
  }

  static Stream<Arguments> readOnlyOperations() {
    return Stream.of(
        Arguments.of("setKeyEntry", (Executable) () -> ks.setKeyEntry("x", new byte[1], null)),
        Arguments.of("setCertificateEntry",
            (Executable) () -> ks.setCertificateEntry("x", ks.getCertificate(Skf.alias(ks, "/rsa/sign")))),
        Arguments.of("deleteEntry", (Executable) () -> ks.deleteEntry(Skf.alias(ks, "/rsa/sign"))),
        Arguments.of("setEntry", (Executable) () -> ks.setEntry("x",
            new KeyStore.TrustedCertificateEntry(ks.getCertificate(Skf.alias(ks, "/rsa/sign"))),
            null)));
  }

  @ParameterizedTest(name = "{0}")
  @MethodSource("readOnlyOperations")
  void theKeyStoreIsReadOnly(String name, Executable change) throws Exception {
    KeyStoreException e = assertThrows(KeyStoreException.class, change);
    assertTrue(e.getMessage().contains("read-only"), e.getMessage());
    java.io.IOException store =
        assertThrows(java.io.IOException.class, () -> ks.store(null, null));
    assertInstanceOf(KeyStoreException.class, store.getCause());
    assertEquals(4, ks.size());
  }

  @Test
  void aWrongPinIsUnrecoverableAndSaysHowManyTriesAreLeft() throws Exception {
    String alias = Skf.alias(ks, "/rsa/sign");
    UnrecoverableKeyException e = assertThrows(
        UnrecoverableKeyException.class, () -> ks.getKey(alias, "00000000".toCharArray()));
    WrongPinException cause = assertInstanceOf(WrongPinException.class, e.getCause());
    assertEquals(9, cause.triesLeft());
    assertTrue(e.getMessage().contains("9 attempts left"), e.getMessage());
    assertNotEquals(null, ks.getKey(alias, Skf.pin()), "the right PIN restores the tries");
  }

  @Test
  void aCallbackHandlerGivesThePinWhenGetKeyHasNone() throws Exception {
    List<String> prompts = new ArrayList<>();
    KeyStore store = KeyStore.getInstance("SKF", Skf.provider());
    store.load(new KeyStore.LoadStoreParameter() {
      @Override
      public KeyStore.ProtectionParameter getProtectionParameter() {
        return new KeyStore.CallbackHandlerProtection(callbacks -> {
          PasswordCallback pc = (PasswordCallback) callbacks[0];
          prompts.add(pc.getPrompt());
          pc.setPassword(Skf.pin());
        });
      }
    });
    String alias = Skf.alias(store, "/sm2/sign");
    assertInstanceOf(MirolPrivateKey.class, store.getKey(alias, null));
    assertEquals(List.of("PIN for " + alias + ": "), prompts);
  }

  @Test
  void privateKeysAreHandlesWithThePublicParameters() throws Exception {
    PrivateKey rsa = Skf.key(ks, "/rsa/sign");
    assertEquals("RSA", rsa.getAlgorithm());
    assertNull(rsa.getEncoded());
    RSAPublicKey certKey =
        (RSAPublicKey) ks.getCertificate(Skf.alias(ks, "/rsa/sign")).getPublicKey();
    assertEquals(certKey.getModulus(), ((RSAKey) rsa).getModulus());

    PrivateKey sm2 = Skf.key(ks, "/sm2/sign");
    assertEquals("EC", sm2.getAlgorithm());
    assertNull(sm2.getEncoded());
    X9ECParameters bc = GMNamedCurves.getByName("sm2p256v1");
    java.security.spec.ECParameterSpec mine = ((ECKey) sm2).getParams();
    assertEquals(bc.getN(), mine.getOrder());
    assertEquals(bc.getG().getAffineXCoord().toBigInteger(), mine.getGenerator().getAffineX());
    assertEquals(bc.getG().getAffineYCoord().toBigInteger(), mine.getGenerator().getAffineY());
    assertEquals(bc.getCurve().getA().toBigInteger(), mine.getCurve().getA());
    assertEquals(bc.getCurve().getB().toBigInteger(), mine.getCurve().getB());
    assertEquals(bc.getCurve().getField().getCharacteristic(),
        ((java.security.spec.ECFieldFp) mine.getCurve().getField()).getP());
  }

  static Stream<Arguments> sm2Ids() {
    byte[] alice = "alice@example.com".getBytes(StandardCharsets.UTF_8);
    return Stream.of(Arguments.of("default id", null, SM2IdParameterSpec.DEFAULT_ID.getBytes(StandardCharsets.US_ASCII)),
        Arguments.of("mirol spec", new SM2IdParameterSpec(alice), alice),
        Arguments.of("BouncyCastle spec", new SM2ParameterSpec(alice), alice));
  }

  @ParameterizedTest(name = "{0}")
  @MethodSource("sm2Ids")
  void sm2SignaturesAreDerAndVerifyWithBouncyCastle(
      String name, AlgorithmParameterSpec spec, byte[] id) throws Exception {
    PrivateKey key = Skf.key(ks, "/sm2/sign");
    Signature signer = Signature.getInstance("SM3withSM2"); // delayed selection finds Mirol
    signer.initSign(key);
    if (spec != null) {
      signer.setParameter(spec);
    }
    signer.update(MESSAGE);
    byte[] der = signer.sign();
    assertEquals("Mirol", signer.getProvider().getName());
    assertEquals(0x30, der[0] & 0xff, "DER SEQUENCE");

    PublicKey certKey = ks.getCertificate(Skf.alias(ks, "/sm2/sign")).getPublicKey();
    Signature bc = Signature.getInstance("SM3withSM2", "BC");
    bc.setParameter(new SM2ParameterSpec(id)); // BouncyCastle takes it before init only
    bc.initVerify(certKey);
    bc.update(MESSAGE);
    assertTrue(bc.verify(der), "BouncyCastle verifies mirol's signature");

    Signature onKey = Signature.getInstance("SM3withSM2");
    onKey.initVerify(((MirolPrivateKey) key).getPublicKey());
    if (spec != null) {
      onKey.setParameter(spec);
    }
    onKey.update(MESSAGE);
    assertTrue(onKey.verify(der), "the key verifies its own signature");
    onKey.update(MESSAGE, 1, MESSAGE.length - 1);
    assertFalse(onKey.verify(der), "and not over other data");

    Signature withCert = Signature.getInstance("SM3withSM2", Skf.provider());
    withCert.initVerify(ks.getCertificate(Skf.alias(ks, "/sm2/sign")));
    if (spec != null) {
      withCert.setParameter(spec);
    }
    withCert.update(MESSAGE);
    assertTrue(withCert.verify(der), "Mirol named explicitly verifies with the token's certificate");
  }

  @ParameterizedTest
  @ValueSource(strings = {"SHA1withRSA", "SHA256withRSA", "SHA384withRSA", "SHA512withRSA",
      "1.2.840.113549.1.1.11"})
  void rsaSignaturesAreStandardPkcs1(String algorithm) throws Exception {
    PrivateKey key = Skf.key(ks, "/rsa/sign");
    Signature signer = Signature.getInstance(algorithm);
    signer.initSign(key);
    signer.update(MESSAGE);
    byte[] sig = signer.sign();
    assertEquals("Mirol", signer.getProvider().getName());

    Signature jdk = Signature.getInstance(algorithm, "SunRsaSign");
    jdk.initVerify(ks.getCertificate(Skf.alias(ks, "/rsa/sign")).getPublicKey());
    jdk.update(MESSAGE);
    assertTrue(jdk.verify(sig), "the JDK verifies mirol's signature");

    Signature onKey = Signature.getInstance(algorithm, Skf.provider());
    onKey.initVerify(((MirolPrivateKey) key).getPublicKey());
    onKey.update(MESSAGE);
    assertTrue(onKey.verify(sig));
    sig[sig.length - 1] ^= 1;
    onKey.update(MESSAGE);
    assertFalse(onKey.verify(sig), "a changed signature does not verify");
  }

  @Test
  void noneWithRsaSignsTheGivenDigestInfo() throws Exception {
    byte[] digestInfo = HexFormat.of().parseHex("3031300d060960864801650304020105000420");
    byte[] hash = java.security.MessageDigest.getInstance("SHA-256").digest(MESSAGE);
    byte[] block = java.util.Arrays.copyOf(digestInfo, digestInfo.length + hash.length);
    System.arraycopy(hash, 0, block, digestInfo.length, hash.length);
    Signature none = Signature.getInstance("NONEwithRSA");
    none.initSign(Skf.key(ks, "/rsa/sign"));
    none.update(block);
    byte[] sig = none.sign();
    Signature jdk = Signature.getInstance("SHA256withRSA", "SunRsaSign");
    jdk.initVerify(ks.getCertificate(Skf.alias(ks, "/rsa/sign")));
    jdk.update(MESSAGE);
    assertTrue(jdk.verify(sig));
  }

  @Test
  void standardKeysGoToOtherProvidersAndMirolRefusesThem() throws Exception {
    KeyPairGenerator gen = KeyPairGenerator.getInstance("RSA");
    gen.initialize(1024);
    PrivateKey software = gen.generateKeyPair().getPrivate();
    Signature any = Signature.getInstance("SHA256withRSA");
    any.initSign(software);
    assertNotEquals("Mirol", any.getProvider().getName());
    Signature mirol = Signature.getInstance("SHA256withRSA", Skf.provider());
    assertThrows(java.security.InvalidKeyException.class, () -> mirol.initSign(software));
    Signature encPair = Signature.getInstance("SM3withSM2", Skf.provider());
    java.security.InvalidKeyException e = assertThrows(java.security.InvalidKeyException.class,
        () -> encPair.initSign(Skf.key(ks, "/sm2/enc")));
    assertTrue(e.getMessage().contains("encryption key pair"), e.getMessage());
  }

  @Test
  void rsaEncryptionRoundTripsWithTheJdk() throws Exception {
    byte[] secret = "a symmetric key, say".getBytes(StandardCharsets.UTF_8);
    Cipher jdk = Cipher.getInstance("RSA/ECB/PKCS1Padding", "SunJCE");
    jdk.init(Cipher.ENCRYPT_MODE, ks.getCertificate(Skf.alias(ks, "/rsa/enc")).getPublicKey());
    byte[] fromJdk = jdk.doFinal(secret);
    Cipher dec = Cipher.getInstance("RSA/ECB/PKCS1Padding");
    PrivateKey key = Skf.key(ks, "/rsa/enc");
    dec.init(Cipher.DECRYPT_MODE, key);
    assertEquals("Mirol", dec.getProvider().getName());
    assertArrayEquals(secret, dec.doFinal(fromJdk));

    Cipher enc = Cipher.getInstance("RSA/ECB/PKCS1Padding", Skf.provider());
    enc.init(Cipher.ENCRYPT_MODE, ((MirolPrivateKey) key).getPublicKey());
    byte[] fromKey = enc.doFinal(secret);
    dec.init(Cipher.DECRYPT_MODE, key);
    assertArrayEquals(secret, dec.doFinal(fromKey));

    fromKey[fromKey.length - 1] ^= 1;
    BadPaddingException bad = assertThrows(BadPaddingException.class, () -> dec.doFinal(fromKey));
    assertInstanceOf(com.qov.jni.usbkeycontainer.MirolException.class, bad.getCause());
  }

  @ParameterizedTest
  @ValueSource(strings = {"SM2", "SM2/RAW/NoPadding"})
  void sm2EncryptionRoundTripsInBothForms(String transformation) throws Exception {
    byte[] secret = "sixteen bytes!!!and more".getBytes(StandardCharsets.UTF_8);
    PrivateKey key = Skf.key(ks, "/sm2/enc");
    Cipher enc = Cipher.getInstance(transformation, Skf.provider());
    enc.init(Cipher.ENCRYPT_MODE, ((MirolPrivateKey) key).getPublicKey());
    byte[] c = enc.doFinal(secret);
    if (transformation.contains("RAW")) {
      assertEquals(1 + 96 + secret.length, c.length);
      assertEquals(4, c[0]);
    } else {
      org.bouncycastle.asn1.ASN1Sequence seq = org.bouncycastle.asn1.ASN1Sequence.getInstance(c);
      assertEquals(4, seq.size());
      assertEquals(secret.length,
          org.bouncycastle.asn1.ASN1OctetString.getInstance(seq.getObjectAt(3)).getOctets().length);
    }
    Cipher dec = Cipher.getInstance("SM2", Skf.provider());
    dec.init(Cipher.DECRYPT_MODE, key);
    assertArrayEquals(secret, dec.doFinal(c));
    c[c.length - 1] ^= 1;
    assertThrows(BadPaddingException.class, () -> dec.doFinal(c));
    BadPaddingException neither =
        assertThrows(BadPaddingException.class, () -> dec.doFinal(new byte[120]));
    assertTrue(neither.getMessage().contains("not an SM2 ciphertext"), neither.getMessage());
    // More than the documented 1 MiB is refused before the key is asked.
    IllegalBlockSizeException tooLong = assertThrows(IllegalBlockSizeException.class,
        () -> enc.doFinal(new byte[UsbKeyContainer.MAX_SM2_PLAINTEXT + 1]));
    assertTrue(tooLong.getMessage().startsWith("SM2 encrypts at most 1048576 bytes"),
        tooLong.getMessage());
  }

  @Test
  void sm2CiphertextOfBouncyCastleDecryptsOnTheKey() throws Exception {
    byte[] secret = "from BouncyCastle".getBytes(StandardCharsets.UTF_8);
    java.security.interfaces.ECPublicKey pub = (java.security.interfaces.ECPublicKey) ks
        .getCertificate(Skf.alias(ks, "/sm2/enc")).getPublicKey();
    X9ECParameters x9 = GMNamedCurves.getByName("sm2p256v1");
    org.bouncycastle.crypto.params.ECDomainParameters domain =
        new org.bouncycastle.crypto.params.ECDomainParameters(x9);
    ECPublicKeyParameters params = new ECPublicKeyParameters(
        x9.getCurve().createPoint(pub.getW().getAffineX(), pub.getW().getAffineY()), domain);
    SM2Engine engine = new SM2Engine(SM2Engine.Mode.C1C3C2);
    engine.init(true, new ParametersWithRandom(params, new java.security.SecureRandom()));
    byte[] raw = engine.processBlock(secret, 0, secret.length); // 04 x y C3 C2
    Cipher dec = Cipher.getInstance("SM2", Skf.provider());
    dec.init(Cipher.DECRYPT_MODE, Skf.key(ks, "/sm2/enc"));
    assertArrayEquals(secret, dec.doFinal(raw));
  }

  @Test
  void twoThreadsSignWithOneKeyAtOnce() throws Exception {
    PrivateKey key = Skf.key(ks, "/sm2/sign");
    PublicKey certKey = ks.getCertificate(Skf.alias(ks, "/sm2/sign")).getPublicKey();
    ExecutorService pool = Executors.newFixedThreadPool(2);
    try {
      List<Future<Integer>> runs = new ArrayList<>();
      for (int t = 0; t < 2; t++) {
        int thread = t;
        runs.add(pool.submit(() -> {
          Signature signer = Signature.getInstance("SM3withSM2", Skf.provider());
          Signature bc = Signature.getInstance("SM3withSM2", "BC");
          int good = 0;
          for (int i = 0; i < 25; i++) {
            byte[] m = ("thread " + thread + " message " + i).getBytes(StandardCharsets.UTF_8);
            signer.initSign(key);
            signer.update(m);
            byte[] sig = signer.sign();
            bc.initVerify(certKey);
            bc.update(m);
            good += bc.verify(sig) ? 1 : 0;
          }
          return good;
        }));
      }
      for (Future<Integer> run : runs) {
        assertEquals(25, run.get());
      }
    } finally {
      pool.shutdownNow();
    }
  }

  @Test
  void manyLoadsLeaveNoHandleOpen() throws Exception {
    KeyStore store = Skf.load();
    store.getKey(Skf.alias(store, "/rsa/sign"), Skf.pin());
    long before = openHandles();
    for (int i = 0; i < 30; i++) {
      KeyStore other = Skf.load();
      other.getKey(Skf.alias(other, "/sm2/sign"), Skf.pin());
    }
    assertEquals(before, openHandles(), "open handles in the driver after 30 more loads");
  }

  /** The driver's count of open handles after this process's last call, from its trace. */
  private static long openHandles() throws Exception {
    Pattern open = Pattern.compile(" open=([0-9]+) pid=" + ProcessHandle.current().pid() + "$");
    long last = -1;
    for (String line : Files.readAllLines(Path.of(System.getProperty("mirol.test.trace")))) {
      Matcher m = open.matcher(line);
      if (m.find()) {
        last = Long.parseLong(m.group(1));
      }
    }
    assertTrue(last >= 0, "the trace has calls of this process");
    return last;
  }
}
