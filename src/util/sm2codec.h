// The SM2 ciphertext as Java sees it, x(32) || y(32) || C3(32) || C2, and
// its conversion to and from the ECCCIPHERBLOB that drivers read and
// write. Pure functions on byte buffers, so that they can be fuzzed alone.
#pragma once

#include <cstddef>
#include <vector>

#include "skf/skftypes.h"

// SM2_ENCODING_HEAD: bytes before the cipher bytes C2 in the encoding.
constexpr std::size_t SM2_ENCODING_HEAD = 96;

// SM2BlobCipherLen reads CipherLen of the cipher blob in `blob` (at least
// ECCCIPHERBLOB_HEAD bytes), in the platform's byte order.
ULONG SM2BlobCipherLen(const BYTE *blob);

// DecodeSM2Cipher builds the cipher blob for the encoding `in` of `inLen`
// bytes: inLen + 68 bytes, coordinates right-aligned in their 64-byte
// fields, CipherLen = inLen - 96. Raises SKFException("ECCDecrypt invalid
// encode data length") when inLen is below 96.
std::vector<BYTE> DecodeSM2Cipher(const BYTE *in, std::size_t inLen);

// EncodeSM2Cipher writes the encoding of the cipher blob held in `blob`
// (`blobSize` bytes: the head and room for the cipher bytes) to `out`,
// whose capacity is `outCap`, and returns its length, CipherLen + 96.
// Raises SKFException, writing nothing, when CipherLen claims more cipher
// bytes than the blob holds or the encoding does not fit in `out`.
std::size_t EncodeSM2Cipher(const BYTE *blob, std::size_t blobSize, BYTE *out, std::size_t outCap);
