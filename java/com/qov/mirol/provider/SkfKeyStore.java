package com.qov.mirol.provider;

import com.qov.jni.usbkeycontainer.KeyEvents;
import com.qov.jni.usbkeycontainer.KeyRemovedException;
import com.qov.jni.usbkeycontainer.MirolException;
import com.qov.jni.usbkeycontainer.PinLockedException;
import com.qov.jni.usbkeycontainer.PinReserveException;
import com.qov.jni.usbkeycontainer.UsbKeyContainer;
import com.qov.jni.usbkeycontainer.UsbKeyContainer.CONTAINER_TYPE;
import com.qov.jni.usbkeycontainer.WrongPinException;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.lang.ref.Cleaner;
import java.nio.charset.StandardCharsets;
import java.security.Key;
import java.security.KeyStore;
import java.security.KeyStoreException;
import java.security.KeyStoreSpi;
import java.security.UnrecoverableKeyException;
import java.security.cert.Certificate;
import java.security.cert.CertificateException;
import java.security.cert.X509Certificate;
import java.util.Arrays;
import java.util.Collections;
import java.util.Date;
import java.util.Enumeration;
import java.util.LinkedHashMap;
import java.util.Map;
import java.util.concurrent.atomic.AtomicBoolean;
import javax.security.auth.callback.Callback;
import javax.security.auth.callback.CallbackHandler;
import javax.security.auth.callback.PasswordCallback;
import javax.security.auth.callback.UnsupportedCallbackException;

/**
 * The key store type {@code SKF}: the key pairs of every present USB key, read-only.
 *
 * <p>One private-key entry per key pair: the signing pair of each container, and its encryption
 * pair. The chain of an entry is its certificate alone; a pair without a certificate is a key entry
 * without chain. Aliases are {@code SERIAL/APPLICATION/CONTAINER/sign} and {@code .../enc}: the
 * key's serial number, the application and the container name, so they stay the same when the key
 * is replugged or other keys come and go. A {@code /} or {@code %} in a name, and any character
 * outside printable ASCII, is written as {@code %XX} (UTF-8 bytes).
 *
 * <p>Loading lists the containers without locking the keys and without a PIN. {@link
 * #engineGetKey} verifies the user PIN of the entry's application (never spending the last three
 * attempts) and returns a key that stays on the USB key.
 *
 * <p>A loaded key store follows keys coming and going ({@link KeyEvents}): after a key was plugged
 * in or pulled out, the next look at its entries lists the keys again.
 */
public final class SkfKeyStore extends KeyStoreSpi {
  /** Ends the subscriptions of key stores nobody uses any more. */
  private static final Cleaner CLEANER = Cleaner.create();

  private volatile Map<String, KeyPairRef> entries = Collections.emptyMap();
  /** Entries whose key was pulled out since the key store was loaded; not listed. */
  private volatile Map<String, KeyPairRef> gone = Collections.emptyMap();
  /** Set by the key events since the last listing; shared with the listener only. */
  private final AtomicBoolean keysChanged = new AtomicBoolean();
  /** The subscription that sets keysChanged; null until the first load, or when none could start. */
  private KeyEvents.Subscription subscription;
  /** Asks for PINs when getKey gets none; from load(LoadStoreParameter). */
  private CallbackHandler pinCallback;

  @Override
  public void engineLoad(InputStream stream, char[] password) throws IOException {
    if (stream != null) {
      throw new IOException(
          "the SKF key store lives on the USB keys; load it with a null stream (keytool: -keystore NONE)");
    }
    pinCallback = null;
    scan();
  }

  @Override
  public void engineLoad(KeyStore.LoadStoreParameter param) throws IOException {
    pinCallback = null;
    if (param != null) {
      KeyStore.ProtectionParameter p = param.getProtectionParameter();
      if (p instanceof KeyStore.CallbackHandlerProtection) {
        pinCallback = ((KeyStore.CallbackHandlerProtection) p).getCallbackHandler();
      } else if (p != null && !(p instanceof KeyStore.PasswordProtection)) {
        throw new IllegalArgumentException("the SKF key store takes a PasswordProtection or a"
            + " CallbackHandlerProtection, not " + p.getClass().getName());
      }
    }
    scan();
  }

  /** Lists the keys again when one came or went since the last listing. */
  private void followKeys() {
    if (subscription == null || !keysChanged.getAndSet(false)) {
      return;
    }
    try {
      list();
    } catch (IOException e) {
      entries = Collections.emptyMap(); // the keys cannot be listed now: show none
      keysChanged.set(true); // and try again at the next look
    }
  }

  private void scan() throws IOException {
    if (subscription == null) {
      AtomicBoolean changed = keysChanged;
      try {
        subscription = KeyEvents.watch(e -> changed.set(true));
        KeyEvents.Subscription s = subscription;
        CLEANER.register(this, s::close);
      } catch (MirolException e) {
        // No events: the entries stay as listed until the next load.
      }
    }
    keysChanged.set(false);
    gone = Collections.emptyMap();
    entries = Collections.emptyMap();
    list();
  }

  private void list() throws IOException {
    Map<String, KeyPairRef> found = new LinkedHashMap<>();
    try {
      for (Containers.Found f : Containers.refresh()) {
        boolean sm2 = f.container.type() == CONTAINER_TYPE.CONTAINER_SM2;
        for (boolean signing : new boolean[] {true, false}) {
          KeyPairRef ref = pair(f.container, signing, sm2,
              alias(f.serial, f.application, f.name, signing));
          if (ref != null) {
            String alias = ref.alias;
            for (int n = 2; found.containsKey(alias); n++) {
              alias = ref.alias + "~" + n; // two keys reporting the same serial number
            }
            KeyPairRef named = alias.equals(ref.alias) ? ref : rename(ref, alias);
            KeyPairRef.remember(named);
            found.put(alias, named);
          }
        }
      }
    } catch (MirolException e) {
      throw new IOException("cannot list the USB keys: " + e.getMessage(), e);
    }
    // Entries of keys that went away since the last listing: getKey still names the removal.
    Map<String, KeyPairRef> stillGone = new LinkedHashMap<>(gone);
    stillGone.keySet().removeAll(found.keySet());
    for (Map.Entry<String, KeyPairRef> e : entries.entrySet()) {
      if (!found.containsKey(e.getKey())) {
        stillGone.put(e.getKey(), e.getValue());
      }
    }
    gone = Collections.unmodifiableMap(stillGone);
    entries = Collections.unmodifiableMap(found);
  }

  /** The pair, or null when the container has no such key pair. */
  private static KeyPairRef pair(UsbKeyContainer c, boolean signing, boolean sm2, String alias) {
    int bits;
    try {
      bits = c.bitLength(signing);
    } catch (MirolException e) {
      return null;
    }
    if (bits <= 0) {
      return null;
    }
    byte[] der = null;
    try {
      der = c.certificateBytes(signing);
      if (der.length == 0) {
        der = null;
      }
    } catch (MirolException e) {
      // no certificate: a key entry without chain
    }
    return build(c, signing, sm2, alias, bits, der);
  }

  private static KeyPairRef rename(KeyPairRef r, String alias) {
    return new KeyPairRef(r.container, r.signingPair, r.sm2, alias, r.bits, r.certificateDer,
        r.certificate, r.publicKeyInfo);
  }

  /**
   * Decodes what it can of the certificate: the JDK, BouncyCastle for SM2 when present, else our
   * own reading of SM2 certificates.
   */
  private static KeyPairRef build(
        UsbKeyContainer c, boolean signing, boolean sm2, String alias, int bits, byte[] der) {
      X509Certificate cert = null;
      byte[] spki = null;
      if (der != null) {
        try {
          cert = UsbKeyContainer.decodeCertificate(der);
        } catch (CertificateException e) {
          try {
            cert = new Sm2Certificate(der); // SM2 without BouncyCastle
          } catch (CertificateException notSm2) {
            cert = null; // unreadable: a key entry without chain; the key still works
          }
        }
        try {
          spki = Der.certificatePublicKeyInfo(der);
        } catch (Der.DerException e) {
          spki = null;
        }
      }
      return new KeyPairRef(c, signing, sm2, alias, bits, der, cert, spki);
  }

  /**
   * The alias of a key pair: {@code SERIAL/APPLICATION/CONTAINER/sign} or {@code .../enc}, each
   * name percent-encoded as described above.
   */
  public static String alias(
      String serial, String application, String container, boolean signingPair) {
    return encode(serial) + '/' + encode(application) + '/' + encode(container)
        + (signingPair ? "/sign" : "/enc");
  }

  /** Percent-encodes '/', '%' and everything outside printable ASCII, as UTF-8 bytes. */
  static String encode(String name) {
    StringBuilder out = new StringBuilder(name.length());
    for (byte b : name.getBytes(StandardCharsets.UTF_8)) {
      int ch = b & 0xff;
      if (ch <= 0x20 || ch >= 0x7f || ch == '/' || ch == '%') {
        out.append(String.format("%%%02X", ch));
      } else {
        out.append((char) ch);
      }
    }
    return out.toString();
  }

  @Override
  public Key engineGetKey(String alias, char[] password) throws UnrecoverableKeyException {
    followKeys();
    KeyPairRef ref = entries.get(alias);
    if (ref == null) {
      ref = gone.get(alias); // its key answers that it was removed
    }
    if (ref == null) {
      return null;
    }
    char[] pin = password;
    boolean asked = false;
    if (pin == null) {
      pin = askPin(alias);
      asked = true;
    }
    try {
      ref.live().login(pin);
    } catch (WrongPinException e) {
      throw Failures.withCause(new UnrecoverableKeyException("wrong PIN for " + alias + ": "
          + e.triesLeft() + " attempts left"), e);
    } catch (PinReserveException e) {
      throw Failures.withCause(new UnrecoverableKeyException("PIN for " + alias + " not tried:"
          + " only " + e.triesLeft() + " attempts left, and mirol never spends the last 3;"
          + " unblock the PIN with the key's management tool"), e);
    } catch (PinLockedException e) {
      throw Failures.withCause(new UnrecoverableKeyException("the PIN for " + alias
          + " is locked; unblock it with the key's management tool"), e);
    } catch (KeyRemovedException e) {
      throw Failures.withCause(new UnrecoverableKeyException("the key holding " + alias
          + " was removed; plug it in and load the key store again"), e);
    } catch (MirolException e) {
      throw Failures.withCause(
          new UnrecoverableKeyException("cannot verify the PIN for " + alias + ": "
              + e.getMessage()), e);
    } finally {
      if (asked) {
        Arrays.fill(pin, '\0');
      }
    }
    return MirolPrivateKey.of(ref);
  }

  private char[] askPin(String alias) throws UnrecoverableKeyException {
    if (pinCallback == null) {
      throw new UnrecoverableKeyException("a PIN is needed for " + alias
          + ": pass it to getKey, or load the key store with a CallbackHandlerProtection");
    }
    PasswordCallback cb = new PasswordCallback("PIN for " + alias + ": ", false);
    try {
      pinCallback.handle(new Callback[] {cb});
    } catch (IOException | UnsupportedCallbackException e) {
      throw Failures.withCause(
          new UnrecoverableKeyException("cannot ask for the PIN of " + alias + ": " + e), e);
    }
    char[] pin = cb.getPassword();
    cb.clearPassword();
    if (pin == null) {
      throw new UnrecoverableKeyException("no PIN given for " + alias);
    }
    return pin;
  }

  @Override
  public Certificate[] engineGetCertificateChain(String alias) {
    followKeys();
    KeyPairRef ref = entries.get(alias);
    return ref == null || ref.certificate == null ? null : new Certificate[] {ref.certificate};
  }

  @Override
  public Certificate engineGetCertificate(String alias) {
    followKeys();
    KeyPairRef ref = entries.get(alias);
    return ref == null ? null : ref.certificate;
  }

  /** The certificate's start of validity: the key does not record when a pair was made. */
  @Override
  public Date engineGetCreationDate(String alias) {
    followKeys();
    KeyPairRef ref = entries.get(alias);
    if (ref == null) {
      return null;
    }
    return ref.certificate == null ? new Date(0) : ref.certificate.getNotBefore();
  }

  @Override
  public void engineSetKeyEntry(String alias, Key key, char[] password, Certificate[] chain)
      throws KeyStoreException {
    throw readOnly("add keys");
  }

  @Override
  public void engineSetKeyEntry(String alias, byte[] key, Certificate[] chain)
      throws KeyStoreException {
    throw readOnly("add keys");
  }

  @Override
  public void engineSetCertificateEntry(String alias, Certificate cert) throws KeyStoreException {
    throw readOnly("add certificates");
  }

  @Override
  public void engineDeleteEntry(String alias) throws KeyStoreException {
    throw readOnly("delete entries");
  }

  @Override
  public void engineSetEntry(String alias, KeyStore.Entry entry,
      KeyStore.ProtectionParameter protParam) throws KeyStoreException {
    throw readOnly("add entries");
  }

  private static KeyStoreException readOnly(String what) {
    return new KeyStoreException("the SKF key store is read-only: it cannot " + what
        + "; use the key's management tool");
  }

  /** store() cannot throw KeyStoreException; the IOException carries one as its cause. */
  @Override
  public void engineStore(OutputStream stream, char[] password) throws IOException {
    throw new IOException(readOnly("be stored").getMessage(), readOnly("be stored"));
  }

  @Override
  public void engineStore(KeyStore.LoadStoreParameter param) throws IOException {
    engineStore(null, null);
  }

  @Override
  public Enumeration<String> engineAliases() {
    followKeys();
    return Collections.enumeration(entries.keySet());
  }

  @Override
  public boolean engineContainsAlias(String alias) {
    followKeys();
    return entries.containsKey(alias);
  }

  @Override
  public int engineSize() {
    followKeys();
    return entries.size();
  }

  @Override
  public boolean engineIsKeyEntry(String alias) {
    followKeys();
    return entries.containsKey(alias);
  }

  @Override
  public boolean engineIsCertificateEntry(String alias) {
    return false;
  }

  @Override
  public String engineGetCertificateAlias(Certificate cert) {
    for (Map.Entry<String, KeyPairRef> e : entries.entrySet()) {
      if (e.getValue().certificate != null && e.getValue().certificate.equals(cert)) {
        return e.getKey();
      }
    }
    return null;
  }

  @Override
  public boolean engineEntryInstanceOf(
      String alias, Class<? extends KeyStore.Entry> entryClass) {
    KeyPairRef ref = entries.get(alias);
    return ref != null && ref.certificate != null && entryClass == KeyStore.PrivateKeyEntry.class;
  }

  /** A pair without certificate can be no PrivateKeyEntry (that needs a chain): use getKey. */
  @Override
  public KeyStore.Entry engineGetEntry(String alias, KeyStore.ProtectionParameter protParam)
      throws KeyStoreException, java.security.NoSuchAlgorithmException,
             java.security.UnrecoverableEntryException {
    KeyPairRef ref = entries.get(alias);
    if (ref != null && ref.certificate == null) {
      throw new KeyStoreException(alias + " has no certificate this JVM can decode, so it is no"
          + " PrivateKeyEntry; use getKey(alias, pin)");
    }
    return super.engineGetEntry(alias, protParam);
  }
}
