package com.qov.mirol.provider;

import java.io.ByteArrayOutputStream;
import java.math.BigInteger;
import java.util.Arrays;

/**
 * The little DER that the provider needs: SM2 signatures and ciphertexts, DigestInfo and the public
 * key of a certificate. Strict on input (definite, minimal lengths; nothing after the value), so
 * that a malformed signature is reported as such instead of being half-read.
 */
final class Der {
  static final int INTEGER = 0x02;
  static final int BIT_STRING = 0x03;
  static final int OCTET_STRING = 0x04;
  static final int OID = 0x06;
  static final int SEQUENCE = 0x30;

  private Der() {}

  static byte[] tlv(int tag, byte[] content) {
    ByteArrayOutputStream out = new ByteArrayOutputStream(content.length + 6);
    out.write(tag);
    int n = content.length;
    if (n < 0x80) {
      out.write(n);
    } else {
      int bytes = (32 - Integer.numberOfLeadingZeros(n) + 7) / 8;
      out.write(0x80 | bytes);
      for (int i = bytes - 1; i >= 0; i--) {
        out.write(n >>> (8 * i));
      }
    }
    out.writeBytes(content);
    return out.toByteArray();
  }

  static byte[] sequence(byte[]... parts) {
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    for (byte[] p : parts) {
      out.writeBytes(p);
    }
    return tlv(SEQUENCE, out.toByteArray());
  }

  /** A non-negative INTEGER from unsigned big-endian bytes, in its minimal form. */
  static byte[] unsignedInteger(byte[] magnitude) {
    return tlv(INTEGER, new BigInteger(1, magnitude).toByteArray());
  }

  /** A reader over one DER value list. */
  static final class Reader {
    private final byte[] b;
    private int pos;
    private final int end;

    Reader(byte[] b) {
      this(b, 0, b.length);
    }

    private Reader(byte[] b, int pos, int end) {
      this.b = b;
      this.pos = pos;
      this.end = end;
    }

    boolean done() {
      return pos == end;
    }

    int peekTag() throws DerException {
      if (pos >= end) {
        throw new DerException("value missing");
      }
      return b[pos] & 0xff;
    }

    /** The contents of the next value, which must have the tag. */
    byte[] next(int tag) throws DerException {
      Reader r = nextReader(tag);
      return Arrays.copyOfRange(b, r.pos, r.end);
    }

    /** A reader over the contents of the next value, which must have the tag. */
    Reader nextReader(int tag) throws DerException {
      int found = peekTag();
      if (found != tag) {
        throw new DerException(String.format("tag 0x%02x where 0x%02x belongs", found, tag));
      }
      pos++;
      if (pos >= end) {
        throw new DerException("length missing");
      }
      int first = b[pos++] & 0xff;
      int len;
      if (first < 0x80) {
        len = first;
      } else {
        int bytes = first & 0x7f;
        if (bytes == 0 || bytes > 3 || end - pos < bytes) {
          throw new DerException("bad length");
        }
        len = 0;
        for (int i = 0; i < bytes; i++) {
          len = (len << 8) | (b[pos++] & 0xff);
        }
        if (len < 0x80 || (bytes > 1 && (len >>> (8 * (bytes - 1))) == 0)) {
          throw new DerException("length not minimal");
        }
      }
      if (len > end - pos) {
        throw new DerException("value longer than its input");
      }
      Reader inner = new Reader(b, pos, pos + len);
      pos += len;
      return inner;
    }

    /** The next value whole (tag, length, contents), whatever its tag. */
    byte[] nextRaw() throws DerException {
      int start = pos;
      nextReader(peekTag());
      return Arrays.copyOfRange(b, start, pos);
    }

    /** The next INTEGER, which must be non-negative and minimally encoded. */
    BigInteger nextNonNegative() throws DerException {
      byte[] v = next(INTEGER);
      if (v.length == 0) {
        throw new DerException("empty INTEGER");
      }
      if (v.length > 1 && v[0] == 0 && (v[1] & 0x80) == 0) {
        throw new DerException("INTEGER not minimal");
      }
      if ((v[0] & 0x80) != 0) {
        throw new DerException("negative INTEGER");
      }
      return new BigInteger(1, v);
    }

    void end() throws DerException {
      if (!done()) {
        throw new DerException("bytes after the value");
      }
    }
  }

  /** Malformed DER. */
  static final class DerException extends Exception {
    private static final long serialVersionUID = 1L;

    DerException(String message) {
      super(message);
    }
  }

  /** The value as exactly n unsigned big-endian bytes; fails when it does not fit. */
  static byte[] fixed(BigInteger v, int n) throws DerException {
    byte[] m = v.toByteArray();
    int skip = m.length > 1 && m[0] == 0 ? 1 : 0;
    int len = m.length - skip;
    if (len > n) {
      throw new DerException("value longer than " + n + " bytes");
    }
    byte[] out = new byte[n];
    System.arraycopy(m, skip, out, n - len, len);
    return out;
  }

  /** The SubjectPublicKeyInfo of an X.509 certificate, whole. */
  static byte[] certificatePublicKeyInfo(byte[] cert) throws DerException {
    Reader tbs = new Reader(cert).nextReader(SEQUENCE).nextReader(SEQUENCE);
    if (tbs.peekTag() == 0xA0) {
      tbs.nextRaw(); // version
    }
    for (int i = 0; i < 5; i++) {
      tbs.nextRaw(); // serial, signature algorithm, issuer, validity, subject
    }
    return tbs.nextRaw();
  }

  /** The EC point of an SM2 SubjectPublicKeyInfo as x (32 bytes) and y (32 bytes). */
  static byte[][] ecPoint(byte[] spki) throws DerException {
    Reader info = new Reader(spki).nextReader(SEQUENCE);
    info.nextRaw(); // algorithm
    byte[] bits = info.next(BIT_STRING);
    if (bits.length != 66 || bits[0] != 0 || bits[1] != 0x04) {
      throw new DerException("not an uncompressed 256-bit EC point");
    }
    return new byte[][] {Arrays.copyOfRange(bits, 2, 34), Arrays.copyOfRange(bits, 34, 66)};
  }

  // --- SM2 signatures: 64 bytes r||s on the key, SEQUENCE { INTEGER r, INTEGER s } outside.

  static byte[] sm2SignatureToDer(byte[] rs) {
    if (rs.length != 64) {
      throw new IllegalArgumentException("an SM2 signature from the key has 64 bytes, not " + rs.length);
    }
    return sequence(unsignedInteger(Arrays.copyOfRange(rs, 0, 32)),
        unsignedInteger(Arrays.copyOfRange(rs, 32, 64)));
  }

  static byte[] sm2SignatureFromDer(byte[] der) throws DerException {
    Reader outer = new Reader(der);
    Reader seq = outer.nextReader(SEQUENCE);
    outer.end();
    byte[] r = fixed(seq.nextNonNegative(), 32);
    byte[] s = fixed(seq.nextNonNegative(), 32);
    seq.end();
    byte[] rs = Arrays.copyOf(r, 64);
    System.arraycopy(s, 0, rs, 32, 32);
    return rs;
  }

  // --- SM2 ciphertexts. The key: x(32) y(32) C3(32) C2. GM/T 0009 DER:
  // SEQUENCE { INTEGER x, INTEGER y, OCTET STRING C3, OCTET STRING C2 }. Raw: 04 x y C3 C2.

  static byte[] sm2CipherToDer(byte[] keyForm) {
    checkKeyForm(keyForm);
    return sequence(unsignedInteger(Arrays.copyOfRange(keyForm, 0, 32)),
        unsignedInteger(Arrays.copyOfRange(keyForm, 32, 64)),
        tlv(OCTET_STRING, Arrays.copyOfRange(keyForm, 64, 96)),
        tlv(OCTET_STRING, Arrays.copyOfRange(keyForm, 96, keyForm.length)));
  }

  static byte[] sm2CipherToRaw(byte[] keyForm) {
    checkKeyForm(keyForm);
    byte[] raw = new byte[keyForm.length + 1];
    raw[0] = 0x04;
    System.arraycopy(keyForm, 0, raw, 1, keyForm.length);
    return raw;
  }

  private static void checkKeyForm(byte[] keyForm) {
    if (keyForm.length < 96) {
      throw new IllegalArgumentException("an SM2 ciphertext has at least 96 bytes");
    }
  }

  /**
   * The key's form of an SM2 ciphertext given as GM/T 0009 DER, as 04||x||y||C3||C2, or as the
   * key's own x||y||C3||C2. The point must lie on the curve, which tells the raw forms apart.
   *
   * @throws DerException when the input is none of the three
   */
  static byte[] sm2CipherFromAny(byte[] in) throws DerException {
    if (in.length > 0 && in[0] == SEQUENCE) {
      try {
        Reader outer = new Reader(in);
        Reader seq = outer.nextReader(SEQUENCE);
        outer.end();
        byte[] x = fixed(seq.nextNonNegative(), 32);
        byte[] y = fixed(seq.nextNonNegative(), 32);
        byte[] c3 = seq.next(OCTET_STRING);
        byte[] c2 = seq.next(OCTET_STRING);
        seq.end();
        if (c3.length != 32) {
          throw new DerException("C3 has " + c3.length + " bytes, not 32");
        }
        if (Sm2Curve.onCurve(x, y)) {
          byte[] out = new byte[96 + c2.length];
          System.arraycopy(x, 0, out, 0, 32);
          System.arraycopy(y, 0, out, 32, 32);
          System.arraycopy(c3, 0, out, 64, 32);
          System.arraycopy(c2, 0, out, 96, c2.length);
          return out;
        }
      } catch (DerException e) {
        // not DER after all: perhaps raw bytes that happen to start with 0x30
      }
    }
    if (in.length >= 97 && in[0] == 0x04
        && Sm2Curve.onCurve(Arrays.copyOfRange(in, 1, 33), Arrays.copyOfRange(in, 33, 65))) {
      return Arrays.copyOfRange(in, 1, in.length);
    }
    if (in.length >= 96
        && Sm2Curve.onCurve(Arrays.copyOfRange(in, 0, 32), Arrays.copyOfRange(in, 32, 64))) {
      return in.clone();
    }
    throw new DerException("not an SM2 ciphertext: neither GM/T 0009 DER"
        + " (SEQUENCE { x, y, C3, C2 }) nor raw 04||x||y||C3||C2 with a point on the curve");
  }
}
