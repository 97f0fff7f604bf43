package com.qov.mirol.provider;

import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.security.ProviderException;
import java.security.SignatureException;
import java.util.HexFormat;

/**
 * PKCS#1 v1.5 RSA signatures: the digest is computed here (JDK), wrapped in a DER DigestInfo and
 * the key signs that block as it is (type-1 padding on the key). NONEwithRSA signs the bytes given,
 * which must then be a DigestInfo or other short block.
 */
final class RsaSignature extends MirolSignature {
  private final String name;
  private final String digestName;
  private final byte[] prefix;
  private MessageDigest digest;
  private final Buffer raw = new Buffer();

  private RsaSignature(String name, String digestName, String prefixHex) {
    this.name = name;
    this.digestName = digestName;
    this.prefix = HexFormat.of().parseHex(prefixHex);
  }

  static RsaSignature sha1() {
    return new RsaSignature("SHA1withRSA", "SHA-1", "3021300906052b0e03021a05000414");
  }

  static RsaSignature sha256() {
    return new RsaSignature("SHA256withRSA", "SHA-256", "3031300d060960864801650304020105000420");
  }

  static RsaSignature sha384() {
    return new RsaSignature("SHA384withRSA", "SHA-384", "3041300d060960864801650304020205000430");
  }

  static RsaSignature sha512() {
    return new RsaSignature("SHA512withRSA", "SHA-512", "3051300d060960864801650304020305000440");
  }

  static RsaSignature none() {
    return new RsaSignature("NONEwithRSA", null, "");
  }

  @Override
  boolean sm2() {
    return false;
  }

  @Override
  String algorithm() {
    return name;
  }

  @Override
  void reset() {
    raw.take();
    if (digestName != null) {
      try {
        digest = MessageDigest.getInstance(digestName);
      } catch (NoSuchAlgorithmException e) {
        throw new ProviderException(digestName + " is missing from this JDK", e);
      }
    }
  }

  @Override
  protected void engineUpdate(byte b) {
    if (digest != null) {
      digest.update(b);
    } else {
      raw.write(b);
    }
  }

  @Override
  protected void engineUpdate(byte[] b, int off, int len) {
    if (digest != null) {
      digest.update(b, off, len);
    } else {
      raw.write(b, off, len);
    }
  }

  /** DigestInfo of the data so far (or the raw data), and a fresh start for the next one. */
  private byte[] block() throws SignatureException {
    byte[] block;
    if (digest != null) {
      byte[] d = digest.digest();
      block = new byte[prefix.length + d.length];
      System.arraycopy(prefix, 0, block, 0, prefix.length);
      System.arraycopy(d, 0, block, prefix.length, d.length);
    } else {
      block = raw.take();
    }
    int max = (ref.bits + 7) / 8 - 11;
    if (block.length > max) {
      throw new SignatureException(name + ": " + block.length + " bytes do not fit a "
          + ref.bits + "-bit PKCS#1 v1.5 signature (at most " + max + ")");
    }
    return block;
  }

  @Override
  protected byte[] engineSign() throws SignatureException {
    checkInit();
    byte[] block = block();
    return onKey(() -> ref.live().sign(block));
  }

  @Override
  protected boolean engineVerify(byte[] sigBytes) throws SignatureException {
    checkInit();
    byte[] block = block();
    if (sigBytes.length != (ref.bits + 7) / 8) {
      throw new SignatureException("an RSA signature of this " + ref.bits + "-bit key has "
          + (ref.bits + 7) / 8 + " bytes, not " + sigBytes.length);
    }
    return onKey(() -> ref.live().verify(block, sigBytes));
  }
}
