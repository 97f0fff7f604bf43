package com.qov.jni.usbkeycontainer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.fail;

import com.qov.mirol.testsupport.SoftTokenFixture;
import java.util.Map;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Bad arguments across all natives: each raises exactly a RuntimeException with the expected
 * text, checks coming in their documented order (arguments, then the handle, then lengths).
 */
class BadArgumentTest {
  private static final UsbKeyContainer.HASH_TYPE SM3 = UsbKeyContainer.HASH_TYPE.HASH_SM3;
  private static final String NULL_HANDLE = "UsbKeyContainer handler is null";
  private static Map<String, UsbKeyContainer> found;

  @BeforeAll
  static void token() throws Exception {
    SoftTokenFixture.fresh();
    found = SoftToken.enumerate();
    found.get(SoftToken.name("sm2")).nativeVerifyPin(SoftToken.PIN);
  }

  @AfterAll
  static void release() {
    SoftToken.release(found.values());
  }

  interface Call {
    Object on(UsbKeyContainer c);
  }

  static Arguments sm2(String name, Call call, String text) {
    return Arguments.of(name, "sm2", false, call, text);
  }

  static Arguments rsa(String name, Call call, String text) {
    return Arguments.of(name, "rsa", false, call, text);
  }

  /** The same call on an object whose cppObjPtr is 0. */
  static Arguments noHandle(String name, Call call, String text) {
    return Arguments.of(name, "sm2", true, call, text);
  }

  static Stream<Arguments> cases() {
    byte[] b32 = new byte[32];
    byte[] b64 = new byte[64];
    return Stream.of(
        sm2("digest null data", c -> c.nativeDigestHash(null, SM3), "input data is null"),
        sm2("digest null type", c -> c.nativeDigestHash(b32, null), "Enum param error"),
        sm2("digest both null", c -> c.nativeDigestHash(null, null), "input data is null"),
        sm2("api digest null data", c -> KeyCallsNative.digest(c.cppObjPtr, 2, null),
            "input data is null"),
        sm2("api digest ordinal 3", c -> KeyCallsNative.digest(c.cppObjPtr, 3, b32),
            "Unsupported hash type"),
        sm2("api digest ordinal -1", c -> KeyCallsNative.digest(c.cppObjPtr, -1, b32),
            "Unsupported hash type"),
        sm2("za null data", c -> c.nativeDigestSM2ZA(null, b32), "input data is null"),
        sm2("za null id", c -> c.nativeDigestSM2ZA(b32, null), "input id is null"),
        sm2("za both null", c -> c.nativeDigestSM2ZA(null, null), "input data is null"),
        sm2("sign null", c -> c.nativeSign(null), "Input data is null"),
        sm2("verify null data", c -> c.nativeVerify(null, b64), "Input oriData is null"),
        sm2("verify null sig", c -> c.nativeVerify(b32, null), "Input signData is null"),
        sm2("verify both null", c -> c.nativeVerify(null, null), "Input oriData is null"),
        sm2("encrypt null", c -> c.nativeEncrypt(false, null), "Input data is null"),
        sm2("decrypt null", c -> c.nativeDecrypt(true, null), "Input data is null"),
        sm2("sm2 sign 31", c -> c.nativeSign(new byte[31]), "Data length error"),
        sm2("sm2 sign 33", c -> c.nativeSign(new byte[33]), "Data length error"),
        sm2(
            "sm2 verify 31/63: signature first",
            c -> c.nativeVerify(new byte[31], new byte[63]),
            "Signdata length error"),
        sm2("sm2 verify 32/65", c -> c.nativeVerify(b32, new byte[65]), "Signdata length error"),
        sm2("sm2 verify 33/64", c -> c.nativeVerify(new byte[33], b64), "Data length error"),
        sm2(
            "sm2 decrypt 95",
            c -> c.nativeDecrypt(false, new byte[95]),
            "ECCDecrypt invalid encode data length"),
        sm2("sm2 decrypt empty", c -> c.nativeDecrypt(false, new byte[0]),
            "ECCDecrypt invalid encode data length"),
        rsa("rsa za", c -> c.nativeDigestSM2ZA(b32, b32), "Not SM2 container"),
        rsa("rsa encrypt 246", c -> c.nativeEncrypt(false, new byte[246]),
            "Invalid input data length"),
        rsa("rsa encrypt 257", c -> c.nativeEncrypt(true, new byte[257]),
            "Invalid input data length"),
        noHandle("lock", c -> {
          c.nativeLockDev(0);
          return null;
        }, NULL_HANDLE),
        noHandle("unlock", c -> {
          c.nativeUnlockDev();
          return null;
        }, NULL_HANDLE),
        noHandle("verify pin", c -> c.nativeVerifyPin(SoftToken.PIN), NULL_HANDLE),
        noHandle("verify null pin", c -> c.nativeVerifyPin(null), NULL_HANDLE),
        noHandle("retries", UsbKeyContainer::nativeRemmainRetryTimes, NULL_HANDLE),
        noHandle("serial", UsbKeyContainer::nativeSerialNumber, NULL_HANDLE),
        noHandle("name", UsbKeyContainer::nativeContainerNmae, NULL_HANDLE),
        noHandle("type", UsbKeyContainer::nativeContainerType, NULL_HANDLE),
        noHandle("bitlen", c -> c.nativeBitLen(true), NULL_HANDLE),
        noHandle("cert", c -> c.nativeExportCert(false), NULL_HANDLE),
        noHandle("digest", c -> c.nativeDigestHash(b32, SM3), NULL_HANDLE),
        noHandle("api digest", c -> KeyCallsNative.digest(c.cppObjPtr, 2, b32), NULL_HANDLE),
        noHandle("za", c -> c.nativeDigestSM2ZA(b32, b32), NULL_HANDLE),
        noHandle("sign", c -> c.nativeSign(b32), NULL_HANDLE),
        noHandle("verify", c -> c.nativeVerify(b32, b64), NULL_HANDLE),
        noHandle("encrypt", c -> c.nativeEncrypt(false, b32), NULL_HANDLE),
        noHandle("decrypt", c -> c.nativeDecrypt(false, b64), NULL_HANDLE),
        // Argument checks come before the handle is looked at.
        noHandle("sign null", c -> c.nativeSign(null), "Input data is null"),
        noHandle("digest null type", c -> c.nativeDigestHash(b32, null), "Enum param error"),
        noHandle("za null id", c -> c.nativeDigestSM2ZA(b32, null), "input id is null"),
        noHandle("verify null sig", c -> c.nativeVerify(b32, null), "Input signData is null"),
        noHandle("decrypt null", c -> c.nativeDecrypt(false, null), "Input data is null"),
        // Lengths come after it.
        noHandle("sm2 sign 31", c -> c.nativeSign(new byte[31]), NULL_HANDLE),
        noHandle("sm2 decrypt 95", c -> c.nativeDecrypt(false, new byte[95]), NULL_HANDLE));
  }

  @ParameterizedTest(name = "{0}")
  @MethodSource("cases")
  void raisesTheTextAndNothingElse(
      String name, String container, boolean zeroHandle, Call call, String text) {
    UsbKeyContainer c = found.get(SoftToken.name(container));
    long handle = c.cppObjPtr;
    if (zeroHandle) {
      c.cppObjPtr = 0;
    }
    try {
      Object result = call.on(c);
      fail("no exception; returned " + result);
    } catch (RuntimeException e) {
      assertEquals(RuntimeException.class, e.getClass(), e.toString());
      assertEquals(text, e.getMessage());
    } finally {
      c.cppObjPtr = handle;
    }
    // The container still works afterwards.
    assertEquals(SoftToken.name(container), c.nativeContainerNmae());
  }
}
