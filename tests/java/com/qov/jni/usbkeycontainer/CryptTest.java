package com.qov.jni.usbkeycontainer;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.security.SecureRandom;
import java.util.Arrays;
import javax.crypto.Cipher;
import org.bouncycastle.crypto.engines.SM2Engine;
import org.bouncycastle.crypto.params.ParametersWithRandom;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;

/** Encryption to the containers' public keys and decryption on the key. */
class CryptTest extends LoggedInToken {
  @ParameterizedTest
  @CsvSource({"1, false", "32, false", "1000, false", "16, true"})
  void sm2RoundTrip(int n, boolean signKey) {
    byte[] plain = DigestTest.data(n);
    byte[] cipher = sm2.nativeEncrypt(signKey, plain);
    assertEquals(96 + n, cipher.length);
    assertArrayEquals(plain, sm2.nativeDecrypt(signKey, cipher));
  }

  @ParameterizedTest
  @ValueSource(ints = {1, 32, 300})
  void sm2CiphertextOfBouncyCastleDecryptsOnTheKey(int n) throws Exception {
    byte[] plain = DigestTest.data(n);
    SM2Engine engine = new SM2Engine(SM2Engine.Mode.C1C3C2);
    engine.init(
        true,
        new ParametersWithRandom(
            Sm2Math.sm2Key(sm2.nativeExportCert(false)), new SecureRandom()));
    byte[] bc = engine.processBlock(plain, 0, plain.length);
    // BouncyCastle writes C1 with its 04 point-format byte; ours carries x and y only.
    assertEquals(4, bc[0]);
    byte[] ours = Arrays.copyOfRange(bc, 1, bc.length);
    assertArrayEquals(plain, sm2.nativeDecrypt(false, ours));
  }

  @ParameterizedTest
  @CsvSource({"0, false", "1, false", "245, false", "100, true"})
  void rsaPaddedRoundTrip(int n, boolean signKey) {
    byte[] plain = DigestTest.data(n);
    byte[] cipher = rsa.nativeEncrypt(signKey, plain);
    assertEquals(256, cipher.length);
    assertArrayEquals(plain, rsa.nativeDecrypt(signKey, cipher));
  }

  @Test
  void rsaPaddingIsFreshEveryTime() {
    byte[] plain = DigestTest.data(10);
    assertEquals(
        false, Arrays.equals(rsa.nativeEncrypt(false, plain), rsa.nativeEncrypt(false, plain)));
  }

  @Test
  void rsaFullBlockGoesRaw() {
    // The caller's own PKCS#1 type 2 block, 256 bytes: encrypted as it is.
    byte[] block = new byte[256];
    block[1] = 2;
    Arrays.fill(block, 2, 200, (byte) 0x5A);
    byte[] message = DigestTest.data(55);
    System.arraycopy(message, 0, block, 201, 55);
    assertArrayEquals(message, rsa.nativeDecrypt(false, rsa.nativeEncrypt(false, block)));
  }

  @ParameterizedTest
  @ValueSource(ints = {246, 255, 257})
  void rsaLengthsOutsideTheRulesAreRefused(int n) {
    RuntimeException e =
        assertThrows(RuntimeException.class, () -> rsa.nativeEncrypt(false, new byte[n]));
    assertEquals("Invalid input data length", e.getMessage());
  }

  @Test
  void javaSecurityCiphertextDecryptsOnTheKey() throws Exception {
    Cipher c = Cipher.getInstance("RSA/ECB/PKCS1Padding");
    c.init(Cipher.ENCRYPT_MODE, Sm2Math.rsaKey(rsa.nativeExportCert(false)));
    byte[] plain = DigestTest.data(100);
    assertArrayEquals(plain, rsa.nativeDecrypt(false, c.doFinal(plain)));
  }
}
