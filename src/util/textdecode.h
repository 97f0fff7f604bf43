// Text that a driver hands over (device, application and container names,
// serial numbers) is bytes in an encoding nobody states. It becomes UTF-16
// for Java by an explicit decoding: valid UTF-8 as UTF-8, anything else in
// the legacy code page (GB18030 by default, the ANSI code page on Windows,
// or what MIROL_LEGACY_CHARSET names).
#pragma once

#include <optional>
#include <string>

namespace textdecode {

enum class Legacy {
  kGb18030,  // GBK two-byte and GB18030 four-byte codes
  kLatin1,   // ISO-8859-1: every byte is its own code point
  kAnsi,     // Windows: the system's ANSI code page (CP_ACP)
};

// The environment variable that overrides the legacy code page.
constexpr char kLegacyVariable[] = "MIROL_LEGACY_CHARSET";

// DecodeUtf8: the UTF-16 form of strictly valid UTF-8 (no overlong forms,
// no surrogates, nothing above U+10FFFF, nothing truncated); empty
// optional for anything else.
std::optional<std::u16string> DecodeUtf8(const std::string &bytes);

// DecodeGb18030: one-, two- and four-byte GB18030. A malformed or unmapped
// code gives U+FFFD and decoding goes on at the byte after its lead byte.
std::u16string DecodeGb18030(const std::string &bytes);

std::u16string DecodeLatin1(const std::string &bytes);

// DecodeDriverText: UTF-8 when the bytes are valid UTF-8, else `legacy`.
std::u16string DecodeDriverText(const std::string &bytes, Legacy legacy);

// LegacyFromName: the code page a value of MIROL_LEGACY_CHARSET names
// (GB18030, GBK, ISO-8859-1, LATIN1, ANSI; case ignored); empty optional
// for anything else. ANSI is accepted on Windows only.
std::optional<Legacy> LegacyFromName(const std::string &name);

// ConfiguredLegacy: from MIROL_LEGACY_CHARSET when it is set and not empty,
// else the platform's default. Raises SKFException for an unknown value, so
// that a misspelt setting is not silently ignored.
Legacy ConfiguredLegacy();

}  // namespace textdecode
