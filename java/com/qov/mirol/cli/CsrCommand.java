package com.qov.mirol.cli;

import com.qov.jni.usbkeycontainer.UsbKeyContainer;
import com.qov.jni.usbkeycontainer.UsbKeyContainer.CONTAINER_TYPE;
import com.qov.mirol.provider.MirolPrivateKey;
import com.qov.mirol.provider.MirolProvider;
import com.qov.mirol.provider.SkfKeyStore;
import java.nio.charset.StandardCharsets;
import java.security.KeyStore;
import java.security.PrivateKey;
import java.security.Provider;
import java.security.PublicKey;
import java.util.Arrays;
import java.util.Base64;
import org.bouncycastle.asn1.x500.X500Name;
import org.bouncycastle.asn1.x509.SubjectPublicKeyInfo;
import org.bouncycastle.operator.ContentSigner;
import org.bouncycastle.operator.jcajce.JcaContentSignerBuilder;
import org.bouncycastle.pkcs.PKCS10CertificationRequest;
import org.bouncycastle.pkcs.PKCS10CertificationRequestBuilder;
import picocli.CommandLine.Command;
import picocli.CommandLine.Mixin;
import picocli.CommandLine.Option;
import picocli.CommandLine.ParameterException;

/**
 * mirol csr: a PKCS#10 certificate request for the container's signing key pair, signed on the
 * key through the Mirol provider. BouncyCastle's PKIX classes build it; the public key comes from
 * the pair's certificate.
 */
@Command(name = "csr", mixinStandardHelpOptions = true,
    description = {"Writes a PKCS#10 certificate request (PEM) for the container's signing key,"
            + " signed on the key (asks for the PIN): SM3withSM2 (signer id 1234567812345678) or"
            + " SHA256withRSA.",
        "The public key is taken from the signing certificate."})
final class CsrCommand extends Mirol.ContainerCommand {
  @Option(names = "--subject", required = true, paramLabel = "DN",
      description = "The subject, e.g. \"CN=Alice,O=Example\".")
  String subject;

  @Option(names = {"-o", "--out"}, paramLabel = "FILE", defaultValue = "-",
      description = "Where to write the request (default: standard output).")
  String outFile;

  @Mixin Mirol.PinOptions pin;

  @Override
  int run(UsbKeyContainer c) throws Exception {
    X500Name name;
    try {
      name = new X500Name(subject);
    } catch (IllegalArgumentException e) {
      throw new ParameterException(spec.commandLine(),
          "--subject '" + subject + "' is no distinguished name: " + e.getMessage());
    }
    boolean sm2 = c.type() == CONTAINER_TYPE.CONTAINER_SM2;
    String[] parts = c.name().split(":");
    String alias = SkfKeyStore.alias(
        c.serialNumber(), parts[parts.length - 2], parts[parts.length - 1], true);
    Provider mirol = new MirolProvider();
    KeyStore store = KeyStore.getInstance("SKF", mirol);
    store.load(null, null);
    char[] p = pin.read(spec, c.name());
    PrivateKey key;
    try {
      key = (PrivateKey) store.getKey(alias, p);
    } finally {
      Arrays.fill(p, '\0');
    }
    if (key == null) {
      throw new Mirol.NoSuchContainerException("the key store has no entry " + alias);
    }
    PublicKey pub = ((MirolPrivateKey) key).getPublicKey();
    if (pub == null) {
      throw new IllegalStateException(
          c.name() + " has no signing certificate to take the public key from");
    }
    ContentSigner signer = new JcaContentSignerBuilder(sm2 ? "SM3withSM2" : "SHA256withRSA")
                               .setProvider(mirol)
                               .build(key);
    PKCS10CertificationRequest csr =
        new PKCS10CertificationRequestBuilder(name, SubjectPublicKeyInfo.getInstance(pub.getEncoded()))
            .build(signer);
    String pem = "-----BEGIN CERTIFICATE REQUEST-----\n"
        + Base64.getMimeEncoder(64, new byte[] {'\n'}).encodeToString(csr.getEncoded())
        + "\n-----END CERTIFICATE REQUEST-----\n";
    Mirol.writeOutput(outFile, pem.getBytes(StandardCharsets.US_ASCII));
    if (!outFile.equals("-")) {
      out().printf("Wrote a certificate request for %s (%s) to %s%n", c.name(),
          sm2 ? "SM3withSM2" : "SHA256withRSA", outFile);
    }
    return Mirol.OK;
  }
}
