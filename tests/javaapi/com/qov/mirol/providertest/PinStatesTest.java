package com.qov.mirol.providertest;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.qov.jni.usbkeycontainer.KeyRemovedException;
import com.qov.jni.usbkeycontainer.PinLockedException;
import com.qov.jni.usbkeycontainer.PinReserveException;
import com.qov.jni.usbkeycontainer.WrongPinException;
import com.qov.mirol.testsupport.SoftTokenFixture;
import java.nio.charset.StandardCharsets;
import java.security.KeyStore;
import java.security.PrivateKey;
import java.security.Signature;
import java.security.SignatureException;
import java.security.UnrecoverableKeyException;
import java.util.Map;
import org.junit.jupiter.api.MethodOrderer;
import org.junit.jupiter.api.Order;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.TestMethodOrder;
import org.junit.jupiter.api.extension.ExtendWith;

/**
 * PinStatesTest: the failures a key store user meets, end to end on a token of its own: a key
 * unplugged under a key in use, then PIN tries spent down to mirol's reserve, then a PIN blocked
 * by another program. Each one has its own message and typed cause.
 */
@TestMethodOrder(MethodOrderer.OrderAnnotation.class)
@ExtendWith(SoftTokenFixture.PerClass.class)
class PinStatesTest {
  private static final byte[] MESSAGE = "m".getBytes(StandardCharsets.UTF_8);

  @Test
  @Order(1)
  void aRemovedKeyIsReportedAsRemovedAndWorksAgainOnceBack() throws Exception {
    KeyStore ks = Skf.load();
    String alias = Skf.alias(ks, "/rsa/sign");
    PrivateKey key = (PrivateKey) ks.getKey(alias, Skf.pin());
    tool(0, Map.of(), "unplug");
    try {
      Signature s = Signature.getInstance("SHA256withRSA");
      s.initSign(key);
      s.update(MESSAGE);
      SignatureException e = assertThrows(SignatureException.class, s::sign);
      assertInstanceOf(KeyRemovedException.class, e.getCause());
      assertTrue(e.getMessage().contains("removed"), e.getMessage());
      UnrecoverableKeyException u =
          assertThrows(UnrecoverableKeyException.class, () -> ks.getKey(alias, Skf.pin()));
      assertInstanceOf(KeyRemovedException.class, u.getCause());
      assertEquals(0, Skf.load().size(), "a load without the key lists nothing");
    } finally {
      tool(0, Map.of(), "plug");
    }
    KeyStore again = Skf.load();
    Signature s = Signature.getInstance("SHA256withRSA");
    s.initSign((PrivateKey) again.getKey(alias, Skf.pin()));
    s.update(MESSAGE);
    assertEquals(256, s.sign().length, "same alias, usable again after replugging");
  }

  @Test
  @Order(2)
  void wrongPinsCountDownThenMirolKeepsTheLastThree() throws Exception {
    KeyStore ks = Skf.load();
    String alias = Skf.alias(ks, "/sm2/sign");
    char[] wrong = "99999999".toCharArray();
    for (int left = 9; left >= 3; left--) {
      UnrecoverableKeyException e =
          assertThrows(UnrecoverableKeyException.class, () -> ks.getKey(alias, wrong));
      assertEquals(left, assertInstanceOf(WrongPinException.class, e.getCause()).triesLeft());
      assertTrue(e.getMessage().contains("wrong PIN for " + alias + ": " + left + " attempts left"),
          e.getMessage());
    }
    for (char[] pin : new char[][] {wrong, Skf.pin()}) { // not even the right one is tried
      UnrecoverableKeyException e =
          assertThrows(UnrecoverableKeyException.class, () -> ks.getKey(alias, pin));
      assertEquals(3, assertInstanceOf(PinReserveException.class, e.getCause()).triesLeft());
      assertTrue(e.getMessage().contains("not tried: only 3 attempts left"), e.getMessage());
    }
  }

  @Test
  @Order(3)
  void aPinBlockedElsewhereIsReportedAsLocked() throws Exception {
    for (int i = 0; i < 3; i++) { // the software token's tool spends the last tries
      tool(3, Map.of("MIROL_SOFTKEY_PIN", "99999999", "MIROL_SOFTKEY_NEW_PIN", "11111111"),
          "change-pin");
    }
    KeyStore ks = Skf.load();
    String alias = Skf.alias(ks, "/rsa/enc");
    UnrecoverableKeyException e =
        assertThrows(UnrecoverableKeyException.class, () -> ks.getKey(alias, Skf.pin()));
    assertInstanceOf(PinLockedException.class, e.getCause());
    assertTrue(e.getMessage().contains("is locked"), e.getMessage());
  }

  private static void tool(int expectedExit, Map<String, String> env, String... args)
      throws Exception {
    SoftTokenFixture.Result r = SoftTokenFixture.run(env, args);
    assertEquals(expectedExit, r.exit, String.join(" ", args) + ": " + r.output);
  }
}
