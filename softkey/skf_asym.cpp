// skf_asym.cpp: the asymmetric cryptography: key generation, signatures, encryption and decryption.
#include <cstring>

#include "blobs.h"
#include "handles.h"
#include "params.h"
#include "skf_functions.h"
#include "store.h"
#include "token.h"

namespace softkey {
namespace {

// Generates a fresh key pair, seals it with the user's token key under AAD built from the
// application and container names, and stores it in the sign slot. The key is returned so the
// caller can build the public blob.
PkeyPtr GenKeyPair(const ContainerObj &con, ULONG type, unsigned bits) {
  // The token key is taken before key generation, so an exception from UserKey stops the call
  // before any key is made or stored.
  SecureBytes tokenKey = UserKey(*con.app);
  PkeyPtr key = type == CONTAINER_TYPE_ECC ? Sm2Generate() : RsaGenerate(bits);
  // Sealing happens before UpdateContainer, so the store callback only checks the type and
  // assigns.
  KeyPair kp = SealKeyPair(tokenKey, KeyAad(con.app->name, con.name, true), key.get(), type);
  UpdateContainer(con, [&](Container &c) {
    // An empty container takes either type. A container of the same type has its sign pair
    // replaced. One of the other type refuses the call with SAR_FAIL.
    if (c.type != CONTAINER_TYPE_EMPTY && c.type != type)
      throw SkfError(SAR_FAIL, "container holds the other key type");
    c.type = type;
    c.sign = kp;
  });
  return key;
}

ULONG EccDecrypt(HCONTAINER hContainer, bool sign, ECCCIPHERBLOB *pCipherText, BYTE *pbPlainText,
                 ULONG *pulPlainTextLen) {
  auto con = GetContainer(hContainer);
  Need(pCipherText != nullptr && pulPlainTextLen != nullptr);
  // CipherLen is the C2 length and must be 1 to kMaxEccPlain.
  ULONG n = pCipherText->CipherLen;
  if (n == 0 || n > kMaxEccPlain) throw SkfError(SAR_INDATALENERR, "cipher length");
  // The private key is fetched before the length query is answered, so key-type and access errors
  // appear even when pbPlainText is null.
  auto key = PrivateKey(*con, sign, CONTAINER_TYPE_ECC);
  if (pbPlainText == nullptr) {
    *pulPlainTextLen = n;  // SM2 plaintext is exactly as long as C2
    return SAR_OK;
  }
  // A short buffer is reported by returning SAR_BUFFER_TOO_SMALL with the needed length, not by
  // throwing.
  if (*pulPlainTextLen < n) {
    *pulPlainTextLen = n;
    return SAR_BUFFER_TOO_SMALL;
  }
  // The coordinates sit in 64-byte fields. The value must be in the low 32 bytes, with the high 32
  // bytes all zero.
  if (!HighZero(pCipherText->XCoordinate) || !HighZero(pCipherText->YCoordinate))
    throw SkfError(SAR_INDATAERR, "point does not fit");
  Sm2Cipher c;
  std::memcpy(c.x, pCipherText->XCoordinate + 32, 32);
  std::memcpy(c.y, pCipherText->YCoordinate + 32, 32);
  std::memcpy(c.hash, pCipherText->HASH, 32);
  // The C2 bytes follow the fixed header at offset ECCCIPHERBLOB_HEAD. n of them are read from
  // there.
  const BYTE *cipher = reinterpret_cast<const BYTE *>(pCipherText) + ECCCIPHERBLOB_HEAD;
  c.cipher.assign(cipher, cipher + n);
  SecureBytes plain;
  // A failed decryption is reported as a hash mismatch, SAR_HASHNOTEQUALERR.
  if (!Sm2Decrypt(key.get(), c, plain)) throw SkfError(SAR_HASHNOTEQUALERR, "does not decrypt");
  PutBytes(plain.data(), plain.size(), pbPlainText, pulPlainTextLen);
  return SAR_OK;
}

ULONG RsaDecrypt(HCONTAINER hContainer, bool sign, BYTE *pbInput, ULONG ulInputLen, BYTE *pbOutput,
                 ULONG *pulOutputLen) {
  auto con = GetContainer(hContainer);
  Need(pbInput != nullptr && pulOutputLen != nullptr);
  auto key = PrivateKey(*con, sign, CONTAINER_TYPE_RSA);
  std::size_t k = RsaSize(key.get());
  // The input must be exactly one modulus-sized block. A 2048-bit key gives k = 256, so ulInputLen
  // must be 256.
  if (ulInputLen != k) throw SkfError(SAR_INDATALENERR, "input is not one block");
  if (pbOutput == nullptr) {
    *pulOutputLen = static_cast<ULONG>(k);  // an upper bound; the call itself gives the length
    return SAR_OK;
  }
  SecureBytes plain;
  if (!RsaDecryptPkcs1(key.get(), pbInput, ulInputLen, plain))
    throw SkfError(SAR_DECRYPTPADERR, "bad padding");
  PutBytes(plain.data(), plain.size(), pbOutput, pulOutputLen);
  return SAR_OK;
}

bool SignFromKeySpec(ULONG spec) {
  // Only the two key specifications are accepted, and SIGN selects the sign key pair.
  if (spec != SKFEX_KEYSPEC_SIGN && spec != SKFEX_KEYSPEC_ENCRYPT)
    throw SkfError(SAR_INVALIDPARAMERR, "key specification");
  return spec == SKFEX_KEYSPEC_SIGN;
}

}  // namespace

namespace impl {

ULONG SKF_GenRSAKeyPair(HCONTAINER hContainer, ULONG ulBitsLen, RSAPUBLICKEYBLOB *pBlob) {
  auto con = GetContainer(hContainer);
  Need(pBlob != nullptr);
  // Only 1024- and 2048-bit moduli are accepted. Anything else gives SAR_RSAMODULUSLENERR before
  // any key is generated.
  if (ulBitsLen != 1024 && ulBitsLen != 2048) throw SkfError(SAR_RSAMODULUSLENERR, "RSA bits");
  PkeyPtr key = GenKeyPair(*con, CONTAINER_TYPE_RSA, ulBitsLen);
  *pBlob = RsaBlob(key.get());
  return SAR_OK;
}

ULONG SKF_GenECCKeyPair(HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB *pBlob) {
  auto con = GetContainer(hContainer);
  Need(pBlob != nullptr);
  // SGD_SM2_1 is the only algorithm ID accepted. Any other ID gives SAR_INVALIDPARAMERR.
  Need(ulAlgId == SGD_SM2_1);
  PkeyPtr key = GenKeyPair(*con, CONTAINER_TYPE_ECC, 256);
  *pBlob = EccBlob(Sm2PublicPoint(key.get()));
  return SAR_OK;
}

ULONG SKF_RSASignData(HCONTAINER hContainer, BYTE *pbData, ULONG ulDataLen, BYTE *pbSignature,
                      ULONG *pulSignLen) {
  auto con = GetContainer(hContainer);
  Need(pbData != nullptr && pulSignLen != nullptr);
  auto key = PrivateKey(*con, true, CONTAINER_TYPE_RSA);
  std::size_t k = RsaSize(key.get());
  // k - 11 leaves room for PKCS#1 v1.5 padding. A 2048-bit key (k = 256) allows 1 to 245 bytes of
  // data, and empty data is refused.
  if (ulDataLen == 0 || ulDataLen > k - 11) throw SkfError(SAR_INDATALENERR, "data length");
  if (pbSignature == nullptr) {
    *pulSignLen = static_cast<ULONG>(k);
    return SAR_OK;
  }
  // The signature is always k bytes, so the buffer is checked against k before signing and no work
  // is done for a short buffer.
  if (*pulSignLen < k) {
    *pulSignLen = static_cast<ULONG>(k);
    return SAR_BUFFER_TOO_SMALL;
  }
  Bytes sig = RsaSignRaw(key.get(), pbData, ulDataLen);
  PutBytes(sig.data(), sig.size(), pbSignature, pulSignLen);
  return SAR_OK;
}

ULONG SKF_RSAVerify(DEVHANDLE hDev, RSAPUBLICKEYBLOB *pRSAPubKeyBlob, BYTE *pbData, ULONG ulDataLen,
                    BYTE *pbSignature, ULONG ulSignLen) {
  // The device handle is only validated; the check uses the public key from the blob, not the
  // device.
  GetDev(hDev);
  Need(pbData != nullptr && pbSignature != nullptr);
  PkeyPtr key = RsaKeyFromBlob(pRSAPubKeyBlob);
  // A signature of the wrong length is a failed verification, not a parameter error.
  if (ulSignLen != RsaSize(key.get())) return SAR_ASYMVERIFYERR;
  return RsaVerifyRaw(key.get(), pbData, ulDataLen, pbSignature, ulSignLen) ? SAR_OK
                                                                            : SAR_ASYMVERIFYERR;
}

ULONG SKF_ExtRSAPubKeyOperation(DEVHANDLE hDev, RSAPUBLICKEYBLOB *pRSAPubKeyBlob, BYTE *pbInput,
                                ULONG ulInputLen, BYTE *pbOutput, ULONG *pulOutputLen) {
  GetDev(hDev);
  Need(pbInput != nullptr && pulOutputLen != nullptr);
  PkeyPtr key = RsaKeyFromBlob(pRSAPubKeyBlob);
  std::size_t k = RsaSize(key.get());
  // The input must be exactly k bytes, matching the modulus size of the key from the blob.
  if (ulInputLen != k) throw SkfError(SAR_INDATALENERR, "input is not one block");
  if (pbOutput == nullptr) {
    *pulOutputLen = static_cast<ULONG>(k);
    return SAR_OK;
  }
  if (*pulOutputLen < k) {
    *pulOutputLen = static_cast<ULONG>(k);
    return SAR_BUFFER_TOO_SMALL;
  }
  Bytes out;
  // A block whose value is not below the modulus makes RsaPublicRaw fail, which is reported as
  // SAR_INDATAERR.
  if (!RsaPublicRaw(key.get(), pbInput, ulInputLen, out))
    throw SkfError(SAR_INDATAERR, "block not below the modulus");
  PutBytes(out.data(), out.size(), pbOutput, pulOutputLen);
  return SAR_OK;
}

ULONG SKF_ECCSignData(HCONTAINER hContainer, BYTE *pbData, ULONG ulDataLen,
                      ECCSIGNATUREBLOB *pSignature) {
  auto con = GetContainer(hContainer);
  Need(pbData != nullptr && pSignature != nullptr);
  // The caller passes a 32-byte digest, and no hashing is done here.
  if (ulDataLen != 32) throw SkfError(SAR_INDATALENERR, "digest must be 32 bytes");
  auto key = PrivateKey(*con, true, CONTAINER_TYPE_ECC);
  // Zero-initialising the blob leaves the high 32 bytes of r and s zero. The values are written
  // into the low 32 bytes of each 64-byte field.
  ECCSIGNATUREBLOB sig{};
  Sm2SignDigest(key.get(), pbData, ulDataLen, sig.r + 32, sig.s + 32);
  std::memcpy(pSignature, &sig, sizeof sig);
  return SAR_OK;
}

ULONG SKF_ExtECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB *pECCPubKeyBlob, BYTE *pbData,
                       ULONG ulDataLen, ECCSIGNATUREBLOB *pSignature) {
  GetDev(hDev);
  Need(pbData != nullptr && pSignature != nullptr);
  if (ulDataLen != 32) throw SkfError(SAR_INDATALENERR, "digest must be 32 bytes");
  PkeyPtr key = EccKeyFromBlob(pECCPubKeyBlob);
  // A signature whose r or s uses the high 32 bytes cannot be a 32-byte value, so it fails
  // verification directly.
  if (!HighZero(pSignature->r) || !HighZero(pSignature->s)) return SAR_ASYMVERIFYERR;
  return Sm2VerifyDigest(key.get(), pbData, ulDataLen, pSignature->r + 32, pSignature->s + 32)
             ? SAR_OK
             : SAR_ASYMVERIFYERR;
}

ULONG SKF_ExtECCEncrypt(DEVHANDLE hDev, ECCPUBLICKEYBLOB *pECCPubKeyBlob, BYTE *pbPlainText,
                        ULONG ulPlainTextLen, ECCCIPHERBLOB *pCipherText) {
  GetDev(hDev);
  Need(pbPlainText != nullptr && pCipherText != nullptr);
  if (ulPlainTextLen == 0 || ulPlainTextLen > kMaxEccPlain)
    throw SkfError(SAR_INDATALENERR, "plaintext length");
  PkeyPtr key = EccKeyFromBlob(pECCPubKeyBlob);
  Sm2Cipher c = Sm2Encrypt(key.get(), pbPlainText, ulPlainTextLen);
  // SM2 C2 is as long as the plaintext. Any other length is refused before writing, because the
  // blob's CipherLen and copy size assume equality.
  if (c.cipher.size() != ulPlainTextLen) throw SkfError(SAR_FAIL, "unexpected C2 length");
  auto *out = reinterpret_cast<BYTE *>(pCipherText);
  // The header is cleared first so that the unused high bytes of the coordinate fields are zero.
  std::memset(out, 0, ECCCIPHERBLOB_HEAD);
  // PutRight right-aligns the 32-byte coordinate in the 64-byte field, matching the layout
  // EccDecrypt reads.
  PutRight(pCipherText->XCoordinate, sizeof pCipherText->XCoordinate, c.x, 32);
  PutRight(pCipherText->YCoordinate, sizeof pCipherText->YCoordinate, c.y, 32);
  std::memcpy(pCipherText->HASH, c.hash, 32);
  pCipherText->CipherLen = ulPlainTextLen;
  // C2 is written after the header. The caller's blob must have room for ulPlainTextLen bytes past
  // ECCCIPHERBLOB_HEAD.
  std::memcpy(out + ECCCIPHERBLOB_HEAD, c.cipher.data(), c.cipher.size());
  return SAR_OK;
}

ULONG SKF_ECCDecrypt(HCONTAINER hContainer, BOOL bSignFlag, ECCCIPHERBLOB *pCipherText,
                     BYTE *pbPlainText, ULONG *pulPlainTextLen) {
  // Any nonzero bSignFlag selects the sign key pair.
  return EccDecrypt(hContainer, bSignFlag != 0, pCipherText, pbPlainText, pulPlainTextLen);
}

ULONG SKFEX_ECCDecrypt(HCONTAINER hContainer, ULONG ulKeySpec, ECCCIPHERBLOB *pCipherText,
                       BYTE *pbPlainText, ULONG *pulPlainTextLen) {
  // SignFromKeySpec throws for an unknown key specification before the container is looked up.
  return EccDecrypt(hContainer, SignFromKeySpec(ulKeySpec), pCipherText, pbPlainText,
                    pulPlainTextLen);
}

ULONG SKF_RSADecrypt(HCONTAINER hContainer, BOOL bSignFlag, BYTE *pbInput, ULONG ulInputLen,
                     BYTE *pbOutput, ULONG *pulOutputLen) {
  // Any nonzero bSignFlag selects the sign key pair, as in SKF_ECCDecrypt.
  return RsaDecrypt(hContainer, bSignFlag != 0, pbInput, ulInputLen, pbOutput, pulOutputLen);
}

ULONG SKFEX_RSADecrypt(HCONTAINER hContainer, BYTE *pbInput, ULONG ulInputLen, BYTE *pbOutput,
                       ULONG *pulOutputLen, ULONG ulKeySpec) {
  // The key specification comes last in this signature, but it maps to the same sign flag as in
  // SKFEX_ECCDecrypt.
  return RsaDecrypt(hContainer, SignFromKeySpec(ulKeySpec), pbInput, ulInputLen, pbOutput,
                    pulOutputLen);
}

}  // namespace impl
}  // namespace softkey
