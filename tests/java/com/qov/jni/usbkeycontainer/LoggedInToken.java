package com.qov.jni.usbkeycontainer;

import static org.junit.jupiter.api.Assertions.assertTrue;

import com.qov.mirol.testsupport.SoftTokenFixture;
import java.util.Map;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;

/**
 * A fresh token with its SM2 and RSA containers enumerated and the user logged in, for the tests
 * of the private-key operations. Test classes run one after the other, each with its own token.
 */
abstract class LoggedInToken {
  static Map<String, UsbKeyContainer> found;
  static UsbKeyContainer sm2;
  static UsbKeyContainer rsa;

  @BeforeAll
  static void token() throws Exception {
    SoftTokenFixture.fresh();
    found = SoftToken.enumerate();
    sm2 = found.get(SoftToken.name("sm2"));
    rsa = found.get(SoftToken.name("rsa"));
    // The private keys need the user logged in to the (shared) application.
    assertTrue(sm2.nativeVerifyPin(SoftToken.PIN));
  }

  @AfterAll
  static void release() {
    SoftToken.release(found.values());
  }
}
