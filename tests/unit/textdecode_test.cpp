// Driver text to UTF-16: valid UTF-8 as UTF-8, anything else in the legacy
// code page, never a byte dropped silently.
#include "util/textdecode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "skf/skfexception.h"

namespace {

using textdecode::Legacy;

// label names the generated test; legacy is the code page used when bytes are not valid UTF-8.
struct DecodeCase {
  const char *label;
  std::string bytes;
  Legacy legacy;
  std::u16string expected;
};

// Builds the string with an explicit length so that embedded NUL bytes are kept, which a plain
// const char * constructor would cut off.
std::string B(const char *s, std::size_t n) { return std::string(s, n); }

// In gbTruncatedFourByte, 0x81 0x30 0x81 gives U+FFFD, decoding resumes at 0x30 to give '0', and
// the lone final 0x81 gives a second U+FFFD.
const DecodeCase kDecodeCases[] = {
    {"empty", "", Legacy::kGb18030, u""},
    {"ascii", "MIROL_APP:rsa", Legacy::kGb18030, u"MIROL_APP:rsa"},
    {"utf8TwoByte", "caf\xC3\xA9", Legacy::kGb18030, u"caf\u00E9"},
    {"utf8ThreeByte", "\xE6\xB5\x8B\xE8\xAF\x95", Legacy::kGb18030, u"\u6D4B\u8BD5"},
    {"utf8FourByteIsAPair", "app\xF0\x9F\x98\x80", Legacy::kGb18030, u"app\U0001F600"},
    {"utf8Highest", "\xF4\x8F\xBF\xBF", Legacy::kLatin1, u"\U0010FFFF"},
    // Not UTF-8: the whole text goes to the legacy code page.
    {"gbkTwoByte", "\xB2\xE2\xCA\xD4", Legacy::kGb18030, u"\u6D4B\u8BD5"},
    {"gbkMixedAscii", "A\xB2\xE2-", Legacy::kGb18030, u"A\u6D4B-"},
    {"gb18030FourByteBmp", "\x81\x30\x81\x30", Legacy::kGb18030, u"\u0080"},
    {"gb18030FourByteBmpLast", "\x84\x31\xA4\x39", Legacy::kGb18030, u"\uFFFF"},
    {"gb18030FourByteSupplementary", "\x94\x39\xFC\x36", Legacy::kGb18030, u"\U0001F600"},
    {"gb18030FourByteGap", "\x84\x31\xA5\x30", Legacy::kGb18030, u"\uFFFD"},
    {"overlongSlashIsNotUtf8", "\xC0\xAF", Legacy::kLatin1, u"\u00C0\u00AF"},
    {"overlongThreeByte", "\xE0\x80\xAF", Legacy::kLatin1, u"\u00E0\u0080\u00AF"},
    {"surrogateIsNotUtf8", "\xED\xA0\x80", Legacy::kLatin1, u"\u00ED\u00A0\u0080"},
    {"aboveMaxIsNotUtf8", "\xF4\x90\x80\x80", Legacy::kLatin1, u"\u00F4\u0090\u0080\u0080"},
    {"truncatedUtf8", "ab\xE6\xB5", Legacy::kLatin1, u"ab\u00E6\u00B5"},
    {"latin1Override", "\xB2\xE2", Legacy::kLatin1, u"\u00B2\u00E2"},
    // Malformed legacy codes: U+FFFD, then on at the byte after the lead.
    {"gbLoneLead", "a\x81", Legacy::kGb18030, u"a\uFFFD"},
    {"gbTruncatedFourByte", "\x81\x30\x81", Legacy::kGb18030, u"\uFFFD0\uFFFD"},
    {"gbBadTrail", "\x81\x20", Legacy::kGb18030, u"\uFFFD "},
    {"gbInvalidSingles", "\x80\xFF", Legacy::kGb18030, u"\uFFFD\uFFFD"},
    {"gbInvalidUtf8Fallback", "\xFF\xFE", Legacy::kGb18030, u"\uFFFD\uFFFD"},
    {"embeddedNul", B("a\0b", 3), Legacy::kGb18030, std::u16string(u"a\0b", 3)},
};

class DriverText : public testing::TestWithParam<DecodeCase> {};

TEST_P(DriverText, DecodesAsUtf8ElseLegacy) {
  const DecodeCase &c = GetParam();
  EXPECT_EQ(textdecode::DecodeDriverText(c.bytes, c.legacy), c.expected);
}

// Each label becomes the test's name, so labels must be unique and valid identifier text.
INSTANTIATE_TEST_SUITE_P(Cases, DriverText, testing::ValuesIn(kDecodeCases),
                         [](const testing::TestParamInfo<DecodeCase> &info) {
                           return std::string(info.param.label);
                         });

// Every two-byte code decodes to one unit, and the four-byte BMP codes
// cover exactly what the two-byte and one-byte codes leave out: together
// they are the whole BMP outside the surrogates, each code point once.
TEST(Gb18030, CodesCoverTheBmpOnce) {
  std::u16string all;
  for (unsigned c = 0; c < 0x80; ++c) all += static_cast<char16_t>(c);
  // 126 lead bytes times 190 trail bytes, since 0x40..0xFE is 191 values without 0x7F.
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
    for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      const char code[] = {static_cast<char>(lead), static_cast<char>(trail)};
      all += textdecode::DecodeGb18030(std::string(code, 2));
    }
  }
  // index is split in radix 10, 126, 10 into the four bytes; index 39419 gives 0x84 0x31 0xA4
  // 0x39, the row that decodes to U+FFFF above.
  for (unsigned index = 0; index < 39420; ++index) {
    const char code[] = {
        static_cast<char>(0x81 + index / 12600), static_cast<char>(0x30 + index / 1260 % 10),
        static_cast<char>(0x81 + index / 10 % 126), static_cast<char>(0x30 + index % 10)};
    all += textdecode::DecodeGb18030(std::string(code, 4));
  }
  std::vector<int> seen(0x10000, 0);
  for (char16_t u : all) ++seen[u];
  int twice = 0;
  int missing = 0;
  for (unsigned cp = 0; cp < 0x10000; ++cp) {
    if (cp >= 0xD800 && cp < 0xE000) continue;
    if (seen[cp] == 0) ++missing;
    if (seen[cp] > 1) ++twice;
  }
  // 0x80 + 23940 + 39420 = 63488, the count of BMP code points outside the 2048 surrogates; with
  // no point missing, this count also rules out any duplicate or surrogate unit.
  EXPECT_EQ(all.size(), 0x80u + 126 * 190 + 39420);
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(twice, 0);
}

// SetVariable sets (or, for null, removes) an environment variable; on
// Windows an empty value removes it too.
void SetVariable(const char *name, const char *value) {
#ifdef _WIN32
  // _putenv_s removes the variable when given an empty value, so null and "" both remove it.
  _putenv_s(name, value ? value : "");
#else
  if (value) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
#endif
}

#ifdef _WIN32
// The code page ConfiguredLegacy falls back to when the variable is empty.
constexpr Legacy kPlatformDefault = Legacy::kAnsi;
#else
constexpr Legacy kPlatformDefault = Legacy::kGb18030;
#endif

TEST(LegacySetting, NamesAndOverride) {
  EXPECT_EQ(textdecode::LegacyFromName("gb18030"), Legacy::kGb18030);
  EXPECT_EQ(textdecode::LegacyFromName("GBK"), Legacy::kGb18030);
  EXPECT_EQ(textdecode::LegacyFromName("ISO-8859-1"), Legacy::kLatin1);
  EXPECT_EQ(textdecode::LegacyFromName("latin1"), Legacy::kLatin1);
  EXPECT_EQ(textdecode::LegacyFromName("UTF-7"), std::nullopt);

  // The value is copied into keep before any change, since setenv may invalidate the pointer
  // getenv returned.
  const char *saved = std::getenv(textdecode::kLegacyVariable);
  const std::string keep = saved ? saved : "";
  SetVariable(textdecode::kLegacyVariable, "ISO-8859-1");
  EXPECT_EQ(textdecode::ConfiguredLegacy(), Legacy::kLatin1);
  SetVariable(textdecode::kLegacyVariable, "");
  EXPECT_EQ(textdecode::ConfiguredLegacy(), kPlatformDefault);
  SetVariable(textdecode::kLegacyVariable, "KOI8-R");
  try {
    textdecode::ConfiguredLegacy();
    ADD_FAILURE() << "an unknown code page was accepted";
  } catch (const SKFException &e) {
    // The error must name the setting and the rejected value.
    EXPECT_NE(std::string(e.what()).find("MIROL_LEGACY_CHARSET=KOI8-R"), std::string::npos);
  }
  // Restores the earlier value, or removes the variable if it was not set before.
  SetVariable(textdecode::kLegacyVariable, saved ? keep.c_str() : nullptr);
}

}  // namespace
