package com.qov.mirol.provider;

import com.qov.jni.usbkeycontainer.KeyRemovedException;
import com.qov.jni.usbkeycontainer.MirolException;
import com.qov.jni.usbkeycontainer.NotLoggedInException;
import com.qov.jni.usbkeycontainer.UsbKeyContainer;
import java.security.AlgorithmParameters;
import java.security.InvalidAlgorithmParameterException;
import java.security.InvalidKeyException;
import java.security.Key;
import java.security.NoSuchAlgorithmException;
import java.security.SecureRandom;
import java.security.spec.AlgorithmParameterSpec;
import java.util.Arrays;
import java.util.Locale;
import javax.crypto.BadPaddingException;
import javax.crypto.Cipher;
import javax.crypto.CipherSpi;
import javax.crypto.IllegalBlockSizeException;
import javax.crypto.NoSuchPaddingException;
import javax.crypto.ShortBufferException;

/**
 * Public-key encryption with the key pairs of USB keys: encryption with a pair's public key
 * ({@link MirolPrivateKey#getPublicKey()}), decryption with its private key on the key. The input
 * is collected and processed whole in doFinal.
 */
abstract class MirolCipher extends CipherSpi {
  private KeyPairRef ref;
  private boolean encrypting;
  private final MirolSignature.Buffer input = new MirolSignature.Buffer();

  abstract boolean accepts(MirolKey key);

  abstract String algorithm();

  abstract byte[] encrypt(KeyPairRef ref, byte[] plain) throws IllegalBlockSizeException;

  abstract byte[] decrypt(KeyPairRef ref, byte[] cipher) throws BadPaddingException;

  /** The largest plaintext, for getOutputSize. */
  abstract int outputSize(KeyPairRef ref, int inputLen, boolean encrypting);

  @Override
  protected void engineSetMode(String mode) throws NoSuchAlgorithmException {
    if (!mode.equalsIgnoreCase("ECB") && !mode.equalsIgnoreCase("NONE")) {
      throw new NoSuchAlgorithmException(algorithm() + " has no mode " + mode);
    }
  }

  @Override
  protected void engineSetPadding(String padding) throws NoSuchPaddingException {
    throw new NoSuchPaddingException(algorithm() + " has no padding " + padding);
  }

  @Override
  protected int engineGetBlockSize() {
    return 0;
  }

  @Override
  protected int engineGetOutputSize(int inputLen) {
    return ref == null ? inputLen : outputSize(ref, input.size() + inputLen, encrypting);
  }

  @Override
  protected byte[] engineGetIV() {
    return null;
  }

  @Override
  protected AlgorithmParameters engineGetParameters() {
    return null;
  }

  @Override
  protected void engineInit(int opmode, Key key, SecureRandom random) throws InvalidKeyException {
    input.take();
    if (opmode == Cipher.ENCRYPT_MODE || opmode == Cipher.WRAP_MODE) {
      if (!(key instanceof MirolPublicKey) || !accepts((MirolKey) key)) {
        throw new InvalidKeyException(algorithm() + " of the Mirol provider encrypts with the"
            + " public keys of its key pairs only (MirolPrivateKey.getPublicKey()), not "
            + MirolSignature.describe(key) + "; other providers encrypt with those");
      }
      ref = ((MirolPublicKey) key).ref;
      encrypting = true;
    } else if (opmode == Cipher.DECRYPT_MODE || opmode == Cipher.UNWRAP_MODE) {
      if (!(key instanceof MirolPrivateKey) || !accepts((MirolKey) key)) {
        throw new InvalidKeyException(algorithm() + " of the Mirol provider decrypts with the"
            + " private keys of its SKF key store only, not " + MirolSignature.describe(key));
      }
      ref = ((MirolPrivateKey) key).ref;
      encrypting = false;
    } else {
      throw new InvalidKeyException("unknown cipher mode " + opmode);
    }
  }

  @Override
  protected void engineInit(int opmode, Key key, AlgorithmParameterSpec params, SecureRandom random)
      throws InvalidKeyException, InvalidAlgorithmParameterException {
    if (params != null) {
      throw new InvalidAlgorithmParameterException(algorithm() + " takes no parameters");
    }
    engineInit(opmode, key, random);
  }

  @Override
  protected void engineInit(int opmode, Key key, AlgorithmParameters params, SecureRandom random)
      throws InvalidKeyException, InvalidAlgorithmParameterException {
    if (params != null) {
      throw new InvalidAlgorithmParameterException(algorithm() + " takes no parameters");
    }
    engineInit(opmode, key, random);
  }

  @Override
  protected byte[] engineUpdate(byte[] in, int off, int len) {
    input.write(in, off, len);
    return new byte[0];
  }

  @Override
  protected int engineUpdate(byte[] in, int off, int len, byte[] out, int outOff) {
    input.write(in, off, len);
    return 0;
  }

  @Override
  protected byte[] engineDoFinal(byte[] in, int off, int len)
      throws IllegalBlockSizeException, BadPaddingException {
    if (ref == null) {
      throw new IllegalStateException("Cipher not initialised");
    }
    if (in != null) {
      input.write(in, off, len);
    }
    byte[] data = input.take();
    try {
      return encrypting ? encrypt(ref, data) : decrypt(ref, data);
    } catch (KeyRemovedException | NotLoggedInException | IllegalStateException e) {
      throw Failures.provider(ref.alias, e);
    } catch (MirolException e) {
      if (encrypting) {
        throw Failures.withCause(new IllegalBlockSizeException(ref.alias + ": " + e.getMessage()), e);
      }
      throw Failures.withCause(new BadPaddingException(ref.alias + ": cannot decrypt ("
          + e.getMessage() + ")"), e);
    } finally {
      Arrays.fill(data, (byte) 0);
    }
  }

  @Override
  protected int engineDoFinal(byte[] in, int off, int len, byte[] out, int outOff)
      throws ShortBufferException, IllegalBlockSizeException, BadPaddingException {
    byte[] result = engineDoFinal(in, off, len);
    try {
      if (out.length - outOff < result.length) {
        throw new ShortBufferException(result.length + " bytes needed");
      }
      System.arraycopy(result, 0, out, outOff, result.length);
      return result.length;
    } finally {
      Arrays.fill(result, (byte) 0);
    }
  }

  @Override
  protected int engineGetKeySize(Key key) throws InvalidKeyException {
    if (key instanceof MirolPrivateKey) {
      return ((MirolPrivateKey) key).ref.bits;
    }
    if (key instanceof MirolPublicKey) {
      return ((MirolPublicKey) key).ref.bits;
    }
    throw new InvalidKeyException("not a mirol key: " + MirolSignature.describe(key));
  }

  /** RSA/ECB/PKCS1Padding. */
  static final class Rsa extends MirolCipher {
    @Override
    protected void engineSetPadding(String padding) throws NoSuchPaddingException {
      if (!padding.toUpperCase(Locale.ROOT).equals("PKCS1PADDING")) {
        super.engineSetPadding(padding);
      }
    }

    @Override
    boolean accepts(MirolKey key) {
      return key instanceof MirolRsaPrivateKey || key instanceof MirolRsaPublicKey;
    }

    @Override
    String algorithm() {
      return "RSA/ECB/PKCS1Padding";
    }

    @Override
    byte[] encrypt(KeyPairRef ref, byte[] plain) throws IllegalBlockSizeException {
      int max = (ref.bits + 7) / 8 - 11;
      if (plain.length > max) {
        throw new IllegalBlockSizeException(
            "a " + ref.bits + "-bit RSA key encrypts at most " + max + " bytes, not " + plain.length);
      }
      return ref.live().encrypt(ref.signingPair, plain);
    }

    @Override
    byte[] decrypt(KeyPairRef ref, byte[] cipher) throws BadPaddingException {
      if (cipher.length != (ref.bits + 7) / 8) {
        throw new BadPaddingException("an RSA ciphertext of this key has " + (ref.bits + 7) / 8
            + " bytes, not " + cipher.length);
      }
      return ref.live().decrypt(ref.signingPair, cipher);
    }

    @Override
    int outputSize(KeyPairRef ref, int inputLen, boolean encrypting) {
      return (ref.bits + 7) / 8;
    }
  }

  /**
   * SM2 encryption. Ciphertexts are GM/T 0009 DER (SEQUENCE { INTEGER x, INTEGER y, OCTET STRING
   * C3, OCTET STRING C2 }), or with mode RAW ("SM2/RAW/NoPadding") 04||x||y||C3||C2. Decryption
   * reads either, and the key's own x||y||C3||C2.
   */
  static final class Sm2 extends MirolCipher {
    private boolean raw;

    @Override
    protected void engineSetMode(String mode) throws NoSuchAlgorithmException {
      String m = mode.toUpperCase(Locale.ROOT);
      if (m.equals("RAW")) {
        raw = true;
      } else if (m.equals("DER") || m.equals("NONE") || m.equals("ECB")) {
        raw = false;
      } else {
        super.engineSetMode(mode);
      }
    }

    @Override
    protected void engineSetPadding(String padding) throws NoSuchPaddingException {
      if (!padding.equalsIgnoreCase("NoPadding")) {
        super.engineSetPadding(padding);
      }
    }

    @Override
    boolean accepts(MirolKey key) {
      return key instanceof MirolSm2PrivateKey || key instanceof MirolSm2PublicKey;
    }

    @Override
    String algorithm() {
      return "SM2";
    }

    @Override
    byte[] encrypt(KeyPairRef ref, byte[] plain) throws IllegalBlockSizeException {
      if (plain.length > UsbKeyContainer.MAX_SM2_PLAINTEXT) {
        throw new IllegalBlockSizeException(UsbKeyContainer.sm2TooLong(plain.length));
      }
      byte[] keyForm = ref.live().encrypt(ref.signingPair, plain);
      return raw ? Der.sm2CipherToRaw(keyForm) : Der.sm2CipherToDer(keyForm);
    }

    @Override
    byte[] decrypt(KeyPairRef ref, byte[] cipher) throws BadPaddingException {
      byte[] keyForm;
      try {
        keyForm = Der.sm2CipherFromAny(cipher);
      } catch (Der.DerException e) {
        throw Failures.withCause(new BadPaddingException(e.getMessage()), e);
      }
      return ref.live().decrypt(ref.signingPair, keyForm);
    }

    @Override
    int outputSize(KeyPairRef ref, int inputLen, boolean encrypting) {
      return encrypting ? inputLen + 96 + 16 : inputLen;
    }
  }
}
