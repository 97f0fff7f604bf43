// Every error exit of the natives that take a byte array or a string: on an
// object whose cppObjPtr is 0, with input of a length the key type refuses,
// with a null argument. Each must leave exactly one RuntimeException
// pending with its text, return its zero value, and (NativesTest) release
// every array and string it pinned, whichever check fails first.
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "com_qov_jni_usbkeycontainer_KeyCallsNative.h"
#include "natives_fixture.h"

namespace {

using fakejni::FakeJvm;

constexpr int kNull = -1;  // an input length: a null array
constexpr char kNoHandle[] = "UsbKeyContainer handler is null";
constexpr const char *kNoKey = nullptr;  // the object has no handle

jbyteArray Input(FakeJvm &j, int n) {
  return n == kNull ? nullptr : j.Bytes(std::vector<std::uint8_t>(n, 0x5A));
}

// Call: one native with the given inputs; true when it returned its zero value.
using Call = std::function<bool(FakeJvm &, jobject)>;

Call VerifyPin(const char *pin) {
  return [pin](FakeJvm &j, jobject o) {
    return NATIVE(nativeVerifyPin)(j.env(), o, pin ? j.String(pin) : nullptr) == JNI_FALSE;
  };
}
Call DigestHash(int data, const char *type) {
  return [=](FakeJvm &j, jobject o) {
    return NATIVE(nativeDigestHash)(j.env(), o, Input(j, data),
                                    type ? j.HashType(type) : nullptr) == nullptr;
  };
}
// The Java API's digest: the handle and HASH_TYPE's ordinal (2: SM3).
Call ApiDigest(int data, jint ordinal) {
  return [=](FakeJvm &j, jobject o) {
    return Java_com_qov_jni_usbkeycontainer_KeyCallsNative_digest(
               j.env(), nullptr, j.CppObjPtr(o), ordinal, Input(j, data)) == nullptr;
  };
}
Call DigestSM2ZA(int data, int id) {
  return [=](FakeJvm &j, jobject o) {
    return NATIVE(nativeDigestSM2ZA)(j.env(), o, Input(j, data), Input(j, id)) == nullptr;
  };
}
Call Sign(int data) {
  return [=](FakeJvm &j, jobject o) {
    return NATIVE(nativeSign)(j.env(), o, Input(j, data)) == nullptr;
  };
}
Call Verify(int data, int signature) {
  return [=](FakeJvm &j, jobject o) {
    return NATIVE(nativeVerify)(j.env(), o, Input(j, data), Input(j, signature)) == JNI_FALSE;
  };
}
Call Encrypt(jboolean sign, int data) {
  return [=](FakeJvm &j, jobject o) {
    return NATIVE(nativeEncrypt)(j.env(), o, sign, Input(j, data)) == nullptr;
  };
}
Call Decrypt(jboolean sign, int data) {
  return [=](FakeJvm &j, jobject o) {
    return NATIVE(nativeDecrypt)(j.env(), o, sign, Input(j, data)) == nullptr;
  };
}

struct ErrorExit {
  const char *name;
  const char *container;  // RSA0 or SM20 of the fake key; kNoKey: cppObjPtr 0
  const char *error;      // the RuntimeException's text
  Call call;
};

const ErrorExit kExits[] = {
    // No handle, with inputs that are otherwise right: the look-up comes
    // after the inputs are pinned.
    {"VerifyPin_NoHandle", kNoKey, kNoHandle, VerifyPin("12345678")},
    {"VerifyPin_NullPin_NoHandle", kNoKey, kNoHandle, VerifyPin(nullptr)},
    {"DigestHash_NoHandle", kNoKey, kNoHandle, DigestHash(32, "HASH_SM3")},
    {"ApiDigest_NoHandle", kNoKey, kNoHandle, ApiDigest(32, 2)},
    {"DigestSM2ZA_NoHandle", kNoKey, kNoHandle, DigestSM2ZA(32, 16)},
    {"Sign_NoHandle", kNoKey, kNoHandle, Sign(32)},
    {"Verify_NoHandle", kNoKey, kNoHandle, Verify(32, 64)},
    {"Encrypt_NoHandle", kNoKey, kNoHandle, Encrypt(JNI_FALSE, 16)},
    {"Decrypt_NoHandle", kNoKey, kNoHandle, Decrypt(JNI_TRUE, 96 + 16)},
    // Lengths the key type refuses: SM2 digests are 32 bytes, signatures
    // 64; RSA-2048 takes up to 245 bytes to pad or exactly 256; an SM2
    // encoding has a 96-byte head.
    {"Sign_Sm2Digest31", "SM20", "Data length error", Sign(31)},
    {"Sign_Sm2Digest33", "SM20", "Data length error", Sign(33)},
    {"Verify_Sm2Signature63", "SM20", "Signdata length error", Verify(32, 63)},
    {"Verify_Sm2Signature65", "SM20", "Signdata length error", Verify(32, 65)},
    {"Verify_Sm2Digest31", "SM20", "Data length error", Verify(31, 64)},
    {"Encrypt_Rsa246", "RSA0", "Invalid input data length", Encrypt(JNI_FALSE, 246)},
    {"Encrypt_Rsa257", "RSA0", "Invalid input data length", Encrypt(JNI_TRUE, 257)},
    {"Decrypt_Sm2Short", "SM20", "ECCDecrypt invalid encode data length", Decrypt(JNI_TRUE, 95)},
    // Null and unusable arguments, the later ones with earlier inputs
    // already pinned.
    {"DigestHash_NullData", "SM20", "input data is null", DigestHash(kNull, "HASH_SM3")},
    {"DigestHash_NullType", "SM20", "Enum param error", DigestHash(32, nullptr)},
    {"DigestHash_UnknownType", "SM20", "Unsupported hash type", DigestHash(32, "HASH_MD5")},
    {"ApiDigest_NullData", "SM20", "input data is null", ApiDigest(kNull, 2)},
    {"ApiDigest_UnknownOrdinal", "SM20", "Unsupported hash type", ApiDigest(32, 3)},
    {"DigestSM2ZA_NullData", "SM20", "input data is null", DigestSM2ZA(kNull, 16)},
    {"DigestSM2ZA_NullId", "SM20", "input id is null", DigestSM2ZA(32, kNull)},
    {"DigestSM2ZA_Rsa", "RSA0", "Not SM2 container", DigestSM2ZA(32, 16)},
    {"Sign_NullData", "SM20", "Input data is null", Sign(kNull)},
    {"Verify_NullData", "SM20", "Input oriData is null", Verify(kNull, 64)},
    {"Verify_NullSignature", "SM20", "Input signData is null", Verify(32, kNull)},
    {"Encrypt_NullData", "RSA0", "Input data is null", Encrypt(JNI_FALSE, kNull)},
    {"Decrypt_NullData", "SM20", "Input data is null", Decrypt(JNI_TRUE, kNull)},
};

void PrintTo(const ErrorExit &e, std::ostream *os) { *os << e.name; }

class ErrorExitTest : public NativesTest, public testing::WithParamInterface<ErrorExit> {};

TEST_P(ErrorExitTest, RaisesItsErrorAndReleasesWhatItPinned) {
  const ErrorExit &e = GetParam();
  jobject self = e.container != kNoKey ? Container(e.container) : NoHandle();
  EXPECT_TRUE(e.call(jvm, self)) << "the native's zero value";
  EXPECT_EQ(jvm.TakeThrown(), std::vector<std::string>{e.error});
  EXPECT_EQ(jvm.TakeException(), std::string("java.lang.RuntimeException: ") + e.error);
  // NativesTest::TearDown: nothing pinned, no handle open.
}

INSTANTIATE_TEST_SUITE_P(Natives, ErrorExitTest, testing::ValuesIn(kExits),
                         [](const testing::TestParamInfo<ErrorExit> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
