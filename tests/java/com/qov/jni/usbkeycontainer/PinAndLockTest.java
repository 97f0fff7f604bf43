package com.qov.jni.usbkeycontainer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.qov.mirol.testsupport.SoftTokenFixture;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.Map;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/** The PIN with its reserve of three tries, and the key lock. Each test gets a fresh token. */
class PinAndLockTest {
  private Map<String, UsbKeyContainer> found;
  private UsbKeyContainer sm2;

  @BeforeEach
  void token() throws Exception {
    SoftTokenFixture.fresh();
    found = SoftToken.enumerate();
    sm2 = found.get(SoftToken.name("sm2"));
  }

  @AfterEach
  void release() {
    SoftToken.release(found.values());
  }

  private static void assertRefused(UsbKeyContainer c, String pin, int remaining) {
    RuntimeException e = assertThrows(RuntimeException.class, () -> c.nativeVerifyPin(pin));
    assertEquals(RuntimeException.class, e.getClass());
    assertEquals("VerifyUserPINSafety remainRetryTimes:" + remaining, e.getMessage());
  }

  @Test
  void rightPinIsAccepted() {
    assertEquals(10, sm2.nativeRemmainRetryTimes());
    assertTrue(sm2.nativeVerifyPin(SoftToken.PIN));
    assertEquals(10, sm2.nativeRemmainRetryTimes());
  }

  @Test
  void wrongPinsAnswerFalseDownToFourThenTheReserveIsKept() {
    // A null PIN is tried as the empty one, which is wrong.
    assertFalse(sm2.nativeVerifyPin(null));
    assertEquals(9, sm2.nativeRemmainRetryTimes());
    for (int remaining = 9; remaining >= 4; remaining--) {
      assertFalse(sm2.nativeVerifyPin("0000"), "with " + remaining + " left");
      assertEquals(remaining - 1, sm2.nativeRemmainRetryTimes());
    }
    // 3 left: refused without asking the key, even for the right PIN.
    assertRefused(sm2, SoftToken.PIN, 3);
    assertRefused(sm2, "0000", 3);
    assertEquals(3, sm2.nativeRemmainRetryTimes());
  }

  @Test
  void blockedPinIsRefusedWithZero() throws Exception {
    // Spend every try through the tool, which knows no reserve.
    for (int i = 0; i < 10; i++) {
      SoftTokenFixture.Result r =
          SoftTokenFixture.run(
              Map.of("MIROL_SOFTKEY_PIN", "0000", "MIROL_SOFTKEY_NEW_PIN", "99999999"),
              "change-pin");
      assertEquals(3, r.exit, r.output);
    }
    assertEquals(0, sm2.nativeRemmainRetryTimes());
    assertRefused(sm2, SoftToken.PIN, 0);
  }

  @Test
  void pinOutsideAsciiReachesTheKeyWhole() throws Exception {
    String pin = "pässwörd-€";
    // Through a file of UTF-8 bytes: an environment variable would carry the
    // PIN in the platform charset, which is ASCII when no locale is set.
    Path pinFile = Files.createTempFile("mirol-pin", ".txt");
    SoftTokenFixture.Result r;
    try {
      Files.write(pinFile, pin.getBytes(StandardCharsets.UTF_8));
      r =
          SoftTokenFixture.run(
              Map.of("MIROL_SOFTKEY_PIN", SoftToken.PIN),
              "change-pin",
              "--new-pin-file",
              pinFile.toString());
    } finally {
      Files.delete(pinFile);
    }
    assertEquals(0, r.exit, r.output);
    assertTrue(sm2.nativeVerifyPin(pin));
    assertFalse(sm2.nativeVerifyPin("pässwörd-"));
  }

  @Test
  void lockAndUnlockGoToTheKeyWithTheTimeoutUnsigned() throws Exception {
    SoftToken.clearTrace();
    sm2.nativeLockDev(-1);
    sm2.nativeUnlockDev();
    List<String> lines = SoftToken.trace();
    assertEquals(2, lines.size(), lines::toString);
    assertTrue(lines.get(0).startsWith("SKF_LockDev "), lines.get(0));
    assertTrue(lines.get(0).contains("ulTimeOut=4294967295"), lines.get(0));
    assertTrue(lines.get(1).startsWith("SKF_UnlockDev "), lines.get(1));
  }

  @Test
  void theLockConcernsTheWholeKey() throws Exception {
    UsbKeyContainer rsa = found.get(SoftToken.name("rsa"));
    sm2.nativeLockDev(100);
    try {
      // Another enumeration of the same key waits for the lock and gives up.
      RuntimeException e =
          assertThrows(RuntimeException.class, () -> UsbKeyContainer.nativeEnumContainer(true, 50));
      assertTrue(e.getMessage().startsWith("LockDev failed,(" + SoftToken.DRIVER + " 0x"), e.getMessage());
    } finally {
      rsa.nativeUnlockDev();
    }
  }
}
