package com.qov.mirol.provider;

import java.nio.charset.StandardCharsets;
import java.security.spec.AlgorithmParameterSpec;

/**
 * The SM2 signer identity that goes into Z, for {@code Signature.setParameter}. Without one,
 * SM3withSM2 uses {@code 1234567812345678}. BouncyCastle's {@code
 * org.bouncycastle.jcajce.spec.SM2ParameterSpec} is accepted as well.
 */
public final class SM2IdParameterSpec implements AlgorithmParameterSpec {
  /** The default signer identity. */
  public static final String DEFAULT_ID = "1234567812345678";

  private final byte[] id;

  public SM2IdParameterSpec(byte[] id) {
    if (id == null) {
      throw new NullPointerException("id");
    }
    if (id.length > 8191) {
      throw new IllegalArgumentException("an SM2 signer id has at most 8191 bytes");
    }
    this.id = id.clone();
  }

  /** The identity as UTF-8 bytes. */
  public SM2IdParameterSpec(String id) {
    this(id.getBytes(StandardCharsets.UTF_8));
  }

  public byte[] getId() {
    return id.clone();
  }
}
