package com.qov.jni.usbkeycontainer;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import com.qov.mirol.testsupport.SoftTokenFixture;
import java.nio.charset.StandardCharsets;
import java.util.Map;
import java.util.Random;
import java.util.stream.Stream;
import org.bouncycastle.crypto.Digest;
import org.bouncycastle.crypto.digests.SHA1Digest;
import org.bouncycastle.crypto.digests.SHA256Digest;
import org.bouncycastle.crypto.digests.SM3Digest;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** Digests on the key against BouncyCastle's. */
class DigestTest {
  private static Map<String, UsbKeyContainer> found;

  @BeforeAll
  static void token() throws Exception {
    SoftTokenFixture.fresh();
    found = SoftToken.enumerate();
  }

  @AfterAll
  static void release() {
    SoftToken.release(found.values());
  }

  static byte[] data(int n) {
    byte[] b = new byte[n];
    new Random(n).nextBytes(b);
    return b;
  }

  static Digest reference(UsbKeyContainer.HASH_TYPE type) {
    switch (type) {
      case HASH_SHA1:
        return new SHA1Digest();
      case HASH_SHA256:
        return new SHA256Digest();
      default:
        return new SM3Digest();
    }
  }

  static Stream<Arguments> hashCases() {
    Stream.Builder<Arguments> b = Stream.builder();
    for (String container : new String[] {"sm2", "rsa"}) {
      for (UsbKeyContainer.HASH_TYPE type : UsbKeyContainer.HASH_TYPE.values()) {
        for (int n : new int[] {0, 1, 64, 10000}) {
          b.add(Arguments.of(container, type, n));
        }
      }
    }
    return b.build();
  }

  @ParameterizedTest
  @MethodSource("hashCases")
  void digestEqualsBouncyCastle(String container, UsbKeyContainer.HASH_TYPE type, int n) {
    byte[] in = data(n);
    Digest d = reference(type);
    d.update(in, 0, in.length);
    byte[] expected = new byte[d.getDigestSize()];
    d.doFinal(expected, 0);
    UsbKeyContainer c = found.get(SoftToken.name(container));
    assertArrayEquals(expected, c.nativeDigestHash(in, type));
    // The API's path: KeyCallsNative with the constant's ordinal.
    assertArrayEquals(expected, KeyCallsNative.digest(c.cppObjPtr, type.ordinal(), in));
  }

  static Stream<Arguments> zaCases() {
    return Stream.of(
        Arguments.of("1234567812345678", 32),
        Arguments.of("", 0),
        Arguments.of("alice@example.org", 1000));
  }

  @ParameterizedTest
  @MethodSource("zaCases")
  void sm2ZaDigestEqualsBouncyCastle(String id, int n) {
    UsbKeyContainer sm2 = found.get(SoftToken.name("sm2"));
    byte[] idBytes = id.getBytes(StandardCharsets.UTF_8);
    byte[] in = data(n);
    byte[] expected = Sm2Math.sm3Za(Sm2Math.sm2Key(sm2.nativeExportCert(true)), idBytes, in);
    assertArrayEquals(expected, sm2.nativeDigestSM2ZA(in, idBytes));
  }

  @Test
  void sm2ZaDigestNeedsAnSm2Container() {
    UsbKeyContainer rsa = found.get(SoftToken.name("rsa"));
    RuntimeException e =
        assertThrows(RuntimeException.class, () -> rsa.nativeDigestSM2ZA(new byte[1], new byte[1]));
    assertEquals("Not SM2 container", e.getMessage());
  }
}
