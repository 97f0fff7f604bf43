package com.qov.mirol.provider;

import java.lang.reflect.Method;
import java.nio.charset.StandardCharsets;
import java.security.InvalidAlgorithmParameterException;
import java.security.SignatureException;
import java.security.spec.AlgorithmParameterSpec;

/**
 * SM3withSM2 on the USB key. The message is collected and hashed with Z of the signer id (SM3(Z ||
 * M)): for signing, through {@link com.qov.jni.usbkeycontainer.UsbKeyContainer#signMessage(byte[],
 * byte[])}, which hashes in software when it can (a large message then never crosses the slow USB
 * link) and on the key otherwise. The signature outside is DER {@code SEQUENCE { INTEGER r, INTEGER
 * s }}, the key's is 64 bytes r||s.
 */
final class Sm2Signature extends MirolSignature {
  private byte[] id = SM2IdParameterSpec.DEFAULT_ID.getBytes(StandardCharsets.US_ASCII);
  private final Buffer message = new Buffer();

  @Override
  boolean sm2() {
    return true;
  }

  @Override
  String algorithm() {
    return "SM3withSM2";
  }

  @Override
  void reset() {
    message.take();
  }

  @Override
  protected void engineSetParameter(AlgorithmParameterSpec params)
      throws InvalidAlgorithmParameterException {
    if (params instanceof SM2IdParameterSpec) {
      id = ((SM2IdParameterSpec) params).getId();
      return;
    }
    if (params != null
        && params.getClass().getName().equals("org.bouncycastle.jcajce.spec.SM2ParameterSpec")) {
      try {
        Method getId = params.getClass().getMethod("getID");
        id = ((byte[]) getId.invoke(params)).clone();
        return;
      } catch (ReflectiveOperationException | ClassCastException e) {
        throw new InvalidAlgorithmParameterException("cannot read the id of " + params, e);
      }
    }
    throw new InvalidAlgorithmParameterException("SM3withSM2 takes an SM2IdParameterSpec (or"
        + " BouncyCastle's SM2ParameterSpec), not " + describe(params));
  }

  @Override
  protected void engineUpdate(byte b) {
    message.write(b);
  }

  @Override
  protected void engineUpdate(byte[] b, int off, int len) {
    message.write(b, off, len);
  }

  @Override
  protected byte[] engineSign() throws SignatureException {
    checkInit();
    byte[] m = message.take();
    byte[] rs = onKey(() -> ref.live().signMessage(m, id));
    return Der.sm2SignatureToDer(rs);
  }

  @Override
  protected boolean engineVerify(byte[] sigBytes) throws SignatureException {
    checkInit();
    byte[] m = message.take();
    byte[] rs;
    try {
      rs = Der.sm2SignatureFromDer(sigBytes);
    } catch (Der.DerException e) {
      throw Failures.withCause(new SignatureException(
          "not a DER SM2 signature (SEQUENCE { INTEGER r, INTEGER s }): " + e.getMessage()), e);
    }
    return onKey(() -> {
      var c = ref.live();
      return c.verify(c.sm2Digest(m, id), rs);
    });
  }
}
