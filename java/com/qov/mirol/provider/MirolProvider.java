package com.qov.mirol.provider;

import java.security.NoSuchAlgorithmException;
import java.security.Provider;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.function.Supplier;

/**
 * The JCA provider "Mirol": the key store type {@code SKF} over the USB keys present, and the
 * signatures and ciphers that run on them. Register it with {@code Security.addProvider(new
 * MirolProvider())}, with a {@code security.provider.N=Mirol} line in a java.security file, or
 * with {@code keytool -addprovider Mirol -providerpath mirol.jar}.
 *
 * <p>Signature and Cipher services take mirol keys only (they say so to JDK delayed provider
 * selection), so with Mirol installed {@code Signature.getInstance("SHA256withRSA")} still uses
 * the JDK for software keys.
 */
public final class MirolProvider extends Provider {
  private static final long serialVersionUID = 1L;

  /** The provider's name. */
  public static final String NAME = "Mirol";

  private static final String RSA_KEYS = MirolRsaPrivateKey.class.getName() + "|"
      + MirolRsaPublicKey.class.getName();
  private static final String SM2_KEYS = MirolSm2PrivateKey.class.getName() + "|"
      + MirolSm2PublicKey.class.getName();

  public MirolProvider() {
    super(NAME, "1.0", "Mirol: GM/T 0016 (SKF) USB keys; key store SKF, SM3withSM2,"
        + " SHA*withRSA, NONEwithRSA, RSA/ECB/PKCS1Padding and SM2 on the key");
    //  type         algorithm               implementation        keys      aliases (names, OIDs)
    add("KeyStore",  "SKF",                  SkfKeyStore::new,     null);
    add("Signature", "SM3withSM2",           Sm2Signature::new,    SM2_KEYS,
        "SM3WithSM2", "1.2.156.10197.1.501", "OID.1.2.156.10197.1.501");
    add("Signature", "SHA1withRSA",          RsaSignature::sha1,   RSA_KEYS,
        "SHA1WithRSA", "1.2.840.113549.1.1.5", "OID.1.2.840.113549.1.1.5", "1.3.14.3.2.29");
    add("Signature", "SHA256withRSA",        RsaSignature::sha256, RSA_KEYS,
        "SHA256WithRSA", "1.2.840.113549.1.1.11", "OID.1.2.840.113549.1.1.11");
    add("Signature", "SHA384withRSA",        RsaSignature::sha384, RSA_KEYS,
        "SHA384WithRSA", "1.2.840.113549.1.1.12", "OID.1.2.840.113549.1.1.12");
    add("Signature", "SHA512withRSA",        RsaSignature::sha512, RSA_KEYS,
        "SHA512WithRSA", "1.2.840.113549.1.1.13", "OID.1.2.840.113549.1.1.13");
    add("Signature", "NONEwithRSA",          RsaSignature::none,   RSA_KEYS);
    add("Cipher",    "RSA/ECB/PKCS1Padding", MirolCipher.Rsa::new, RSA_KEYS,
        "RSA", "1.2.840.113549.1.1.1", "OID.1.2.840.113549.1.1.1");
    add("Cipher",    "SM2",                  MirolCipher.Sm2::new, SM2_KEYS,
        "1.2.156.10197.1.301.3", "OID.1.2.156.10197.1.301.3");
  }

  private void add(String type, String algorithm, Supplier<Object> factory, String keyClasses,
      String... aliases) {
    Map<String, String> attributes = new java.util.HashMap<>();
    if (keyClasses != null) {
      attributes.put("SupportedKeyClasses", keyClasses);
    }
    if (type.equals("Cipher")) {
      attributes.put("SupportedModes", algorithm.equals("SM2") ? "NONE|ECB|DER|RAW" : "ECB|NONE");
      attributes.put("SupportedPaddings", algorithm.equals("SM2") ? "NOPADDING" : "PKCS1PADDING");
    }
    List<String> names = new ArrayList<>(List.of(aliases));
    putService(new MirolService(this, type, algorithm, names, attributes, factory,
        keyClasses != null));
  }

  /** A service made by a factory, that takes mirol keys only when keyed. */
  private static final class MirolService extends Provider.Service {
    private final Supplier<Object> factory;
    private final boolean keyed;

    MirolService(Provider provider, String type, String algorithm, List<String> aliases,
        Map<String, String> attributes, Supplier<Object> factory, boolean keyed) {
      super(provider, type, algorithm, factory.get().getClass().getName(), aliases, attributes);
      this.factory = factory;
      this.keyed = keyed;
    }

    @Override
    public Object newInstance(Object constructorParameter) throws NoSuchAlgorithmException {
      return factory.get();
    }

    @Override
    public boolean supportsParameter(Object parameter) {
      if (!keyed) {
        return true;
      }
      if (!(parameter instanceof MirolKey)) {
        return false;
      }
      String name = parameter.getClass().getName();
      for (String cls : getAttribute("SupportedKeyClasses").split("\\|")) {
        if (cls.equals(name)) {
          return true;
        }
      }
      return false;
    }
  }
}
