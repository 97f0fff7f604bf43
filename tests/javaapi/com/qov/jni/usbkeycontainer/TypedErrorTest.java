package com.qov.jni.usbkeycontainer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertSame;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * TypedErrorTest: the native library's texts become the right MirolException subclass, with the
 * driver function, code and code name taken apart and the text itself kept as the message.
 */
class TypedErrorTest {
  @ParameterizedTest(name = "{1}")
  @CsvSource(delimiter = ';', value = {
      // native text; type; function; code (hex, -1 none); code name; tries left (-2: no tries)
      "VerifyUserPIN failed,(libX.so 0xa000024)PIN_INCORRECT; WrongPinException; VerifyUserPIN; a000024; PIN_INCORRECT; -1",
      "VerifyUserPIN failed,(libX.so 0xa000025)PIN_LOCKED; PinLockedException; VerifyUserPIN; a000025; PIN_LOCKED; 0",
      "VerifyUserPINSafety remainRetryTimes:3; PinReserveException; VerifyUserPINSafety; -1; ; 3",
      "VerifyUserPINSafety remainRetryTimes:0; PinLockedException; VerifyUserPINSafety; -1; ; 0",
      "SKF_ECCSignData failed,(libX.so 0xa000023)DEVICE_REMOVED; KeyRemovedException; SKF_ECCSignData; a000023; DEVICE_REMOVED; -2",
      "GetPINInfo failed,(lib with space.so 0xa100017)DEV_DISCONNECT; KeyRemovedException; GetPINInfo; a100017; DEV_DISCONNECT; -2",
      "SKF_RSASignData failed,(libX.so 0xa00002d)USER_NOT_LOGGED_IN; NotLoggedInException; SKF_RSASignData; a00002d; USER_NOT_LOGGED_IN; -2",
      "'Load Library libX.so fail, Load Function:SKF_Foo Failed(undefined symbol);'; DriverNotLoadableException; Load Library; -1; ; -2",
      "SKF_RSADecrypt failed,(libX.so 0xa00001e)DECRYPTPADERR; OperationFailedException; SKF_RSADecrypt; a00001e; DECRYPTPADERR; -2",
      "Not SM2 container; OperationFailedException; ; -1; ; -2",
  })
  void nativeTextsBecomeTypedExceptions(String text, String type, String function, String code,
      String codeName, int tries) {
    RuntimeException raw = new RuntimeException(text);
    RuntimeException typed = MirolException.translate(raw);
    assertEquals(type, typed.getClass().getSimpleName());
    MirolException m = (MirolException) typed;
    assertEquals(text, m.getMessage(), "the message stays the native text");
    assertSame(raw, m.getCause());
    assertEquals(function, m.function());
    assertEquals(code.equals("-1") ? -1L : Long.parseLong(code, 16), m.code());
    assertEquals(codeName, m.codeName());
    if (tries != -2) {
      assertEquals(tries, ((PinTriesException) m).triesLeft());
    }
  }

  @Test
  void exceptionsThatAreNotTheNativeLibrarysPassUnchanged() {
    RuntimeException closed = new IllegalStateException("UsbKeyContainer x is closed");
    assertSame(closed, MirolException.translate(closed));
    RuntimeException typed = new KeyRemovedException("gone");
    assertSame(typed, MirolException.translate(typed));
  }
}
