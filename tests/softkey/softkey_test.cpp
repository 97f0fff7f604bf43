// softkey_test.cpp: the driver's contract: name lists, DEVINFO, digests,
// handles, parameters, login, key generation, faults, trace, removal, threads.
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "softkey_fixture.h"

namespace softkey_test {
namespace {

// Splits a driver name list, where each name ends in a NUL and one more NUL closes the list, into
// strings. The loop stops when only the final terminator is left. For example, "dev0\0dev1\0\0"
// has len 11: names are read at pos 0 and pos 5, then pos reaches 10 and 10 + 1 < 11 fails. A list
// of one or two bare NULs yields no names.
std::vector<std::string> SplitList(const char *buf, ULONG len) {
  std::vector<std::string> names;
  std::size_t pos = 0;
  while (pos + 1 < len) {
    std::string n(buf + pos);
    names.push_back(n);
    pos += n.size() + 1;
  }
  return names;
}

// The known-answer strings below are lowercase, so comparing against this output relies on ToHex
// writing lowercase digits.
std::string Hex(const BYTE *p, std::size_t n) { return softkey::ToHex(p, n); }

// A null buffer asks only for the needed size. The test then checks a fill, an exact-size buffer
// and a short buffer against that size.
TEST_F(SoftkeyTest, EnumDevListsPresentDevicesWithSizeQuery) {
  Provision("dev1");
  ULONG size = 0;
  ASSERT_EQ(Skf().SKF_EnumDev(1, nullptr, &size), SAR_OK);
  // With dev0 from the fixture and dev1 just provisioned, the size is 5 + 5 + 1 = 11 bytes: each
  // name with its NUL, plus the closing NUL.
  EXPECT_EQ(size, std::strlen("dev0") + 1 + std::strlen("dev1") + 1 + 1);
  // The buffer is pre-filled with 'x' so the check on the last byte proves the driver wrote the
  // terminator itself.
  std::vector<char> buf(4096, 'x');
  ULONG len = static_cast<ULONG>(buf.size());
  ASSERT_EQ(Skf().SKF_EnumDev(1, buf.data(), &len), SAR_OK);
  EXPECT_EQ(len, size);
  EXPECT_EQ(buf[len - 1], '\0');
  EXPECT_EQ(SplitList(buf.data(), len), (std::vector<std::string>{"dev0", "dev1"}));
  // One byte short must fail, and the driver must still report the full required size so a caller
  // can retry.
  ULONG small = size - 1;
  EXPECT_EQ(Skf().SKF_EnumDev(1, buf.data(), &small), SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(small, size);
  // A null length pointer leaves the driver nowhere to report a size, so it is refused outright.
  EXPECT_EQ(Skf().SKF_EnumDev(1, buf.data(), nullptr), SAR_INVALIDPARAMERR);
}

TEST_F(SoftkeyTest, EnumDevInAnEmptyDirectoryGivesNoDevice) {
  // Points the store at a directory that does not exist, so the driver has no devices to find.
  std::string empty = dir_ + "/nothing-here";
  setenv("MIROL_SOFTKEY_DIR", empty.c_str(), 1);
  char buf[64];
  ULONG len = sizeof buf;
  ASSERT_EQ(Skf().SKF_EnumDev(1, buf, &len), SAR_OK);
  // An empty list may come back as one or two NUL bytes, and this bound accepts either encoding.
  EXPECT_LE(len, 3u);
  // The variable is process-wide, so it is restored for the tests that follow.
  setenv("MIROL_SOFTKEY_DIR", dir_.c_str(), 1);
}

TEST_F(SoftkeyTest, ApplicationsAndContainersAreListedWithSizeQuery) {
  // The false argument skips the user login. The listing calls here need no PIN.
  Session s = Open("sm2", false);
  ULONG size = 0;
  ASSERT_EQ(Skf().SKF_EnumApplication(s.dev, nullptr, &size), SAR_OK);
  std::vector<char> buf(size);
  ASSERT_EQ(Skf().SKF_EnumApplication(s.dev, buf.data(), &size), SAR_OK);
  // The application handle is opened from s.dev, and the device holds only kApp.
  EXPECT_EQ(SplitList(buf.data(), size), std::vector<std::string>{kApp});
  size = 0;
  ASSERT_EQ(Skf().SKF_EnumContainer(s.app, nullptr, &size), SAR_OK);
  buf.assign(size, 'x');
  // The size just queried must be exact: one byte less is refused.
  ULONG small = size - 1;
  EXPECT_EQ(Skf().SKF_EnumContainer(s.app, buf.data(), &small), SAR_BUFFER_TOO_SMALL);
  ASSERT_EQ(Skf().SKF_EnumContainer(s.app, buf.data(), &size), SAR_OK);
  // The comparison is order-sensitive, so the driver must list containers in a stable order.
  EXPECT_EQ(SplitList(buf.data(), size), (std::vector<std::string>{"sm2", "rsa", "empty"}));
  Close(s);
}

// Also covers GenRandom and GetDevState, since both work on a device handle or name without any
// session.
TEST_F(SoftkeyTest, DevInfoIsBytePackedWithSerialAtOffset162) {
  DEVHANDLE dev = Connect();
  // Reading raw bytes at fixed offsets checks the structure's packing. Any padding would move the
  // strings, which are expected 128 and 32 bytes apart.
  std::vector<BYTE> raw(sizeof(DEVINFO));
  ASSERT_EQ(Skf().SKF_GetDevInfo(dev, reinterpret_cast<DEVINFO *>(raw.data())), SAR_OK);
  EXPECT_STREQ(reinterpret_cast<char *>(raw.data() + 162), "SERIAL-dev0");
  EXPECT_STREQ(reinterpret_cast<char *>(raw.data() + 2), "mirol software token");
  EXPECT_STREQ(reinterpret_cast<char *>(raw.data() + 130), "dev0");
  EXPECT_EQ(Skf().SKF_GetDevInfo(dev, nullptr), SAR_INVALIDPARAMERR);
  BYTE r1[32] = {}, r2[32] = {}, zero[32] = {};
  ASSERT_EQ(Skf().SKF_GenRandom(dev, r1, 32), SAR_OK);
  ASSERT_EQ(Skf().SKF_GenRandom(dev, r2, 32), SAR_OK);
  // Two 32-byte draws should differ and should not be all zero. This is a cheap check that the
  // output is filled at all, not a test of its quality.
  EXPECT_NE(std::memcmp(r1, r2, 32), 0);
  EXPECT_NE(std::memcmp(r1, zero, 32), 0);
  // The state is seeded with 99 so a call that returns SAR_OK without writing would be caught.
  ULONG state = 99;
  EXPECT_EQ(Skf().SKF_GetDevState(S(kDev), &state), SAR_OK);
  EXPECT_EQ(state, DEV_PRESENT_STATE);
  // An unknown name is not an error here: the call succeeds and reports the device as absent.
  EXPECT_EQ(Skf().SKF_GetDevState(S("no-such"), &state), SAR_OK);
  EXPECT_EQ(state, DEV_ABSENT_STATE);
  EXPECT_EQ(Skf().SKF_DisConnectDev(dev), SAR_OK);
}

struct DigestCase {
  ULONG alg;
  const char *hex;
};

// Runs the same body once for each DigestCase in the instantiation below.
class DigestKnownAnswer : public SoftkeyTest, public ::testing::WithParamInterface<DigestCase> {};

TEST_P(DigestKnownAnswer, AbcInOneOrSeveralUpdatesAndOneShot) {
  const DigestCase &c = GetParam();
  DEVHANDLE dev = Connect();
  // The expected output length comes from the hex string: 64 hex digits give 32 bytes for SM3 and
  // SHA-256, and 40 give 20 for SHA-1.
  std::size_t want = std::strlen(c.hex) / 2;
  // Whole input, then split across updates, then SKF_Digest.
  for (int mode = 0; mode < 3; ++mode) {
    HANDLE h = nullptr;
    // Each mode opens its own hash handle, because a finished handle cannot be reused.
    ASSERT_EQ(Skf().SKF_DigestInit(dev, c.alg, nullptr, nullptr, 0, &h), SAR_OK);
    BYTE out[64] = {};
    ULONG len = 0;
    // In mode 2 the one-shot SKF_Digest is first called for its size only. That query must not
    // consume the handle, because the second call hashes for real.
    if (mode == 2) {
      ASSERT_EQ(Skf().SKF_Digest(h, (BYTE *)"abc", 3, nullptr, &len), SAR_OK);
      EXPECT_EQ(len, want);
      len = sizeof out;
      ASSERT_EQ(Skf().SKF_Digest(h, (BYTE *)"abc", 3, out, &len), SAR_OK);
    } else {
      if (mode == 0) {
        ASSERT_EQ(Skf().SKF_DigestUpdate(h, (BYTE *)"abc", 3), SAR_OK);
      } else {
        ASSERT_EQ(Skf().SKF_DigestUpdate(h, (BYTE *)"a", 1), SAR_OK);
        // A zero-length update must be accepted and must leave the running hash unchanged.
        ASSERT_EQ(Skf().SKF_DigestUpdate(h, (BYTE *)"", 0), SAR_OK);
        ASSERT_EQ(Skf().SKF_DigestUpdate(h, (BYTE *)"bc", 2), SAR_OK);
      }
      ASSERT_EQ(Skf().SKF_DigestFinal(h, nullptr, &len), SAR_OK);
      EXPECT_EQ(len, want);
      // A too-small buffer must fail without finishing the hash, since the next SKF_DigestFinal on
      // the same handle still has to succeed.
      len = static_cast<ULONG>(want - 1);
      EXPECT_EQ(Skf().SKF_DigestFinal(h, out, &len), SAR_BUFFER_TOO_SMALL);
      len = sizeof out;
      ASSERT_EQ(Skf().SKF_DigestFinal(h, out, &len), SAR_OK);
    }
    EXPECT_EQ(len, want);
    EXPECT_EQ(Hex(out, len), c.hex) << "mode " << mode;
    // After the final call the handle stays open but is finished: further input is refused with
    // SAR_HASHOBJERR, not SAR_INVALIDHANDLEERR.
    EXPECT_EQ(Skf().SKF_DigestUpdate(h, (BYTE *)"x", 1), SAR_HASHOBJERR);
    EXPECT_EQ(Skf().SKF_CloseHandle(h), SAR_OK);
    // A second close of the same handle must be recognised as stale.
    EXPECT_EQ(Skf().SKF_CloseHandle(h), SAR_INVALIDHANDLEERR);
  }
  EXPECT_EQ(Skf().SKF_DisConnectDev(dev), SAR_OK);
}

// These are the widely published known answers for hashing "abc" with each algorithm.
INSTANTIATE_TEST_SUITE_P(
    Abc, DigestKnownAnswer,
    ::testing::Values(
        DigestCase{SGD_SM3, "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
        DigestCase{SGD_SHA1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        DigestCase{SGD_SHA256,
                   "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}));

TEST_F(SoftkeyTest, DigestInitRefusesBadArguments) {
  DEVHANDLE dev = Connect();
  HANDLE h = nullptr;
  // 3 is passed as an algorithm id that the driver does not support.
  EXPECT_EQ(Skf().SKF_DigestInit(dev, 3, nullptr, nullptr, 0, &h), SAR_NOTSUPPORTYETERR);
  ECCPUBLICKEYBLOB blob{};
  blob.BitLen = 256;
  // A public key only with SM3, and an id length needs an id.
  EXPECT_EQ(Skf().SKF_DigestInit(dev, SGD_SHA256, &blob, nullptr, 0, &h), SAR_INVALIDPARAMERR);
  // The call is otherwise valid, so the refusal comes from a nonzero id length paired with a null
  // id.
  EXPECT_EQ(Skf().SKF_DigestInit(dev, SGD_SM3, &blob, nullptr, 16, &h), SAR_INVALIDPARAMERR);
  EXPECT_EQ(Skf().SKF_DigestInit(dev, SGD_SM3, nullptr, nullptr, 0, nullptr), SAR_INVALIDPARAMERR);
  EXPECT_EQ(Skf().SKF_DisConnectDev(dev), SAR_OK);
  // None of the refused calls may leave a handle behind.
  EXPECT_EQ(Skf().openHandles(), 0u);
}

// Calls with a handle argument; each must refuse a bad handle.
struct HandleCall {
  // Printed with each failure to name the call that misbehaved.
  const char *name;
  // The entries are captureless lambdas so they convert to this plain function pointer. That is
  // why they reach shared data only through globals such as Scratch.
  ULONG (*call)(HANDLE h);
};

// A static, zero-initialised buffer. It serves as a writable output target for calls that must
// fail first, and its address serves as a pointer that was never issued as a handle.
ULONG Scratch[1024];

const HandleCall kHandleCalls[] = {
    {"DisConnectDev", [](HANDLE h) { return Skf().SKF_DisConnectDev(h); }},
    {"GetDevInfo", [](HANDLE h) { return Skf().SKF_GetDevInfo(h, (DEVINFO *)Scratch); }},
    {"LockDev", [](HANDLE h) { return Skf().SKF_LockDev(h, 0); }},
    {"UnlockDev", [](HANDLE h) { return Skf().SKF_UnlockDev(h); }},
    {"OpenApplication",
     [](HANDLE h) {
       // Outputs in these lambdas are left uninitialised because every call is expected to fail
       // before writing them.
       HAPPLICATION a;
       return Skf().SKF_OpenApplication(h, S(kApp), &a);
     }},
    {"EnumApplication",
     [](HANDLE h) {
       ULONG n = 0;
       return Skf().SKF_EnumApplication(h, nullptr, &n);
     }},
    {"CloseApplication", [](HANDLE h) { return Skf().SKF_CloseApplication(h); }},
    {"GetPINInfo",
     [](HANDLE h) {
       ULONG m, r;
       BOOL d;
       return Skf().SKF_GetPINInfo(h, USER_TYPE, &m, &r, &d);
     }},
    {"VerifyPIN",
     [](HANDLE h) {
       ULONG r;
       return Skf().SKF_VerifyPIN(h, USER_TYPE, S(kUserPin), &r);
     }},
    {"OpenContainer",
     [](HANDLE h) {
       HCONTAINER c;
       return Skf().SKF_OpenContainer(h, S("sm2"), &c);
     }},
    {"CloseContainer", [](HANDLE h) { return Skf().SKF_CloseContainer(h); }},
    {"GetContainerType",
     [](HANDLE h) {
       ULONG t;
       return Skf().SKF_GetContainerType(h, &t);
     }},
    {"ExportPublicKey",
     [](HANDLE h) {
       ULONG n = 0;
       return Skf().SKF_ExportPublicKey(h, 1, nullptr, &n);
     }},
    {"ECCSignData",
     [](HANDLE h) {
       return Skf().SKF_ECCSignData(h, (BYTE *)Scratch, 32, (ECCSIGNATUREBLOB *)Scratch);
     }},
    {"DigestUpdate", [](HANDLE h) { return Skf().SKF_DigestUpdate(h, (BYTE *)"a", 1); }},
    {"CloseHandle", [](HANDLE h) { return Skf().SKF_CloseHandle(h); }},
};

TEST_F(SoftkeyTest, UnknownClosedAndWrongKindHandlesAreRefused) {
  Session s = Open("sm2", false);
  DEVHANDLE closed = Connect();
  ASSERT_EQ(Skf().SKF_DisConnectDev(closed), SAR_OK);
  // The bad handles are null, a small integer, the address of ordinary memory and a disconnected
  // handle. The values 0x7 and &Scratch require the driver to validate a handle before treating it
  // as an object.
  HANDLE bad[] = {nullptr, reinterpret_cast<HANDLE>(0x7), reinterpret_cast<HANDLE>(&Scratch),
                  closed};
  for (const auto &c : kHandleCalls) {
    // Each call gets each bad handle, and the message names the call and the handle value.
    for (HANDLE h : bad) EXPECT_EQ(c.call(h), SAR_INVALIDHANDLEERR) << c.name << " " << h;
  }
  // A live handle of another kind is refused too.
  EXPECT_EQ(Skf().SKF_GetDevInfo(s.app, (DEVINFO *)Scratch), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(Skf().SKF_CloseContainer(s.app), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(Skf().SKF_CloseHandle(s.dev), SAR_INVALIDHANDLEERR);
  Close(s);
  EXPECT_EQ(Skf().openHandles(), 0u);
}

TEST_F(SoftkeyTest, NullPointersAreInvalidParameters) {
  // This session is logged in, so every refusal below comes from a null argument and not from the
  // login check.
  Session s = Open("sm2");
  ULONG n = 0;
  BOOL b = 0;
  EXPECT_EQ(Skf().SKF_ConnectDev(nullptr, &s.dev), SAR_INVALIDPARAMERR);
  EXPECT_EQ(Skf().SKF_ConnectDev(S(kDev), nullptr), SAR_INVALIDPARAMERR);
  EXPECT_EQ(Skf().SKF_OpenApplication(s.dev, nullptr, &s.app), SAR_INVALIDPARAMERR);
  EXPECT_EQ(Skf().SKF_OpenContainer(s.app, S("sm2"), nullptr), SAR_INVALIDPARAMERR);
  EXPECT_EQ(Skf().SKF_VerifyPIN(s.app, USER_TYPE, nullptr, &n), SAR_INVALIDPARAMERR);
  EXPECT_EQ(Skf().SKF_GetPINInfo(s.app, USER_TYPE, nullptr, &n, &b), SAR_INVALIDPARAMERR);
  // A null buffer alone would be a size query, but with the length pointer also null there is
  // nowhere to report the size.
  EXPECT_EQ(Skf().SKF_ExportCertificate(s.con, 1, nullptr, nullptr), SAR_INVALIDPARAMERR);
  EXPECT_EQ(Skf().SKF_ECCSignData(s.con, nullptr, 32, (ECCSIGNATUREBLOB *)Scratch),
            SAR_INVALIDPARAMERR);
  EXPECT_EQ(Skf().SKF_ECCSignData(s.con, (BYTE *)Scratch, 32, nullptr), SAR_INVALIDPARAMERR);
  EXPECT_EQ(
      Skf().SKF_ExtECCVerify(s.dev, nullptr, (BYTE *)Scratch, 32, (ECCSIGNATUREBLOB *)Scratch),
      SAR_INVALIDPARAMERR);
  EXPECT_EQ(Skf().SKFEX_ECCDecrypt(s.con, 1, nullptr, nullptr, &n), SAR_INVALIDPARAMERR);
  EXPECT_EQ(Skf().SKFEX_RSADecrypt(s.con, nullptr, 128, nullptr, &n, 1), SAR_INVALIDPARAMERR);
  EXPECT_EQ(Skf().SKF_GenRandom(s.dev, nullptr, 8), SAR_INVALIDPARAMERR);
  Close(s);
}

TEST_F(SoftkeyTest, UnknownNamesAreReported) {
  DEVHANDLE h = nullptr;
  // An unknown device name is reported as removed, the same code a device taken away at runtime
  // gives.
  EXPECT_EQ(Skf().SKF_ConnectDev(S("no-such-device"), &h), SAR_DEVICE_REMOVED);
  Session s = Open("sm2", false);
  HAPPLICATION a = nullptr;
  EXPECT_EQ(Skf().SKF_OpenApplication(s.dev, S("NOAPP"), &a), SAR_APPLICATION_NOT_EXISTS);
  HCONTAINER c = nullptr;
  EXPECT_EQ(Skf().SKF_OpenContainer(s.app, S("nope"), &c), SAR_FILE_NOT_EXIST);
  std::string longName(65, 'n');
  // A missing name would give SAR_FILE_NOT_EXIST. Getting SAR_NAMELENERR for 65 characters shows
  // the length check comes before the lookup.
  EXPECT_EQ(Skf().SKF_OpenContainer(s.app, S(longName.c_str()), &c), SAR_NAMELENERR);
  Close(s);
}

TEST_F(SoftkeyTest, ContainerTypesKeysAndCertificates) {
  struct Case {
    const char *name;
    ULONG type;
    ULONG blobLen;
  } cases[] = {{"sm2", CONTAINER_TYPE_ECC, sizeof(ECCPUBLICKEYBLOB)},
               {"rsa", CONTAINER_TYPE_RSA, sizeof(RSAPUBLICKEYBLOB)},
               {"empty", CONTAINER_TYPE_EMPTY, 0}};
  for (const auto &c : cases) {
    Session s = Open(c.name, false);
    ULONG type = 99;
    ASSERT_EQ(Skf().SKF_GetContainerType(s.con, &type), SAR_OK);
    EXPECT_EQ(type, c.type) << c.name;
    // The value 1 selects the signing key and certificate, and 0 selects the encryption pair. Both
    // are checked for every container.
    for (BOOL sign : {1, 0}) {
      ULONG len = 0;
      ULONG rv = Skf().SKF_ExportPublicKey(s.con, sign, nullptr, &len);
      ULONG certLen = 0;
      ULONG crv = Skf().SKF_ExportCertificate(s.con, sign, nullptr, &certLen);
      // An empty container has neither a key nor a certificate, so both exports fail, and the rest
      // of the loop is skipped.
      if (c.type == CONTAINER_TYPE_EMPTY) {
        EXPECT_EQ(rv, SAR_KEYNOTFOUNTERR);
        EXPECT_EQ(crv, SAR_CERTNOTFOUNTERR);
        continue;
      }
      ASSERT_EQ(rv, SAR_OK);
      // The size query reports the whole blob structure, not just its used key bytes.
      EXPECT_EQ(len, c.blobLen);
      std::vector<BYTE> blob(len);
      ULONG small = len - 1;
      EXPECT_EQ(Skf().SKF_ExportPublicKey(s.con, sign, blob.data(), &small), SAR_BUFFER_TOO_SMALL);
      ASSERT_EQ(crv, SAR_OK);
      std::vector<BYTE> cert(certLen);
      ASSERT_EQ(Skf().SKF_ExportCertificate(s.con, sign, cert.data(), &certLen), SAR_OK);
      // d2i_X509 advances the pointer it is given, so a copy is passed and cert.data() is left
      // alone.
      const unsigned char *p = cert.data();
      // The certificate bytes must parse as DER, and X509Ptr frees the parsed object when it goes
      // out of scope.
      softkey::X509Ptr x(d2i_X509(nullptr, &p, certLen));
      ASSERT_TRUE(x) << c.name;
    }
    Close(s);
  }
}

TEST_F(SoftkeyTest, PrivateKeyUseNeedsTheUserPin) {
  Session ecc = Open("sm2", false);
  Session rsa = Open("rsa", false);
  // Only data[0] is 1 and the rest is zero. The content does not matter, because every call is
  // expected to stop at the login check.
  BYTE data[256] = {1};
  ECCSIGNATUREBLOB sig;
  ULONG len = sizeof data;
  // Runs every private-key operation on both containers and expects the same code from each. len
  // is reset before each call so no call's output length carries into the next.
  auto expectLoggedOut = [&](ULONG want) {
    EXPECT_EQ(Skf().SKF_ECCSignData(ecc.con, data, 32, &sig), want);
    len = 128;
    EXPECT_EQ(Skf().SKF_RSASignData(rsa.con, data, 20, data, &len), want);
    len = sizeof data;
    EXPECT_EQ(Skf().SKFEX_RSADecrypt(rsa.con, data, 128, data, &len, 1), want);
    len = sizeof data;
    EXPECT_EQ(Skf().SKF_RSADecrypt(rsa.con, 1, data, 128, data, &len), want);
    // Builds a cipher blob whose CipherLen matches the 16 bytes allocated after the header.
    std::vector<BYTE> blob(ECCCIPHERBLOB_HEAD + 16);
    reinterpret_cast<ECCCIPHERBLOB *>(blob.data())->CipherLen = 16;
    len = sizeof data;
    EXPECT_EQ(Skf().SKFEX_ECCDecrypt(ecc.con, 2, (ECCCIPHERBLOB *)blob.data(), data, &len), want);
    len = sizeof data;
    EXPECT_EQ(Skf().SKF_ECCDecrypt(ecc.con, 0, (ECCCIPHERBLOB *)blob.data(), data, &len), want);
  };
  expectLoggedOut(SAR_USER_NOT_LOGGED_IN);
  // The SO PIN does not unlock private keys.
  ULONG retry = 0;
  ASSERT_EQ(Skf().SKF_VerifyPIN(ecc.app, ADMIN_TYPE, S(kSoPin), &retry), SAR_OK);
  // A successful SO login still leaves every private-key use refused.
  expectLoggedOut(SAR_USER_NOT_LOGGED_IN);
  // The fixture's Login verifies the user PIN on ecc.app. Both sessions opened kApp, so rsa.con is
  // unlocked as well.
  Login(ecc.app);
  EXPECT_EQ(Skf().SKF_ECCSignData(ecc.con, data, 32, &sig), SAR_OK);
  len = 128;
  EXPECT_EQ(Skf().SKF_RSASignData(rsa.con, data, 20, data, &len), SAR_OK);  // same application
  // Clearing the state through the other session's application handle logs out both, so the login
  // belongs to the application, not to one handle.
  ASSERT_EQ(Skf().SKF_ClearSecureState(rsa.app), SAR_OK);
  expectLoggedOut(SAR_USER_NOT_LOGGED_IN);
  Close(ecc);
  Close(rsa);
}

TEST_F(SoftkeyTest, LoginEndsWithTheLastApplicationHandle) {
  Session s = Open("sm2");
  // Close releases every handle of the session. The reopened session then starts logged out, so
  // the login did not outlive those handles.
  Close(s);
  s = Open("sm2", false);
  BYTE e[32] = {};
  ECCSIGNATUREBLOB sig;
  EXPECT_EQ(Skf().SKF_ECCSignData(s.con, e, 32, &sig), SAR_USER_NOT_LOGGED_IN);
  Close(s);
}

TEST_F(SoftkeyTest, KeyGenerationAndCertificateImport) {
  // This session is logged in before the test creates containers and generates keys.
  Session s = Open("sm2");
  HCONTAINER fresh = nullptr;
  ASSERT_EQ(Skf().SKF_CreateContainer(s.app, S("fresh"), &fresh), SAR_OK);
  HCONTAINER dup = nullptr;
  // A second create under an existing name is refused, and the first container stays usable.
  EXPECT_EQ(Skf().SKF_CreateContainer(s.app, S("fresh"), &dup), SAR_FILE_ALREADY_EXIST);
  ULONG type = 99;
  ASSERT_EQ(Skf().SKF_GetContainerType(fresh, &type), SAR_OK);
  EXPECT_EQ(type, CONTAINER_TYPE_EMPTY);
  ECCPUBLICKEYBLOB made{};
  ASSERT_EQ(Skf().SKF_GenECCKeyPair(fresh, SGD_SM2_1, &made), SAR_OK);
  EXPECT_EQ(made.BitLen, 256u);
  ECCPUBLICKEYBLOB exported = EccPub(fresh, true);
  // The blob returned at generation must match the signing public key exported afterwards, byte
  // for byte.
  EXPECT_EQ(std::memcmp(&made, &exported, sizeof made), 0);
  ASSERT_EQ(Skf().SKF_GetContainerType(fresh, &type), SAR_OK);
  EXPECT_EQ(type, CONTAINER_TYPE_ECC);
  // A regenerated key replaces the old one at once, also for signing.
  BYTE e[32] = {9};
  ECCSIGNATUREBLOB sig{};
  ASSERT_EQ(Skf().SKF_ECCSignData(fresh, e, 32, &sig), SAR_OK);
  EXPECT_EQ(Skf().SKF_ExtECCVerify(s.dev, &made, e, 32, &sig), SAR_OK);
  ECCPUBLICKEYBLOB remade{};
  ASSERT_EQ(Skf().SKF_GenECCKeyPair(fresh, SGD_SM2_1, &remade), SAR_OK);
  // After regeneration, a signature checks against the new key and fails against the old one. The
  // signer must not keep using the earlier private key.
  ASSERT_EQ(Skf().SKF_ECCSignData(fresh, e, 32, &sig), SAR_OK);
  EXPECT_EQ(Skf().SKF_ExtECCVerify(s.dev, &remade, e, 32, &sig), SAR_OK);
  EXPECT_EQ(Skf().SKF_ExtECCVerify(s.dev, &made, e, 32, &sig), SAR_ASYMVERIFYERR);
  made = remade;
  RSAPUBLICKEYBLOB rsaBlob{};
  // A container that already holds an SM2 key cannot also take an RSA pair.
  EXPECT_EQ(Skf().SKF_GenRSAKeyPair(fresh, 1024, &rsaBlob), SAR_FAIL);  // holds SM2 already
  // Import the sm2 container's certificate into the new container and read it back.
  ULONG certLen = 0;
  ASSERT_EQ(Skf().SKF_ExportCertificate(s.con, 1, nullptr, &certLen), SAR_OK);
  std::vector<BYTE> cert(certLen);
  ASSERT_EQ(Skf().SKF_ExportCertificate(s.con, 1, cert.data(), &certLen), SAR_OK);
  // A certificate cut short by one byte is refused, so the import parses the DER instead of
  // storing raw bytes.
  EXPECT_EQ(Skf().SKF_ImportCertificate(fresh, 1, cert.data(), certLen - 1), SAR_INVALIDPARAMERR);
  // The certificate taken from the sm2 container's signing slot goes into the new container's
  // encryption slot. It must come back unchanged.
  ASSERT_EQ(Skf().SKF_ImportCertificate(fresh, 0, cert.data(), certLen), SAR_OK);
  std::vector<BYTE> back(certLen);
  ULONG backLen = certLen;
  ASSERT_EQ(Skf().SKF_ExportCertificate(fresh, 0, back.data(), &backLen), SAR_OK);
  EXPECT_EQ(back, cert);
  HCONTAINER rsa = nullptr;
  ASSERT_EQ(Skf().SKF_CreateContainer(s.app, S("fresh-rsa"), &rsa), SAR_OK);
  // A 1000-bit modulus is refused with a dedicated length error, while 1024 bits is accepted.
  EXPECT_EQ(Skf().SKF_GenRSAKeyPair(rsa, 1000, &rsaBlob), SAR_RSAMODULUSLENERR);
  ASSERT_EQ(Skf().SKF_GenRSAKeyPair(rsa, 1024, &rsaBlob), SAR_OK);
  EXPECT_EQ(rsaBlob.BitLen, 1024u);
  RSAPUBLICKEYBLOB rsaExported = RsaPub(rsa, true);
  EXPECT_EQ(std::memcmp(&rsaBlob, &rsaExported, sizeof rsaBlob), 0);
  EXPECT_EQ(Skf().SKF_CloseContainer(rsa), SAR_OK);
  EXPECT_EQ(Skf().SKF_CloseContainer(fresh), SAR_OK);
  // The container is closed before it is deleted. A second delete then finds nothing.
  ASSERT_EQ(Skf().SKF_DeleteContainer(s.app, S("fresh")), SAR_OK);
  EXPECT_EQ(Skf().SKF_DeleteContainer(s.app, S("fresh")), SAR_FILE_NOT_EXIST);
  Close(s);
}

TEST_F(SoftkeyTest, ApplicationsAreCreatedAndDeleted) {
  DEVHANDLE dev = Connect();
  HAPPLICATION app = nullptr;
  // Arguments in order are the name, the admin PIN and its retry count, the user PIN and its retry
  // count, the rights value and the output handle.
  EXPECT_EQ(Skf().SKF_CreateApplication(dev, S(kApp), S("abcdefgh"), 5, S("abcdef"), 5, 0, &app),
            SAR_APPLICATION_EXISTS);
  // The user PIN "ab" is rejected for its length, while the six-character "abcdef" is accepted
  // below.
  EXPECT_EQ(Skf().SKF_CreateApplication(dev, S("NEW"), S("abcdefgh"), 5, S("ab"), 5, 0, &app),
            SAR_PIN_LEN_RANGE);
  ASSERT_EQ(Skf().SKF_CreateApplication(dev, S("NEW"), S("abcdefgh"), 5, S("abcdef"), 7, 0, &app),
            SAR_OK);
  ULONG max = 0, remain = 0;
  BOOL def = 1;
  ASSERT_EQ(Skf().SKF_GetPINInfo(app, USER_TYPE, &max, &remain, &def), SAR_OK);
  // The maximum and remaining retries both start at the retry count given at creation: 7 for the
  // user, 5 for the admin.
  EXPECT_EQ(max, 7u);
  EXPECT_EQ(remain, 7u);
  ASSERT_EQ(Skf().SKF_GetPINInfo(app, ADMIN_TYPE, &max, &remain, &def), SAR_OK);
  EXPECT_EQ(max, 5u);
  EXPECT_EQ(Skf().SKF_CloseApplication(app), SAR_OK);
  ASSERT_EQ(Skf().SKF_DeleteApplication(dev, S("NEW")), SAR_OK);
  EXPECT_EQ(Skf().SKF_OpenApplication(dev, S("NEW"), &app), SAR_APPLICATION_NOT_EXISTS);
  EXPECT_EQ(Skf().SKF_DisConnectDev(dev), SAR_OK);
}

TEST_F(SoftkeyTest, FunctionsOutsideTheTokenAreNotSupported) {
  DEVHANDLE dev = Connect();
  BYTE b[16] = {};
  ULONG n = sizeof b;
  HANDLE h = nullptr;
  EXPECT_EQ(Skf().SKF_Transmit(dev, b, 4, b, &n), SAR_NOTSUPPORTYETERR);
  EXPECT_EQ(Skf().SKF_SetSymmKey(dev, b, SGD_SM4_ECB, &h), SAR_NOTSUPPORTYETERR);
  // h is still null because SetSymmKey was refused. Getting SAR_NOTSUPPORTYETERR rather than a
  // handle error shows the support check runs first.
  EXPECT_EQ(Skf().SKF_EncryptInit(h, BLOCKCIPHERPARAM{}), SAR_NOTSUPPORTYETERR);
  EXPECT_EQ(Skf().SKF_DisConnectDev(dev), SAR_OK);
}

TEST_F(SoftkeyTest, PinChangeAndUnblock) {
  Session s = Open("sm2", false);
  ULONG retry = 0;
  EXPECT_EQ(Skf().SKF_ChangePIN(s.app, USER_TYPE, S("wrong1"), S("654321"), &retry),
            SAR_PIN_INCORRECT);
  // Each wrong PIN takes one retry and reports how many are left.
  EXPECT_EQ(retry, kRetries - 1);
  ASSERT_EQ(Skf().SKF_ChangePIN(s.app, USER_TYPE, S(kUserPin), S("654321"), &retry), SAR_OK);
  EXPECT_EQ(Skf().SKF_VerifyPIN(s.app, USER_TYPE, S(kUserPin), &retry), SAR_PIN_INCORRECT);
  ASSERT_EQ(Skf().SKF_VerifyPIN(s.app, USER_TYPE, S("654321"), &retry), SAR_OK);
  // The failed verify with the old PIN cost a retry, and the correct PIN restores the full count.
  EXPECT_EQ(retry, kRetries);
  // The token key survives the change: the private keys still work.
  BYTE e[32] = {};
  ECCSIGNATUREBLOB sig;
  EXPECT_EQ(Skf().SKF_ECCSignData(s.con, e, 32, &sig), SAR_OK);
  // Because the last verify succeeded, exactly kRetries wrong PINs take the count to zero.
  for (ULONG i = 0; i < kRetries; ++i)
    EXPECT_EQ(Skf().SKF_VerifyPIN(s.app, USER_TYPE, S("badbad"), &retry), SAR_PIN_INCORRECT);
  EXPECT_EQ(retry, 0u);
  // Once locked, even the correct PIN is refused with SAR_PIN_LOCKED.
  EXPECT_EQ(Skf().SKF_VerifyPIN(s.app, USER_TYPE, S("654321"), &retry), SAR_PIN_LOCKED);
  EXPECT_EQ(Skf().SKF_UnblockPIN(s.app, S("notso"), S("111111"), &retry), SAR_PIN_INCORRECT);
  // The SO PIN unblocks the user PIN and sets it to "111111", and the later sign shows the private
  // keys work again.
  ASSERT_EQ(Skf().SKF_UnblockPIN(s.app, S(kSoPin), S("111111"), &retry), SAR_OK);
  ASSERT_EQ(Skf().SKF_VerifyPIN(s.app, USER_TYPE, S("111111"), &retry), SAR_OK);
  EXPECT_EQ(Skf().SKF_ECCSignData(s.con, e, 32, &sig), SAR_OK);
  Close(s);
}

TEST_F(SoftkeyTest, InjectedFaultsHitTheNamedCall) {
  // Entries are comma-separated as name=code with an optional @n. The unparseable "bogus" must not
  // stop the valid entries from applying.
  setenv("MIROL_SOFTKEY_FAULTS", "SKF_ConnectDev=0x0A000023, SKF_GetDevInfo=0x0A000001@2, bogus",
         1);
  DEVHANDLE h = nullptr;
  EXPECT_EQ(Skf().SKF_ConnectDev(S(kDev), &h), SAR_DEVICE_REMOVED);
  // The injected result is returned without doing the work, so no device handle is created.
  EXPECT_EQ(Skf().openHandles(), 0u);  // the faulted call did nothing
  // The variable is replaced between calls and the new list takes effect at once, so the driver
  // reads it on each call.
  setenv("MIROL_SOFTKEY_FAULTS", "SKF_GetDevInfo=0x0A000001@2", 1);
  DEVHANDLE dev = Connect();
  DEVINFO info;
  EXPECT_EQ(Skf().SKF_GetDevInfo(dev, &info), SAR_OK);
  // With @2, only the second matching call is faulted, and the first and third run normally.
  EXPECT_EQ(Skf().SKF_GetDevInfo(dev, &info), SAR_FAIL);
  EXPECT_EQ(Skf().SKF_GetDevInfo(dev, &info), SAR_OK);
  setenv("MIROL_SOFTKEY_FAULTS", "SKF_GetDevInfo=0", 1);  // even "success" can be forced
  // The forced result is returned before the null handle and null output would be checked.
  EXPECT_EQ(Skf().SKF_GetDevInfo(nullptr, nullptr), SAR_OK);
  unsetenv("MIROL_SOFTKEY_FAULTS");
  EXPECT_EQ(Skf().SKF_GetDevInfo(nullptr, nullptr), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(Skf().SKF_DisConnectDev(dev), SAR_OK);
}

TEST_F(SoftkeyTest, TraceShowsCallsInOrderWithoutSecrets) {
  std::string trace = dir_ + "/trace.log";
  // The variable names the file the driver writes its trace to.
  setenv("MIROL_SOFTKEY_TRACE", trace.c_str(), 1);
  Session s = Open("sm2");
  ULONG retry = 0;
  EXPECT_EQ(Skf().SKF_VerifyPIN(s.app, USER_TYPE, S("secret-wrong-pin"), &retry),
            SAR_PIN_INCORRECT);
  Close(s);
  // Tracing is switched off before reading so later tests in the process do not append to this
  // file.
  unsetenv("MIROL_SOFTKEY_TRACE");
  std::ifstream in(trace);
  std::stringstream all;
  all << in.rdbuf();
  std::string text = all.str();
  std::vector<std::string> calls;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) calls.push_back(line.substr(0, line.find(' ')));
  // Open's own login shows up as the first SKF_VerifyPIN, before SKF_OpenContainer. The second is
  // the failed verify made by the test.
  EXPECT_EQ(calls,
            (std::vector<std::string>{"SKF_ConnectDev", "SKF_OpenApplication", "SKF_VerifyPIN",
                                      "SKF_OpenContainer", "SKF_VerifyPIN", "SKF_CloseContainer",
                                      "SKF_CloseApplication", "SKF_DisConnectDev"}));
  // Neither the correct PIN used by Open nor the wrong one may appear anywhere in the log.
  EXPECT_EQ(text.find(kUserPin), std::string::npos);
  EXPECT_EQ(text.find("secret-wrong-pin"), std::string::npos);
  EXPECT_NE(text.find("SKF_VerifyPIN hApplication="), std::string::npos);
  // Each result is written after "-> " as a hex code, and the failed verify must produce this one.
  EXPECT_NE(text.find("-> 0x0A000024"), std::string::npos);
  EXPECT_NE(text.find("szContainerName=\"sm2\""), std::string::npos);
  EXPECT_NE(text.find("SKF_DisConnectDev hDev="), std::string::npos);
  // Some line must show an open-handle count of zero.
  EXPECT_NE(text.rfind("open=0"), std::string::npos);
}

TEST_F(SoftkeyTest, RemovedDeviceIsNotListedAndItsHandlesFail) {
  Session s = Open("sm2");
  HANDLE hash = nullptr;
  ASSERT_EQ(Skf().SKF_DigestInit(s.dev, SGD_SM3, nullptr, nullptr, 0, &hash), SAR_OK);
  // Marks the device as absent in the store directory while its handles are still open.
  softkey::Store(dir_).SetPresent(kDev, false);
  char buf[256];
  ULONG len = sizeof buf;
  ASSERT_EQ(Skf().SKF_EnumDev(1, buf, &len), SAR_OK);
  EXPECT_LE(len, 3u);
  len = sizeof buf;
  // Passing 0 lists every device, present or not, so the removed one still shows up.
  ASSERT_EQ(Skf().SKF_EnumDev(0, buf, &len), SAR_OK);  // all devices, present or not
  EXPECT_GT(len, 3u);
  ULONG state = 9;
  EXPECT_EQ(Skf().SKF_GetDevState(S(kDev), &state), SAR_OK);
  EXPECT_EQ(state, DEV_ABSENT_STATE);
  DEVINFO info;
  BYTE e[32] = {};
  ECCSIGNATUREBLOB sig;
  ULONG n = 0;
  // Handles of every kind that were issued for the removed device fail with SAR_DEVICE_REMOVED,
  // not SAR_INVALIDHANDLEERR.
  EXPECT_EQ(Skf().SKF_GetDevInfo(s.dev, &info), SAR_DEVICE_REMOVED);
  EXPECT_EQ(Skf().SKF_EnumContainer(s.app, nullptr, &n), SAR_DEVICE_REMOVED);
  EXPECT_EQ(Skf().SKF_ECCSignData(s.con, e, 32, &sig), SAR_DEVICE_REMOVED);
  EXPECT_EQ(Skf().SKF_DigestUpdate(hash, e, 32), SAR_DEVICE_REMOVED);
  DEVHANDLE again = nullptr;
  EXPECT_EQ(Skf().SKF_ConnectDev(S(kDev), &again), SAR_DEVICE_REMOVED);
  // Closing still releases the handles.
  EXPECT_EQ(Skf().SKF_CloseHandle(hash), SAR_OK);
  // The session's close calls must also succeed, or the count below would not reach zero.
  Close(s);
  EXPECT_EQ(Skf().openHandles(), 0u);
  // Once the device is marked present again, a fresh connect works.
  softkey::Store(dir_).SetPresent(kDev, true);
  DEVHANDLE back = Connect();
  EXPECT_EQ(Skf().SKF_DisConnectDev(back), SAR_OK);
}

TEST_F(SoftkeyTest, DisconnectClosesWhatWasOpenedBeneath) {
  Session s = Open("sm2");
  HANDLE hash = nullptr;
  ASSERT_EQ(Skf().SKF_DigestInit(s.dev, SGD_SM3, nullptr, nullptr, 0, &hash), SAR_OK);
  // The four open handles are the device, the application, the container and the hash.
  EXPECT_EQ(Skf().openHandles(), 4u);
  // Disconnecting the device releases everything opened beneath it. Those handles become unknown,
  // not merely unusable.
  EXPECT_EQ(Skf().SKF_DisConnectDev(s.dev), SAR_OK);
  EXPECT_EQ(Skf().openHandles(), 0u);
  EXPECT_EQ(Skf().SKF_CloseContainer(s.con), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(Skf().SKF_CloseHandle(hash), SAR_INVALIDHANDLEERR);
}

TEST_F(SoftkeyTest, ThreadsShareHandlesSafely) {
  Session ecc = Open("sm2");
  ECCPUBLICKEYBLOB pub = EccPub(ecc.con, true);
  constexpr int kThreads = 4;
  constexpr int kRounds = 25;
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, so counting failures needs no lock.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        BYTE e[32];
        ULONG len = sizeof e;
        HANDLE h = nullptr;
        // The message depends on the thread and the round, so every digest differs.
        BYTE msg[4] = {static_cast<BYTE>(t), static_cast<BYTE>(i), 1, 2};
        // The digest takes the public key and a 16-byte id as well as the message, and the 32-byte
        // result is then signed.
        if (Skf().SKF_DigestInit(ecc.dev, SGD_SM3, &pub, (BYTE *)"1234567812345678", 16, &h) !=
                SAR_OK ||
            Skf().SKF_DigestUpdate(h, msg, sizeof msg) != SAR_OK ||
            Skf().SKF_DigestFinal(h, e, &len) != SAR_OK || Skf().SKF_CloseHandle(h) != SAR_OK) {
          ++failures[t];
          continue;
        }
        ECCSIGNATUREBLOB sig{};
        if (Skf().SKF_ECCSignData(ecc.con, e, 32, &sig) != SAR_OK ||
            Skf().SKF_ExtECCVerify(ecc.dev, &pub, e, 32, &sig) != SAR_OK)
          ++failures[t];
        // Opening and closing another container on the shared application handle also exercises
        // handle creation and removal under concurrency.
        HCONTAINER extra = nullptr;
        if (Skf().SKF_OpenContainer(ecc.app, S("rsa"), &extra) != SAR_OK ||
            Skf().SKF_CloseContainer(extra) != SAR_OK)
          ++failures[t];
      }
    });
  }
  for (auto &th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  Close(ecc);
  // Every per-round hash and container handle must have been closed.
  EXPECT_EQ(Skf().openHandles(), 0u);
}

}  // namespace
}  // namespace softkey_test
