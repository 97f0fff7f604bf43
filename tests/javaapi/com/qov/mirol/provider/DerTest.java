package com.qov.mirol.provider;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.math.BigInteger;
import java.util.HexFormat;
import org.bouncycastle.asn1.ASN1Integer;
import org.bouncycastle.asn1.ASN1Sequence;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * DerTest: SM2 signatures convert between the key's 64 bytes r||s and DER without loss, whatever
 * the leading bytes; BouncyCastle reads the same integers; malformed DER is refused.
 */
class DerTest {
  private static final HexFormat HEX = HexFormat.of();

  /** A 32-byte value: "LEAD/FILL" is the leading bytes then the filler; plain hex a number. */
  private static byte[] value(String text) {
    int slash = text.indexOf('/');
    if (slash < 0) {
      String hex = "0".repeat(64 - text.length()) + text;
      return HEX.parseHex(hex);
    }
    String lead = text.substring(0, slash);
    return HEX.parseHex(lead + text.substring(slash + 1).repeat(32 - lead.length() / 2));
  }

  @ParameterizedTest(name = "{0}")
  @CsvSource({
      // case,                        r,       s,     DER length
      "both high bits set,            80/a5,   ff/5a, 72",
      "no high bits,                  7f/a5,   01/5a, 70",
      "r with leading zero bytes,     0000/13, 7f/5a, 68",
      "s is 1,                        80/a5,   1,     40",
      "s is 0x80 (a 00 before it),    7f/a5,   80,    40",
      "both 0,                        0,       0,     8",
  })
  void sm2SignaturesRoundTripThroughDer(String name, String rText, String sText, int derLength)
      throws Exception {
    byte[] r = value(rText);
    byte[] s = value(sText);
    byte[] rs = new byte[64];
    System.arraycopy(r, 0, rs, 0, 32);
    System.arraycopy(s, 0, rs, 32, 32);
    byte[] der = Der.sm2SignatureToDer(rs);
    assertEquals(derLength, der.length);
    ASN1Sequence seq = ASN1Sequence.getInstance(der);
    assertEquals(new BigInteger(1, r), ASN1Integer.getInstance(seq.getObjectAt(0)).getValue());
    assertEquals(new BigInteger(1, s), ASN1Integer.getInstance(seq.getObjectAt(1)).getValue());
    assertArrayEquals(seq.getEncoded("DER"), der, "minimal DER, as BouncyCastle writes it");
    assertArrayEquals(rs, Der.sm2SignatureFromDer(der));
  }

  @ParameterizedTest
  @ValueSource(strings = {
      "",                                    // nothing
      "3006020101020101" + "00",             // a byte after the value
      "300402010102",                        // s cut short
      "3006020180020101",                    // negative r
      "300702020001020101",                  // r not minimal
      "3109020101020101",                    // SET, not SEQUENCE
      "308106020101020101",                  // long length form for a short length
      "3008020101020101" + "0500",           // a third element
      "3027022201" + "000000000000000000000000000000000000000000000000000000000000000000"
          + "020101",                        // r longer than 32 bytes
  })
  void malformedSignaturesAreRefused(String hex) {
    byte[] der = HEX.parseHex(hex);
    assertThrows(Der.DerException.class, () -> Der.sm2SignatureFromDer(der));
  }
}
