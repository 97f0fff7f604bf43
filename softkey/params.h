// params.h: checks of the arguments every SKF function takes (null
// pointers, names, PINs) and the out-buffer rules (a null buffer asks for
// the length; a short one gives SAR_BUFFER_TOO_SMALL with the length needed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto.h"
#include "skf/skftypes.h"

namespace softkey {

// kMaxEccPlain: the largest SM2 plaintext, and the buffer sizes reported.
constexpr ULONG kMaxEccPlain = 1024 * 1024;

// Need: SAR_INVALIDPARAMERR unless ok.
void Need(bool ok);
// NameArg: a name of 1 to kMaxNameLen bytes (SAR_NAMELENERR otherwise).
std::string NameArg(const char *s);
// PinArg: a PIN of at most kMaxPinLen bytes (SAR_PIN_LEN_RANGE otherwise),
// copied straight into wiped storage.
SecretString PinArg(const char *s);
// PutList: zero-terminated names one after another plus a final zero; an
// empty list is two zero bytes.
void PutList(const std::vector<std::string> &names, char *buf, ULONG *size);
// PutBytes: n bytes to the caller's buffer.
void PutBytes(const std::uint8_t *data, std::size_t n, BYTE *out, ULONG *outLen);

}  // namespace softkey
