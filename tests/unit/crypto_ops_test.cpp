// Key operations against the fake driver: which decryption function the
// flags word picks, hostile lengths written back by a driver, the SM2
// encoding on the way to and from the driver, RSA block rules, and the
// hash handle's lifetime.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fake_driver.h"
#include "model/keymodel.h"
#include "model/skfcrypto.h"

namespace {

using fake::FakeDriver;

// Objects: the default fake key, connected, with both containers open.
// The fake is declared first so that it outlives the objects.
class CryptoOpsTest : public testing::Test {
 public:
  // Connects the fake's default device and opens its application and both default containers. It
  // runs before each test body, so hooks installed in a body affect only the later calls.
  void Open() {
    device = std::make_shared<SKFDevice>("FAKEDEV0", fake.table());
    device->Connect();
    app = device->OpenApplication("APP0");
    rsa = app->OpenContainer("RSA0");
    sm2 = app->OpenContainer("SM20");
  }
  void SetUp() override { Open(); }

  FakeDriver fake;
  std::shared_ptr<SKFDevice> device;
  std::shared_ptr<SKFApplication> app;
  std::shared_ptr<SKFContainer> rsa;
  std::shared_ptr<SKFContainer> sm2;
};

// Returns the message of the SKFException that f throws, or "(no exception)", so a missing throw
// shows up as a message mismatch. Exceptions of other types pass through.
std::string MessageOf(const std::function<void()> &f) {
  try {
    f();
  } catch (const SKFException &e) {
    return e.what();
  }
  return "(no exception)";
}

// --- Which decryption function the flags word selects ---------------------

struct DecryptCase {
  const char *name;
  bool rsa;
  // flags goes into the table's driverFlags. In these cases 65538 leads to the SKF_ functions,
  // 65537 to the SKFEX_ ones, and any other value to neither.
  ULONG flags;
  bool nullSlot;  // the selected slot is empty
  bool sign;
  const char *called;  // expected driver function, or null when none
  // keyArg indexes the recorded arguments of the called function and keyValue is what must be
  // there. It is 0 or 1 for the SKF_ calls, and 1 for encryption or 2 for signing with SKFEX_.
  std::size_t keyArg;  // argument index of the flag / key specification
  ULONG keyValue;
  const char *error;  // expected message when nothing is called
};

const DecryptCase kDecryptCases[] = {
    {"rsa_skf_enc", true, 65538, false, false, "SKF_RSADecrypt", 1, 0, nullptr},
    {"rsa_skf_sign", true, 65538, false, true, "SKF_RSADecrypt", 1, 1, nullptr},
    {"rsa_skfex_enc", true, 65537, false, false, "SKFEX_RSADecrypt", 5, 1, nullptr},
    {"rsa_skfex_sign", true, 65537, false, true, "SKFEX_RSADecrypt", 5, 2, nullptr},
    {"rsa_unknown_flags", true, 65539, false, false, nullptr, 0, 0,
     "Not found RSADecrypt function"},
    {"rsa_empty_slot", true, 65538, true, false, nullptr, 0, 0, "Not found RSADecrypt function"},
    {"rsa_empty_ex_slot", true, 65537, true, false, nullptr, 0, 0, "Not found RSADecrypt function"},
    {"ecc_skf_enc", false, 65538, false, false, "SKF_ECCDecrypt", 1, 0, nullptr},
    {"ecc_skf_sign", false, 65538, false, true, "SKF_ECCDecrypt", 1, 1, nullptr},
    {"ecc_skfex_enc", false, 65537, false, false, "SKFEX_ECCDecrypt", 1, 1, nullptr},
    {"ecc_skfex_sign", false, 65537, false, true, "SKFEX_ECCDecrypt", 1, 2, nullptr},
    {"ecc_unknown_flags", false, 0, false, false, nullptr, 0, 0, "Not found ECCDecrypt function"},
    {"ecc_empty_slot", false, 65538, true, false, nullptr, 0, 0, "Not found ECCDecrypt function"},
    {"ecc_empty_ex_slot", false, 65537, true, true, nullptr, 0, 0, "Not found ECCDecrypt function"},
};

class DecryptSelectionTest : public CryptoOpsTest,
                             public testing::WithParamInterface<DecryptCase> {};

TEST_P(DecryptSelectionTest, CallsTheSelectedFunctionOnly) {
  const DecryptCase &c = GetParam();
  // Every decryption hook reports length 3, so outLen == 3 proves the call reached one of them.
  const auto answer3 = [](ULONG *len) {
    *len = 3;
    return SAR_OK;
  };
  fake.on.SKF_RSADecrypt = [&](HCONTAINER, BOOL, BYTE *, ULONG, BYTE *, ULONG *len) {
    return answer3(len);
  };
  fake.on.SKFEX_RSADecrypt = [&](HCONTAINER, BYTE *, ULONG, BYTE *, ULONG *len, ULONG) {
    return answer3(len);
  };
  fake.on.SKF_ECCDecrypt = [&](HCONTAINER, BOOL, ECCCIPHERBLOB *, BYTE *, ULONG *len) {
    return answer3(len);
  };
  fake.on.SKFEX_ECCDecrypt = [&](HCONTAINER, ULONG, ECCCIPHERBLOB *, BYTE *, ULONG *len) {
    return answer3(len);
  };
  BlkSkfFunListTag *table = fake.table();
  table->driverFlags = c.flags;
  // Only the slot the flags would select is emptied. The failure must therefore come from that
  // empty slot and not from a fall-back to the other family.
  if (c.nullSlot) {
    if (c.rsa && c.flags == 65538) table->SKF_RSADecrypt = nullptr;
    if (c.rsa && c.flags == 65537) table->SKFEX_RSADecrypt = nullptr;
    if (!c.rsa && c.flags == 65538) table->SKF_ECCDecrypt = nullptr;
    if (!c.rsa && c.flags == 65537) table->SKFEX_ECCDecrypt = nullptr;
  }

  // For ECC, the 128 input bytes are a 96-byte header and a 32-byte ciphertext.
  std::vector<BYTE> in(128, 0x11);
  BYTE out[64] = {};
  ULONG outLen = sizeof out;
  const auto run = [&] {
    if (c.rsa) {
      rsa->RSADecrypt(c.sign, in.data(), 128, out, outLen);
    } else {
      sm2->ECCDecrypt(c.sign, in.data(), 128, out, outLen);
    }
  };
  const std::vector<std::string> all = {"SKF_RSADecrypt", "SKFEX_RSADecrypt", "SKF_ECCDecrypt",
                                        "SKFEX_ECCDecrypt"};
  // When no function fits, the error must come before any decryption function is called.
  if (c.error != nullptr) {
    EXPECT_EQ(MessageOf(run), c.error);
    for (const auto &fn : all) EXPECT_EQ(fake.CallCount(fn), 0u) << fn;
    return;
  }
  run();
  EXPECT_EQ(outLen, 3u);
  for (const auto &fn : all) EXPECT_EQ(fake.CallCount(fn), fn == c.called ? 1u : 0u) << fn;
  const auto calls = fake.CallsOf(c.called);
  ASSERT_EQ(calls.size(), 1u);
  // For SKFEX_RSADecrypt the key specification is the sixth argument (index 5); for the other
  // three it is the second.
  EXPECT_EQ(calls[0].args[c.keyArg], c.keyValue);
}

INSTANTIATE_TEST_SUITE_P(Flags, DecryptSelectionTest, testing::ValuesIn(kDecryptCases),
                         [](const testing::TestParamInfo<DecryptCase> &info) {
                           return std::string(info.param.name);
                         });

// 65537 routes RSADecrypt to SKFEX_RSADecrypt. The message names that function, then the driver
// library and the code in lowercase hex, then the code's name.
TEST_F(CryptoOpsTest, DecryptFailureNamesTheFunctionUsed) {
  fake.table()->driverFlags = 65537;
  fake.on.SKFEX_RSADecrypt = [](HCONTAINER, BYTE *, ULONG, BYTE *, ULONG *, ULONG) {
    return SAR_RSADECERR;
  };
  BYTE out[8];
  ULONG outLen = sizeof out;
  // The same buffer serves as input and output; the hook fails before anything is written.
  EXPECT_EQ(MessageOf([&] { rsa->RSADecrypt(false, out, 8, out, outLen); }),
            "SKFEX_RSADecrypt failed,(libfake_skf.so 0xa000019)RSADECERR");
}

// --- Lengths a hostile driver writes back ------------------------------------

struct HostileCase {
  // arrange installs the lying hook on the fake, act runs the operation on the opened fixture, and
  // message is the exact text expected.
  const char *name;
  void (*arrange)(FakeDriver &);
  void (*act)(CryptoOpsTest &);
  const char *message;
};

class HostileLengthTest : public CryptoOpsTest, public testing::WithParamInterface<HostileCase> {};

void DigestInitOk(FakeDriver &f) {
  // A non-null handle lets DigestHash go on to Update and Final.
  f.on.SKF_DigestInit = [](DEVHANDLE, ULONG, ECCPUBLICKEYBLOB *, BYTE *, ULONG, HANDLE *h) {
    *h = reinterpret_cast<HANDLE>(0x77);
    return SAR_OK;
  };
  f.on.SKF_DigestUpdate = [](HANDLE, BYTE *, ULONG) { return SAR_OK; };
}

// Every driver answer below claims one byte more than it was given room
// for; the output buffers are larger still, so only our check can fail.
const HostileCase kHostileCases[] = {
    {"digest_final",
     [](FakeDriver &f) {
       DigestInitOk(f);
       f.on.SKF_DigestFinal = [](HANDLE, BYTE *, ULONG *len) {
         *len += 1;
         return SAR_OK;
       };
     },
     [](CryptoOpsTest &t) {
       BYTE out[64] = {};
       // 32 bytes of room in a 64-byte array: the driver's 33 would still fit the array, so only
       // the length check can reject it.
       ULONG len = 32;
       t.device->DigestHash(SGD_SM3, out, 3, out, len);
     },
     "SKF_DigestFinal returned a length larger than the buffer"},
    {"rsa_sign",
     [](FakeDriver &f) {
       f.on.SKF_RSASignData = [](HCONTAINER, BYTE *, ULONG, BYTE *sig, ULONG *len) {
         *len = sig == nullptr ? 128 : *len + 1;
         return SAR_OK;
       };
     },
     [](CryptoOpsTest &t) {
       BYTE data[4] = {}, sig[512];
       // The first call, with a null buffer, sets len to 128; the second passes that as the
       // capacity of a 512-byte array.
       ULONG len = 0;
       t.rsa->RSASignData(data, 4, nullptr, len);
       t.rsa->RSASignData(data, 4, sig, len);
     },
     "SKF_RSASignData returned a length larger than the buffer"},
    {"skf_rsa_decrypt",
     [](FakeDriver &f) {
       // These flags route to SKF_RSADecrypt. The SKFEX_ cases keep the fake's default flags,
       // which reach the SKFEX_ functions.
       f.table()->driverFlags = 65538;
       f.on.SKF_RSADecrypt = [](HCONTAINER, BOOL, BYTE *, ULONG, BYTE *, ULONG *len) {
         *len += 1;
         return SAR_OK;
       };
     },
     [](CryptoOpsTest &t) {
       BYTE in[8] = {}, out[64];
       ULONG len = 16;
       t.rsa->RSADecrypt(false, in, 8, out, len);
     },
     "SKF_RSADecrypt returned a length larger than the buffer"},
    {"skfex_rsa_decrypt",
     [](FakeDriver &f) {
       f.on.SKFEX_RSADecrypt = [](HCONTAINER, BYTE *, ULONG, BYTE *, ULONG *len, ULONG) {
         *len += 1;
         return SAR_OK;
       };
     },
     [](CryptoOpsTest &t) {
       BYTE in[8] = {}, out[64];
       ULONG len = 16;
       t.rsa->RSADecrypt(true, in, 8, out, len);
     },
     "SKFEX_RSADecrypt returned a length larger than the buffer"},
    {"skf_ecc_decrypt",
     [](FakeDriver &f) {
       f.table()->driverFlags = 65538;
       f.on.SKF_ECCDecrypt = [](HCONTAINER, BOOL, ECCCIPHERBLOB *, BYTE *, ULONG *len) {
         *len += 1;
         return SAR_OK;
       };
     },
     [](CryptoOpsTest &t) {
       // 100 input bytes minus the 96-byte header leave 4 cipher bytes. So 4 is honestly enough
       // room, and the driver's 5 is one too many.
       BYTE in[100] = {}, out[64];
       ULONG len = 4;
       t.sm2->ECCDecrypt(false, in, 100, out, len);
     },
     "SKF_ECCDecrypt returned a length larger than the buffer"},
    {"skfex_ecc_decrypt",
     [](FakeDriver &f) {
       f.on.SKFEX_ECCDecrypt = [](HCONTAINER, ULONG, ECCCIPHERBLOB *, BYTE *, ULONG *len) {
         *len += 1;
         return SAR_OK;
       };
     },
     [](CryptoOpsTest &t) {
       BYTE in[100] = {}, out[64];
       ULONG len = 4;
       t.sm2->ECCDecrypt(false, in, 100, out, len);
     },
     "SKFEX_ECCDecrypt returned a length larger than the buffer"},
    {"ecc_encrypt_cipherlen",
     [](FakeDriver &f) {
       f.on.SKF_ExtECCEncrypt = [](DEVHANDLE, ECCPUBLICKEYBLOB *, BYTE *, ULONG n,
                                   ECCCIPHERBLOB *cipher) {
         // CipherLen is written through memcpy. claimed is 11 for the 10 plaintext bytes given
         // below.
         const ULONG claimed = n + 1;
         std::memcpy(&cipher->CipherLen, &claimed, sizeof claimed);
         return SAR_OK;
       };
     },
     [](CryptoOpsTest &t) {
       ECCPUBLICKEYBLOB key = {};
       BYTE data[10] = {}, out[256];
       // 106 is the encoding of 10 plaintext bytes (96 + 10), so a CipherLen of 11 would need 107.
       ULONG len = 106;
       t.device->ECCEncrypt(&key, data, 10, out, len);
     },
     "SKF_ExtECCEncrypt returned a length larger than the buffer"},
    {"export_certificate",
     [](FakeDriver &f) {
       f.on.SKF_ExportCertificate = [](HCONTAINER, BOOL, BYTE *buf, ULONG *len) {
         *len = buf == nullptr ? 10 : 11;
         return SAR_OK;
       };
     },
     [](CryptoOpsTest &t) { t.rsa->ExportCertificate(true); },
     "SKF_ExportCertificate returned a length larger than the buffer"},
    {"rsa_public_operation",
     [](FakeDriver &f) {
       f.on.SKF_ExtRSAPubKeyOperation = [](DEVHANDLE, RSAPUBLICKEYBLOB *, BYTE *, ULONG, BYTE *,
                                           ULONG *len) {
         *len += 1;
         return SAR_OK;
       };
     },
     [](CryptoOpsTest &t) {
       BYTE data[16] = {};
       // Encrypts 16 bytes under the fixture container's public key; the hook adds one byte to the
       // output length.
       RSAEncrypt(*t.rsa, *t.device, false, data, 16);
     },
     "SKF_ExtRSAPubKeyOperation returned a length larger than the buffer"},
};

TEST_P(HostileLengthTest, RaisesOurOwnError) {
  const HostileCase &c = GetParam();
  c.arrange(fake);
  // The exact text proves that the library's own check fired, rather than an error passed on from
  // the driver.
  EXPECT_EQ(MessageOf([&] { c.act(*this); }), c.message);
}

INSTANTIATE_TEST_SUITE_P(Drivers, HostileLengthTest, testing::ValuesIn(kHostileCases),
                         [](const testing::TestParamInfo<HostileCase> &info) {
                           return std::string(info.param.name);
                         });

// --- SM2 encoding through the driver -----------------------------------------

TEST_F(CryptoOpsTest, EccEncryptEncodesTheDriversBlob) {
  // The hook fills the high 32 bytes of X and Y with 0xEE and their low halves with distinct
  // values, then copies the plaintext as ciphertext. Only the low halves, the hash and the cipher
  // should reach the output.
  fake.on.SKF_ExtECCEncrypt = [](DEVHANDLE, ECCPUBLICKEYBLOB *, BYTE *data, ULONG n,
                                 ECCCIPHERBLOB *cipher) {
    std::memset(cipher->XCoordinate, 0xEE, 32);  // high halves are not carried
    std::memset(cipher->XCoordinate + 32, 0x01, 32);
    std::memset(cipher->YCoordinate, 0xEE, 32);
    std::memset(cipher->YCoordinate + 32, 0x02, 32);
    std::memset(cipher->HASH, 0x03, 32);
    std::memcpy(&cipher->CipherLen, &n, sizeof n);
    std::memcpy(cipher->Cipher, data, n);
    return SAR_OK;
  };
  ECCPUBLICKEYBLOB key = {};
  const BYTE data[5] = {9, 8, 7, 6, 5};
  ULONG len = 0;
  // A null output makes the call a size query: 32 + 32 + 32 + 5 = 101, answered without calling
  // the driver.
  device->ECCEncrypt(&key, data, 5, nullptr, len);
  EXPECT_EQ(len, 101u);
  EXPECT_EQ(fake.CallCount("SKF_ExtECCEncrypt"), 0u) << "the size query is ours";
  std::vector<BYTE> out(len);
  device->ECCEncrypt(&key, data, 5, out.data(), len);
  ASSERT_EQ(len, 101u);
  std::vector<BYTE> expected(32, 0x01);
  expected.insert(expected.end(), 32, 0x02);
  expected.insert(expected.end(), 32, 0x03);
  expected.insert(expected.end(), data, data + 5);
  EXPECT_EQ(out, expected);

  // One byte short of 101 is refused with the library's own message.
  len = 100;
  EXPECT_EQ(MessageOf([&] { device->ECCEncrypt(&key, data, 5, out.data(), len); }),
            "ECCEncrypt SAR_BUFFER_TOO_SMALL");
}

TEST_F(CryptoOpsTest, EccEncryptReportsTheDriversError) {
  // Fail makes the named function return the given code. The expected message names ExtECCEncrypt
  // without the SKF_ prefix.
  fake.Fail("SKF_ExtECCEncrypt", SAR_FAIL);
  ECCPUBLICKEYBLOB key = {};
  BYTE data[1] = {}, out[97];
  ULONG len = sizeof out;
  EXPECT_EQ(MessageOf([&] { device->ECCEncrypt(&key, data, 1, out, len); }),
            "ExtECCEncrypt failed,(libfake_skf.so 0xa000001)FAIL");
}

TEST_F(CryptoOpsTest, EccDecryptChecksLengthsBeforeTheDriver) {
  std::vector<BYTE> in(96, 0x42);
  BYTE out[8];
  ULONG len = sizeof out;
  // 95 bytes cannot hold the 96-byte header and are refused before any driver call.
  EXPECT_EQ(MessageOf([&] { sm2->ECCDecrypt(false, in.data(), 95, out, len); }),
            "ECCDecrypt invalid encode data length");
  in.resize(100);
  // 100 bytes leave 4 cipher bytes, so a capacity of 3 is refused.
  len = 3;
  EXPECT_EQ(MessageOf([&] { sm2->ECCDecrypt(false, in.data(), 100, out, len); }),
            "ECCDecrypt SAR_BUFFER_TOO_SMALL");
  len = 0;
  // A null output is a size query answered from the input length alone (100 - 96 = 4), with no
  // SKFEX_ECCDecrypt call.
  sm2->ECCDecrypt(false, in.data(), 100, nullptr, len);
  EXPECT_EQ(len, 4u);
  EXPECT_EQ(fake.CallCount("SKFEX_ECCDecrypt"), 0u);
}

TEST_F(CryptoOpsTest, EccDecryptOfAHeaderOnlyAsksForAnEmptyCipher) {
  // Start values that the hook must overwrite, so a call that never happened shows up.
  ULONG seenCipherLen = 0xFFFFFFFF;
  BYTE seenX = 0;
  fake.on.SKFEX_ECCDecrypt = [&](HCONTAINER, ULONG, ECCCIPHERBLOB *cipher, BYTE *out, ULONG *len) {
    std::memcpy(&seenCipherLen, &cipher->CipherLen, sizeof seenCipherLen);
    // Index 32 is the first byte of X's low half, where the first input byte is placed.
    seenX = cipher->XCoordinate[32];
    // The driver gets a buffer even when nothing will be written to it.
    EXPECT_NE(out, nullptr);
    *len = 0;
    return SAR_OK;
  };
  std::vector<BYTE> in(96, 0x42);
  BYTE out[1];
  ULONG len = 0;
  // 96 bytes are exactly a header, so the blob sent carries CipherLen 0. The default flags route
  // this call to SKFEX_ECCDecrypt.
  sm2->ECCDecrypt(true, in.data(), 96, out, len);
  EXPECT_EQ(seenCipherLen, 0u);
  EXPECT_EQ(seenX, 0x42);
  EXPECT_EQ(len, 0u);
}

// --- RSA block rules, by modulus length ------------------------------------

struct RsaLengthCase {
  ULONG bits;  // BitLen of the exported public key
  ULONG len;
  // accepted: whether RSAEncrypt takes this length at all.
  bool accepted;
  // padded: whether the block sent is padded rather than the raw message.
  bool padded;
};

class RsaEncryptLengthTest : public CryptoOpsTest,
                             public testing::WithParamInterface<RsaLengthCase> {};

TEST_P(RsaEncryptLengthTest, PadsRawOrRefuses) {
  const RsaLengthCase &c = GetParam();
  // k is the modulus length in bytes; for example, 2048 bits give 256.
  const std::size_t k = c.bits / 8;
  // The exported blob carries only the algorithm and BitLen, with every other field zero.
  fake.on.SKF_ExportPublicKey = [&](HCONTAINER, BOOL, BYTE *buf, ULONG *len) {
    RSAPUBLICKEYBLOB blob{};
    blob.AlgID = SGD_RSA;
    blob.BitLen = c.bits;
    std::memcpy(buf, &blob, sizeof blob);
    *len = sizeof blob;
    return SAR_OK;
  };
  std::vector<BYTE> block;
  // The public operation records the block it is given and answers with as many 0x5A bytes.
  fake.on.SKF_ExtRSAPubKeyOperation = [&](DEVHANDLE, RSAPUBLICKEYBLOB *, BYTE *in, ULONG inLen,
                                          BYTE *out, ULONG *outLen) {
    block.assign(in, in + inLen);
    std::memset(out, 0x5A, inLen);
    *outLen = inLen;
    return SAR_OK;
  };
  std::vector<BYTE> data(c.len, 0x33);
  // Refused lengths must fail before the public operation is called.
  if (!c.accepted) {
    EXPECT_EQ(MessageOf([&] { RSAEncrypt(*rsa, *device, false, data.data(), c.len); }),
              "Invalid input data length");
    EXPECT_EQ(fake.CallCount("SKF_ExtRSAPubKeyOperation"), 0u);
    return;
  }
  const std::vector<BYTE> cipher = RSAEncrypt(*rsa, *device, false, data.data(), c.len);
  EXPECT_EQ(cipher, std::vector<BYTE>(k, 0x5A));
  // The block sent must be exactly k bytes, whether padded or raw.
  ASSERT_EQ(block.size(), k);
  if (!c.padded) {
    EXPECT_EQ(block, data);
    return;
  }
  // A padded block is 0x00, then 0x02, then nonzero fill, then 0x00, with the message at the end.
  EXPECT_EQ(block[0], 0x00);
  EXPECT_EQ(block[1], 0x02);
  // fill is k - 3 - len; for k = 256 and len = 245 that gives 8 bytes, the smallest fill any
  // accepted padded length leaves.
  const std::size_t fill = k - 3 - c.len;
  for (std::size_t i = 2; i < 2 + fill; ++i) ASSERT_NE(block[i], 0) << i;
  EXPECT_EQ(block[2 + fill], 0x00);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), block.end() - c.len));
}

// A modulus under 11 bytes takes only a full raw block: k - 11 must not wrap
// around into "anything fits".
INSTANTIATE_TEST_SUITE_P(
    Lengths, RsaEncryptLengthTest,
    testing::Values(RsaLengthCase{2048, 0, true, true}, RsaLengthCase{2048, 245, true, true},
                    RsaLengthCase{2048, 246, false, false}, RsaLengthCase{2048, 255, false, false},
                    RsaLengthCase{2048, 256, true, false}, RsaLengthCase{2048, 257, false, false},
                    RsaLengthCase{1024, 117, true, true}, RsaLengthCase{1024, 118, false, false},
                    RsaLengthCase{1024, 128, true, false}, RsaLengthCase{88, 0, true, true},
                    RsaLengthCase{88, 1, false, false}, RsaLengthCase{88, 11, true, false},
                    RsaLengthCase{80, 0, false, false}, RsaLengthCase{80, 7, false, false},
                    RsaLengthCase{80, 10, true, false}));

// The block holds the message and lives on RSAEncrypt's stack: it must be
// wiped when the call returns and when the driver fails. Its bytes are read
// back from the dead frame before this thread makes another call.
class RsaEncryptWipeTest : public CryptoOpsTest, public testing::WithParamInterface<ULONG> {};

TEST_P(RsaEncryptWipeTest, BlockIsWipedOnTheWayOut) {
  const ULONG driverResult = GetParam();
  BYTE *seen = nullptr;
  fake.on.SKF_ExtRSAPubKeyOperation = [&](DEVHANDLE, RSAPUBLICKEYBLOB *, BYTE *in, ULONG inLen,
                                          BYTE *, ULONG *outLen) {
    // Keeps the block's address so its bytes can be read after RSAEncrypt has returned or thrown.
    seen = in;
    *outLen = inLen;
    return driverResult;
  };
  BYTE message[256];
  std::memset(message, 0xC3, sizeof message);
  try {
    RSAEncrypt(*rsa, *device, false, message, 256);  // raw: the block is the message
  } catch (const SKFException &) {
  }
  BYTE left[256];
  // Reads go through a volatile pointer so they happen on the dead frame as written, before
  // anything else runs on this thread.
  for (std::size_t i = 0; i < sizeof left; ++i) left[i] = static_cast<volatile BYTE *>(seen)[i];
  // At most 15 of the 256 bytes may still hold the message byte 0xC3.
  EXPECT_LT(std::count(std::begin(left), std::end(left), 0xC3), 16);
}

INSTANTIATE_TEST_SUITE_P(Results, RsaEncryptWipeTest, testing::Values(SAR_OK, SAR_FAIL));

TEST_F(CryptoOpsTest, RsaEncryptUsesTheChosenPublicKey) {
  fake.on.SKF_ExtRSAPubKeyOperation = [](DEVHANDLE, RSAPUBLICKEYBLOB *, BYTE *, ULONG inLen, BYTE *,
                                         ULONG *outLen) {
    *outLen = inLen;
    return SAR_OK;
  };
  BYTE data[1] = {};
  // true must export with args[1] equal to 1 and false with 0; the exports come in the same order
  // as the encryptions.
  RSAEncrypt(*rsa, *device, true, data, 1);
  RSAEncrypt(*rsa, *device, false, data, 1);
  const auto exports = fake.CallsOf("SKF_ExportPublicKey");
  ASSERT_EQ(exports.size(), 2u);
  EXPECT_EQ(exports[0].args[1], 1u);
  EXPECT_EQ(exports[1].args[1], 0u);
}

// --- The hash handle ---------------------------------------------------------

struct DigestFailureCase {
  const char *fn;
  const char *message;
  // closes is the expected SKF_CloseHandle count: 0 when Init fails, since no handle exists, and 1
  // once a handle was opened.
  std::size_t closes;
};

class DigestHandleTest : public CryptoOpsTest,
                         public testing::WithParamInterface<DigestFailureCase> {};

TEST_P(DigestHandleTest, ClosedExactlyWhenOpened) {
  const DigestFailureCase &c = GetParam();
  DigestInitOk(fake);
  fake.on.SKF_DigestFinal = [](HANDLE, BYTE *, ULONG *len) {
    *len = 32;
    return SAR_OK;
  };
  // Even with a zero-length input Update is called, as the Update case's expected failure message
  // shows.
  fake.Fail(c.fn, SAR_HASHERR);
  BYTE out[256] = {};
  ULONG len = sizeof out;
  // out doubles as the input buffer, of which zero bytes are read.
  EXPECT_EQ(MessageOf([&] { device->DigestHash(SGD_SHA256, out, 0, out, len); }), c.message);
  EXPECT_EQ(fake.CallCount("SKF_CloseHandle"), c.closes);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, DigestHandleTest,
    testing::Values(DigestFailureCase{"SKF_DigestInit",
                                      "SKF_DigestInit failed,(libfake_skf.so 0xa000014)HASHERR", 0},
                    DigestFailureCase{"SKF_DigestUpdate",
                                      "SKF_DigestUpdate failed,(libfake_skf.so 0xa000014)HASHERR",
                                      1},
                    DigestFailureCase{"SKF_DigestFinal",
                                      "SKF_DigestFinal failed,(libfake_skf.so 0xa000014)HASHERR",
                                      1}));

TEST_F(CryptoOpsTest, DigestSM3ZAHandsKeyAndIdToInit) {
  DigestInitOk(fake);
  fake.on.SKF_DigestFinal = [](HANDLE, BYTE *out, ULONG *len) {
    std::memset(out, 0x44, 32);
    *len = 32;
    return SAR_OK;
  };
  ECCPUBLICKEYBLOB key = {};
  const BYTE id[3] = {'a', 'b', 'c'};
  BYTE out[32];
  ULONG len = sizeof out;
  // The ID and its length 3 go to DigestInit together with the key; the data argument is empty.
  device->DigestSM3ZA(&key, id, 3, id, 0, out, len);
  EXPECT_EQ(len, 32u);
  const auto init = fake.CallsOf("SKF_DigestInit");
  ASSERT_EQ(init.size(), 1u);
  // The recorded arguments hold the algorithm at index 1, the key pointer at 2 and the ID length
  // at 4.
  EXPECT_EQ(init[0].args[1], SGD_SM3);
  EXPECT_EQ(init[0].args[2], reinterpret_cast<std::uintptr_t>(&key));
  EXPECT_EQ(init[0].args[4], 3u);
  // The handle is closed once after success as well.
  EXPECT_EQ(fake.CallCount("SKF_CloseHandle"), 1u);
}

TEST_F(CryptoOpsTest, CertificateOfSizeZeroIsEmptyAndStillFetched) {
  fake.on.SKF_ExportCertificate = [](HCONTAINER, BOOL, BYTE *, ULONG *len) {
    *len = 0;
    return SAR_OK;
  };
  // A reported size of zero still leads to a fetch with a buffer, and the result is empty.
  EXPECT_TRUE(rsa->ExportCertificate(false).empty());
  const auto calls = fake.CallsOf("SKF_ExportCertificate");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].args[2], 0u) << "size query without a buffer";
  EXPECT_NE(calls[1].args[2], 0u) << "the fetch gets a buffer";
  // false asks for the encryption certificate, which is passed to the driver as 0.
  EXPECT_EQ(calls[1].args[1], 0u) << "encryption certificate";
}

}  // namespace
