package com.qov.mirol.provider;

import java.math.BigInteger;
import java.nio.charset.StandardCharsets;
import java.security.InvalidKeyException;
import java.security.NoSuchAlgorithmException;
import java.security.NoSuchProviderException;
import java.security.Principal;
import java.security.PublicKey;
import java.security.Signature;
import java.security.SignatureException;
import java.security.cert.CertificateEncodingException;
import java.security.cert.CertificateException;
import java.security.cert.CertificateExpiredException;
import java.security.cert.CertificateNotYetValidException;
import java.security.cert.X509Certificate;
import java.security.interfaces.ECPublicKey;
import java.security.spec.ECParameterSpec;
import java.security.spec.ECPoint;
import java.time.LocalDateTime;
import java.time.ZoneOffset;
import java.util.Collections;
import java.util.Date;
import java.util.LinkedHashMap;
import java.util.Map;
import java.util.Set;
import java.util.TreeSet;
import javax.security.auth.x500.X500Principal;

/**
 * An X.509 certificate with an SM2 key, read without BouncyCastle: the JDK's certificate factory
 * refuses keys on curves it does not know. Enough for key stores and their users (keytool, key
 * managers): names, validity, key, extensions, encoding. Verifying its signature needs a provider
 * with SM3withSM2 for standard keys (BouncyCastle).
 */
final class Sm2Certificate extends X509Certificate {
  private static final long serialVersionUID = 1L;

  private static final String SM3_WITH_SM2 = "1.2.156.10197.1.501";

  private final byte[] encoded;
  private final byte[] tbs;
  private final int version;
  private final BigInteger serial;
  private final String sigAlgOid;
  private final byte[] sigAlgParams;
  private final X500Principal issuer;
  private final X500Principal subject;
  private final Date notBefore;
  private final Date notAfter;
  private final byte[] publicKeyInfo;
  private final transient ECPublicKey publicKey;
  private final byte[] signature;
  /** OID to {critical (1 byte), extnValue contents...}. */
  private final Map<String, byte[]> extensions = new LinkedHashMap<>();

  Sm2Certificate(byte[] der) throws CertificateException {
    try {
      encoded = der.clone();
      Der.Reader outer = new Der.Reader(encoded);
      Der.Reader cert = outer.nextReader(Der.SEQUENCE);
      outer.end();
      tbs = cert.nextRaw();
      Der.Reader alg = cert.nextReader(Der.SEQUENCE);
      sigAlgOid = oid(alg.next(Der.OID));
      sigAlgParams = alg.done() ? null : alg.nextRaw();
      byte[] bits = cert.next(Der.BIT_STRING);
      signature = java.util.Arrays.copyOfRange(bits, 1, bits.length);

      Der.Reader t = new Der.Reader(tbs).nextReader(Der.SEQUENCE);
      int v = 0;
      if (t.peekTag() == 0xA0) {
        v = t.nextReader(0xA0).nextNonNegative().intValue();
      }
      version = v + 1;
      serial = new BigInteger(t.next(Der.INTEGER));
      t.nextRaw(); // the signature algorithm again
      issuer = new X500Principal(t.nextRaw());
      Der.Reader validity = t.nextReader(Der.SEQUENCE);
      notBefore = time(validity);
      notAfter = time(validity);
      subject = new X500Principal(t.nextRaw());
      publicKeyInfo = t.nextRaw();
      byte[][] xy = Der.ecPoint(publicKeyInfo);
      publicKey = new Sm2PublicKeyValue(publicKeyInfo, new ECPoint(new BigInteger(1, xy[0]),
          new BigInteger(1, xy[1])));
      while (!t.done()) {
        int tag = t.peekTag();
        if (tag != 0xA3) {
          t.nextRaw(); // issuer or subject unique id
          continue;
        }
        Der.Reader list = t.nextReader(0xA3).nextReader(Der.SEQUENCE);
        while (!list.done()) {
          Der.Reader ext = list.nextReader(Der.SEQUENCE);
          String id = oid(ext.next(Der.OID));
          boolean critical = false;
          if (ext.peekTag() == 0x01) {
            byte[] b = ext.next(0x01);
            critical = b.length == 1 && b[0] != 0;
          }
          byte[] value = ext.next(Der.OCTET_STRING);
          byte[] stored = new byte[value.length + 1];
          stored[0] = (byte) (critical ? 1 : 0);
          System.arraycopy(value, 0, stored, 1, value.length);
          extensions.put(id, stored);
        }
      }
    } catch (Der.DerException | IllegalArgumentException | IndexOutOfBoundsException e) {
      throw new CertificateException("not an X.509 certificate with an SM2 key: " + e.getMessage(),
          e);
    }
  }

  private static Date time(Der.Reader r) throws Der.DerException {
    int tag = r.peekTag();
    String s = new String(r.next(tag), StandardCharsets.US_ASCII);
    if (tag == 0x17 && s.length() == 13) { // UTCTime YYMMDDHHMMSSZ
      int yy = Integer.parseInt(s.substring(0, 2));
      s = (yy >= 50 ? "19" : "20") + s;
    } else if (tag != 0x18 || s.length() != 15) { // GeneralizedTime YYYYMMDDHHMMSSZ
      throw new Der.DerException("unsupported time " + s);
    }
    LocalDateTime t = LocalDateTime.of(Integer.parseInt(s.substring(0, 4)),
        Integer.parseInt(s.substring(4, 6)), Integer.parseInt(s.substring(6, 8)),
        Integer.parseInt(s.substring(8, 10)), Integer.parseInt(s.substring(10, 12)),
        Integer.parseInt(s.substring(12, 14)));
    return Date.from(t.toInstant(ZoneOffset.UTC));
  }

  static String oid(byte[] b) {
    StringBuilder out = new StringBuilder();
    long value = 0;
    boolean first = true;
    for (byte x : b) {
      value = (value << 7) | (x & 0x7f);
      if ((x & 0x80) == 0) {
        if (first) {
          int top = value < 80 ? (int) (value / 40) : 2;
          out.append(top).append('.').append(value - 40L * top);
          first = false;
        } else {
          out.append('.').append(value);
        }
        value = 0;
      }
    }
    return out.toString();
  }

  @Override
  public void checkValidity() throws CertificateExpiredException, CertificateNotYetValidException {
    checkValidity(new Date());
  }

  @Override
  public void checkValidity(Date date)
      throws CertificateExpiredException, CertificateNotYetValidException {
    if (date.before(notBefore)) {
      throw new CertificateNotYetValidException("valid from " + notBefore);
    }
    if (date.after(notAfter)) {
      throw new CertificateExpiredException("expired on " + notAfter);
    }
  }

  @Override
  public int getVersion() {
    return version;
  }

  @Override
  public BigInteger getSerialNumber() {
    return serial;
  }

  @Override
  @SuppressWarnings("deprecation")
  public Principal getIssuerDN() {
    return issuer;
  }

  @Override
  public X500Principal getIssuerX500Principal() {
    return issuer;
  }

  @Override
  @SuppressWarnings("deprecation")
  public Principal getSubjectDN() {
    return subject;
  }

  @Override
  public X500Principal getSubjectX500Principal() {
    return subject;
  }

  @Override
  public Date getNotBefore() {
    return new Date(notBefore.getTime());
  }

  @Override
  public Date getNotAfter() {
    return new Date(notAfter.getTime());
  }

  @Override
  public byte[] getTBSCertificate() {
    return tbs.clone();
  }

  @Override
  public byte[] getSignature() {
    return signature.clone();
  }

  @Override
  public String getSigAlgName() {
    return SM3_WITH_SM2.equals(sigAlgOid) ? "SM3withSM2" : sigAlgOid;
  }

  @Override
  public String getSigAlgOID() {
    return sigAlgOid;
  }

  @Override
  public byte[] getSigAlgParams() {
    return sigAlgParams == null ? null : sigAlgParams.clone();
  }

  @Override
  public boolean[] getIssuerUniqueID() {
    return null;
  }

  @Override
  public boolean[] getSubjectUniqueID() {
    return null;
  }

  @Override
  public boolean[] getKeyUsage() {
    byte[] ext = extensions.get("2.5.29.15");
    if (ext == null) {
      return null;
    }
    try {
      byte[] bits = new Der.Reader(java.util.Arrays.copyOfRange(ext, 1, ext.length))
                        .next(Der.BIT_STRING);
      boolean[] usage = new boolean[Math.max(9, (bits.length - 1) * 8)];
      for (int i = 0; i < (bits.length - 1) * 8; i++) {
        usage[i] = (bits[1 + i / 8] & (0x80 >>> (i % 8))) != 0;
      }
      return usage;
    } catch (Der.DerException e) {
      return null;
    }
  }

  @Override
  public int getBasicConstraints() {
    byte[] ext = extensions.get("2.5.29.19");
    if (ext == null) {
      return -1;
    }
    try {
      Der.Reader seq = new Der.Reader(java.util.Arrays.copyOfRange(ext, 1, ext.length))
                           .nextReader(Der.SEQUENCE);
      if (seq.done() || seq.peekTag() != 0x01) {
        return -1;
      }
      byte[] ca = seq.next(0x01);
      if (ca.length != 1 || ca[0] == 0) {
        return -1;
      }
      return seq.done() ? Integer.MAX_VALUE : seq.nextNonNegative().intValue();
    } catch (Der.DerException e) {
      return -1;
    }
  }

  @Override
  public byte[] getEncoded() throws CertificateEncodingException {
    return encoded.clone();
  }

  @Override
  public void verify(PublicKey key) throws CertificateException, NoSuchAlgorithmException,
                                           InvalidKeyException, SignatureException {
    Signature s = Signature.getInstance(getSigAlgName());
    check(s, key);
  }

  @Override
  public void verify(PublicKey key, String sigProvider)
      throws CertificateException, NoSuchAlgorithmException, InvalidKeyException,
             NoSuchProviderException, SignatureException {
    check(Signature.getInstance(getSigAlgName(), sigProvider), key);
  }

  private void check(Signature s, PublicKey key) throws InvalidKeyException, SignatureException {
    s.initVerify(key);
    s.update(tbs);
    if (!s.verify(signature)) {
      throw new SignatureException("the certificate's signature does not verify");
    }
  }

  @Override
  public String toString() {
    return "[SM2 X.509 v" + version + " certificate\n  Subject: " + subject + "\n  Issuer: " + issuer
        + "\n  Serial: " + serial.toString(16) + "\n  Valid: " + notBefore + " to " + notAfter
        + "\n  Key: SM2 (EC sm2p256v1)\n  Signature: " + getSigAlgName() + "\n]";
  }

  @Override
  public PublicKey getPublicKey() {
    return publicKey;
  }

  @Override
  public boolean hasUnsupportedCriticalExtension() {
    Set<String> known = Set.of("2.5.29.15", "2.5.29.19");
    for (String id : getCriticalExtensionOIDs()) {
      if (!known.contains(id)) {
        return true;
      }
    }
    return false;
  }

  @Override
  public Set<String> getCriticalExtensionOIDs() {
    return extensionOids(true);
  }

  @Override
  public Set<String> getNonCriticalExtensionOIDs() {
    return extensionOids(false);
  }

  private Set<String> extensionOids(boolean critical) {
    Set<String> out = new TreeSet<>();
    extensions.forEach((id, v) -> {
      if ((v[0] == 1) == critical) {
        out.add(id);
      }
    });
    return Collections.unmodifiableSet(out);
  }

  @Override
  public byte[] getExtensionValue(String oid) {
    byte[] v = extensions.get(oid);
    return v == null ? null : Der.tlv(Der.OCTET_STRING, java.util.Arrays.copyOfRange(v, 1, v.length));
  }

  /** An SM2 public key value from a certificate ("EC" on sm2p256v1). */
  static final class Sm2PublicKeyValue implements ECPublicKey {
    private static final long serialVersionUID = 1L;

    private final byte[] encoded;
    private final BigInteger x;
    private final BigInteger y;

    Sm2PublicKeyValue(byte[] encoded, ECPoint w) {
      this.encoded = encoded.clone();
      this.x = w.getAffineX();
      this.y = w.getAffineY();
    }

    @Override
    public ECPoint getW() {
      return new ECPoint(x, y);
    }

    @Override
    public String getAlgorithm() {
      return "EC";
    }

    @Override
    public String getFormat() {
      return "X.509";
    }

    @Override
    public byte[] getEncoded() {
      return encoded.clone();
    }

    @Override
    public ECParameterSpec getParams() {
      return Sm2Curve.PARAMS;
    }
  }
}
