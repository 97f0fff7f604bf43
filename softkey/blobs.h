// blobs.h: conversions between OpenSSL keys and the fixed-layout SKF blobs
// (numbers big-endian, right-aligned in their fields).
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto.h"
#include "skf/skftypes.h"

namespace softkey {

// PutRight: v right-aligned in the field, the leading bytes zero.
void PutRight(BYTE *field, std::size_t fieldLen, const std::uint8_t *v, std::size_t n);
// HighZero: the first 32 bytes of a 64-byte ECC field are zero (the value fits 256 bits).
bool HighZero(const BYTE *field);

RSAPUBLICKEYBLOB RsaBlob(EVP_PKEY *key);
// RsaKeyFromBlob / EccKeyFromBlob: SAR_INVALIDPARAMERR for a blob that is no key.
PkeyPtr RsaKeyFromBlob(const RSAPUBLICKEYBLOB *blob);
// EccBlob: from the 65-byte point 04||X||Y.
ECCPUBLICKEYBLOB EccBlob(const Bytes &point);
PkeyPtr EccKeyFromBlob(const ECCPUBLICKEYBLOB *blob);

}  // namespace softkey
