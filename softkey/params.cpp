// params.cpp: argument checks and out-buffers.
#include "params.h"

#include <cstring>

#include "store.h"
#include "token.h"

namespace softkey {

void Need(bool ok) {
  if (!ok) throw SkfError(SAR_INVALIDPARAMERR, "invalid parameter");
}

std::string NameArg(const char *s) {
  Need(s != nullptr);
  // strnlen reads at most kMaxNameLen + 1 bytes. A result of kMaxNameLen + 1 therefore means the
  // name is too long, without scanning the whole string.
  std::size_t n = strnlen(s, kMaxNameLen + 1);
  if (n == 0 || n > kMaxNameLen) throw SkfError(SAR_NAMELENERR, "name length");
  return std::string(s, n);
}

SecretString PinArg(const char *s) {
  Need(s != nullptr);
  // Unlike NameArg, an empty PIN passes this check. Callers that create PINs also apply
  // ValidNewPin.
  std::size_t n = strnlen(s, kMaxPinLen + 1);
  if (n > kMaxPinLen) throw SkfError(SAR_PIN_LEN_RANGE, "PIN length");
  return SecretString(s, n);
}

void PutList(const std::vector<std::string> &names, char *buf, ULONG *size) {
  Need(size != nullptr);
  std::string list;
  // Every name is followed by its terminator, and one more zero ends the list. For example,
  // {"a","bc"} becomes "a\0bc\0\0", which is 6 bytes.
  for (const auto &n : names) {
    list += n;
    list += '\0';
  }
  list += '\0';
  // An empty list would otherwise be a single zero byte. Adding one more makes it the two zero
  // bytes described in the header.
  if (names.empty()) list += '\0';
  ULONG need = static_cast<ULONG>(list.size());
  // A null buffer is a length query: the needed size is reported and nothing is copied.
  if (buf == nullptr) {
    *size = need;
    return;
  }
  // A short buffer gets the needed size written back before the throw, so the caller can retry
  // with a buffer that large.
  if (*size < need) {
    *size = need;
    throw SkfError(SAR_BUFFER_TOO_SMALL, "buffer too small");
  }
  std::memcpy(buf, list.data(), need);
  *size = need;
}

void PutBytes(const std::uint8_t *data, std::size_t n, BYTE *out, ULONG *outLen) {
  Need(outLen != nullptr);
  if (out == nullptr) {
    *outLen = static_cast<ULONG>(n);
    return;
  }
  if (*outLen < n) {
    *outLen = static_cast<ULONG>(n);
    throw SkfError(SAR_BUFFER_TOO_SMALL, "buffer too small");
  }
  // The copy is skipped when n is zero, so data may then be null.
  if (n > 0) std::memcpy(out, data, n);
  *outLen = static_cast<ULONG>(n);
}

}  // namespace softkey
