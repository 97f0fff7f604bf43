// Padding by every scheme, the length query, refusals that write nothing,
// and the random filler.
#include "util/padding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "skf/skfexception.h"

namespace {

// Turns pairs of hex digits into bytes; an empty string gives an empty vector, and a trailing odd
// digit is dropped by the i + 1 bound.
std::vector<unsigned char> Hex(const std::string &hex) {
  std::vector<unsigned char> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::string Repeat(const std::string &hexByte, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += hexByte;
  return s;
}

// head and tail hold the padding expected before and after the message, so a row describes the
// whole output with the message in the middle.
struct PaddingCase {
  const char *name;
  std::uint32_t type;
  std::uint32_t block;
  std::uint32_t len;
  int result;
  std::uint32_t outLen;
  std::string head;  // hex before the message
  std::string tail;  // hex after the message
};

// Worked rows: type1 with block 16 and 10 bytes needs 3 fixed bytes, leaving 16 - 10 - 3 = 3 FF
// fillers; 13 bytes leave none and 14 are refused. PKCS5 on a full block adds a whole block of
// 0x10, while the 0x80 scheme leaves a full block unchanged but turns 17 bytes into 32.
const PaddingCase kCases[] = {
    {"zero_full", 0, 16, 16, 0, 16, "", ""},
    {"zero_empty", 0, 16, 0, 0, 16, Repeat("00", 16), ""},
    {"zero_short", 0, 16, 10, 0, 16, Repeat("00", 6), ""},
    {"zero_too_long", 0, 16, 17, -1, 0, "", ""},
    {"type1", 1, 16, 10, 0, 16, "0001FFFFFF00", ""},
    {"type1_no_filler", 1, 16, 13, 0, 16, "000100", ""},
    {"type1_too_long", 1, 16, 14, -1, 0, "", ""},
    {"type1_block128", 1, 128, 100, 0, 128, "0001" + Repeat("FF", 25) + "00", ""},
    {"type1_block128_too_long", 1, 128, 126, -1, 0, "", ""},
    {"type2_no_filler", 2, 16, 13, 0, 16, "000200", ""},
    {"type2_too_long", 2, 16, 14, -1, 0, "", ""},
    {"type9", 9, 16, 10, 0, 16, "0009FFFFFF00", ""},
    {"type9_too_long", 9, 16, 15, -1, 0, "", ""},
    {"pkcs5_one", 5, 16, 15, 0, 16, "", "01"},
    {"pkcs5_full_block", 5, 16, 16, 0, 32, "", Repeat("10", 16)},
    {"pkcs5_empty", 5, 16, 0, 0, 16, "", Repeat("10", 16)},
    {"pkcs5_block512", 5, 512, 0, -1, 0, "", ""},
    {"iso_full_block", 128, 16, 16, 0, 16, "", ""},
    {"iso_empty", 128, 16, 0, 0, 16, "", "80" + Repeat("00", 15)},
    {"iso_17", 128, 16, 17, 0, 32, "", "80" + Repeat("00", 14)},
    {"unknown_type", 3, 16, 4, -1, 0, "", ""},
    {"huge_len_type1", 1, 16, 0xFFFFFFFE, -1, 0, "", ""},
};

class PaddingTableTest : public testing::TestWithParam<PaddingCase> {};

// Message bytes cycle through 0x30 to 0x6F, so they never equal the 0xAA guard fill or the zero
// and FF padding bytes.
std::vector<unsigned char> Message(std::uint32_t len) {
  std::vector<unsigned char> msg(len);
  for (std::uint32_t i = 0; i < len; ++i) msg[i] = static_cast<unsigned char>(0x30 + i % 64);
  return msg;
}

TEST_P(PaddingTableTest, WritesTheLayoutOrNothing) {
  const PaddingCase &c = GetParam();
  // Lengths above 4096 are only expected to be refused, so one message byte and 64 output bytes
  // are allocated instead of nearly four gigabytes.
  const bool huge = c.len > 4096;
  const std::vector<unsigned char> msg = huge ? std::vector<unsigned char>(1) : Message(c.len);
  // Room for message, one block and 64 spare bytes, all 0xAA, so any write past outLen or on a
  // refusal shows up.
  std::vector<unsigned char> dst(huge ? 64 : c.len + c.block + 64, 0xAA);
  const std::vector<unsigned char> before = dst;
  // A sentinel value that shows whether a refused call touched outLen.
  std::uint32_t outLen = 0xDEADBEEF;

  ASSERT_EQ(Padding(msg.data(), c.len, c.type, c.block, dst.data(), &outLen), c.result);
  if (c.result != 0) {
    EXPECT_EQ(outLen, 0xDEADBEEFu) << "outLen must stay untouched";
    EXPECT_EQ(dst, before) << "nothing may be written";
    return;
  }
  ASSERT_EQ(outLen, c.outLen);
  std::vector<unsigned char> expected = Hex(c.head);
  expected.insert(expected.end(), msg.begin(), msg.end());
  const std::vector<unsigned char> tail = Hex(c.tail);
  expected.insert(expected.end(), tail.begin(), tail.end());
  ASSERT_EQ(expected.size(), c.outLen);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), dst.begin()));
  // The byte right after outLen must still hold the guard fill.
  EXPECT_EQ(dst[c.outLen], 0xAA) << "written past outLen";
}

// A null destination asks only for the length; the result code and length must match the table,
// and a refusal leaves the sentinel.
TEST_P(PaddingTableTest, LengthQueryAgreesAndWritesNothing) {
  const PaddingCase &c = GetParam();
  const std::vector<unsigned char> msg(1);
  std::uint32_t outLen = 0xDEADBEEF;
  ASSERT_EQ(Padding(msg.data(), c.len, c.type, c.block, nullptr, &outLen), c.result);
  EXPECT_EQ(outLen, c.result == 0 ? c.outLen : 0xDEADBEEFu);
}

INSTANTIATE_TEST_SUITE_P(AllTypes, PaddingTableTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<PaddingCase> &info) {
                           return std::string(info.param.name);
                         });

TEST(PaddingTest, NullOutLenIsAllowed) {
  const std::vector<unsigned char> msg = Message(4);
  std::vector<unsigned char> dst(16);
  // A null outLen is accepted; dst[1] holding 0x01 shows the type1 layout was still written.
  EXPECT_EQ(Padding(msg.data(), 4, 1, 16, dst.data(), nullptr), 0);
  EXPECT_EQ(dst[1], 0x01);
}

// Source and destination are the same buffer: the 10 message bytes stay put and 6 bytes of padding
// follow, 0x06 for PKCS5 and 0x80 for the other scheme.
TEST(PaddingTest, Pkcs5AndIsoPadInPlace) {
  for (std::uint32_t type : {5u, 128u}) {
    std::vector<unsigned char> buf(32, 0xAA);
    std::memcpy(buf.data(), "0123456789", 10);
    std::uint32_t outLen = 0;
    ASSERT_EQ(Padding(buf.data(), 10, type, 16, buf.data(), &outLen), 0);
    EXPECT_EQ(outLen, 16u);
    EXPECT_EQ(std::memcmp(buf.data(), "0123456789", 10), 0);
    EXPECT_EQ(buf[10], type == 5 ? 0x06 : 0x80);
  }
}

// RSA_Padding returns the length through a reference; with 256 bytes and 10 of message, 256 - 10 -
// 3 = 243 filler bytes must be nonzero and differ between the two calls.
TEST(PaddingTest, Type2FillerIsNonZeroAndFresh) {
  const std::vector<unsigned char> msg = Message(10);
  std::vector<unsigned char> first(256), second(256);
  std::uint32_t outLen = 0;
  ASSERT_EQ(RSA_Padding(msg.data(), 10, 2, 256, first.data(), outLen), 0);
  ASSERT_EQ(outLen, 256u);
  ASSERT_EQ(RSA_Padding(msg.data(), 10, 2, 256, second.data(), outLen), 0);
  EXPECT_EQ(first[0], 0x00);
  EXPECT_EQ(first[1], 0x02);
  const std::size_t fill = 256 - 10 - 3;
  EXPECT_TRUE(std::none_of(first.begin() + 2, first.begin() + 2 + fill,
                           [](unsigned char b) { return b == 0; }));
  EXPECT_EQ(first[2 + fill], 0x00);
  EXPECT_TRUE(std::equal(msg.begin(), msg.end(), first.end() - 10));
  EXPECT_FALSE(std::equal(first.begin() + 2, first.begin() + 2 + fill, second.begin() + 2));
}

TEST(GetRandTest, BytesAreNonZeroAndVary) {
  std::vector<unsigned char> a(8192), b(8192);
  GetRand(a.data(), static_cast<std::uint32_t>(a.size()));
  GetRand(b.data(), static_cast<std::uint32_t>(b.size()));
  EXPECT_EQ(std::count(a.begin(), a.end(), 0), 0);
  EXPECT_EQ(std::count(b.begin(), b.end(), 0), 0);
  EXPECT_NE(a, b);
  // Every value 1..255 shows up in 8192 uniform draws (a miss is ~1e-12).
  std::vector<bool> seen(256);
  for (unsigned char v : a) seen[v] = true;
  EXPECT_EQ(std::count(seen.begin() + 1, seen.end(), true), 255);
}

// Only one byte in five from this source is usable, so filling 100 bytes means skipping 400 zeros;
// every output byte must end up 0x5A, none left at 0xEE.
TEST(GetRandTest, ZeroBytesFromTheSourceAreSkipped) {
  // Mostly zeros: only every fifth byte is usable.
  const RandomSource sparse = [](unsigned char *buf, std::size_t len) {
    for (std::size_t i = 0; i < len; ++i) buf[i] = i % 5 == 4 ? 0x5A : 0x00;
    return true;
  };
  std::vector<unsigned char> out(100, 0xEE);
  GetRandFrom(sparse, out.data(), static_cast<std::uint32_t>(out.size()));
  EXPECT_EQ(std::count(out.begin(), out.end(), 0x5A), 100);
}

TEST(GetRandTest, KeptBytesAreTheSourcesNonZeroBytesInOrder) {
  // 0, 1, ..., 255, 0, 1, ... across draws: every 256th byte is zero, and
  // 300 bytes need a second draw.
  static unsigned next;
  // The static counter is reset here because it outlives a single run of the test.
  next = 0;
  const RandomSource counting = [](unsigned char *buf, std::size_t len) {
    for (std::size_t i = 0; i < len; ++i) buf[i] = static_cast<unsigned char>(next++);
    return true;
  };
  std::vector<unsigned char> out(300);
  GetRandFrom(counting, out.data(), static_cast<std::uint32_t>(out.size()));
  std::vector<unsigned char> expected;
  // Expected bytes run 1 to 255 and start over at 1, since v % 255 + 1 maps 255 to 1; 300 bytes
  // give 1..255 then 1..45.
  for (unsigned v = 1; expected.size() < out.size(); v = v % 255 + 1) {
    expected.push_back(static_cast<unsigned char>(v));
  }
  EXPECT_EQ(out, expected);
}

// The draw pool holds the filler that went into the block, and must not
// outlive the call. Its bytes are read back from the returned frame before
// this thread makes any other call.
unsigned char *g_pool = nullptr;

// The source marks its pool with 0xA5 and records where it is; after the call the output must hold
// the marks and the first 256 pool bytes none.
TEST(GetRandTest, DrawPoolIsWipedOnReturn) {
  const RandomSource marked = [](unsigned char *buf, std::size_t len) {
    std::memset(buf, 0xA5, len);
    g_pool = buf;
    return true;
  };
  unsigned char out[16];
  GetRandFrom(marked, out, sizeof out);
  unsigned char left[256];
  for (std::size_t i = 0; i < sizeof left; ++i)
    left[i] = static_cast<volatile unsigned char *>(g_pool)[i];
  EXPECT_EQ(std::count(std::begin(out), std::end(out), 0xA5), 16);
  EXPECT_EQ(std::count(std::begin(left), std::end(left), 0xA5), 0);
}

// A source that reports failure must raise SKFException rather than leave the output partly
// filled.
TEST(GetRandTest, FailingGeneratorRaisesInsteadOfWeakBytes) {
  const RandomSource broken = [](unsigned char *, std::size_t) { return false; };
  std::vector<unsigned char> out(16, 0xEE);
  EXPECT_THROW(GetRandFrom(broken, out.data(), 16), SKFException);
}

TEST(GetRandTest, EmptyRequestWritesNothing) {
  unsigned char byte = 0xEE;
  // A zero-length request must leave even the first byte alone.
  GetRand(&byte, 0);
  EXPECT_EQ(byte, 0xEE);
}

}  // namespace
