package com.qov.mirol.provider;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;

import com.qov.jni.usbkeycontainer.UsbKeyContainer;
import com.qov.jni.usbkeycontainer.UsbKeyContainer.CONTAINER_TYPE;
import java.security.Signature;
import java.security.cert.X509Certificate;
import java.security.interfaces.ECPublicKey;
import java.util.List;
import org.bouncycastle.jce.provider.BouncyCastleProvider;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * Sm2CertificateTest: mirol's own reading of the token's SM2 certificates (for JVMs without
 * BouncyCastle) gives what BouncyCastle reads, and the signature checks out over its TBS bytes.
 */
class Sm2CertificateTest {
  @ParameterizedTest(name = "signing={0}")
  @ValueSource(booleans = {true, false})
  void readsLikeBouncyCastle(boolean signing) throws Exception {
    byte[] der;
    List<UsbKeyContainer> all = UsbKeyContainer.enumerate();
    try {
      UsbKeyContainer sm2 = all.stream()
          .filter(c -> c.type() == CONTAINER_TYPE.CONTAINER_SM2).findFirst().orElseThrow();
      der = sm2.certificateBytes(signing);
    } finally {
      UsbKeyContainer.closeAll(all);
    }
    X509Certificate bc = (X509Certificate) java.security.cert.CertificateFactory
        .getInstance("X.509", new BouncyCastleProvider())
        .generateCertificate(new java.io.ByteArrayInputStream(der));
    X509Certificate mine = new Sm2Certificate(der);

    assertEquals(bc.getSubjectX500Principal(), mine.getSubjectX500Principal());
    assertEquals(bc.getIssuerX500Principal(), mine.getIssuerX500Principal());
    assertEquals(bc.getSerialNumber(), mine.getSerialNumber());
    assertEquals(bc.getVersion(), mine.getVersion());
    assertEquals(bc.getNotBefore(), mine.getNotBefore());
    assertEquals(bc.getNotAfter(), mine.getNotAfter());
    assertEquals(bc.getSigAlgOID(), mine.getSigAlgOID());
    assertEquals("SM3withSM2", mine.getSigAlgName());
    assertArrayEquals(bc.getKeyUsage(), java.util.Arrays.copyOf(mine.getKeyUsage(), bc.getKeyUsage().length));
    assertEquals(bc.getBasicConstraints(), mine.getBasicConstraints());
    assertEquals(bc.getCriticalExtensionOIDs(), mine.getCriticalExtensionOIDs());
    for (String oid : bc.getCriticalExtensionOIDs()) {
      assertArrayEquals(bc.getExtensionValue(oid), mine.getExtensionValue(oid), oid);
    }
    assertArrayEquals(bc.getTBSCertificate(), mine.getTBSCertificate());
    assertArrayEquals(bc.getSignature(), mine.getSignature());
    assertArrayEquals(bc.getPublicKey().getEncoded(), mine.getPublicKey().getEncoded());
    assertEquals(((ECPublicKey) bc.getPublicKey()).getW(), ((ECPublicKey) mine.getPublicKey()).getW());
    assertEquals(bc, mine, "equal by encoding");

    Signature s = Signature.getInstance("SM3withSM2", new BouncyCastleProvider());
    s.initVerify(bc.getPublicKey());
    s.update(mine.getTBSCertificate());
    assertEquals(true, s.verify(mine.getSignature()), "self-signed: TBS and signature belong");
  }
}
