package com.qov.mirol.provider;

import com.qov.jni.usbkeycontainer.KeyRemovedException;
import com.qov.jni.usbkeycontainer.UsbKeyContainer;
import java.security.cert.X509Certificate;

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
