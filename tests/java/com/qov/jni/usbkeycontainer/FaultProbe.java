package com.qov.jni.usbkeycontainer;

import java.nio.charset.StandardCharsets;
import java.util.Map;

/**
 * Runs natives in a JVM of its own, started by {@link ErrorTextTest} with MIROL_SOFTKEY_FAULTS
 * set: the driver reads that variable from the process environment, which a running JVM cannot
 * change. Prints one line per probe: "PROBE name\tOK value" or "PROBE name\tERR class: message".
 */
public final class FaultProbe {
  private FaultProbe() {}

  public static void main(String[] args) {
    for (String probe : args) {
      String result;
      try {
        result = "OK " + run(probe);
      } catch (RuntimeException e) {
        result = "ERR " + e.getClass().getName() + ": " + e.getMessage();
      }
      System.out.println("PROBE " + probe + "\t" + result);
    }
  }

  private static String run(String probe) {
    if (probe.equals("enum")) {
      return String.valueOf(release(UsbKeyContainer.nativeEnumContainer(false, 0)));
    }
    if (probe.equals("enumLocked")) {
      return String.valueOf(release(UsbKeyContainer.nativeEnumContainer(true, 0)));
    }
    Map<String, UsbKeyContainer> found = SoftToken.enumerate();
    try {
      UsbKeyContainer sm2 = found.get(SoftToken.name("sm2"));
      UsbKeyContainer rsa = found.get(SoftToken.name("rsa"));
      byte[] e = new byte[32];
      switch (probe) {
        case "serial":
          return sm2.nativeSerialNumber();
        case "type":
          return String.valueOf(sm2.nativeContainerType());
        case "bitlen":
          return String.valueOf(sm2.nativeBitLen(true));
        case "cert":
          return String.valueOf(sm2.nativeExportCert(true).length);
        case "lock":
          sm2.nativeLockDev(0);
          return "";
        case "unlock":
          sm2.nativeUnlockDev();
          return "";
        case "pin":
          return String.valueOf(sm2.nativeVerifyPin(SoftToken.PIN));
        case "retries":
          return String.valueOf(sm2.nativeRemmainRetryTimes());
        case "digest":
          return String.valueOf(
              sm2.nativeDigestHash(new byte[3], UsbKeyContainer.HASH_TYPE.HASH_SM3).length);
        case "apiDigest":
          return String.valueOf(
              KeyCallsNative.digest(
                      sm2.cppObjPtr, UsbKeyContainer.HASH_TYPE.HASH_SM3.ordinal(), new byte[3])
                  .length);
        case "za":
          return String.valueOf(
              sm2.nativeDigestSM2ZA(new byte[3], "id".getBytes(StandardCharsets.US_ASCII)).length);
        default:
          break;
      }
      // The key operations below need the user logged in.
      sm2.nativeVerifyPin(SoftToken.PIN);
      switch (probe) {
        case "sm2sign":
          return String.valueOf(sm2.nativeSign(e).length);
        case "rsasign":
          return String.valueOf(rsa.nativeSign(e).length);
        case "sm2verify":
          return String.valueOf(sm2.nativeVerify(e, sm2.nativeSign(e)));
        case "rsaverify":
          return String.valueOf(rsa.nativeVerify(e, rsa.nativeSign(e)));
        case "sm2encrypt":
          return String.valueOf(sm2.nativeEncrypt(false, e).length);
        case "rsaencrypt":
          return String.valueOf(rsa.nativeEncrypt(false, e).length);
        case "sm2decrypt":
          return String.valueOf(sm2.nativeDecrypt(false, sm2.nativeEncrypt(false, e)).length);
        case "rsadecrypt":
          return String.valueOf(rsa.nativeDecrypt(false, rsa.nativeEncrypt(false, e)).length);
        default:
          throw new IllegalArgumentException("unknown probe " + probe);
      }
    } finally {
      SoftToken.release(found.values());
    }
  }

  private static int release(UsbKeyContainer[] found) {
    SoftToken.release(java.util.Arrays.asList(found));
    return found.length;
  }
}
