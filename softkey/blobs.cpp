// blobs.cpp: SKF public-key blobs to and from OpenSSL keys.
#include "blobs.h"

#include <cstring>

#include "params.h"
#include "store.h"

namespace softkey {

// Callers must keep n no larger than fieldLen. The memset zeroes the leading fieldLen - n bytes,
// so the value reads as a right-aligned big-endian number: a 3-byte exponent lands in the field's
// last 3 bytes.
void PutRight(BYTE *field, std::size_t fieldLen, const std::uint8_t *v, std::size_t n) {
  std::memset(field, 0, fieldLen);
  std::memcpy(field + fieldLen - n, v, n);
}

bool HighZero(const BYTE *field) {
  for (int i = 0; i < 32; ++i)
    if (field[i] != 0) return false;
  return true;
}

RSAPUBLICKEYBLOB RsaBlob(EVP_PKEY *key) {
  Bytes n;
  Bytes e;
  RsaPublicParts(key, n, e);
  // The sizes are checked before PutRight, which assumes each value fits its field.
  if (n.size() > MAX_RSA_MODULUS_LEN || e.size() > MAX_RSA_EXPONENT_LEN)
    throw SkfError(SAR_MODULUSLENERR, "RSA key too large");
  RSAPUBLICKEYBLOB blob{};
  blob.AlgID = SGD_RSA;
  // BitLen comes from the minimal byte length of the modulus, so a 256-byte modulus gives 2048.
  blob.BitLen = static_cast<ULONG>(n.size() * 8);
  PutRight(blob.Modulus, sizeof blob.Modulus, n.data(), n.size());
  PutRight(blob.PublicExponent, sizeof blob.PublicExponent, e.data(), e.size());
  return blob;
}

PkeyPtr RsaKeyFromBlob(const RSAPUBLICKEYBLOB *blob) {
  Need(blob != nullptr);
  ULONG bits = blob->BitLen;
  if (bits < 512 || bits > MAX_RSA_MODULUS_LEN * 8 || bits % 8 != 0)
    throw SkfError(SAR_INVALIDPARAMERR, "RSA blob bit length");
  std::size_t k = bits / 8;
  // The k modulus bytes are read from the tail of the right-aligned field. The whole exponent
  // field is read, and its leading zeros do not change the value.
  Bytes n(blob->Modulus + MAX_RSA_MODULUS_LEN - k, blob->Modulus + MAX_RSA_MODULUS_LEN);
  Bytes e(blob->PublicExponent, blob->PublicExponent + MAX_RSA_EXPONENT_LEN);
  // A zero top byte means the modulus is shorter than BitLen claims, so the blob is rejected.
  if (n[0] == 0) throw SkfError(SAR_INVALIDPARAMERR, "RSA blob modulus");
  try {
    return RsaFromPublic(n, e);
  } catch (const CryptoError &) {
    throw SkfError(SAR_INVALIDPARAMERR, "RSA blob");
  }
}

ECCPUBLICKEYBLOB EccBlob(const Bytes &point) {
  ECCPUBLICKEYBLOB blob{};
  blob.BitLen = 256;
  // Offsets 1 and 33 skip the 0x04 prefix of the 65-byte point.
  PutRight(blob.XCoordinate, sizeof blob.XCoordinate, point.data() + 1, 32);
  PutRight(blob.YCoordinate, sizeof blob.YCoordinate, point.data() + 33, 32);
  return blob;
}

PkeyPtr EccKeyFromBlob(const ECCPUBLICKEYBLOB *blob) {
  Need(blob != nullptr);
  if (blob->BitLen != 256) throw SkfError(SAR_INVALIDPARAMERR, "ECC blob bit length");
  try {
    // The +32 offset reads the low 32 bytes of each 64-byte coordinate field.
    return Sm2FromPublic(blob->XCoordinate + 32, blob->YCoordinate + 32);
  } catch (const CryptoError &) {
    throw SkfError(SAR_INVALIDPARAMERR, "ECC blob point");
  }
}

}  // namespace softkey
