// A whole enumeration and then the natives on what it returned, against
// one or two hostile drivers whose every answer comes from the input
// (hostile::StreamScript): result codes, lengths, list bytes, blob fields,
// CipherLen, container types, null handles. Whatever the drivers say,
// each native must end in a result or a pending exception; afterwards no
// array may stay pinned, no handle open, none closed twice.
// Input: drivers and flags (1 byte), lock (1), then per native call its
// number (1) and input length (1), interleaved with the drivers' answers.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fake_jvm.h"
#include "fuzz_check.h"
#include "hostile_driver.h"
#include "hostile_support.h"

namespace {

using hostile::StreamScript;

std::vector<std::uint8_t> Input(StreamScript &s) {
  const std::size_t n = s.Take(32);
  return std::vector<std::uint8_t>(n, static_cast<std::uint8_t>(n));
}

void CallOne(fakejni::FakeJvm &jvm, StreamScript &s, jobject self) {
  JNIEnv *env = jvm.env();
  const std::uint8_t which = s.Take(0xFF);
  const jboolean flag = (which & 0x80) ? JNI_TRUE : JNI_FALSE;
  switch (which % 16) {
    case 0:
      Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeLockDev(env, self, -1);
      break;
    case 1:
      Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeUnlockDev(env, self);
      break;
    case 2:
      Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeRemmainRetryTimes(env, self);
      break;
    case 3:
      Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeVerifyPin(
          env, self, flag ? jvm.String("12345678") : nullptr);
      break;
    case 4:
      Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeSerialNumber(env, self);
      break;
    case 5:
      Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeContainerNmae(env, self);
      break;
    case 6:
      Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeContainerType(env, self);
      break;
    case 7:
      Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeBitLen(env, self, flag);
      break;
    case 8:
      Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeExportCert(env, self, flag);
      break;
    case 9: {
      static const char *const kNames[] = {"HASH_SHA1", "HASH_SHA256", "HASH_SM3", "HASH_MD5"};
      Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeDigestHash(
          env, self, jvm.Bytes(Input(s)), jvm.HashType(kNames[which >> 6]));
      break;
    }
    case 10:
      Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeDigestSM2ZA(
          env, self, jvm.Bytes(Input(s)), jvm.Bytes(Input(s)));
      break;
    case 11:
      Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeSign(env, self, jvm.Bytes(Input(s)));
      break;
    case 12:
      Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeVerify(env, self, jvm.Bytes(Input(s)),
                                                                    jvm.Bytes(Input(s)));
      break;
    case 13:
      Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeEncrypt(env, self, flag,
                                                                     jvm.Bytes(Input(s)));
      break;
    default: {
      // Decryption gets inputs of any length, down to below the SM2 head.
      std::vector<std::uint8_t> in = Input(s);
      if (which & 0x40) in.resize(in.size() + 96, 0x44);
      Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeDecrypt(env, self, flag,
                                                                     jvm.Bytes(in));
      break;
    }
  }
  jvm.TakeException();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  StreamScript script(data, size);
  const std::uint8_t setup = script.Take(0);
  const ULONG flags = (setup & 1) ? DRIVER_FLAGS_SKF : DRIVER_FLAGS_SKFEX;
  hostile::HostileDriver first(script, "libfuzz_a.so", flags);
  hostile::HostileDriver second(script, "libfuzz_b.so", (setup & 4) ? 0 : flags);
  first.openLimit = second.openLimit = 64;
  std::vector<BlkSkfFunListTag *> drivers{first.table()};
  if (setup & 2) drivers.push_back(second.table());
  {
    hostile::LoadedDrivers loaded(drivers);
    fakejni::FakeJvm jvm;
    const jboolean lock = (script.Take(0) & 1) ? JNI_TRUE : JNI_FALSE;
    jobjectArray array = Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeEnumContainer(
        jvm.env(), jvm.ContainerClass(), lock, 100);
    const bool failed = jvm.TakeException().has_value();
    FUZZ_CHECK(failed == (array == nullptr));
    std::vector<jobject> objects;
    if (array != nullptr) objects = jvm.ArrayElements(array);
    // At most 8 calls per container and 16 containers, so that one input
    // stays fast.
    if (objects.size() > 16) objects.resize(16);
    for (jobject self : objects) {
      for (int i = 0; i < 8; ++i) CallOne(jvm, script, self);
    }
    if (array != nullptr) {
      for (jobject self : jvm.ArrayElements(array)) {
        Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_ReleaseCppObjPtr(
            jvm.env(), jvm.ContainerClass(), jvm.CppObjPtr(self));
      }
    }
    FUZZ_CHECK(jvm.Pinned() == 0);
    FUZZ_CHECK(jvm.Violations().empty());
  }
  for (const hostile::HostileDriver *d : {&first, &second}) {
    FUZZ_CHECK(d->OpenHandles() == 0);
    FUZZ_CHECK(d->Violations().empty());
  }
  return 0;
}
