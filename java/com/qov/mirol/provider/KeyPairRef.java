package com.qov.mirol.provider;

import com.qov.jni.usbkeycontainer.KeyRemovedException;
import com.qov.jni.usbkeycontainer.UsbKeyContainer;
import java.security.PublicKey;
import java.security.cert.X509Certificate;
import java.util.Arrays;
import java.util.Map;
import java.util.concurrent.ConcurrentHashMap;

/** One key pair on a key: its container, which pair, its alias and certificate. Immutable. */
final class KeyPairRef {
  final UsbKeyContainer container;
  final boolean signingPair;
  final boolean sm2;
  final String alias;
  final int bits;
  /** The certificate as the key stores it; null when the pair has none. */
  final byte[] certificateDer;
  /** The decoded certificate; null when there is none or it cannot be decoded here. */
  final X509Certificate certificate;
  /** The SubjectPublicKeyInfo from the certificate; null without one. */
  final byte[] publicKeyInfo;

  KeyPairRef(UsbKeyContainer container, boolean signingPair, boolean sm2, String alias, int bits,
      byte[] certificateDer, X509Certificate certificate, byte[] publicKeyInfo) {
    this.container = container;
    this.signingPair = signingPair;
    this.sm2 = sm2;
    this.alias = alias;
    this.bits = bits;
    this.certificateDer = certificateDer;
    this.certificate = certificate;
    this.publicKeyInfo = publicKeyInfo;
  }

  /** The pairs of the last loads by their public key's encoding, for verifying with a certificate. */
  private static final Map<String, KeyPairRef> BY_PUBLIC_KEY = new ConcurrentHashMap<>();

  /** Remembers the pair under its public key (the latest load wins). */
  static void remember(KeyPairRef ref) {
    if (ref.publicKeyInfo != null) {
      BY_PUBLIC_KEY.put(Arrays.toString(ref.publicKeyInfo), ref);
    }
  }

  /** The pair on a present key whose public key this is; null when there is none. */
  static KeyPairRef of(PublicKey key) {
    byte[] encoded = key == null ? null : key.getEncoded();
    if (encoded == null) {
      return null;
    }
    KeyPairRef ref = BY_PUBLIC_KEY.get(Arrays.toString(encoded));
    return ref == null || ref.container.isClosed() ? null : ref;
  }

  /**
   * The container, checked to be still open. The key store closes a container only when its key
   * is no longer present, so a closed one means a removed key.
   */
  UsbKeyContainer live() {
    if (container.isClosed()) {
      throw new KeyRemovedException("the key holding " + alias
          + " was removed (its container is closed); load the key store again and get the key anew");
    }
    return container;
  }

  String pairName() {
    return signingPair ? "signing" : "encryption";
  }
}
