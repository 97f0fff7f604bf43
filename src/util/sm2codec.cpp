/*
 * Converts SM2 ciphertext between the compact encoding x || y || C3 || C2 and the driver's
 * ECCCIPHERBLOB, whose coordinates sit right-aligned in 64-byte fields and whose C2 length is
 * stored in CipherLen. Decoding builds a zero-filled blob. Encoding checks CipherLen against both
 * the blob and the output buffer before it copies anything.
 */
#include "util/sm2codec.h"

#include <cstdint>
#include <cstring>

#include "skf/skfexception.h"

namespace {

// Values in the 64-byte coordinate fields are right-aligned; the encoding
// carries their low 32 bytes.
constexpr std::size_t kCoordField = 64;
constexpr std::size_t kCoordBytes = 32;
constexpr std::size_t kHashBytes = 32;

constexpr std::size_t kXOffset = offsetof(ECCCIPHERBLOB, XCoordinate);
constexpr std::size_t kYOffset = offsetof(ECCCIPHERBLOB, YCoordinate);
constexpr std::size_t kHashOffset = offsetof(ECCCIPHERBLOB, HASH);
constexpr std::size_t kLenOffset = offsetof(ECCCIPHERBLOB, CipherLen);

// Decoding sizes the blob as inLen plus this difference, so this check keeps the two head sizes
// from drifting apart.
static_assert(ECCCIPHERBLOB_HEAD - SM2_ENCODING_HEAD == 68, "blob head over encoding head");

}  // namespace

ULONG SM2BlobCipherLen(const BYTE *blob) {
  ULONG len = 0;
  // Copied bytewise because the field may not be aligned for a direct ULONG read.
  std::memcpy(&len, blob + kLenOffset, sizeof len);
  return len;
}

std::vector<BYTE> DecodeSM2Cipher(const BYTE *in, std::size_t inLen) {
  // For inLen 100, cipherLen is 4 and the blob is ECCCIPHERBLOB_HEAD + 4 bytes with CipherLen 4.
  if (inLen < SM2_ENCODING_HEAD) throw SKFException("ECCDecrypt invalid encode data length");
  const std::size_t cipherLen = inLen - SM2_ENCODING_HEAD;
  // The second bound matters where size_t is 32 bits: the blob's size must not wrap.
  if (cipherLen > UINT32_MAX || cipherLen > SIZE_MAX - ECCCIPHERBLOB_HEAD) {
    throw SKFException("ECCDecrypt invalid encode data length");
  }
  // Zero-filled so the upper 32 bytes of each coordinate field stay zero.
  std::vector<BYTE> blob(ECCCIPHERBLOB_HEAD + cipherLen, 0);
  std::memcpy(&blob[kXOffset + kCoordField - kCoordBytes], in, kCoordBytes);
  std::memcpy(&blob[kYOffset + kCoordField - kCoordBytes], in + kCoordBytes, kCoordBytes);
  std::memcpy(&blob[kHashOffset], in + 2 * kCoordBytes, kHashBytes);
  const ULONG len = static_cast<ULONG>(cipherLen);
  std::memcpy(&blob[kLenOffset], &len, sizeof len);
  if (cipherLen > 0) std::memcpy(&blob[ECCCIPHERBLOB_HEAD], in + SM2_ENCODING_HEAD, cipherLen);
  return blob;
}

std::size_t EncodeSM2Cipher(const BYTE *blob, std::size_t blobSize, BYTE *out, std::size_t outCap) {
  if (blobSize < ECCCIPHERBLOB_HEAD) throw SKFException("SM2 cipher blob too short");
  const std::size_t cipherLen = SM2BlobCipherLen(blob);
  // CipherLen comes from driver-written data, so it is bounded by the bytes the blob really holds
  // before any copy.
  if (cipherLen > blobSize - ECCCIPHERBLOB_HEAD) {
    throw SKFException("SM2 cipher blob CipherLen larger than the blob");
  }
  // Tested as a difference so that 96 + cipherLen cannot wrap.
  if (outCap < SM2_ENCODING_HEAD || cipherLen > outCap - SM2_ENCODING_HEAD) {
    throw SKFException("ECCEncrypt SAR_BUFFER_TOO_SMALL");
  }
  std::memcpy(out, blob + kXOffset + kCoordField - kCoordBytes, kCoordBytes);
  std::memcpy(out + kCoordBytes, blob + kYOffset + kCoordField - kCoordBytes, kCoordBytes);
  std::memcpy(out + 2 * kCoordBytes, blob + kHashOffset, kHashBytes);
  if (cipherLen > 0) std::memcpy(out + SM2_ENCODING_HEAD, blob + ECCCIPHERBLOB_HEAD, cipherLen);
  return SM2_ENCODING_HEAD + cipherLen;
}
