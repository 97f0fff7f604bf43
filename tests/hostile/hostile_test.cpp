// Every object-model operation and every native against a driver that
// lies: lengths of 0, 1, the capacity, the capacity + 1 and 0xFFFFFFFF,
// lists without a final zero, size queries the fetch contradicts,
// CipherLen above the plaintext, container types outside 0-2, failures on
// every call. Each must end in an SKFException (a pending RuntimeException
// for a native) or a correct result; AddressSanitizer (scripts/test) sees to
// the rest. Afterwards no handle may stay open, none be closed twice, no
// pinned Java array stay pinned.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "fake_jvm.h"
#include "hostile_driver.h"
#include "hostile_support.h"
#include "model/skfcrypto.h"
#include "model/skfnamelist.h"

// HOSTILE_NO_RLIMIT: no address-space limit to make a 4 GiB allocation fail
// fast (Windows; the sanitizers, whose shadow memory needs the space).
#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HOSTILE_NO_RLIMIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define HOSTILE_NO_RLIMIT 1
#endif
#endif

namespace {

using fake::Slot;
using hostile::HostileDriver;
using hostile::Len;
using hostile::TableScript;
using namespace fake;

// Key: the hostile driver's key opened with both containers. The script
// and the driver are declared first so that they outlive the objects.
struct Key {
  // The library name given to the driver shows up in error texts, as in the connect_fails case,
  // whose expected message carries "libhostile_skf.so"; the flags choose between the SKF and SKFEX
  // decryption functions, so only the decryption cases pass DRIVER_FLAGS_SKF.
  explicit Key(ULONG flags = DRIVER_FLAGS_SKFEX) : driver(script, "libhostile_skf.so", flags) {}
  // The device is taken from the application rather than opened again, so device, application and
  // both containers belong to one connected key; HRSA0 and HSM20 are the container names the
  // hostile driver lists, as the bytes scripted in SizeQueryBelowTheFetchKeepsToTheSmallerBuffer
  // show.
  void Open() {
    app = hostile::OpenKey(driver.table(), "HDEV0", "HAPP0");
    device = app->device();
    rsa = app->OpenContainer("HRSA0");
    sm2 = app->OpenContainer("HSM20");
  }
  // Resets run from the containers up to the device; when a Java object already wraps a container,
  // that object is left as its only owner, which is how the native tests hand ownership over
  // before calling a native.
  void Release() {
    rsa.reset();
    sm2.reset();
    app.reset();
    device.reset();
  }
  // The lies are written here after Open, and the driver reads them on later calls, so opening the
  // key itself always sees an honest driver.
  TableScript script;
  HostileDriver driver;
  // Filled by Open from the application, not by the constructor; it stays null until Open runs.
  std::shared_ptr<SKFDevice> device;
  std::shared_ptr<SKFApplication> app;
  std::shared_ptr<SKFContainer> rsa;
  std::shared_ptr<SKFContainer> sm2;
};

// Called only after every owner has been dropped; a nonzero count means some handle was never
// closed, and each recorded violation becomes its own test failure.
void ExpectCleanDriver(const HostileDriver &driver) {
  EXPECT_EQ(driver.OpenHandles(), 0u);
  for (const std::string &v : driver.Violations()) ADD_FAILURE() << v;
}

// --- Object model: every length a driver writes back ---------------------------

enum class Rule {
  kChecked,  // our capacity check: above it is an SKFException, otherwise that length
  kList,     // a bounded name-list walk: any length gives names, never an error
};

// One object-model operation whose written-back length is made to lie: the lie goes into `slot`,
// `rule` picks which outcome is correct, and `flags` builds the driver in the flavour the
// operation needs.
struct LengthOp {
  const char *name;
  Slot slot;
  Rule rule;
  ULONG flags;
  // Runs the operation; returns the length of what it produced.
  std::size_t (*act)(Key &);
};

// Each name counts with its terminating zero, so {"A", "BC"} gives 2 + 3 = 5.
std::size_t NamesSize(const std::vector<std::string> &names) {
  std::size_t n = 0;
  for (const auto &s : names) n += s.size() + 1;
  return n;
}

// Eleven operations; each is crossed below with six lengths and with both the size query and the
// fetch, giving 132 cases.
const LengthOp kLengthOps[] = {
    {"EnumApplication", kSlot_SKF_EnumApplication, Rule::kList, DRIVER_FLAGS_SKFEX,
     [](Key &k) { return NamesSize(k.device->EnumAppName()); }},
    {"EnumContainer", kSlot_SKF_EnumContainer, Rule::kList, DRIVER_FLAGS_SKFEX,
     [](Key &k) { return NamesSize(k.app->EnumContainerName()); }},
    {"ExportCertificate", kSlot_SKF_ExportCertificate, Rule::kChecked, DRIVER_FLAGS_SKFEX,
     [](Key &k) { return k.rsa->ExportCertificate(true).size(); }},
    {"RSASignData", kSlot_SKF_RSASignData, Rule::kChecked, DRIVER_FLAGS_SKFEX,
     [](Key &k) {
       BYTE data[20] = {};
       ULONG len = 0;
       // A null output buffer makes this the size query: the scripted query length lands in `len`,
       // and the vector on the next line is allocated at whatever size it claims.
       k.rsa->RSASignData(data, sizeof data, nullptr, len);
       std::vector<BYTE> sig(len);
       // The fetch call, whose written-back length is the one the fetch lie controls and the
       // capacity check must catch.
       k.rsa->RSASignData(data, sizeof data, sig.data(), len);
       return std::size_t{len};
     }},
    {"SKFEX_RSADecrypt", kSlot_SKFEX_RSADecrypt, Rule::kChecked, DRIVER_FLAGS_SKFEX,
     [](Key &k) {
       std::vector<BYTE> in(256, 7);
       ULONG len = 0;
       // false goes to SKFEX_RSADecrypt, true to SKF_RSADecrypt, matching the slot each table
       // entry lies on; the SKF flavour needs a driver built with DRIVER_FLAGS_SKF.
       k.rsa->RSADecrypt(false, in.data(), 256, nullptr, len);
       std::vector<BYTE> out(len);
       k.rsa->RSADecrypt(false, in.data(), 256, out.data(), len);
       return std::size_t{len};
     }},
    {"SKF_RSADecrypt", kSlot_SKF_RSADecrypt, Rule::kChecked, DRIVER_FLAGS_SKF,
     [](Key &k) {
       std::vector<BYTE> in(256, 7);
       ULONG len = 0;
       k.rsa->RSADecrypt(true, in.data(), 256, nullptr, len);
       std::vector<BYTE> out(len);
       k.rsa->RSADecrypt(true, in.data(), 256, out.data(), len);
       return std::size_t{len};
     }},
    {"SKFEX_ECCDecrypt", kSlot_SKFEX_ECCDecrypt, Rule::kChecked, DRIVER_FLAGS_SKFEX,
     [](Key &k) {
       // 96 bytes precede the cipher text, the same layout nativeEncrypt's output of 96 +
       // CipherLen shows; here 40 bytes of cipher text follow.
       std::vector<BYTE> in(96 + 40, 9);
       ULONG len = 0;
       k.sm2->ECCDecrypt(false, in.data(), static_cast<ULONG>(in.size()), nullptr, len);
       std::vector<BYTE> out(len);
       k.sm2->ECCDecrypt(false, in.data(), static_cast<ULONG>(in.size()), out.data(), len);
       return std::size_t{len};
     }},
    {"SKF_ECCDecrypt", kSlot_SKF_ECCDecrypt, Rule::kChecked, DRIVER_FLAGS_SKF,
     [](Key &k) {
       // Only one byte of cipher text after the 96-byte part, for the SKF flavour of ECC
       // decryption.
       std::vector<BYTE> in(96 + 1, 9);
       ULONG len = 0;
       k.sm2->ECCDecrypt(true, in.data(), static_cast<ULONG>(in.size()), nullptr, len);
       std::vector<BYTE> out(len);
       k.sm2->ECCDecrypt(true, in.data(), static_cast<ULONG>(in.size()), out.data(), len);
       return std::size_t{len};
     }},
    {"DigestFinal", kSlot_SKF_DigestFinal, Rule::kChecked, DRIVER_FLAGS_SKFEX,
     [](Key &k) {
       BYTE data[3] = {1, 2, 3}, out[32];
       // Capacity in, written length out: a driver that claims 33 bytes here must end in an
       // SKFException rather than in a write past `out`.
       ULONG len = sizeof out;
       k.device->DigestHash(SGD_SHA256, data, sizeof data, out, len);
       return std::size_t{len};
     }},
    {"DigestFinal_ZA", kSlot_SKF_DigestFinal, Rule::kChecked, DRIVER_FLAGS_SKFEX,
     [](Key &k) {
       ECCPUBLICKEYBLOB key = {};
       BYTE id[16] = {}, data[3] = {1, 2, 3}, out[32];
       ULONG len = sizeof out;
       // Lies on the same DigestFinal slot as the plain hash, so the final step of the ZA digest
       // is held to the same capacity check.
       k.device->DigestSM3ZA(&key, id, sizeof id, data, sizeof data, out, len);
       return std::size_t{len};
     }},
    {"ExtRSAPubKeyOperation", kSlot_SKF_ExtRSAPubKeyOperation, Rule::kChecked, DRIVER_FLAGS_SKFEX,
     [](Key &k) {
       BYTE data[16] = {};
       // Goes through the external RSA public-key operation, the slot this entry lies on; the
       // produced length is the size of the returned encryption.
       return RSAEncrypt(*k.rsa, *k.device, false, data, sizeof data).size();
     }},
};

// The device list has no size query: one fixed buffer of 4096 bytes.
const LengthOp kDeviceListOp[] = {
    {"EnumDev", kSlot_SKF_EnumDev, Rule::kList, DRIVER_FLAGS_SKFEX,
     [](Key &k) {
       std::size_t n = 0;
       // The driver list is passed in directly, so no key needs to be opened; each pair's first
       // member is a device name, counted with its terminating zero.
       for (auto &d : SKFDevice::EnumDeviceName({k.driver.table()})) n += d.first.size() + 1;
       return n;
     }},
};

// The honest length first, so every operation is also seen working, followed by each way of lying.
const Len kAllLens[] = {Len::kHonest,          Len::kZero, Len::kOne, Len::kCapacity,
                        Len::kCapacityPlusOne, Len::kMax};

using LengthParam = std::tuple<LengthOp, Len, bool>;  // op, length, size query?

class HostileLength : public testing::TestWithParam<LengthParam> {};

TEST_P(HostileLength, EndsInExceptionOrBoundedResult) {
  // `query` chooses which of the two calls lies: true puts the length on the size query, false on
  // the fetch.
  const auto &[op, len, query] = GetParam();
  if (query && len == Len::kMax) {
    // A size query of 4 GiB is believed and allocated: keep the process
    // small so that the allocation fails fast instead.
#ifdef HOSTILE_NO_RLIMIT
    GTEST_SKIP() << "no address-space limit here";
#else
    // A 2 GiB soft limit on the address space makes the 4 GiB allocation throw std::bad_alloc at
    // once; the hard limit is set back to the old one on the next lines because an unprivileged
    // process can never raise its hard limit again.
    rlimit limit{1ul << 31, 1ul << 31};
    rlimit old{};
    getrlimit(RLIMIT_AS, &old);
    limit.rlim_max = old.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
#endif
  }
  {
    // Scoped so the key and its driver are destroyed before the address-space limit is lifted at
    // the end.
    Key key(op.flags);
    key.Open();
    (query ? key.script.query : key.script.fetch)[op.slot] = len;
    bool raised = false;
    std::string message;
    std::size_t produced = 0;
    try {
      produced = op.act(key);
    } catch (const SKFException &e) {
      raised = true;
      message = e.what();
    } catch (const std::bad_alloc &) {
      // Only the 4 GiB size query may get here, under the limit above.
      EXPECT_TRUE(query && len == Len::kMax);
      raised = true;
    }
    // A list walk accepts any written length; only the 4 GiB size-query allocation may fail, and
    // then only through std::bad_alloc.
    if (op.rule == Rule::kList) {
      EXPECT_EQ(raised, query && len == Len::kMax) << message;
    } else if (!query) {
      // The capacity itself is accepted; one byte over, or 0xFFFFFFFF, must be refused with the
      // capacity-check message.
      const bool tooLong = len == Len::kCapacityPlusOne || len == Len::kMax;
      EXPECT_EQ(raised, tooLong) << message;
      if (tooLong) {
        EXPECT_NE(message.find("returned a length larger than the buffer"), std::string::npos)
            << message;
      }
      // A written length of zero is taken as it stands: an empty result, not an error.
      if (!raised && len == Len::kZero) {
        EXPECT_EQ(produced, 0u);
      }
      if (!raised && len == Len::kOne) {
        EXPECT_EQ(produced, 1u);
      }
    }
    key.Release();
    // Runs for every case, including those that raised, so a failure path that leaks a handle
    // still fails the test.
    ExpectCleanDriver(key.driver);
  }
#ifndef HOSTILE_NO_RLIMIT
  if (query && len == Len::kMax) {
    rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    getrlimit(RLIMIT_AS, &unlimited);
    unlimited.rlim_cur = unlimited.rlim_max;
    setrlimit(RLIMIT_AS, &unlimited);
  }
#endif
}

// Gives names such as RSASignData_fetch_ followed by the length's name.
std::string LengthParamName(const testing::TestParamInfo<LengthParam> &info) {
  return std::string(std::get<0>(info.param).name) + "_" +
         (std::get<2>(info.param) ? "query_" : "fetch_") +
         hostile::LenName(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Ops, HostileLength,
                         testing::Combine(testing::ValuesIn(kLengthOps),
                                          testing::ValuesIn(kAllLens), testing::Bool()),
                         LengthParamName);
// Only the fetch can lie here, so `query` is fixed to false: six cases.
INSTANTIATE_TEST_SUITE_P(DeviceList, HostileLength,
                         testing::Combine(testing::ValuesIn(kDeviceListOp),
                                          testing::ValuesIn(kAllLens), testing::Values(false)),
                         LengthParamName);

// --- Name lists: bytes a driver may hand back ------------------------------------

struct ListCase {
  const char *name;
  // The driver reports this vector's size as the length, so the walk must stop at the buffer's end
  // even without a terminating zero.
  std::vector<BYTE> bytes;  // what the driver writes (and reports as the length)
  std::vector<std::string> names;
};

// Traced through the cases, each zero ends one name and a final zero ends the list: A,0,0,B,0,0
// gives A, "", B, and four zeros give three empty names; bytes after the last zero form one more
// name.
const ListCase kListCases[] = {
    {"no_final_zero", {'A', 0, 'B', 'C'}, {"A", "BC"}},
    {"no_zero_at_all", {'A', 'B', 'C', 'D', 'E'}, {"ABCDE"}},
    {"zeros_only", {0, 0, 0, 0}, {"", "", ""}},
    {"empty_names_between", {'A', 0, 0, 'B', 0, 0}, {"A", "", "B"}},
};

class HostileList : public testing::TestWithParam<ListCase> {};

TEST_P(HostileList, ContainerListIsWalkedWithinTheBuffer) {
  const ListCase &c = GetParam();
  Key key;
  key.Open();
  // The container list is read through the application, so the key must be opened first.
  key.script.bytes[kSlot_SKF_EnumContainer] = c.bytes;
  EXPECT_EQ(key.app->EnumContainerName(), c.names);
  key.Release();
  ExpectCleanDriver(key.driver);
}

TEST_P(HostileList, DeviceListIsWalkedWithinTheBuffer) {
  const ListCase &c = GetParam();
  Key key;
  // Set before enumeration; the device list needs no open key, only the driver's table.
  key.script.bytes[kSlot_SKF_EnumDev] = c.bytes;
  std::vector<std::string> names;
  for (auto &d : SKFDevice::EnumDeviceName({key.driver.table()})) names.push_back(d.first);
  if (c.bytes.size() <= 3) {
    EXPECT_TRUE(names.empty());  // three bytes or fewer: no device
  } else {
    EXPECT_EQ(names, c.names);
  }
}

INSTANTIATE_TEST_SUITE_P(Lists, HostileList, testing::ValuesIn(kListCases),
                         [](const testing::TestParamInfo<ListCase> &info) {
                           return std::string(info.param.name);
                         });

TEST(HostileList, SizeQueryBelowTheFetchKeepsToTheSmallerBuffer) {
  Key key;
  key.Open();
  // The query says 4 bytes; the fetch then claims the honest 13.
  key.script.query[kSlot_SKF_EnumContainer] = Len::kOne;
  key.script.bytes[kSlot_SKF_EnumContainer] = {'H', 'R', 'S', 'A', '0', 0, 'H',
                                               'S', 'M', '2', '0', 0,   0};
  // Only the query lies here; the fetch reports the real 13 bytes, so the smaller buffer the query
  // sized is what must bound the walk.
  key.script.fetch[kSlot_SKF_EnumContainer] = Len::kHonest;
  EXPECT_TRUE(key.app->EnumContainerName().empty());  // a size of 1: no list
  key.script.query[kSlot_SKF_EnumContainer] = Len::kCapacityPlusOne;
  // The walk keeps to the buffer the size query sized, not to the fetch's claim of 0xFFFFFFFF.
  key.script.fetch[kSlot_SKF_EnumContainer] = Len::kMax;
  EXPECT_EQ(key.app->EnumContainerName(), (std::vector<std::string>{"HRSA0", "HSM20", "", ""}));
}

// --- Natives: every native through every hostile answer ------------------------

// NativeCall: one native called on a container object; returns nothing, the
// outcome is read from the fake VM.
struct NativeCall {
  const char *name;
  // Chooses which of the key's two containers the native is called on, because some natives only
  // make sense for one key type.
  bool sm2;  // on the SM2 container (else RSA)
  void (*call)(fakejni::FakeJvm &, jobject);
};

// n bytes all of the value `v`.
std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t v = 0x33) {
  return std::vector<std::uint8_t>(n, v);
}

// Each entry is run through every lie of Lies on every slot of kLyingSlots.
const NativeCall kNatives[] = {
    {"LockDev", false,
     [](fakejni::FakeJvm &j, jobject o) {
       // -1 is passed as the native's integer argument.
       Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeLockDev(j.env(), o, -1);
     }},
    {"UnlockDev", false,
     [](fakejni::FakeJvm &j, jobject o) {
       Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeUnlockDev(j.env(), o);
     }},
    {"RemmainRetryTimes", false,
     [](fakejni::FakeJvm &j, jobject o) {
       Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeRemmainRetryTimes(j.env(), o);
     }},
    {"VerifyPin", false,
     [](fakejni::FakeJvm &j, jobject o) {
       Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeVerifyPin(j.env(), o,
                                                                        j.String("12345678"));
     }},
    {"SerialNumber", false,
     [](fakejni::FakeJvm &j, jobject o) {
       Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeSerialNumber(j.env(), o);
     }},
    {"ContainerNmae", false,
     [](fakejni::FakeJvm &j, jobject o) {
       Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeContainerNmae(j.env(), o);
     }},
    {"ContainerType", true,
     [](fakejni::FakeJvm &j, jobject o) {
       Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeContainerType(j.env(), o);
     }},
    {"BitLen_rsa", false,
     [](fakejni::FakeJvm &j, jobject o) {
       Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeBitLen(j.env(), o, JNI_TRUE);
     }},
    {"BitLen_sm2", true,
     [](fakejni::FakeJvm &j, jobject o) {
       Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeBitLen(j.env(), o, JNI_FALSE);
     }},
    {"ExportCert", false,
     [](fakejni::FakeJvm &j, jobject o) {
       Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeExportCert(j.env(), o, JNI_TRUE);
     }},
    {"DigestHash", false,
     [](fakejni::FakeJvm &j, jobject o) {
       Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeDigestHash(
           j.env(), o, j.Bytes(Bytes(32)), j.HashType("HASH_SM3"));
     }},
    {"DigestSM2ZA", true,
     [](fakejni::FakeJvm &j, jobject o) {
       Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeDigestSM2ZA(
           j.env(), o, j.Bytes(Bytes(5)), j.Bytes(Bytes(16)));
     }},
    {"Sign_rsa", false,
     [](fakejni::FakeJvm &j, jobject o) {
       Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeSign(j.env(), o, j.Bytes(Bytes(35)));
     }},
    {"Sign_sm2", true,
     [](fakejni::FakeJvm &j, jobject o) {
       Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeSign(j.env(), o, j.Bytes(Bytes(32)));
     }},
    {"Verify_rsa", false,
     [](fakejni::FakeJvm &j, jobject o) {
       Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeVerify(j.env(), o, j.Bytes(Bytes(35)),
                                                                     j.Bytes(Bytes(256)));
     }},
    {"Verify_sm2", true,
     [](fakejni::FakeJvm &j, jobject o) {
       Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeVerify(j.env(), o, j.Bytes(Bytes(32)),
                                                                     j.Bytes(Bytes(64)));
     }},
    {"Encrypt_rsa", false,
     [](fakejni::FakeJvm &j, jobject o) {
       Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeEncrypt(j.env(), o, JNI_FALSE,
                                                                      j.Bytes(Bytes(16)));
     }},
    {"Encrypt_sm2", true,
     [](fakejni::FakeJvm &j, jobject o) {
       Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeEncrypt(j.env(), o, JNI_TRUE,
                                                                      j.Bytes(Bytes(16)));
     }},
    {"Decrypt_rsa", false,
     [](fakejni::FakeJvm &j, jobject o) {
       Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeDecrypt(j.env(), o, JNI_FALSE,
                                                                      j.Bytes(Bytes(256)));
     }},
    {"Decrypt_sm2", true,
     [](fakejni::FakeJvm &j, jobject o) {
       // Same layout as the ECC decryption above: the 96-byte part followed by 20 bytes of cipher
       // text.
       Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeDecrypt(j.env(), o, JNI_TRUE,
                                                                      j.Bytes(Bytes(96 + 20)));
     }},
};

// The functions the natives call, each made to lie in every way below.
const Slot kLyingSlots[] = {
    kSlot_SKF_GetDevInfo,        kSlot_SKF_LockDev,
    kSlot_SKF_UnlockDev,         kSlot_SKF_GetPINInfo,
    kSlot_SKF_VerifyPIN,         kSlot_SKF_GetContainerType,
    kSlot_SKF_ExportCertificate, kSlot_SKF_ExportPublicKey,
    kSlot_SKF_RSASignData,       kSlot_SKF_ECCSignData,
    kSlot_SKF_RSAVerify,         kSlot_SKF_ExtECCVerify,
    kSlot_SKF_ExtECCEncrypt,     kSlot_SKF_ExtRSAPubKeyOperation,
    kSlot_SKF_DigestInit,        kSlot_SKF_DigestUpdate,
    kSlot_SKF_DigestFinal,       kSlot_SKF_CloseHandle,
    kSlot_SKFEX_RSADecrypt,      kSlot_SKFEX_ECCDecrypt,
};

// Lies: every way one function can lie, applied to a script.
std::vector<std::pair<std::string, std::function<void(TableScript &)>>> Lies(Slot s) {
  std::vector<std::pair<std::string, std::function<void(TableScript &)>>> lies;
  // Four result codes, including one that matches no named code; each slot gets 22 lies in all
  // from this function.
  for (ULONG code : {SAR_FAIL, SAR_PIN_INCORRECT, SAR_ASYMVERIFYERR, 0xFFFFFFFFu}) {
    lies.push_back(
        {"result " + std::to_string(code), [s, code](TableScript &t) { t.result[s] = code; }});
  }
  for (Len len : {Len::kZero, Len::kOne, Len::kCapacityPlusOne}) {
    lies.push_back({std::string("query ") + hostile::LenName(len),
                    [s, len](TableScript &t) { t.query[s] = len; }});
  }
  // kCapacity itself is among the fetch lies because it must succeed, while one byte more must
  // not.
  for (Len len : {Len::kZero, Len::kOne, Len::kCapacity, Len::kCapacityPlusOne, Len::kMax}) {
    lies.push_back({std::string("fetch ") + hostile::LenName(len),
                    [s, len](TableScript &t) { t.fetch[s] = len; }});
  }
  // Values: types outside 0-2, BitLen, CipherLen above the plaintext,
  // remaining tries, null handles.
  for (ULONG v : {0u, 1u, 2u, 3u, 17u, 2049u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    lies.push_back({"value " + std::to_string(v), [s, v](TableScript &t) { t.value[s] = v; }});
  }
  // The size of a DEVINFO, so a device-info fetch is filled completely with no zero anywhere.
  lies.push_back({"bytes without any zero",
                  [s](TableScript &t) { t.bytes[s] = std::vector<BYTE>(sizeof(DEVINFO), 'Z'); }});
  // A successful call that writes nothing.
  lies.push_back({"bytes empty", [s](TableScript &t) { t.bytes[s] = {}; }});
  return lies;
}

class HostileNative : public testing::TestWithParam<NativeCall> {};

TEST_P(HostileNative, RaisesOrAnswersAndReleasesEverything) {
  const NativeCall &n = GetParam();
  // Each slot is lied about on its own, even when the native under test never calls it; the native
  // must then simply work.
  for (Slot slot : kLyingSlots) {
    for (const auto &[what, lie] : Lies(slot)) {
      SCOPED_TRACE(std::string(SlotName(slot)) + ": " + what);
      // The flags word only matters to decryption.
      const bool decrypt = std::string(n.name).rfind("Decrypt", 0) == 0;
      for (ULONG flags : {DRIVER_FLAGS_SKFEX, DRIVER_FLAGS_SKF}) {
        if (!decrypt && flags == DRIVER_FLAGS_SKF) continue;
        Key key(flags);
        key.Open();
        lie(key.script);
        {
          fakejni::FakeJvm jvm;
          // The Java object wraps the container's shared_ptr, so it keeps the container alive
          // after the key's own pointers are reset.
          jobject self = jvm.NewContainer(n.sm2 ? key.sm2 : key.rsa);
          key.Release();  // the Java object's handle is now the only owner
          n.call(jvm, self);
          // Raising and answering both pass; the pending exception is cleared so it cannot leak
          // into the checks below or the next native call.
          jvm.TakeException();
          EXPECT_EQ(jvm.Pinned(), 0);
          for (const std::string &v : jvm.Violations()) ADD_FAILURE() << v;
          // Dropping the last owner here must close container, application and key, which the
          // driver check after the VM's scope then verifies.
          Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_ReleaseCppObjPtr(
              jvm.env(), jvm.ContainerClass(), jvm.CppObjPtr(self));
        }
        ExpectCleanDriver(key.driver);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Natives, HostileNative, testing::ValuesIn(kNatives),
                         [](const testing::TestParamInfo<NativeCall> &info) {
                           return std::string(info.param.name);
                         });

// --- Natives: what the right answer is ----------------------------------------------

// NativeKey: the hostile key's containers as Java objects.
struct NativeKey : Key {
  // Open, wrap both containers, then drop the Key's own pointers so that the two Java objects are
  // the only owners.
  NativeKey() {
    Open();
    rsaObj = jvm.NewContainer(rsa);
    sm2Obj = jvm.NewContainer(sm2);
    Release();
  }
  // The body runs while the fake VM and the base Key's driver still exist, so closing the handles
  // reaches a live driver.
  ~NativeKey() {
    for (jobject o : {rsaObj, sm2Obj}) {
      Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_ReleaseCppObjPtr(
          jvm.env(), jvm.ContainerClass(), jvm.CppObjPtr(o));
    }
  }
  // Takes the pending exception, so each call clears it and the next native starts with none
  // pending.
  std::string Error() { return jvm.TakeException().value_or("(no exception)"); }
  fakejni::FakeJvm jvm;
  jobject rsaObj = nullptr;
  jobject sm2Obj = nullptr;
};

TEST(HostileNativeResult, CipherLenAbovePlaintextIsRefused) {
  NativeKey k;
  // For ExtECCEncrypt the scripted value is the CipherLen the driver writes back.
  k.script.value[kSlot_SKF_ExtECCEncrypt] = 17;  // 16 bytes were encrypted
  EXPECT_EQ(Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeEncrypt(
                k.jvm.env(), k.sm2Obj, JNI_TRUE, k.jvm.Bytes(Bytes(16))),
            nullptr);
  EXPECT_EQ(k.Error(),
            "java.lang.RuntimeException: SKF_ExtECCEncrypt returned a length larger than the "
            "buffer");
}

TEST(HostileNativeResult, CipherLenBelowPlaintextGivesTheShorterEncoding) {
  NativeKey k;
  k.script.value[kSlot_SKF_ExtECCEncrypt] = 3;
  jbyteArray out = Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeEncrypt(
      k.jvm.env(), k.sm2Obj, JNI_TRUE, k.jvm.Bytes(Bytes(16)));
  ASSERT_NE(out, nullptr) << k.Error();
  // The output is the 96-byte part plus the 3 bytes the driver claimed.
  EXPECT_EQ(k.jvm.BytesOf(out).size(), 96u + 3u);
}

TEST(HostileNativeResult, RsaBitLenBeyondTheKeyBlobIsRefused) {
  NativeKey k;
  // 0xFFFFFFFF bits would ask for a 512 MiB block; 2056 is one byte more
  // modulus than the blob holds.
  for (ULONG bits : {2056u, 0xFFFFFFFFu}) {
    // For ExportPublicKey the scripted value is the key's BitLen.
    k.script.value[kSlot_SKF_ExportPublicKey] = bits;
    EXPECT_EQ(Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeEncrypt(
                  k.jvm.env(), k.rsaObj, JNI_FALSE, k.jvm.Bytes(Bytes(16))),
              nullptr);
    EXPECT_EQ(k.Error(), "java.lang.RuntimeException: Invalid RSA public key length");
  }
  // Both lengths are refused before the key is used, so the driver is never asked to encrypt.
  EXPECT_EQ(k.driver.fake().CallCount("SKF_ExtRSAPubKeyOperation"), 0u);
}

// DirtyStack leaves a pattern where the next native's locals will lie, so
// a blob the native forgot to clear shows up as a wrong answer.
__attribute__((noinline)) void DirtyStack() {
  // volatile keeps the writes from being dropped, and noinline gives the function its own frame at
  // the depth the next native's frame will use.
  volatile BYTE junk[4096];
  for (BYTE &b : const_cast<BYTE(&)[4096]>(junk)) b = 0xA5;
}

TEST(HostileNativeResult, BitLenOfAKeyTheDriverDidNotWriteIsZero) {
  NativeKey k;
  // An empty byte script means success with nothing written, so the native's own blob must supply
  // the zero.
  k.script.bytes[kSlot_SKF_ExportPublicKey] = {};  // success, nothing written
  for (jobject o : {k.rsaObj, k.sm2Obj}) {
    // Called just before each native, so leftover 0xA5 bytes would surface as a nonzero bit
    // length.
    DirtyStack();
    EXPECT_EQ(
        Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeBitLen(k.jvm.env(), o, JNI_TRUE), 0)
        << k.Error();
  }
}

TEST(HostileNativeResult, SerialNumberWithoutZeroIsCutAtItsField) {
  NativeKey k;
  // The whole DEVINFO is 'S' with no zero anywhere; the 32 characters expected below are the
  // serial field alone.
  std::vector<BYTE> info(sizeof(DEVINFO), 'S');
  k.script.bytes[kSlot_SKF_GetDevInfo] = info;
  jstring serial =
      Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeSerialNumber(k.jvm.env(), k.rsaObj);
  ASSERT_NE(serial, nullptr) << k.Error();
  EXPECT_EQ(k.jvm.StringOf(serial), std::string(32, 'S'));
}

struct TypeCase {
  ULONG type;
  // Null means success: `constant` names the enum value nativeContainerType must return.
  const char *error;  // for nativeContainerType; null: the constant's name
  const char *constant;
};

class HostileType : public testing::TestWithParam<TypeCase> {};

TEST_P(HostileType, ContainerTypeOutsideTheKnownOnesIsAnError) {
  const TypeCase &c = GetParam();
  NativeKey k;
  // For GetContainerType the scripted value is the type the driver reports.
  k.script.value[kSlot_SKF_GetContainerType] = c.type;
  jobject type =
      Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeContainerType(k.jvm.env(), k.rsaObj);
  if (c.error != nullptr) {
    EXPECT_EQ(type, nullptr);
    EXPECT_EQ(k.Error(), std::string("java.lang.RuntimeException: ") + c.error);
  } else {
    ASSERT_NE(type, nullptr) << k.Error();
    EXPECT_EQ(k.jvm.EnumName(type), c.constant);
  }
  // Every native that asks for the type stops at the same error.
  Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeSign(k.jvm.env(), k.rsaObj,
                                                              k.jvm.Bytes(Bytes(32)));
  // The error is checked only for refused types, since signing on the known ones may answer or
  // raise depending on the container.
  if (c.error != nullptr) {
    EXPECT_EQ(k.Error(), std::string("java.lang.RuntimeException: ") + c.error);
  }
}

// Type 0 and values above 2 give different texts; both must be reproduced exactly, since tests
// compare the full message.
INSTANTIATE_TEST_SUITE_P(Types, HostileType,
                         testing::Values(TypeCase{0, "Unknow Container Type", nullptr},
                                         TypeCase{1, nullptr, "CONTAINER_RSA"},
                                         TypeCase{2, nullptr, "CONTAINER_SM2"},
                                         TypeCase{3, "unknow container type", nullptr},
                                         TypeCase{0xFFFFFFFF, "unknow container type", nullptr}));

TEST(HostileNativeResult, RemainingTriesOfAllOnesNeverVerify) {
  NativeKey k;
  k.script.value[kSlot_SKF_GetPINInfo] = 0xFFFFFFFF;  // -1 as Java's int
  EXPECT_EQ(Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeVerifyPin(
                k.jvm.env(), k.rsaObj, k.jvm.String("12345678")),
            JNI_FALSE);
  // -1 remaining tries is refused before verification, so the driver's VerifyPIN is never reached.
  EXPECT_NE(k.Error().find("VerifyUserPINSafety remainRetryTimes:-1"), std::string::npos);
  EXPECT_EQ(k.driver.fake().CallCount("SKF_VerifyPIN"), 0u);
}

// --- Enumeration through the native -------------------------------------------------

struct EnumCase {
  const char *name;
  std::function<void(TableScript &)> lie;
  // Compared only when `error` is null.
  std::size_t kept;   // containers returned
  const char *error;  // or the exception's text (prefix)
};

// type_empty keeps no containers without raising, whereas a type above 2 raises; a certificate
// size of zero or a failing public-key export also drops the container silently.
const EnumCase kEnumCases[] = {
    {"honest", [](TableScript &) {}, 2, nullptr},
    {"type_out_of_range", [](TableScript &t) { t.value[kSlot_SKF_GetContainerType] = 7; }, 0,
     "java.lang.RuntimeException: unknow container type"},
    {"type_empty", [](TableScript &t) { t.value[kSlot_SKF_GetContainerType] = 0; }, 0, nullptr},
    {"certificate_size_zero",
     [](TableScript &t) { t.query[kSlot_SKF_ExportCertificate] = Len::kZero; }, 0, nullptr},
    {"public_key_fails", [](TableScript &t) { t.result[kSlot_SKF_ExportPublicKey] = SAR_FAIL; }, 0,
     nullptr},
    {"container_list_without_final_zero",
     [](TableScript &t) {
       t.bytes[kSlot_SKF_EnumContainer] = {'C', '1', 0, 'C', '2'};
     },
     2, nullptr},
    {"device_list_of_garbage",
     [](TableScript &t) {
       t.bytes[kSlot_SKF_EnumDev] = std::vector<BYTE>(5000, 'D');
       t.fetch[kSlot_SKF_EnumDev] = Len::kMax;
     },
     2, nullptr},
    {"connect_fails", [](TableScript &t) { t.result[kSlot_SKF_ConnectDev] = SAR_FAIL; }, 0,
     "java.lang.RuntimeException: ConnectDev failed,(libhostile_skf.so 0xa000001)FAIL"},
    {"lock_fails", [](TableScript &t) { t.result[kSlot_SKF_LockDev] = SAR_FAIL; }, 0,
     "java.lang.RuntimeException: LockDev failed"},
    {"unlock_fails", [](TableScript &t) { t.result[kSlot_SKF_UnlockDev] = SAR_FAIL; }, 0,
     "java.lang.RuntimeException: UnlockDev failed"},
    {"null_handles", [](TableScript &t) { t.value[kSlot_SKF_OpenContainer] = 0; }, 2, nullptr},
};

class HostileEnum : public testing::TestWithParam<EnumCase> {};

TEST_P(HostileEnum, KeepsUsableContainersOrRaises) {
  const EnumCase &c = GetParam();
  TableScript script;
  HostileDriver driver(script);
  // The lie is in place before the drivers are loaded, so it holds from the first driver call of
  // the enumeration.
  c.lie(script);
  {
    hostile::LoadedDrivers loaded({driver.table()});
    fakejni::FakeJvm jvm;
    jobjectArray array = Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeEnumContainer(
        jvm.env(), jvm.ContainerClass(), JNI_TRUE, 1000);
    auto error = jvm.TakeException();
    if (c.error != nullptr) {
      EXPECT_EQ(array, nullptr);
      ASSERT_TRUE(error.has_value());
      // Only the message's start must match: rfind at position 0 is a prefix test, so
      // connect_fails can check the library name and result code while later text may differ.
      EXPECT_EQ(error->rfind(c.error, 0), 0u) << *error;
    } else {
      ASSERT_NE(array, nullptr) << error.value_or("");
      const auto objects = jvm.ArrayElements(array);
      EXPECT_EQ(objects.size(), c.kept);
      // Every returned object is released, so the driver check after the scope can demand zero
      // open handles.
      for (jobject o : objects) {
        Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_ReleaseCppObjPtr(
            jvm.env(), jvm.ContainerClass(), jvm.CppObjPtr(o));
      }
    }
    EXPECT_EQ(jvm.Pinned(), 0);
    for (const std::string &v : jvm.Violations()) ADD_FAILURE() << v;
  }
  ExpectCleanDriver(driver);
  // A locked key is always unlocked again, also after a failure.
  if (c.error == nullptr) {
    // Checked on the cases that return an array; each LockDev must be paired with an UnlockDev.
    EXPECT_EQ(driver.fake().CallCount("SKF_LockDev"), driver.fake().CallCount("SKF_UnlockDev"));
  }
}

INSTANTIATE_TEST_SUITE_P(Enumerations, HostileEnum, testing::ValuesIn(kEnumCases),
                         [](const testing::TestParamInfo<EnumCase> &info) {
                           return std::string(info.param.name);
                         });

// Names and serial numbers in GBK, or in bytes that decode in no code page,
// reach Java decoded, each part of a name on its own (the token's tool makes
// only UTF-8 container names, so these cases are here).
struct DriverNameCase {
  const char *label;
  std::string app;
  std::string container;
  // The name native's answer: device, application and container joined by colons.
  std::string expected;  // as UTF-8
};

// The last case holds bytes that map to no character in the legacy code page; each comes out as
// U+FFFD, the replacement character.
const DriverNameCase kDriverNameCases[] = {
    {"gbkContainer", "HAPP0", "\xB2\xE2\xCA\xD4", u8"HDEV0:HAPP0:\u6D4B\u8BD5"},
    {"utf8AppGbkContainer", "app\xF0\x9F\x98\x80", "\xB2\xE2", u8"HDEV0:app\U0001F600:\u6D4B"},
    {"undecodableBytes", "\xFF", "ok\x80", u8"HDEV0:\uFFFD:ok\uFFFD"},
};

// MIROL_LEGACY_CHARSET for one test, GB18030 unless told: the same legacy
// code page on every platform (Windows would otherwise take its ANSI code
// page, which differs from machine to machine).
class LegacyCharset {
 public:
  // had_ tells an unset variable apart from one set to an empty string, so the destructor can
  // restore exactly what was there.
  explicit LegacyCharset(const char *value = "GB18030") {
    const char *saved = std::getenv(kVariable);
    if (saved) saved_ = saved;
    had_ = saved != nullptr;
    Set(value);
  }
  // Restores the saved value, or removes the variable if it was unset before.
  ~LegacyCharset() { Set(had_ ? saved_.c_str() : nullptr); }
  LegacyCharset(const LegacyCharset &) = delete;
  LegacyCharset &operator=(const LegacyCharset &) = delete;

 private:
  static constexpr const char *kVariable = "MIROL_LEGACY_CHARSET";
  // On Windows, _putenv_s with an empty value removes the variable, matching unsetenv elsewhere.
  static void Set(const char *value) {
#ifdef _WIN32
    _putenv_s(kVariable, value ? value : "");
#else
    if (value) {
      ::setenv(kVariable, value, 1);
    } else {
      ::unsetenv(kVariable);
    }
#endif
  }
  std::string saved_;
  bool had_ = false;
};

class DriverNames : public testing::TestWithParam<DriverNameCase> {
 protected:
  // A fixture member, so the code page is set before each test body and restored after it.
  LegacyCharset legacy_;
};

TEST_P(DriverNames, ReachJavaDecoded) {
  const DriverNameCase &c = GetParam();
  Key k;
  fakejni::FakeJvm jvm;
  // A fresh application is opened under the case's name, beside the Key, which is never opened
  // here.
  std::shared_ptr<SKFApplication> app = hostile::OpenKey(k.driver.table(), "HDEV0", c.app);
  jobject self = jvm.NewContainer(app->OpenContainer(c.container));
  // The Java object now holds the only owner of container, application and key.
  app.reset();
  jstring name =
      Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeContainerNmae(jvm.env(), self);
  // EXPECT rather than ASSERT, so the release below still runs and the driver check can see a
  // leaked handle.
  EXPECT_NE(name, nullptr) << jvm.TakeException().value_or("");
  if (name != nullptr) {
    EXPECT_EQ(jvm.StringOf(name), c.expected);
  }
  Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_ReleaseCppObjPtr(jvm.env(), jvm.ContainerClass(),
                                                                    jvm.CppObjPtr(self));
  ExpectCleanDriver(k.driver);
}

INSTANTIATE_TEST_SUITE_P(Cases, DriverNames, testing::ValuesIn(kDriverNameCases),
                         [](const testing::TestParamInfo<DriverNameCase> &info) {
                           return std::string(info.param.label);
                         });

// The setting is read only for bytes that need it: an unknown value fails
// enumeration (the names) and any serial number that is not ASCII.
struct SerialCase {
  const char *label;
  const char *setting;
  const char *serial;
  const char *expected;  // UTF-8; nullptr: the error names the setting
};

const SerialCase kSerialCases[] = {
    {"gbk", "GB18030", "SN\xB2\xE2\xCA\xD4", u8"SN\u6D4B\u8BD5"},
    {"latin1", "ISO-8859-1", "SN\xE9", u8"SN\u00E9"},
    {"asciiUnderUnknownSetting", "KOI8-R", "SN0001", "SN0001"},
    {"gbkUnderUnknownSetting", "KOI8-R", "SN\xB2\xE2", nullptr},
};

class SerialNumbers : public testing::TestWithParam<SerialCase> {};

TEST_P(SerialNumbers, ReachJavaDecoded) {
  const SerialCase &c = GetParam();
  // Set before the key is opened, and restored when the test ends, after NativeKey has gone.
  LegacyCharset legacy(c.setting);
  NativeKey k;
  // Zeroed, so after the copied bytes the serial field is terminated; the copy itself leaves out
  // the terminator.
  DEVINFO info{};
  std::memcpy(info.SerialNumber, c.serial, std::strlen(c.serial));
  const BYTE *raw = reinterpret_cast<const BYTE *>(&info);
  // The driver writes back the whole structure byte for byte.
  k.script.bytes[kSlot_SKF_GetDevInfo] = std::vector<BYTE>(raw, raw + sizeof info);
  jstring serial =
      Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeSerialNumber(k.jvm.env(), k.rsaObj);
  if (c.expected == nullptr) {
    // A non-ASCII serial under an unknown setting must fail and name the setting; an ASCII serial
    // under the same setting never needs it.
    EXPECT_EQ(serial, nullptr);
    EXPECT_NE(k.Error().find("MIROL_LEGACY_CHARSET=KOI8-R"), std::string::npos);
    return;
  }
  ASSERT_NE(serial, nullptr) << k.Error();
  EXPECT_EQ(k.jvm.StringOf(serial), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SerialNumbers, testing::ValuesIn(kSerialCases),
                         [](const testing::TestParamInfo<SerialCase> &info) {
                           return std::string(info.param.label);
                         });

}  // namespace
