package com.qov.mirol.apitest;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;

import com.qov.jni.usbkeycontainer.UsbKeyContainer;
import com.qov.jni.usbkeycontainer.UsbKeyContainer.HASH_TYPE;
import com.qov.mirol.testsupport.SoftTokenFixture;
import java.security.MessageDigest;
import java.util.List;
import java.util.Random;
import java.util.stream.Stream;
import org.bouncycastle.crypto.digests.SM3Digest;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.extension.ExtendWith;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * KeyDigestTest: {@code digest()} on the key, through the public API, equals the JDK's SHA-1 and
 * SHA-256 and BouncyCastle's SM3, for inputs copied on the stack and on the heap.
 */
@ExtendWith(SoftTokenFixture.PerClass.class)
class KeyDigestTest {
  private static List<UsbKeyContainer> all;

  @BeforeAll
  static void open() {
    all = UsbKeyContainer.enumerate();
  }

  @AfterAll
  static void closeAll() {
    UsbKeyContainer.closeAll(all);
  }

  static byte[] reference(HASH_TYPE type, byte[] data) throws Exception {
    switch (type) {
      case HASH_SHA1:
        return MessageDigest.getInstance("SHA-1").digest(data);
      case HASH_SHA256:
        return MessageDigest.getInstance("SHA-256").digest(data);
      default:
        SM3Digest sm3 = new SM3Digest();
        sm3.update(data, 0, data.length);
        byte[] out = new byte[sm3.getDigestSize()];
        sm3.doFinal(out, 0);
        return out;
    }
  }

  static Stream<Arguments> cases() {
    Stream.Builder<Arguments> b = Stream.builder();
    for (HASH_TYPE type : HASH_TYPE.values()) {
      for (int n : new int[] {0, 32, 100_000}) {
        b.add(Arguments.of(type, n));
      }
    }
    return b.build();
  }

  @ParameterizedTest
  @MethodSource("cases")
  void digestOnTheKeyEqualsAnIndependentOne(HASH_TYPE type, int n) throws Exception {
    byte[] data = new byte[n];
    new Random(n).nextBytes(data);
    assertArrayEquals(reference(type, data), all.get(0).digest(data, type));
  }
}
