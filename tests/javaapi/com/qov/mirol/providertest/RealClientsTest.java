package com.qov.mirol.providertest;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.qov.mirol.testsupport.SoftTokenFixture;
import java.io.InputStream;
import java.io.OutputStream;
import java.math.BigInteger;
import java.net.InetAddress;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.KeyPair;
import java.security.KeyPairGenerator;
import java.security.KeyStore;
import java.security.PrivateKey;
import java.security.cert.Certificate;
import java.security.cert.X509Certificate;
import java.util.Date;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicReference;
import javax.net.ssl.KeyManagerFactory;
import javax.net.ssl.SSLContext;
import javax.net.ssl.SSLException;
import javax.net.ssl.SSLServerSocket;
import javax.net.ssl.SSLSocket;
import javax.net.ssl.TrustManager;
import javax.net.ssl.X509TrustManager;
import org.bouncycastle.asn1.x500.X500Name;
import org.bouncycastle.cert.X509CertificateHolder;
import org.bouncycastle.cert.jcajce.JcaX509CertificateConverter;
import org.bouncycastle.cert.jcajce.JcaX509CertificateHolder;
import org.bouncycastle.cert.jcajce.JcaX509v3CertificateBuilder;
import org.bouncycastle.cms.CMSProcessableByteArray;
import org.bouncycastle.cms.CMSSignedData;
import org.bouncycastle.cms.CMSSignedDataGenerator;
import org.bouncycastle.cms.SignerInformation;
import org.bouncycastle.cms.jcajce.JcaSignerInfoGeneratorBuilder;
import org.bouncycastle.cms.jcajce.JcaSimpleSignerInfoVerifierBuilder;
import org.bouncycastle.operator.jcajce.JcaContentSignerBuilder;
import org.bouncycastle.operator.jcajce.JcaDigestCalculatorProviderBuilder;
import org.bouncycastle.util.Store;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.extension.ExtendWith;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * RealClientsTest: code that knows nothing of mirol uses its keys through the JCA: BouncyCastle's
 * CMS (checked by BouncyCastle and openssl) and JSSE client authentication.
 */
@ExtendWith(SoftTokenFixture.PerClass.class)
class RealClientsTest {
  private static final byte[] CONTENT =
      "Detached content, signed on the key.\n".getBytes(StandardCharsets.UTF_8);

  private static KeyStore ks;

  @BeforeAll
  static void load() throws Exception {
    ks = Skf.load();
  }

  @ParameterizedTest(name = "{0}")
  @CsvSource({"SM3withSM2, /sm2/sign, SM3", "SHA256withRSA, /rsa/sign, SHA-256"})
  void cmsDetachedSignedDataVerifiesWithBouncyCastle(String algorithm, String suffix,
      String digest) throws Exception {
    X509Certificate cert = (X509Certificate) ks.getCertificate(Skf.alias(ks, suffix));
    PrivateKey key = Skf.key(ks, suffix);
    CMSSignedDataGenerator gen = new CMSSignedDataGenerator();
    gen.addSignerInfoGenerator(
        new JcaSignerInfoGeneratorBuilder(
            new JcaDigestCalculatorProviderBuilder().setProvider("BC").build())
            .build(new JcaContentSignerBuilder(algorithm).setProvider(Skf.provider()).build(key),
                cert));
    gen.addCertificate(new JcaX509CertificateHolder(cert));
    byte[] encoded = gen.generate(new CMSProcessableByteArray(CONTENT), false).getEncoded();

    assertTrue(verifies(encoded, CONTENT), "BouncyCastle verifies the SignedData");
    byte[] other = CONTENT.clone();
    other[0] ^= 1;
    assertThrows(org.bouncycastle.cms.CMSSignerDigestMismatchException.class,
        () -> verifies(encoded, other), "and not over other content");

    if (algorithm.endsWith("RSA")) {
      Path dir = Files.createTempDirectory("mirol-cms");
      Path sig = Files.write(dir.resolve("sig.der"), encoded);
      Path data = Files.write(dir.resolve("data"), CONTENT);
      Process p = new ProcessBuilder("openssl", "cms", "-verify", "-noverify", "-binary",
          "-inform", "DER", "-in", sig.toString(), "-content", data.toString(), "-out",
          dir.resolve("out").toString()).redirectErrorStream(true).start();
      String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
      assertEquals(0, p.waitFor(), "openssl cms -verify: " + out);
      assertTrue(out.contains("Verification successful"), out);
    }
  }

  private static boolean verifies(byte[] encoded, byte[] content) throws Exception {
    CMSSignedData parsed = new CMSSignedData(new CMSProcessableByteArray(content), encoded);
    Store<X509CertificateHolder> certs = parsed.getCertificates();
    SignerInformation signer = parsed.getSignerInfos().getSigners().iterator().next();
    X509CertificateHolder holder = null;
    for (X509CertificateHolder h : certs.getMatches(null)) {
      if (signer.getSID().match(h)) {
        holder = h;
      }
    }
    assertNotNull(holder, "the SignedData carries the signer's certificate");
    return signer.verify(new JcaSimpleSignerInfoVerifierBuilder().setProvider("BC").build(holder));
  }

  /** What the server saw: the client's chain, or the failure of its handshake. */
  private static final class ServerView {
    final AtomicReference<Certificate[]> peer = new AtomicReference<>();
    final AtomicReference<Exception> failure = new AtomicReference<>();
  }

  @Test
  void tls12ClientAuthenticatesWithTheTokensRsaKey() throws Exception {
    ServerView seen = new ServerView();
    handshake("TLSv1.2", seen);
    assertNull(seen.failure.get(), "server side");
    assertArrayEquals(new Certificate[] {ks.getCertificate(Skf.alias(ks, "/rsa/sign"))},
        seen.peer.get(), "the server sees exactly the token's signing certificate");
  }

  /**
   * TLS 1.3 signs CertificateVerify with RSA-PSS only, which the key's PKCS#1 v1.5 signing cannot
   * make: JSSE sends the certificate, then fails at once with its own clear error and an
   * internal_error alert to the server. No hang, no fallback to a weaker protocol.
   */
  @Test
  void tls13FailsPlainlyForWantOfRsaPss() throws Exception {
    ServerView seen = new ServerView();
    SSLException client = assertThrows(SSLException.class, () -> handshake("TLSv1.3", seen));
    assertTrue(client.getMessage().contains("No supported CertificateVerify signature algorithm"),
        client.toString());
    assertNotNull(seen.failure.get(), "the server's handshake fails too");
  }

  private static void handshake(String protocol, ServerView seen) throws Exception {
    KeyPairGenerator gen = KeyPairGenerator.getInstance("RSA");
    gen.initialize(2048);
    KeyPair serverKeys = gen.generateKeyPair();
    X509Certificate serverCert = selfSigned(serverKeys);
    KeyStore serverStore = KeyStore.getInstance("PKCS12");
    serverStore.load(null, null);
    serverStore.setKeyEntry("server", serverKeys.getPrivate(), "x".toCharArray(),
        new Certificate[] {serverCert});
    KeyManagerFactory serverKmf = KeyManagerFactory.getInstance("SunX509");
    serverKmf.init(serverStore, "x".toCharArray());
    SSLContext serverCtx = SSLContext.getInstance("TLS");
    serverCtx.init(serverKmf.getKeyManagers(), new TrustManager[] {new TrustAll(seen)}, null);

    KeyManagerFactory clientKmf = KeyManagerFactory.getInstance("PKIX");
    clientKmf.init(Skf.load(), Skf.pin());
    SSLContext clientCtx = SSLContext.getInstance("TLS");
    clientCtx.init(clientKmf.getKeyManagers(), new TrustManager[] {new TrustAll(null)}, null);

    ExecutorService pool = Executors.newSingleThreadExecutor();
    try (SSLServerSocket server = (SSLServerSocket) serverCtx.getServerSocketFactory()
             .createServerSocket(0, 1, InetAddress.getLoopbackAddress())) {
      server.setNeedClientAuth(true);
      server.setEnabledProtocols(new String[] {protocol});
      server.setSoTimeout(30_000);
      Future<?> served = pool.submit(() -> {
        try (SSLSocket s = (SSLSocket) server.accept()) {
          s.setSoTimeout(30_000);
          s.startHandshake();
          seen.peer.set(s.getSession().getPeerCertificates());
          InputStream in = s.getInputStream();
          s.getOutputStream().write(in.read());
          s.getOutputStream().flush();
        } catch (Exception e) {
          seen.failure.set(e);
        }
        return null;
      });
      try (SSLSocket client = (SSLSocket) clientCtx.getSocketFactory()
               .createSocket(InetAddress.getLoopbackAddress(), server.getLocalPort())) {
        client.setSoTimeout(30_000);
        client.setEnabledProtocols(new String[] {protocol});
        client.startHandshake();
        OutputStream out = client.getOutputStream();
        out.write(42);
        out.flush();
        int echo = client.getInputStream().read();
        if (echo != 42) {
          throw new SSLException("no echo from the server (" + echo + ")");
        }
      } finally {
        served.get(60, TimeUnit.SECONDS);
      }
    } finally {
      pool.shutdownNow();
    }
  }

  private static X509Certificate selfSigned(KeyPair keys) throws Exception {
    X500Name name = new X500Name("CN=localhost");
    long now = System.currentTimeMillis();
    JcaX509v3CertificateBuilder b = new JcaX509v3CertificateBuilder(name, BigInteger.ONE,
        new Date(now - 60_000), new Date(now + 86_400_000L), name, keys.getPublic());
    return new JcaX509CertificateConverter().getCertificate(
        b.build(new JcaContentSignerBuilder("SHA256withRSA").build(keys.getPrivate())));
  }

  /** Trusts every peer; on the server, records the client's chain. */
  private static final class TrustAll implements X509TrustManager {
    private final ServerView seen;

    TrustAll(ServerView seen) {
      this.seen = seen;
    }

    @Override
    public void checkClientTrusted(X509Certificate[] chain, String authType) {
      if (seen != null) {
        seen.peer.set(chain);
      }
    }

    @Override
    public void checkServerTrusted(X509Certificate[] chain, String authType) {}

    @Override
    public X509Certificate[] getAcceptedIssuers() {
      return new X509Certificate[0];
    }
  }
}
