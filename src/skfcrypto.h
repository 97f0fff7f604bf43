// Key operations that are more than one driver call but no member of the
// object model: the certificate export and the RSA encryption that the
// natives rest on. Both raise SKFException.
#pragma once

#include <vector>

#include "skfdevice.h"

// ExportCertificate returns the signing (sign true) or encryption
// certificate of the container as the driver gives it: a size query, then
// the fetch. "SKF_ExportCertificate failed" with the driver's code, or ours
// when the driver reports more bytes than it was given room for.
std::vector<BYTE> ExportCertificate(SKFContainer &container, bool sign);

// RSAEncrypt encrypts `len` bytes with the container's signing or
// encryption public key on `device`: up to k - 11 bytes are padded by
// PKCS#1 v1.5 (type 2), exactly k bytes go as one raw block, any other
// length raises "Invalid input data length" (k: modulus bytes).
std::vector<BYTE> RSAEncrypt(SKFContainer &container, SKFDevice &device, bool sign,
                             const BYTE *data, ULONG len);
