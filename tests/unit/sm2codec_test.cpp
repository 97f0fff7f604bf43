// The SM2 ciphertext encoding x || y || C3 || C2 and the driver's cipher
// blob, in both directions, with lengths a hostile driver or caller picks.
#include "util/sm2codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "skf/skfexception.h"

namespace {

// Each byte is i * 7 + 1 truncated to a byte (byte 0 is 1, byte 1 is 8), so neighbouring fields
// differ and a misplaced copy fails.
std::vector<BYTE> Encoding(std::size_t cipherLen) {
  std::vector<BYTE> enc(SM2_ENCODING_HEAD + cipherLen);
  for (std::size_t i = 0; i < enc.size(); ++i) enc[i] = static_cast<BYTE>(i * 7 + 1);
  return enc;
}

// Requires f to throw SKFException with exactly this text and code 0; returning normally fails the
// test.
void ExpectMessage(const std::function<void()> &f, const char *text) {
  try {
    f();
    FAIL() << "expected SKFException(" << text << ")";
  } catch (const SKFException &e) {
    EXPECT_STREQ(e.what(), text);
    EXPECT_EQ(e.errorCode, 0);
  }
}

class SM2CodecLengthTest : public testing::TestWithParam<std::size_t> {};

// Each 64-byte coordinate field must hold its 32 encoding bytes in its low half with its high half
// zeroed; HASH takes encoding bytes 64 to 95 and the cipher starts at encoding byte 96.
TEST_P(SM2CodecLengthTest, DecodePlacesFieldsRightAligned) {
  const std::size_t n = GetParam();
  const std::vector<BYTE> enc = Encoding(n);
  const std::vector<BYTE> blob = DecodeSM2Cipher(enc.data(), enc.size());
  ASSERT_EQ(blob.size(), ECCCIPHERBLOB_HEAD + n);
  const auto *cipher = reinterpret_cast<const ECCCIPHERBLOB *>(blob.data());
  const std::vector<BYTE> zeros(32, 0);
  EXPECT_EQ(std::memcmp(cipher->XCoordinate, zeros.data(), 32), 0);
  EXPECT_EQ(std::memcmp(cipher->XCoordinate + 32, &enc[0], 32), 0);
  EXPECT_EQ(std::memcmp(cipher->YCoordinate, zeros.data(), 32), 0);
  EXPECT_EQ(std::memcmp(cipher->YCoordinate + 32, &enc[32], 32), 0);
  EXPECT_EQ(std::memcmp(cipher->HASH, &enc[64], 32), 0);
  EXPECT_EQ(SM2BlobCipherLen(blob.data()), n);
  // With n = 0 the blob ends at ECCCIPHERBLOB_HEAD, so there are no bytes to compare and indexing
  // there would be out of range.
  if (n > 0) {
    EXPECT_EQ(std::memcmp(&blob[ECCCIPHERBLOB_HEAD], &enc[96], n), 0);
  }
}

TEST_P(SM2CodecLengthTest, EncodeInvertsDecode) {
  const std::size_t n = GetParam();
  const std::vector<BYTE> enc = Encoding(n);
  std::vector<BYTE> blob = DecodeSM2Cipher(enc.data(), enc.size());
  // The high halves of the coordinate fields are not carried.
  std::memset(blob.data(), 0xEE, 32);
  std::memset(blob.data() + 64, 0xEE, 32);
  std::vector<BYTE> out(enc.size() + 8, 0xAA);
  ASSERT_EQ(EncodeSM2Cipher(blob.data(), blob.size(), out.data(), enc.size()), enc.size());
  EXPECT_TRUE(std::equal(enc.begin(), enc.end(), out.begin()));
  EXPECT_EQ(out[enc.size()], 0xAA);
}

INSTANTIATE_TEST_SUITE_P(CipherLengths, SM2CodecLengthTest,
                         testing::Values(std::size_t{0}, std::size_t{1}, std::size_t{32},
                                         std::size_t{1000}));

TEST(SM2CodecTest, DecodeRefusesShortEncodings) {
  const std::vector<BYTE> enc = Encoding(0);
  // 95 is one byte short of the 96 bytes that x, y and C3 fill, so even an empty C2 does not fit.
  for (std::size_t len : {std::size_t{0}, std::size_t{1}, std::size_t{95}}) {
    ExpectMessage([&] { DecodeSM2Cipher(enc.data(), len); },
                  "ECCDecrypt invalid encode data length");
  }
}

TEST(SM2CodecTest, EncodeRefusesCipherLenBeyondTheBlob) {
  // A driver that claims more cipher bytes than the room we gave it.
  std::vector<BYTE> blob(ECCCIPHERBLOB_HEAD + 16, 0);
  // One byte more than the 16 bytes of room that follow the head.
  const ULONG claimed = 17;
  // memcpy writes the length in native byte order without assuming the field is aligned in the
  // vector.
  std::memcpy(&blob[offsetof(ECCCIPHERBLOB, CipherLen)], &claimed, sizeof claimed);
  std::vector<BYTE> out(1024, 0xAA);
  ExpectMessage([&] { EncodeSM2Cipher(blob.data(), blob.size(), out.data(), out.size()); },
                "SM2 cipher blob CipherLen larger than the blob");
  // The length check must come before any output is written.
  EXPECT_EQ(out[0], 0xAA) << "nothing may be written";
}

TEST(SM2CodecTest, EncodeRefusesAnOutputTooSmall) {
  std::vector<BYTE> blob(ECCCIPHERBLOB_HEAD + 16, 0);
  const ULONG cipherLen = 16;
  std::memcpy(&blob[offsetof(ECCCIPHERBLOB, CipherLen)], &cipherLen, sizeof cipherLen);
  std::vector<BYTE> out(SM2_ENCODING_HEAD + 15, 0xAA);
  ExpectMessage([&] { EncodeSM2Cipher(blob.data(), blob.size(), out.data(), out.size()); },
                "ECCEncrypt SAR_BUFFER_TOO_SMALL");
  ExpectMessage([&] { EncodeSM2Cipher(blob.data(), blob.size(), out.data(), 10); },
                "ECCEncrypt SAR_BUFFER_TOO_SMALL");
}

}  // namespace
