package com.qov.jni.usbkeycontainer;

import java.io.ByteArrayInputStream;
import java.lang.ref.Cleaner;
import java.lang.ref.Reference;
import java.nio.charset.StandardCharsets;
import java.security.Provider;
import java.security.cert.CertificateException;
import java.security.cert.CertificateFactory;
import java.security.cert.X509Certificate;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.NoSuchElementException;
import java.util.Objects;
import java.util.concurrent.atomic.AtomicLong;
import java.util.concurrent.locks.Lock;
import java.util.concurrent.locks.ReentrantReadWriteLock;

/**
 * One key container on a USB key (GM/T 0016 "SKF" smart token): a signing key pair, an encryption
 * key pair and their certificates. The private keys never leave the key; every operation runs in
 * the key's driver, reached through the native library {@code libjni_mirol}.
 *
 * <p>Get containers from {@link #enumerate()} and close each one when done, best with
 * try-with-resources:
 *
 * <pre>{@code
 * List<UsbKeyContainer> containers = UsbKeyContainer.enumerate();
 * try {
 *   for (UsbKeyContainer c : containers) {
 *     System.out.println(c.name() + " " + c.type() + " " + c.bitLength(true));
 *   }
 * } finally {
 *   UsbKeyContainer.closeAll(containers);
 * }
 * }</pre>
 *
 * <p><b>Errors.</b> A failure in the library or the driver is a {@link MirolException} (unchecked;
 * a subclass tells wrong PIN, locked PIN, PIN reserve, key removed, driver not loadable, not
 * logged in and any other failure apart) whose message names the failed step and, for driver failures, the driver library, the result code in
 * hexadecimal and its name, for example {@code "SKF_RSASignData
 * failed,(libQOV_PLK_LinuxTRNB.so 0xa00002d)USER_NOT_LOGGED_IN"}. Two answers are not failures:
 * {@link #verifyPin(char[])} returns false for a wrong PIN and {@link #verify(byte[], byte[])}
 * returns false for a signature that does not verify. A call on a closed container throws {@link
 * IllegalStateException}; a null argument throws {@link NullPointerException}.
 *
 * <p><b>Threads.</b> A container may be used from several threads at once; calls reach the driver
 * one at a time per key by default (system property {@code mirol.serialize}: {@code device},
 * {@code driver} or {@code none}; see {@link com.qov.mirol.NativeSettings}). {@link #close()} waits
 * for calls on the same object that are still running, then releases the native handle; calls that
 * start after it fail. Use {@link #lock(int)} / {@link #unlock()} to keep other users of the key out during a
 * sequence of operations (for instance "verify PIN, then sign").
 *
 * <p><b>Loading.</b> The class loads the native library {@code libjni_mirol} (jni_mirol.dll on
 * Windows) from the file named by the system property {@code mirol.library.path} when that is set
 * (and from nowhere else then); otherwise from the copy that mirol.jar carries for this platform
 * (Linux x86-64, Windows x86 and x86-64), unpacked once into a per-user cache folder
 * ({@code mirol.cache.dir}; by default {@code %LOCALAPPDATA%\mirol} on Windows,
 * {@code $XDG_CACHE_HOME/mirol} or {@code ~/.cache/mirol} elsewhere) and checked against its
 * SHA-256 before each load; otherwise with {@link System#loadLibrary(String)} from
 * {@code java.library.path}. The library finds the keys' driver libraries by their file names on
 * the platform's library search path.
 */
public class UsbKeyContainer implements AutoCloseable {
  /** The key type of a container. */
  public enum CONTAINER_TYPE {
    /** RSA key pairs. */
    CONTAINER_RSA,
    /** SM2 key pairs. */
    CONTAINER_SM2
  }

  /** The digest computed on the key. */
  public enum HASH_TYPE {
    /** SHA-1. */
    HASH_SHA1,
    /** SHA-256. */
    HASH_SHA256,
    /** SM3. */
    HASH_SM3
  }

  /** The system property that names the native library file to load instead of jni_mirol. */
  public static final String LIBRARY_PATH_PROPERTY = "mirol.library.path";

  /**
   * The most bytes {@link #encrypt(boolean, byte[])} takes for SM2: 1 MiB. Keys take the whole
   * plaintext in one call and limit it (the software token to 1 MiB, many USB keys to far less;
   * the key's own limit still applies below this one). For more data, encrypt a symmetric key.
   */
  public static final int MAX_SM2_PLAINTEXT = 1 << 20;

  /** The SM2 signer identity used when none is given: the GM/T 0009 default. */
  public static final String DEFAULT_SM2_ID = "1234567812345678";

  static {
    loadNativeLibrary();
    com.qov.mirol.NativeSettings.applySystemProperties();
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

  // ---------------------------------------------------------------------------------------------
  // The public API. Objects are created by nativeEnumContainer without running a constructor, so
  // every piece of Java-side state is attached afterwards by adopt(); nothing here may rely on a
  // field initializer.

  /** Lifecycle state, attached by enumerate(); null on objects that did not come from there. */
  private volatile Lifecycle lifecycle;

  /** Only the library (and tests in this package) make instances. */
  UsbKeyContainer() {}

  /**
   * Lists the usable containers on every present key of every installed driver, without locking
   * the keys. Each call opens everything anew and returns new objects, which the caller owns and
   * must close.
   *
   * @return the containers in driver, key, application and container order; empty when no key is
   *     present or no driver is installed
   * @throws MirolException when a driver fails (the message names the driver and the step)
   */
  public static List<UsbKeyContainer> enumerate() {
    try {
      return adoptAll(nativeEnumContainer(false, 0));
    } catch (RuntimeException e) {
      throw MirolException.translate(e);
    }
  }

  /**
   * Like {@link #enumerate()}, but locks each key while its containers are listed, so that no
   * other user of the key changes it meanwhile. The key is unlocked again before this returns.
   *
   * @param lockTimeoutMillis how long the driver may wait for each key's lock
   * @return the containers, as {@link #enumerate()} returns them
   */
  public static List<UsbKeyContainer> enumerate(int lockTimeoutMillis) {
    try {
      return adoptAll(nativeEnumContainer(true, lockTimeoutMillis));
    } catch (RuntimeException e) {
      throw MirolException.translate(e);
    }
  }

  /**
   * Opens the container with the given full name (device:application:container, as {@link
   * #name()} gives it) and closes the other containers found on the way, so that the result can go
   * straight into try-with-resources.
   *
   * @throws NoSuchElementException when no present key has that container; the message lists the
   *     names that were found
   * @param name the container's full name
   * @return the open container; the caller owns it and must close it
   * @throws IllegalArgumentException when the name is ambiguous (see {@link #indexOf(List,
   *     String)}); the message lists the candidates by index
   */
  public static UsbKeyContainer open(String name) {
    Objects.requireNonNull(name, "name");
    List<UsbKeyContainer> all = enumerate();
    UsbKeyContainer found = null;
    try {
      int index = indexOf(all, name);
      if (index < 0) {
        List<String> names = new ArrayList<>(all.size());
        for (UsbKeyContainer c : all) {
          names.add(c.name());
        }
        throw new NoSuchElementException("no container named " + name + "; found " + names);
      }
      found = all.get(index);
      return found;
    } finally {
      for (UsbKeyContainer c : all) {
        if (c != found) {
          c.close();
        }
      }
    }
  }

  /**
   * The index of the container with the given full name in the list, or -1 when none has it.
   * Names can collide, since the parts may contain {@code ":"} themselves (application {@code A}
   * with container {@code b:c}, and application {@code A:b} with container {@code c}) or decode to
   * the same text; such a name is refused rather than resolved to one of them by chance.
   *
   * @param containers the containers, as {@link #enumerate()} returns them
   * @param name the full name to look for
   * @return the index of the one container with that name, or -1
   * @throws IllegalArgumentException when more than one container has the name; the message lists
   *     their indexes, which select them without doubt
   */
  public static int indexOf(List<UsbKeyContainer> containers, String name) {
    Objects.requireNonNull(name, "name");
    List<String> names = new ArrayList<>(containers.size());
    for (UsbKeyContainer c : containers) {
      names.add(c.name());
    }
    return indexOfName(names, name);
  }

  /** {@link #indexOf(List, String)} over the names alone. */
  static int indexOfName(List<String> names, String name) {
    List<Integer> matches = new ArrayList<>();
    for (int i = 0; i < names.size(); i++) {
      if (names.get(i).equals(name)) {
        matches.add(i);
      }
    }
    if (matches.size() > 1) {
      StringBuilder text = new StringBuilder("the container name " + name + " is ambiguous: ");
      for (int i = 0; i < matches.size(); i++) {
        text.append(i == 0 ? "" : ", ").append('#').append(matches.get(i));
      }
      throw new IllegalArgumentException(
          text.append(" all have it; name the container by its index instead").toString());
    }
    return matches.isEmpty() ? -1 : matches.get(0);
  }

  /**
   * Closes every container of the collection; nulls are skipped. Never throws.
   *
   * @param containers the containers to close; may be null
   */
  public static void closeAll(Iterable<? extends UsbKeyContainer> containers) {
    if (containers == null) {
      return;
    }
    for (UsbKeyContainer c : containers) {
      if (c != null) {
        c.close();
      }
    }
  }

  /**
   * The serial number of the key that holds this container, as the key reports it.
   *
   * @return the key's serial number
   */
  public String serialNumber() {
    Lock call = enter();
    try {
      return nativeSerialNumber();
    } catch (RuntimeException e) {
      throw MirolException.translate(e);
    } finally {
      leave(call);
    }
  }

  /**
   * The container's full name: device name, application name and container name joined by
   * {@code ":"}. It identifies the container among all keys present, unless a part holds {@code
   * ":"} itself and another container's name reads the same (see {@link #indexOf(List, String)}).
   *
   * <p>The driver gives each part as bytes; each is decoded on its own: as UTF-8 when it is valid
   * UTF-8, else in the legacy code page (GB18030 on Linux, the ANSI code page on Windows, or what
   * the environment variable {@code MIROL_LEGACY_CHARSET} names: {@code GB18030}, {@code
   * ISO-8859-1}, on Windows also {@code ANSI}); bytes that decode in neither become U+FFFD. The
   * key itself is always addressed with the driver's own bytes. {@link #serialNumber()} is decoded
   * the same way.
   *
   * @return device:application:container
   */
  public String name() {
    Lock call = enter();
    try {
      return lifecycle.name;
    } catch (RuntimeException e) {
      throw MirolException.translate(e);
    } finally {
      leave(call);
    }
  }

  /**
   * The key type of the container (RSA or SM2).
   *
   * @return {@link CONTAINER_TYPE#CONTAINER_RSA} or {@link CONTAINER_TYPE#CONTAINER_SM2}
   */
  public CONTAINER_TYPE type() {
    Lock call = enter();
    try {
      return nativeContainerType();
    } catch (RuntimeException e) {
      throw MirolException.translate(e);
    } finally {
      leave(call);
    }
  }

  /**
   * The length in bits of one of the container's public keys.
   *
   * @param signing true for the signing key pair, false for the encryption key pair
   * @return the key length in bits
   */
  public int bitLength(boolean signing) {
    Lock call = enter();
    try {
      return nativeBitLen(signing);
    } catch (RuntimeException e) {
      throw MirolException.translate(e);
    } finally {
      leave(call);
    }
  }

  /**
   * One of the container's certificates as the key stores it (normally DER).
   *
   * @param signing true for the signing certificate, false for the encryption certificate
   * @return the certificate's bytes
   */
  public byte[] certificateBytes(boolean signing) {
    Lock call = enter();
    try {
      return nativeExportCert(signing);
    } catch (RuntimeException e) {
      throw MirolException.translate(e);
    } finally {
      leave(call);
    }
  }

  /**
   * One of the container's certificates, decoded.
   *
   * <p>RSA certificates are decoded by the JDK. The JDK cannot decode SM2 certificates (it does not
   * know the SM2 curve); for them this uses BouncyCastle when its provider ({@code
   * org.bouncycastle.jce.provider.BouncyCastleProvider}, Debian package libbcprov-java) is on the
   * class path, and otherwise throws a {@link CertificateException} that says so. mirol itself
   * never requires BouncyCastle: {@link #certificateBytes(boolean)} always works.
   *
   * @param signing true for the signing certificate, false for the encryption certificate
   * @throws CertificateException when the bytes are no certificate, or an SM2 certificate cannot be
   *     decoded without BouncyCastle
   * @return the decoded certificate
   */
  public X509Certificate certificate(boolean signing) throws CertificateException {
    return decodeCertificate(certificateBytes(signing));
  }

  /**
   * Takes the key's lock, waiting up to the given time for another user to release it. The lock
   * concerns the whole key, not only this container. Release it with {@link #unlock()}.
   *
   * @throws MirolException when the key cannot be locked in time or the driver fails
   * @param timeoutMillis how long to wait for the lock
   */
  public void lock(int timeoutMillis) {
    Lock call = enter();
    try {
      nativeLockDev(timeoutMillis);
    } catch (RuntimeException e) {
      throw MirolException.translate(e);
    } finally {
      leave(call);
    }
  }

  /** Releases the key's lock taken with {@link #lock(int)}. */
  public void unlock() {
    Lock call = enter();
    try {
      nativeUnlockDev();
    } catch (RuntimeException e) {
      throw MirolException.translate(e);
    } finally {
      leave(call);
    }
  }

  /**
   * Verifies the user PIN of the key application that holds this container. To protect the key
   * from being blocked, the PIN is not tried when only three or fewer attempts remain; that case
   * raises an exception whose message ends in the remaining count.
   *
   * <p>The PIN travels to the native library as a short-lived string; the library wipes its own
   * copies after use. The array stays the caller's: wipe it (for example with {@code
   * Arrays.fill(pin, '\0')}) when done.
   *
   * @return true when the key accepted the PIN, false when it reported the PIN as wrong
   * @throws PinReserveException when three or fewer attempts remain ({@link PinLockedException}
   *     when none), or another {@link MirolException} when the driver fails
   * @param pin the user PIN
   */
  public boolean verifyPin(char[] pin) {
    Objects.requireNonNull(pin, "pin");
    Lock call = enter();
    try {
      return nativeVerifyPin(new String(pin));
    } catch (RuntimeException e) {
      throw MirolException.translate(e);
    } finally {
      leave(call);
    }
  }

  /**
   * Like {@link #verifyPin(char[])}, but a wrong PIN is an exception too: after this returns, the
   * application is logged in.
   *
   * @param pin the user PIN
   * @throws WrongPinException the key rejected the PIN; it carries the attempts left
   * @throws PinReserveException three or fewer attempts remain, so the PIN was not tried
   * @throws PinLockedException the PIN is blocked
   */
  public void login(char[] pin) {
    if (!verifyPin(pin)) {
      int left = remainingPinRetries();
      String text = "wrong PIN for " + name() + " (" + left + " attempts left)";
      if (left <= 0) {
        throw new PinLockedException(text, 0);
      }
      throw new WrongPinException(text, left);
    }
  }

  /**
   * The number of user PIN attempts left before the key blocks the PIN.
   *
   * @return the remaining attempts
   */
  public int remainingPinRetries() {
    Lock call = enter();
    try {
      return nativeRemmainRetryTimes();
    } catch (RuntimeException e) {
      throw MirolException.translate(e);
    } finally {
      leave(call);
    }
  }

  /**
   * Hashes data on the key with SHA-1, SHA-256 or SM3 and returns the digest.
   *
   * @param data the bytes to hash
   * @param hashType the digest algorithm
   * @return the digest
   */
  public byte[] digest(byte[] data, HASH_TYPE hashType) {
    Objects.requireNonNull(data, "data");
    Objects.requireNonNull(hashType, "hashType");
    Lock call = enter();
    try {
      // The handle and the constant's number: no field read and no name() call back from the
      // native, the same driver calls and texts as nativeDigestHash.
      return KeyCallsNative.digest(cppObjPtr, hashType.ordinal(), data);
    } catch (RuntimeException e) {
      throw MirolException.translate(e);
    } finally {
      leave(call);
    }
  }

  /**
   * The digest that SM2 signs: SM3(Z || message), where Z binds the signer's identity and this
   * container's signing public key. Computed on the key.
   *
   * @param id the signer's identity; {@link #DEFAULT_SM2_ID} is the usual choice
   * @throws MirolException "Not SM2 container" for an RSA container
   * @param message the message to be signed
   * @return the 32-byte digest
   */
  public byte[] sm2Digest(byte[] message, byte[] id) {
    Objects.requireNonNull(message, "message");
    Objects.requireNonNull(id, "id");
    Lock call = enter();
    try {
      return nativeDigestSM2ZA(message, id);
    } catch (RuntimeException e) {
      throw MirolException.translate(e);
    } finally {
      leave(call);
    }
  }

  /**
   * Signs with the container's signing private key, exactly the bytes given. For SM2 these must be
   * the 32-byte digest from {@link #sm2Digest(byte[], byte[])} and the signature is 64 bytes, r
   * then s; for RSA the driver signs the data as given. Most callers want {@link
   * #signMessage(byte[])}. Needs the verified PIN.
   *
   * @param data what the driver signs
   * @return the signature
   */
  public byte[] sign(byte[] data) {
    Objects.requireNonNull(data, "data");
    Lock call = enter();
    try {
      return nativeSign(data);
    } catch (RuntimeException e) {
      throw MirolException.translate(e);
    } finally {
      leave(call);
    }
  }

  /**
   * Checks a signature made by {@link #sign(byte[])} against the container's signing public key.
   *
   * @return true when it verifies, false when it does not
   * @throws MirolException for malformed input (an SM2 signature must be 64 bytes, SM2 data 32)
   *     or a driver failure
   * @param data the signed bytes
   * @param signature the signature to check
   */
  public boolean verify(byte[] data, byte[] signature) {
    Objects.requireNonNull(data, "data");
    Objects.requireNonNull(signature, "signature");
    Lock call = enter();
    try {
      return nativeVerify(data, signature);
    } catch (RuntimeException e) {
      throw MirolException.translate(e);
    } finally {
      leave(call);
    }
  }

  /**
   * Signs a message the way each key type expects: for SM2, the SM3 digest with Z of the default
   * identity {@link #DEFAULT_SM2_ID}, giving a 64-byte r||s signature; for RSA, the message bytes
   * as given, PKCS#1 v1.5 padded (block type 1) with no digest, so at most bits/8 - 11 bytes (245
   * for RSA-2048) and not a SHA256withRSA signature: sign a DigestInfo for longer messages. Needs
   * the verified PIN.
   *
   * <p>For SM2, when BouncyCastle's {@code SM3Digest} is on the class path (Debian package
   * libbcprov-java), the digest is computed here from the signing certificate's public key (checked
   * against the key once) and only the 32-byte digest goes to the key: a USB key takes data at some
   * kilobytes per second, so a large message signs in milliseconds instead of minutes. Without it
   * the key computes the digest, as {@link #sm2Digest(byte[], byte[])} does.
   *
   * @param message the message
   * @return the signature
   */
  public byte[] signMessage(byte[] message) {
    return signMessage(message, DEFAULT_SM2_ID.getBytes(StandardCharsets.US_ASCII));
  }

  /**
   * Like {@link #signMessage(byte[])} with the given SM2 signer identity. The identity has no
   * meaning for RSA and is ignored there.
   *
   * @param message the message
   * @param id the SM2 signer's identity
   * @return the signature
   */
  public byte[] signMessage(byte[] message, byte[] id) {
    Objects.requireNonNull(message, "message");
    Objects.requireNonNull(id, "id");
    Lock call = enter();
    try {
      if (nativeContainerType() == CONTAINER_TYPE.CONTAINER_SM2) {
        byte[] digest = softwareSm2Digest(message, id);
        return nativeSign(digest != null ? digest : nativeDigestSM2ZA(message, id));
      }
      return nativeSign(message);
    } catch (RuntimeException e) {
      throw MirolException.translate(e);
    } finally {
      leave(call);
    }
  }

  /**
   * The signing key's point 04||X||Y once checked against the key; an empty array when it cannot be
   * had (no certificate, another key in it); null before the first try.
   */
  private volatile byte[] sm2Point;

  /**
   * SM3(Z || message) computed here when a software SM3 is available, so that a large message need
   * not cross the USB link (kilobytes per second) to the key; null otherwise, and the key hashes.
   * The point comes from the signing certificate and is used only after one digest of a short
   * message made here equals the key's: a certificate of another key must never steer a signature.
   * Called inside enter().
   */
  private byte[] softwareSm2Digest(byte[] message, byte[] id) {
    if (!SoftwareSm3.available()) {
      return null;
    }
    byte[] point = sm2Point;
    if (point == null) {
      point = SoftwareSm3.sm2PointOfCertificate(certificateOrNull());
      byte[] probe = "mirol: is this the key's point?".getBytes(StandardCharsets.US_ASCII);
      byte[] ours = point == null ? null : SoftwareSm3.sm2Digest(point, id, probe);
      if (ours == null || !java.util.Arrays.equals(ours, nativeDigestSM2ZA(probe, id))) {
        point = new byte[0];
      }
      sm2Point = point;
    }
    return point.length == 0 ? null : SoftwareSm3.sm2Digest(point, id, message);
  }

  private byte[] certificateOrNull() {
    try {
      return nativeExportCert(true);
    } catch (RuntimeException e) {
      return null; // no signing certificate: the key hashes
    }
  }

  /**
   * Checks a signature made by {@link #signMessage(byte[])}; false when it does not verify.
   *
   * @param message the message
   * @param signature the signature to check
   * @return true when it verifies
   */
  public boolean verifyMessage(byte[] message, byte[] signature) {
    return verifyMessage(message, signature, DEFAULT_SM2_ID.getBytes(StandardCharsets.US_ASCII));
  }

  /**
   * Checks a signature made by {@link #signMessage(byte[], byte[])} with the same identity.
   *
   * @param message the message
   * @param signature the signature to check
   * @param id the SM2 signer's identity used to sign
   * @return true when it verifies, false when it does not
   */
  public boolean verifyMessage(byte[] message, byte[] signature, byte[] id) {
    Objects.requireNonNull(message, "message");
    Objects.requireNonNull(signature, "signature");
    Objects.requireNonNull(id, "id");
    Lock call = enter();
    try {
      if (nativeContainerType() == CONTAINER_TYPE.CONTAINER_SM2) {
        return nativeVerify(nativeDigestSM2ZA(message, id), signature);
      }
      return nativeVerify(message, signature);
    } catch (RuntimeException e) {
      throw MirolException.translate(e);
    } finally {
      leave(call);
    }
  }

  /**
   * Encrypts with one of the container's public keys. RSA: PKCS#1 v1.5, at most (bits/8 - 11)
   * bytes, or exactly one raw block of bits/8 bytes. SM2: at most {@link #MAX_SM2_PLAINTEXT}
   * bytes (1 MiB); the result is C1 (x, y), C3, C2, that is 96 bytes more than the data.
   *
   * @param signingKey true for the signing key pair, false for the encryption key pair
   * @param data the plaintext
   * @return the ciphertext
   * @throws IllegalArgumentException for SM2 data longer than {@link #MAX_SM2_PLAINTEXT}, before
   *     the key is asked
   */
  public byte[] encrypt(boolean signingKey, byte[] data) {
    Objects.requireNonNull(data, "data");
    if (data.length > MAX_SM2_PLAINTEXT && type() == CONTAINER_TYPE.CONTAINER_SM2) {
      throw new IllegalArgumentException(sm2TooLong(data.length));
    }
    Lock call = enter();
    try {
      return nativeEncrypt(signingKey, data);
    } catch (RuntimeException e) {
      throw MirolException.translate(e);
    } finally {
      leave(call);
    }
  }

  /** The message for SM2 data longer than {@link #MAX_SM2_PLAINTEXT}. */
  public static String sm2TooLong(int length) {
    return "SM2 encrypts at most " + MAX_SM2_PLAINTEXT + " bytes (1 MiB) in one call, not " + length
        + "; for more data, encrypt a symmetric key with SM2 and the data with that key";
  }

  /**
   * Decrypts with one of the container's private keys what {@link #encrypt(boolean, byte[])}
   * produced with the same key pair. Needs the verified PIN.
   *
   * @param signingKey true for the signing key pair, false for the encryption key pair
   * @param data the ciphertext
   * @return the plaintext
   */
  public byte[] decrypt(boolean signingKey, byte[] data) {
    Objects.requireNonNull(data, "data");
    Lock call = enter();
    try {
      return nativeDecrypt(signingKey, data);
    } catch (RuntimeException e) {
      throw MirolException.translate(e);
    } finally {
      leave(call);
    }
  }

  /**
   * Releases the native handle, and with the last handle of a key, the key's connection. Waits for
   * calls on this object that are still running; afterwards every call except {@link #isClosed()},
   * {@link #toString()} and {@code close()} throws {@link IllegalStateException}. Safe to call more
   * than once and from any thread.
   *
   * <p>A container that becomes unreachable without being closed is released by a cleaner some
   * time after garbage collection. That is a safety net against leaks, not a way to manage keys:
   * until it runs, the key stays connected.
   */
  @Override
  public void close() {
    Lifecycle life = lifecycle;
    if (life == null) {
      return;
    }
    Lock exclusive = life.rw.writeLock();
    exclusive.lock();
    try {
      if (life.closed) {
        return;
      }
      life.closed = true;
      life.cleanable.clean(); // releases the handle, exactly once with the cleaner
      cppObjPtr = 0; // natives called by mistake now fail with "handler is null"
    } finally {
      exclusive.unlock();
    }
  }

  /**
   * Whether {@link #close()} has run.
   *
   * @return true once {@link #close()} has run
   */
  public boolean isClosed() {
    Lifecycle life = lifecycle;
    return life == null || life.isClosed();
  }

  /** {@code UsbKeyContainer[device:application:container]}, with ", closed" once closed. */
  @Override
  public String toString() {
    Lifecycle life = lifecycle;
    if (life == null) {
      return "UsbKeyContainer[unattached]";
    }
    return "UsbKeyContainer[" + life.name + (life.isClosed() ? ", closed]" : "]");
  }

  // ---------------------------------------------------------------------------------------------
  // Lifecycle.

  /** The Java-side state of an enumerated container. Never refers to the container itself. */
  private static final class Lifecycle {
    /** Calls hold the read side while they use the handle; close holds the write side. */
    final ReentrantReadWriteLock rw = new ReentrantReadWriteLock();

    final String name;
    final Cleaner.Cleanable cleanable;
    /** Written under the write lock, read under the read lock (or racily by isClosed). */
    volatile boolean closed;

    Lifecycle(UsbKeyContainer owner, String name) {
      this.name = name;
      this.cleanable = CleanerHolder.CLEANER.register(owner, new HandleRelease(owner.cppObjPtr));
    }

    boolean isClosed() {
      return closed;
    }
  }

  /**
   * HandleRelease gives one native handle back, at most once, whether close() or the cleaner runs
   * it. Holds only the handle value, so it does not keep its container reachable.
   */
  private static final class HandleRelease implements Runnable {
    private final AtomicLong handle;

    HandleRelease(long handle) {
      this.handle = new AtomicLong(handle);
    }

    @Override
    public void run() {
      long value = handle.getAndSet(0);
      if (value != 0) {
        ReleaseCppObjPtr(value);
      }
    }
  }

  /** The cleaner thread starts on first use only. */
  private static final class CleanerHolder { static final Cleaner CLEANER = Cleaner.create(); }

  private static List<UsbKeyContainer> adoptAll(UsbKeyContainer[] found) {
    if (found == null) {
      return Collections.emptyList();
    }
    List<UsbKeyContainer> adopted = new ArrayList<>(found.length);
    int next = 0;
    try {
      for (; next < found.length; next++) {
        UsbKeyContainer c = found[next];
        if (c != null && c.cppObjPtr != 0) {
          c.lifecycle = new Lifecycle(c, c.nativeContainerNmae());
          adopted.add(c);
        }
      }
    } catch (RuntimeException | Error e) {
      // Nothing may leak when adopting fails half-way: close what was adopted, release the rest.
      closeAll(adopted);
      for (; next < found.length; next++) {
        if (found[next] != null && found[next].lifecycle == null) {
          ReleaseCppObjPtr(found[next].cppObjPtr);
          found[next].cppObjPtr = 0;
        }
      }
      throw e;
    }
    return Collections.unmodifiableList(adopted);
  }

  private Lifecycle attached() {
    Lifecycle life = lifecycle;
    if (life == null) {
      throw new IllegalStateException(
          "this UsbKeyContainer was not obtained from UsbKeyContainer.enumerate()");
    }
    return life;
  }

  /** Starts a call: returns the held read lock, or throws when the container is closed. */
  private Lock enter() {
    Lifecycle life = attached();
    Lock shared = life.rw.readLock();
    shared.lock();
    if (life.closed) {
      shared.unlock();
      throw new IllegalStateException(
          "UsbKeyContainer " + life.name + " is closed; enumerate the containers again");
    }
    return shared;
  }

  private void leave(Lock call) {
    call.unlock();
    // The object must stay reachable until the native has returned, or the cleaner could release
    // the handle under it.
    Reference.reachabilityFence(this);
  }

  /** The number of calls on this object that are running now (tests). */
  int runningCalls() {
    Lifecycle life = lifecycle;
    return life == null ? 0 : life.rw.getReadLockCount();
  }

  /** Whether the thread waits for this object's lock, e.g. in close() (tests). */
  boolean isWaiting(Thread thread) {
    Lifecycle life = lifecycle;
    return life != null && life.rw.hasQueuedThread(thread);
  }

  // ---------------------------------------------------------------------------------------------
  // Certificates.

  /**
   * Decodes a certificate's DER bytes as {@link #certificate(boolean)} does: with the JDK, or with
   * BouncyCastle when the JDK cannot and BouncyCastle is on the class path.
   */
  public static X509Certificate decodeCertificate(byte[] der) throws CertificateException {
    try {
      return parse(CertificateFactory.getInstance("X.509"), der);
    } catch (CertificateException jdkFailure) {
      Provider bc = bouncyCastle();
      if (bc == null) {
        CertificateException e = new CertificateException("the JDK cannot decode this certificate ("
            + jdkFailure.getMessage()
            + "); SM2 certificates need BouncyCastle (bcprov) on the class path;"
            + " certificateBytes() gives the raw bytes");
        e.initCause(jdkFailure);
        throw e;
      }
      try {
        return parse(CertificateFactory.getInstance("X.509", bc), der);
      } catch (CertificateException bcFailure) {
        bcFailure.addSuppressed(jdkFailure);
        throw bcFailure;
      }
    }
  }

  private static X509Certificate parse(CertificateFactory factory, byte[] der)
      throws CertificateException {
    Object cert = factory.generateCertificate(new ByteArrayInputStream(der));
    if (!(cert instanceof X509Certificate)) {
      throw new CertificateException("not an X.509 certificate");
    }
    return (X509Certificate) cert;
  }

  /** BouncyCastle's provider when it is on the class path; found by reflection, never required. */
  private static Provider bouncyCastle() {
    try {
      Class<?> cls = Class.forName("org.bouncycastle.jce.provider.BouncyCastleProvider");
      return (Provider) cls.getDeclaredConstructor().newInstance();
    } catch (ReflectiveOperationException | LinkageError | ClassCastException e) {
      return null;
    }
  }

  // ---------------------------------------------------------------------------------------------
  // Loading.

  private static void loadNativeLibrary() {
    NativeLoader.load();
  }
}
