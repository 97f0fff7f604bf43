package com.qov.mirol.cli;

import java.math.BigInteger;
import java.nio.charset.StandardCharsets;
import java.time.Instant;
import java.time.LocalDateTime;
import java.time.ZoneOffset;
import java.time.format.DateTimeFormatter;
import java.util.Arrays;
import java.util.Map;
import javax.security.auth.x500.X500Principal;

/**
 * CertSummary: the fields of an X.509 certificate that the tool shows, read straight from its DER
 * encoding. The JDK's own decoder rejects SM2 certificates (it does not know the curve), and the
 * tool must not need BouncyCastle, so this walks the few fields it needs itself. Throws
 * IllegalArgumentException for bytes that are not a certificate.
 */
final class CertSummary {
  final String subject;
  final String issuer;
  final BigInteger serial;
  final Instant notBefore;
  final Instant notAfter;
  final String keyAlgorithm;
  final String signatureAlgorithm;

  private static final Map<String, String> OID_NAMES = Map.of("1.2.156.10197.1.501", "SM3withSM2",
      "1.2.840.113549.1.1.11", "SHA256withRSA", "1.2.840.113549.1.1.5", "SHA1withRSA",
      "1.2.840.113549.1.1.1", "RSA", "1.2.840.10045.2.1", "EC", "1.2.156.10197.1.301", "SM2");

  private CertSummary(String subject, String issuer, BigInteger serial, Instant notBefore,
      Instant notAfter, String keyAlgorithm, String signatureAlgorithm) {
    this.subject = subject;
    this.issuer = issuer;
    this.serial = serial;
    this.notBefore = notBefore;
    this.notAfter = notAfter;
    this.keyAlgorithm = keyAlgorithm;
    this.signatureAlgorithm = signatureAlgorithm;
  }

  static CertSummary parse(byte[] der) {
    try {
      Der cert = new Der(der, 0, der.length).enter(0x30);
      Der tbs = cert.enter(0x30);
      if (tbs.peek() == 0xa0) {
        tbs.skip(); // version
      }
      BigInteger serial = new BigInteger(tbs.read(0x02));
      tbs.skip(); // signature algorithm, repeated after the TBS part
      String issuer = name(tbs.readWhole(0x30));
      Der validity = tbs.enter(0x30);
      Instant notBefore = validity.time();
      Instant notAfter = validity.time();
      String subject = name(tbs.readWhole(0x30));
      Der keyAlg = tbs.enter(0x30).enter(0x30);
      String keyAlgorithm = oidName(keyAlg.oid());
      if (keyAlgorithm.equals("EC") && keyAlg.more() && keyAlg.peek() == 0x06) {
        keyAlgorithm = oidName(keyAlg.oid()); // the named curve says more: SM2
      }
      String signatureAlgorithm = oidName(cert.enter(0x30).oid());
      return new CertSummary(
          subject, issuer, serial, notBefore, notAfter, keyAlgorithm, signatureAlgorithm);
    } catch (RuntimeException e) { // malformed lengths, times or numbers
      throw new IllegalArgumentException("not a DER-encoded X.509 certificate", e);
    }
  }

  private static String name(byte[] encoded) {
    try {
      return new X500Principal(encoded).getName(X500Principal.RFC2253);
    } catch (IllegalArgumentException e) {
      return "?";
    }
  }

  private static String oidName(String oid) {
    return OID_NAMES.getOrDefault(oid, oid);
  }

  /** The subject's common name when it has one, else the whole subject. */
  String shortSubject() {
    for (String part : subject.split(",")) {
      if (part.startsWith("CN=")) {
        return part.substring(3);
      }
    }
    return subject;
  }

  static String date(Instant t) {
    return DateTimeFormatter.ISO_LOCAL_DATE.format(t.atOffset(ZoneOffset.UTC));
  }

  static String dateTime(Instant t) {
    return DateTimeFormatter.ISO_INSTANT.format(t);
  }

  /** A cursor over one level of DER content. */
  private static final class Der {
    private final byte[] buf;
    private int pos;
    private final int end;

    Der(byte[] buf, int pos, int end) {
      this.buf = buf;
      this.pos = pos;
      this.end = end;
    }

    boolean more() {
      return pos < end;
    }

    int peek() {
      check(pos < end);
      return buf[pos] & 0xff;
    }

    /** Reads one element's header; returns {content start, content end, element start}. */
    private int[] header(int expectedTag) {
      int start = pos;
      int tag = peek();
      check(expectedTag < 0 || tag == expectedTag);
      check(pos + 1 < end);
      int len = buf[pos + 1] & 0xff;
      int p = pos + 2;
      if (len >= 0x80) {
        int n = len & 0x7f;
        check(n >= 1 && n <= 3 && p + n <= end);
        len = 0;
        for (int i = 0; i < n; i++) {
          len = (len << 8) | (buf[p++] & 0xff);
        }
      }
      check(len <= end - p);
      return new int[] {p, p + len, start};
    }

    private static void check(boolean ok) {
      if (!ok) {
        throw new IllegalStateException("bad DER");
      }
    }

    Der enter(int tag) {
      int[] h = header(tag);
      pos = h[1];
      return new Der(buf, h[0], h[1]);
    }

    void skip() {
      pos = header(-1)[1];
    }

    byte[] read(int tag) {
      int[] h = header(tag);
      pos = h[1];
      return Arrays.copyOfRange(buf, h[0], h[1]);
    }

    /** The whole element, header included. */
    byte[] readWhole(int tag) {
      int[] h = header(tag);
      pos = h[1];
      return Arrays.copyOfRange(buf, h[2], h[1]);
    }

    String oid() {
      byte[] b = read(0x06);
      check(b.length > 0);
      StringBuilder s = new StringBuilder();
      s.append((b[0] & 0xff) / 40 >= 2 ? 2 : (b[0] & 0xff) / 40);
      s.append('.').append((b[0] & 0xff) - 40 * Math.min(2, (b[0] & 0xff) / 40));
      long v = 0;
      for (int i = 1; i < b.length; i++) {
        v = (v << 7) | (b[i] & 0x7f);
        if ((b[i] & 0x80) == 0) {
          s.append('.').append(v);
          v = 0;
        }
      }
      return s.toString();
    }

    Instant time() {
      int tag = peek();
      check(tag == 0x17 || tag == 0x18);
      String text = new String(read(tag), StandardCharsets.US_ASCII);
      check(text.endsWith("Z"));
      String digits = text.substring(0, text.length() - 1);
      if (tag == 0x17) { // UTCTime: two-digit year, 50..99 meaning 19xx
        int yy = Integer.parseInt(digits.substring(0, 2));
        digits = (yy >= 50 ? "19" : "20") + digits;
      }
      check(digits.length() == 14);
      LocalDateTime t = LocalDateTime.parse(digits, DateTimeFormatter.ofPattern("yyyyMMddHHmmss"));
      return t.toInstant(ZoneOffset.UTC);
    }
  }
}
