package com.qov.mirol.providertest;

import com.qov.mirol.testsupport.SoftTokenFixture;
import java.security.KeyStore;
import java.security.PrivateKey;
import java.security.Provider;
import java.security.Security;
import java.util.Collections;
import java.util.List;
import java.util.ServiceLoader;

/** Skf: the Mirol provider found as a service (as keytool finds it) and the token's key store. */
final class Skf {
  private Skf() {}

  /** The provider through META-INF/services, installed first once, BouncyCastle last. */
  static synchronized Provider provider() {
    Provider p = Security.getProvider("Mirol");
    if (p != null) {
      return p;
    }
    for (Provider found : ServiceLoader.load(Provider.class)) {
      if (found.getName().equals("Mirol")) {
        Security.insertProviderAt(found, 1);
        Security.addProvider(new org.bouncycastle.jce.provider.BouncyCastleProvider());
        return found;
      }
    }
    throw new AssertionError("no provider Mirol in META-INF/services of the class path");
  }

  static KeyStore load() throws Exception {
    KeyStore ks = KeyStore.getInstance("SKF", provider());
    ks.load(null, null);
    return ks;
  }

  static char[] pin() {
    return SoftTokenFixture.pin().toCharArray();
  }

  static List<String> aliases(KeyStore ks) throws Exception {
    return Collections.list(ks.aliases());
  }

  /** The alias that ends in the suffix, e.g. "/sm2/sign"; the token has exactly one each. */
  static String alias(KeyStore ks, String suffix) throws Exception {
    for (String a : aliases(ks)) {
      if (a.endsWith(suffix)) {
        return a;
      }
    }
    throw new AssertionError("no alias ending in " + suffix + ": " + aliases(ks));
  }

  static PrivateKey key(KeyStore ks, String suffix) throws Exception {
    return (PrivateKey) ks.getKey(alias(ks, suffix), pin());
  }
}
