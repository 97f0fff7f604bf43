package com.qov.jni.usbkeycontainer;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.qov.mirol.testsupport.SoftTokenFixture;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.Map;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.bouncycastle.asn1.x509.Certificate;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** Serial number, name, type, key lengths and certificates of the containers. */
class InfoTest {
  private static Map<String, UsbKeyContainer> found;

  @BeforeAll
  static void token() throws Exception {
    SoftTokenFixture.fresh(new String[] {"add-container", "rsa1024", "--type", "rsa", "--bits", "1024"});
    found = SoftToken.enumerate();
  }

  @AfterAll
  static void release() {
    SoftToken.release(found.values());
  }

  private static UsbKeyContainer get(String name) {
    return found.get(SoftToken.name(name));
  }

  @Test
  void serialNumberIsTheKeys() throws Exception {
    Matcher m = Pattern.compile("serial (\\S+)").matcher(SoftTokenFixture.tool("list"));
    assertTrue(m.find());
    for (UsbKeyContainer c : found.values()) {
      assertEquals(m.group(1), c.nativeSerialNumber());
    }
  }

  @Test
  void namesJoinDeviceApplicationAndContainer() {
    assertEquals(
        Arrays.asList(SoftToken.name("sm2"), SoftToken.name("rsa"), SoftToken.name("rsa1024")),
        Arrays.asList(found.keySet().toArray()));
  }

  @ParameterizedTest
  @CsvSource({
    "sm2, CONTAINER_SM2, 256",
    "rsa, CONTAINER_RSA, 2048",
    "rsa1024, CONTAINER_RSA, 1024"
  })
  void typeAndKeyLengths(String name, UsbKeyContainer.CONTAINER_TYPE type, int bits) {
    UsbKeyContainer c = get(name);
    assertEquals(type, c.nativeContainerType());
    assertEquals(bits, c.nativeBitLen(true));
    assertEquals(bits, c.nativeBitLen(false));
  }

  @ParameterizedTest
  @CsvSource({"sm2, true", "sm2, false", "rsa, true", "rsa, false"})
  void certificatesAreTheTokensBytes(String name, boolean sign) throws Exception {
    Path out = SoftTokenFixture.dir().resolveSibling("cert-" + name + "-" + sign + ".der");
    if (sign) {
      SoftTokenFixture.tool("export-cert", name, "--der", "--out", out.toString());
    } else {
      SoftTokenFixture.tool("export-cert", name, "--enc", "--der", "--out", out.toString());
    }
    byte[] cert = get(name).nativeExportCert(sign);
    assertArrayEquals(Files.readAllBytes(out), cert);
    Certificate.getInstance(cert); // a whole X.509 certificate
    Files.delete(out);
  }

  @Test
  void signingAndEncryptionCertificatesDiffer() {
    UsbKeyContainer c = get("sm2");
    assertFalse(Arrays.equals(c.nativeExportCert(true), c.nativeExportCert(false)));
  }
}
