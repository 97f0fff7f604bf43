// The SM2 ciphertext both ways: an encoding from Java decoded into a blob
// and encoded back must come out unchanged; a blob from a driver (any
// bytes, any CipherLen) encoded into a buffer of any capacity must either
// fit exactly or raise.
// Input: output capacity (2 bytes), then the bytes used both as the
// encoding and as the blob.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "skf/skfexception.h"
#include "util/sm2codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t outCap = static_cast<std::size_t>(data[0] | (data[1] << 8));
  const std::vector<BYTE> bytes(data + 2, data + size);

  // Java -> driver -> Java.
  try {
    const std::vector<BYTE> blob = DecodeSM2Cipher(bytes.data(), bytes.size());
    FUZZ_CHECK(bytes.size() >= SM2_ENCODING_HEAD);
    FUZZ_CHECK(blob.size() == bytes.size() + (ECCCIPHERBLOB_HEAD - SM2_ENCODING_HEAD));
    FUZZ_CHECK(SM2BlobCipherLen(blob.data()) == bytes.size() - SM2_ENCODING_HEAD);
    std::vector<BYTE> back(bytes.size());
    const std::size_t n = EncodeSM2Cipher(blob.data(), blob.size(), back.data(), back.size());
    FUZZ_CHECK(n == bytes.size() && back == bytes);
  } catch (const SKFException &) {
    FUZZ_CHECK(bytes.size() < SM2_ENCODING_HEAD);
  }

  // Driver -> Java: the blob is whatever the driver wrote.
  std::vector<BYTE> out(outCap);
  try {
    const std::size_t n = EncodeSM2Cipher(bytes.data(), bytes.size(), out.data(), out.size());
    FUZZ_CHECK(n <= outCap && n >= SM2_ENCODING_HEAD);
    FUZZ_CHECK(n - SM2_ENCODING_HEAD == SM2BlobCipherLen(bytes.data()));
  } catch (const SKFException &) {
  }
  return 0;
}
