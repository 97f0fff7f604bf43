/*
 * Turns driver-supplied text bytes into UTF-16. Strictly valid UTF-8 is decoded as UTF-8, and
 * anything else goes to a legacy decoder chosen by the caller, normally through ConfiguredLegacy.
 * GB18030 uses a two-byte lookup table; four-byte codes become a linear index that maps through
 * sorted runs in the BMP or by arithmetic above it. Malformed GB18030 yields U+FFFD and never
 * fails, while UTF-8 decoding is all or nothing.
 */
#include "util/textdecode.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>

#include "skf/skfexception.h"
#include "util/gb18030table.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace textdecode {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

void AppendCodePoint(std::u16string &out, std::uint32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    // Example: U+1F600 gives 0xF600, then high unit 0xD83D and low unit 0xDE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

bool InRange(unsigned char b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; }

// The code point of a four-byte code's linear index in the BMP part.
std::uint32_t FourByteBmp(std::uint32_t index) {
  const GbRun *end = kGbFourByteRuns + kGbFourByteRunCount;
  // upper_bound finds the first run starting after index; the run before it is the one that index
  // falls in.
  const GbRun *run = std::upper_bound(kGbFourByteRuns, end, index,
                                      [](std::uint32_t i, const GbRun &r) { return i < r.index; });
  --run;  // the first run starts at 0, so one always precedes
  return run->codePoint + (index - run->index);
}

#ifdef _WIN32
std::u16string DecodeAnsi(const std::string &bytes) {
  if (bytes.empty()) return {};
  const int len = static_cast<int>(bytes.size());
  // The first call only measures and the second fills a buffer of that size; if measuring fails,
  // the bytes are read as Latin-1.
  const int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), len, nullptr, 0);
  if (n <= 0) return DecodeLatin1(bytes);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, bytes.data(), len, &wide[0], n);
  return std::u16string(wide.begin(), wide.end());
}
#endif

}  // namespace

std::optional<std::u16string> DecodeUtf8(const std::string &bytes) {
  std::u16string out;
  // No input byte yields more than one UTF-16 unit, so this is an upper bound.
  out.reserve(bytes.size());
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n;) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    std::uint32_t min;
    if (InRange(b, 0xC2, 0xDF)) {  // C0 and C1 could only start overlong forms
      len = 2, cp = b & 0x1F, min = 0x80;
    } else if (InRange(b, 0xE0, 0xEF)) {
      len = 3, cp = b & 0x0F, min = 0x800;
    } else if (InRange(b, 0xF0, 0xF4)) {
      len = 4, cp = b & 0x07, min = 0x10000;
    } else {
      return std::nullopt;
    }
    // A lead byte without all its continuation bytes rejects the whole input.
    if (n - i < len) return std::nullopt;
    for (std::size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(bytes[i + k]);
      if ((c & 0xC0) != 0x80) return std::nullopt;
      // Example: E4 B8 AD builds 4, then 0x138, then 0x4E2D.
      cp = (cp << 6) | (c & 0x3F);
    }
    // Rejects overlong forms such as E0 80 80 (0 is below 0x800), values past U+10FFFF, and
    // surrogates.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    AppendCodePoint(out, cp);
    i += len;
  }
  return out;
}

std::u16string DecodeGb18030(const std::string &bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  const std::size_t n = bytes.size();
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (std::size_t i = 0; i < n;) {
    const unsigned char b1 = at(i);
    if (b1 < 0x80) {
      out.push_back(b1);
      ++i;
      continue;
    }
    if (InRange(b1, 0x81, 0xFE) && i + 1 < n) {
      const unsigned char b2 = at(i + 1);
      if (InRange(b2, 0x40, 0x7E) || InRange(b2, 0x80, 0xFE)) {
        // 0x7F is not a trail byte, so trails above it shift down by one: 0x7E gives 62 and 0x80
        // gives 63.
        const unsigned trail = b2 - 0x40 - (b2 > 0x7F ? 1 : 0);
        out.push_back(kGbTwoByte[(b1 - 0x81) * 190 + trail]);
        i += 2;
        continue;
      }
      if (InRange(b2, 0x30, 0x39) && i + 3 < n && InRange(at(i + 2), 0x81, 0xFE) &&
          InRange(at(i + 3), 0x30, 0x39)) {
        // 81 30 81 30 gives 0, and 84 31 A4 39 gives ((3*10+1)*126+35)*10+9 = 39419.
        const std::uint32_t index =
            (((b1 - 0x81u) * 10 + (b2 - 0x30u)) * 126 + (at(i + 2) - 0x81u)) * 10 +
            (at(i + 3) - 0x30u);
        constexpr std::uint32_t kBmpEnd = 39420;          // after 84 31 A4 39
        constexpr std::uint32_t kSupplementary = 189000;  // 90 30 81 30
        if (index < kBmpEnd) {
          AppendCodePoint(out, FourByteBmp(index));
        } else if (index >= kSupplementary && index - kSupplementary < 0x100000) {
          AppendCodePoint(out, 0x10000 + (index - kSupplementary));
        } else {
          // An unmapped four-byte code still consumes all four bytes.
          out.push_back(kReplacement);
        }
        i += 4;
        continue;
      }
    }
    // A bad or truncated code consumes one byte, and the next byte is tried as a new lead.
    out.push_back(kReplacement);
    ++i;
  }
  return out;
}

std::u16string DecodeLatin1(const std::string &bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  // Going through unsigned char makes bytes above 0x7F become U+0080..U+00FF rather than negative
  // values.
  for (char c : bytes) out.push_back(static_cast<unsigned char>(c));
  return out;
}

std::u16string DecodeDriverText(const std::string &bytes, Legacy legacy) {
  if (std::optional<std::u16string> utf8 = DecodeUtf8(bytes)) return std::move(*utf8);
  switch (legacy) {
    case Legacy::kLatin1:
      return DecodeLatin1(bytes);
    case Legacy::kAnsi:
#ifdef _WIN32
      return DecodeAnsi(bytes);
#else
      // Off Windows, kAnsi falls through to GB18030.
      break;
#endif
    case Legacy::kGb18030:
      break;
  }
  return DecodeGb18030(bytes);
}

std::optional<Legacy> LegacyFromName(const std::string &name) {
  std::string upper = name;
  // toupper on a negative char is undefined, hence the unsigned char parameter.
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (upper == "GB18030" || upper == "GBK") return Legacy::kGb18030;
  if (upper == "ISO-8859-1" || upper == "LATIN1") return Legacy::kLatin1;
#ifdef _WIN32
  if (upper == "ANSI") return Legacy::kAnsi;
#endif
  return std::nullopt;
}

Legacy ConfiguredLegacy() {
  const char *value = std::getenv(kLegacyVariable);
  // An empty value counts as unset.
  if (value == nullptr || *value == '\0') {
#ifdef _WIN32
    return Legacy::kAnsi;
#else
    return Legacy::kGb18030;
#endif
  }
  if (std::optional<Legacy> legacy = LegacyFromName(value)) return *legacy;
  throw SKFException(std::string(kLegacyVariable) + "=" + value +
                     " names no known code page (GB18030, ISO-8859-1"
#ifdef _WIN32
                     ", ANSI"
#endif
                     ")");
}

}  // namespace textdecode
