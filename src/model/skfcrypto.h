// RSAEncrypt: RSA encryption with a container's public key, more than one
// driver call and no member of one object. Raises SKFException.
#pragma once

#include <vector>

#include "model/keymodel.h"

// RSAEncrypt encrypts `len` bytes with the container's signing or
// encryption public key on `device`: up to k - 11 bytes are padded by
// PKCS#1 v1.5 (type 2), exactly k bytes go as one raw block, any other
// length raises "Invalid input data length" (k: modulus bytes).
std::vector<BYTE> RSAEncrypt(SKFContainer &container, SKFDevice &device, bool sign,
                             const BYTE *data, ULONG len);
