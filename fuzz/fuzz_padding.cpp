// Padding and RSA_Padding with any type, block and message: the length
// query and the padding must agree, nothing may be written past that
// length, and where the scheme is reversible the message must come back.
// Input: type (1 byte), block (2), in-place flag (1), then the message.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "util/padding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 4) return 0;
  static const std::uint32_t kTypes[] = {PADDING_ZERO,    PADDING_PKCS1_1, PADDING_PKCS1_2,
                                         PADDING_PKCS1_9, PADDING_PKCS5,   PADDING_ISO};
  const std::uint32_t type = data[0] < 250 ? kTypes[data[0] % 6] : data[0];
  const std::uint32_t block = static_cast<std::uint32_t>(data[1] | (data[2] << 8)) % 4097;
  const bool inPlace = data[3] & 1;
  // Callers always hand a buffer, also for an empty message (a Java
  // array's elements): one spare byte keeps data() non-null.
  std::vector<unsigned char> msg(data + 4, data + size);
  const auto len = static_cast<std::uint32_t>(msg.size());
  msg.reserve(msg.size() + 1);

  std::uint32_t need = 0;
  const int queried = Padding(msg.data(), len, type, block, nullptr, &need);
  std::uint32_t got = 0xFFFFFFFF;
  int padded;
  std::vector<unsigned char> out;
  if (inPlace && (type == PADDING_PKCS5 || type == PADDING_ISO)) {
    // In place: the buffer holds the message and room for the padding.
    out.assign(msg.begin(), msg.end());
    out.resize(queried == 0 ? std::max<std::size_t>(need, 1) : msg.size() + 1);
    padded = RSA_Padding(out.data(), len, type, block, out.data(), got);
  } else {
    out.assign(queried == 0 ? std::max<std::size_t>(need, 1) : 1, 0xEE);
    padded = RSA_Padding(msg.data(), len, type, block, out.data(), got);
  }
  FUZZ_CHECK(padded == queried);
  if (padded != 0) {
    FUZZ_CHECK(got == 0xFFFFFFFF);  // nothing written on failure
    return 0;
  }
  FUZZ_CHECK(got == need);
  switch (type) {
    case PADDING_ZERO:
    case PADDING_PKCS1_1:
    case PADDING_PKCS1_2:
    case PADDING_PKCS1_9:
      FUZZ_CHECK(got == block);
      FUZZ_CHECK(len == 0 || std::memcmp(out.data() + block - len, msg.data(), len) == 0);
      if (type != PADDING_ZERO) {
        FUZZ_CHECK(out[0] == 0 && out[1] == type && out[block - len - 1] == 0);
        for (std::uint32_t i = 2; i + 1 < block - len; ++i) FUZZ_CHECK(out[i] != 0);
      }
      break;
    default:
      FUZZ_CHECK(got >= len && got % block == 0 && got > 0);
      FUZZ_CHECK(len == 0 || std::memcmp(out.data(), msg.data(), len) == 0);
      if (type == PADDING_PKCS5) {
        const std::uint32_t pad = out[got - 1] == 0 ? 256 : out[got - 1];
        FUZZ_CHECK(pad == got - len);
      }
      break;
  }
  return 0;
}
