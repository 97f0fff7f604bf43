#include "util/padding.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "skf/platform.h"
#include "skf/secret.h"
#include "skf/skfexception.h"

namespace {

bool IsPowerOfTwo(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Writes 00 <type> <filler> 00 <message> into a block; the message goes to
// the end first, so src and dst must not overlap.
void WritePkcs1Block(const unsigned char *src, std::uint32_t len, std::uint32_t type,
                     std::uint32_t block, unsigned char *dst) {
  const std::uint32_t fill = block - len - 3;
  if (len > 0) std::memcpy(dst + block - len, src, len);
  dst[0] = 0x00;
  dst[1] = static_cast<unsigned char>(type);
  if (type == PADDING_PKCS1_2) {
    GetRand(dst + 2, fill);
  } else {
    std::memset(dst + 2, 0xFF, fill);
  }
  dst[2 + fill] = 0x00;
}

}  // namespace

int Padding(const unsigned char *src, std::uint32_t len, std::uint32_t type, std::uint32_t block,
            unsigned char *dst, std::uint32_t *outLen) {
  std::uint32_t total = 0;
  switch (type) {
    case PADDING_ZERO:
      if (len > block) return -1;
      if (dst) {
        if (len > 0) std::memcpy(dst + block - len, src, len);
        std::memset(dst, 0, block - len);
      }
      total = block;
      break;
    case PADDING_PKCS1_1:
    case PADDING_PKCS1_2:
    case PADDING_PKCS1_9:
      // len + 3 <= block, without letting len + 3 wrap.
      if (len > block || block - len < 3) return -1;
      if (dst) WritePkcs1Block(src, len, type, block, dst);
      total = block;
      break;
    case PADDING_PKCS5: {
      if (!IsPowerOfTwo(block) || block > 256) return -1;
      const std::uint32_t pad = block - (len & (block - 1));
      if (len > UINT32_MAX - pad) return -1;
      if (dst) {
        if (dst != src && len > 0) std::memmove(dst, src, len);
        std::memset(dst + len, static_cast<int>(pad & 0xFF), pad);
      }
      total = len + pad;
      break;
    }
    case PADDING_ISO: {
      if (!IsPowerOfTwo(block)) return -1;
      const std::uint32_t rem = len & (block - 1);
      const std::uint32_t pad = rem != 0 ? block - rem : (len == 0 ? block : 0);
      if (len > UINT32_MAX - pad) return -1;
      if (dst) {
        if (dst != src && len > 0) std::memmove(dst, src, len);
        if (pad > 0) {
          dst[len] = 0x80;
          std::memset(dst + len + 1, 0, pad - 1);
        }
      }
      total = len + pad;
      break;
    }
    default:
      return -1;
  }
  if (outLen) *outLen = total;
  return 0;
}

int RSA_Padding(const unsigned char *src, std::uint32_t len, std::uint32_t type,
                std::uint32_t block, unsigned char *dst, std::uint32_t &outLen) {
  return Padding(src, len, type, block, dst, &outLen);
}

void GetRand(unsigned char *buf, std::uint32_t len) {
  GetRandFrom(platform::SystemRandom, buf, len);
}

void GetRandFrom(RandomSource source, unsigned char *buf, std::uint32_t len) {
  if (len == 0) return;
  std::memset(buf, 0, len);
  // Draw in chunks and keep the non-zero bytes: each kept byte is uniform
  // over 1..255.
  unsigned char pool[256];  // one draw covers a 2048-bit block's filler
  std::uint32_t filled = 0;
  while (filled < len) {
    if (!source(pool, sizeof pool)) {
      skf::SecureWipe(pool, sizeof pool);
      std::memset(buf, 0, len);
      throw SKFException("GetRand: the system random generator failed");
    }
    // The runs between zero bytes, in order: zeros are rare, so this is a
    // few memchr and memcpy calls rather than a branch per byte.
    const unsigned char *p = pool;
    const unsigned char *const end = pool + sizeof pool;
    while (p < end && filled < len) {
      const auto *zero = static_cast<const unsigned char *>(std::memchr(p, 0, end - p));
      const unsigned char *runEnd = zero != nullptr ? zero : end;
      const auto n = static_cast<std::uint32_t>(
          std::min<std::size_t>(static_cast<std::size_t>(runEnd - p), len - filled));
      std::memcpy(buf + filled, p, n);
      filled += n;
      p = zero != nullptr ? zero + 1 : end;
    }
  }
  // The pool holds the filler that went into the block: a plain memset of
  // a buffer about to go out of scope is removed by the optimizer.
  skf::SecureWipe(pool, sizeof pool);
}
