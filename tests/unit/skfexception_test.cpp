/*
 * Checks the text SKFException composes from a driver name, a result code and a message, and the
 * name GetErrorCodeName gives each code. Each table row is built into an exception whose what(),
 * message field and errorCode are compared, and a copy must give the same results. A second test
 * expands SKF_RESULT_CODES into a table and checks it against two fixed code blocks and the codes
 * around them.
 */
#include "skf/skfexception.h"
#include "skf/skftypes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct TextCase {
  const char *driver;
  std::uint32_t code;
  const char *msg;
  const char *text;
};

// Each row reads as message, comma, driver and code in parentheses, then the code's name; "d.so",
// 0x0A000001, "m" gives "m,(d.so 0xa000001)FAIL", with lowercase hex and no padding. An empty
// driver leaves "( " and an empty message leaves the comma first.
const TextCase kTextCases[] = {
    {"libQOV_PLK_LinuxTRNB.so", 0x0A000024, "VerifyUserPIN failed",
     "VerifyUserPIN failed,(libQOV_PLK_LinuxTRNB.so 0xa000024)PIN_INCORRECT"},
    {"d.so", 0x0A10000E, "m", "m,(d.so 0xa10000e)undefined error code"},
    {"d.so", 0x0A000033, "m", "m,(d.so 0xa000033)undefined error code"},
    {"d.so", 0x0A000001, "m", "m,(d.so 0xa000001)FAIL"},
    {"d.so", 0x0A000032, "m", "m,(d.so 0xa000032)REACH_MAX_CONTAINER_COUNT"},
    {"d.so", 0x0A100001, "m", "m,(d.so 0xa100001)CONTAINER_EXISTS"},
    {"d.so", 0x0A10000D, "m", "m,(d.so 0xa10000d)DEV_NAME"},
    {"d.so", 0x0A10000F, "m", "m,(d.so 0xa10000f)ASYMSIGNERR"},
    {"d.so", 0x0A100010, "m", "m,(d.so 0xa100010)ASYMVERIFYERR"},
    {"d.so", 0x0A100013, "m", "m,(d.so 0xa100013)CONTAINER_EXIST"},
    {"d.so", 0x0A100018, "m", "m,(d.so 0xa100018)UNHANDLED_EXCEPTION"},
    {"d.so", 0x0A100019, "m", "m,(d.so 0xa100019)undefined error code"},
    {"d.so", 0x0A100000, "m", "m,(d.so 0xa100000)undefined error code"},
    {"d.so", 0x0A000000, "m", "m,(d.so 0xa000000)undefined error code"},
    {"d.so", 0xFFFFFFFF, "m", "m,(d.so 0xffffffff)undefined error code"},
    {"d.so", 0, "m", "m,(d.so 0x0)OK"},
    {"d.so", 0x0A00000B, "m", "m,(d.so 0xa00000b)MODULUSLENERR"},
    {"", 0x0A000001, "m", "m,( 0xa000001)FAIL"},
    {"d.so", 0x0A000001, "", ",(d.so 0xa000001)FAIL"},
};

class SKFExceptionText : public testing::TestWithParam<TextCase> {};

TEST_P(SKFExceptionText, ComposesWholeText) {
  const TextCase &c = GetParam();
  // Codes are listed unsigned so 0xFFFFFFFF can be written; the cast turns it into -1.
  const SKFException e(c.driver, static_cast<std::int32_t>(c.code), c.msg);
  EXPECT_EQ(std::string(e.what()), c.text);
  EXPECT_EQ(e.message, c.text);
  EXPECT_EQ(e.errorCode, static_cast<std::int32_t>(c.code));
  // The copy must report the same text and code as the original.
  const SKFException copy = e;
  EXPECT_STREQ(copy.what(), c.text);
  EXPECT_EQ(copy.errorCode, e.errorCode);
}

INSTANTIATE_TEST_SUITE_P(Codes, SKFExceptionText, testing::ValuesIn(kTextCases));

// With only a message, the text is not decorated and the code is 0.
TEST(SKFException, MessageAloneIsKeptUnchangedWithCodeZero) {
  const SKFException e("JVM OutOfMemory");
  EXPECT_STREQ(e.what(), "JVM OutOfMemory");
  EXPECT_EQ(e.errorCode, 0);
}

TEST(SKFException, NegativeCodeReadsBack) {
  const SKFException e("d", -1, "m");
  EXPECT_EQ(e.errorCode, -1);
}

// Each listed code reads back its own name; the listed codes are exactly the
// standard block 0x0A000001..0x0A000032 and the extended block
// 0x0A100001..0x0A100018 without 0x0A10000E; everything around them is
// undefined.
TEST(GetErrorCodeName, EveryNamedCodeAndTheGapsAroundThem) {
  struct Named {
    std::uint32_t code;
    const char *name;
  };
// SKF_RESULT_CODES calls LIST_ENTRY once per code, each call becoming {value, "name"}, so the
// array keeps the macro's order.
#define LIST_ENTRY(name, value) {value, #name},
  const Named listed[] = {SKF_RESULT_CODES(LIST_ENTRY)};
#undef LIST_ENTRY
  auto nameOf = [](std::uint32_t code) {
    return std::string(GetErrorCodeName(static_cast<std::int32_t>(code)));
  };
  std::vector<std::uint32_t> expectedCodes;
  for (std::uint32_t c = 0x0A000001; c <= 0x0A000032; ++c) expectedCodes.push_back(c);
  for (std::uint32_t c = 0x0A100001; c <= 0x0A100018; ++c) {
    if (c != 0x0A10000E) expectedCodes.push_back(c);
  }
  std::vector<std::uint32_t> listedCodes;
  for (const Named &n : listed) {
    listedCodes.push_back(n.code);
    EXPECT_EQ(nameOf(n.code), n.name) << std::hex << n.code;
  }
  // Comparing whole vectors also checks the macro's order and that no code appears twice.
  EXPECT_EQ(listedCodes, expectedCodes);
  EXPECT_EQ(nameOf(0), "OK");
  // The cast makes 0x80000000 and 0xFFFFFFFF negative, so negative codes are checked as well.
  for (std::uint32_t code : {0x1u, 0x0A000000u, 0x0A000033u, 0x0A100000u, 0x0A10000Eu, 0x0A100019u,
                             0x0A200001u, 0x80000000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(nameOf(code), "undefined error code") << std::hex << code;
  }
}

}  // namespace
