package com.qov.jni.usbkeycontainer;

/**
 * Natives of the library's own for calls that {@link UsbKeyContainer}'s API makes often and that
 * need none of the work of their {@code UsbKeyContainer} counterparts: the caller passes the
 * native handle and a number instead of the object and an enum constant, so the native reads no
 * field and calls nothing back in Java. The driver calls and the error texts are the same.
 *
 * <p>Callers hold the object's call lock, under which its handle cannot be released.
 */
final class KeyCallsNative {
  static {
    try {
      // UsbKeyContainer's initialisation loads the native library.
      Class.forName(UsbKeyContainer.class.getName(), true, KeyCallsNative.class.getClassLoader());
    } catch (ClassNotFoundException e) {
      throw new ExceptionInInitializerError(e);
    }
  }

  private KeyCallsNative() {}

  /**
   * The digest of {@code data} computed on the key, as {@code nativeDigestHash} computes it.
   *
   * @param cppObjPtr the container's handle
   * @param hashType the {@link UsbKeyContainer.HASH_TYPE} constant's ordinal
   * @param data the bytes to hash
   */
  static native byte[] digest(long cppObjPtr, int hashType, byte[] data);
}
