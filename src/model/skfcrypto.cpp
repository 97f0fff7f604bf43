// RSA encryption with one of a container's public keys, padded here and
// run on the device as the raw public-key operation.
#include "model/skfcrypto.h"

#include <cstring>
#include <vector>

#include "util/driverlength.h"
#include "util/padding.h"
#include "util/wipe.h"

std::vector<BYTE> RSAEncrypt(SKFContainer &container, SKFDevice &device, bool sign,
                             const BYTE *data, ULONG len) {
  RSAPUBLICKEYBLOB pubKey;
  std::memset(&pubKey, 0, sizeof pubKey);
  ULONG pubKeyLen = sizeof pubKey;
  container.ExportPublicKey(sign, reinterpret_cast<BYTE *>(&pubKey), pubKeyLen);
  const ULONG k = pubKey.BitLen >> 3;
  // The blob holds at most MAX_RSA_MODULUS_LEN modulus bytes; a larger
  // BitLen is a broken blob, not a reason to allocate up to 512 MiB.
  if (k > MAX_RSA_MODULUS_LEN) throw SKFException("Invalid RSA public key length");
  // len <= k - 11 or len == k, without wrapping for a modulus under 11 bytes.
  const bool padded = k >= 11 && len <= k - 11;
  if (!padded && len != k) throw SKFException("Invalid input data length");
  // The block holds the message: on the stack (k is bounded above), wiped
  // on every way out.
  struct WipedBlock {
    BYTE bytes[MAX_RSA_MODULUS_LEN] = {};
    ~WipedBlock() { SecureWipe(bytes, sizeof bytes); }
  } block;
  ULONG blockLen = k;
  if (padded) {
    if (RSA_Padding(data, len, PADDING_PKCS1_2, k, block.bytes, blockLen) != 0) {
      throw SKFException("RSA_Padding error");
    }
  } else if (len > 0) {
    std::memcpy(block.bytes, data, len);
  }
  std::vector<BYTE> result(k == 0 ? 1 : k, 0);
  // One length carries the block's length in and the result's out.
  device.ExtRSAPubKeyOperation(pubKey, block.bytes, blockLen, result.data(), blockLen);
  CheckDriverLength("SKF_ExtRSAPubKeyOperation", blockLen, k);
  result.resize(blockLen);
  return result;
}
