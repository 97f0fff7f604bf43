package com.qov.jni.usbkeycontainer;

/**
 * One key container on a USB key, backed by a native handle in libjni_mirol.
 *
 * <p>The natives below are the library's contract; the friendly public API is
 * built on top of them.
 */
public class UsbKeyContainer {
  /** The key type of a container. */
  public enum CONTAINER_TYPE {
    CONTAINER_RSA,
    CONTAINER_SM2
  }

  /** The digest computed on the key. */
  public enum HASH_TYPE {
    HASH_SHA1,
    HASH_SHA256,
    HASH_SM3
  }

  static {
    System.loadLibrary("jni_mirol");
  }

  /** Address of the native handle; 0 when there is none. Set by the library. */
  long cppObjPtr;

  static native UsbKeyContainer[] nativeEnumContainer(boolean lock, int timeout);

  static native void ReleaseCppObjPtr(long cppObjPtr);

  native void nativeLockDev(int timeout);

  native void nativeUnlockDev();

  native boolean nativeVerifyPin(String pin);

  native int nativeRemmainRetryTimes();

  native String nativeSerialNumber();

  native String nativeContainerNmae();

  native CONTAINER_TYPE nativeContainerType();

  native int nativeBitLen(boolean sign);

  native byte[] nativeExportCert(boolean sign);

  native byte[] nativeDigestHash(byte[] data, HASH_TYPE hashType);

  native byte[] nativeDigestSM2ZA(byte[] data, byte[] id);

  native byte[] nativeSign(byte[] data);

  native boolean nativeVerify(byte[] oriData, byte[] signData);

  native byte[] nativeEncrypt(boolean signFlag, byte[] data);

  native byte[] nativeDecrypt(boolean signFlag, byte[] data);
}
