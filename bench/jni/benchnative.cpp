// Natives of the benchmark harness (com.qov.jni.usbkeycontainer.NativeBench),
// in a library of their own that libjni_mirol never contains:
//  - the JNI floor: a native that does nothing, one that reads cppObjPtr the
//    way ours must (class, field ID, field, on every call), and one that
//    pins its input arrays and returns a new array;
//  - the same driver calls our natives make, run in a C loop on the same
//    token through handles of its own, timed here;
//  - the software token's count of open handles.
#include <dlfcn.h>
#include <jni.h>
#include <malloc.h>
#include <sys/random.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "skf/skftypes.h"

#define BENCH_NATIVE(ret, name) \
  extern "C" JNIEXPORT ret JNICALL Java_com_qov_jni_usbkeycontainer_NativeBench_##name

namespace {

constexpr char kDriver[] = "libQOV_PLK_LinuxTRNB.so";

struct Direct {
  void *lib = nullptr;
#define BENCH_SLOT(name, params) PFN_##name name = nullptr;
  SKF_FUNCTION_LIST(BENCH_SLOT)
#undef BENCH_SLOT
  DEVHANDLE hDev = nullptr;
  HAPPLICATION hApp = nullptr;
  HCONTAINER hSm2 = nullptr;
  HCONTAINER hRsa = nullptr;
  std::vector<BYTE> rsaBlock;  // a padded block for the RSA public operation
};

Direct g_direct;

std::string Open(const char *device, const char *app, const char *sm2, const char *rsa) {
  Direct &d = g_direct;
  d.lib = dlopen(kDriver, RTLD_NOW);
  if (d.lib == nullptr) return std::string("dlopen: ") + dlerror();
#define BENCH_RESOLVE(name, params) d.name = reinterpret_cast<PFN_##name>(dlsym(d.lib, #name));
  SKF_FUNCTION_LIST(BENCH_RESOLVE)
#undef BENCH_RESOLVE
  std::string dev(device), ap(app), s(sm2), r(rsa);
  if (d.SKF_ConnectDev(dev.data(), &d.hDev) != 0) return "ConnectDev";
  if (d.SKF_OpenApplication(d.hDev, ap.data(), &d.hApp) != 0) return "OpenApplication";
  // The user PIN of the bench token (scripts/bench sets it), for signing.
  const char *pinEnv = std::getenv("MIROL_SOFTKEY_PIN");
  std::string pin = pinEnv ? pinEnv : "";
  ULONG retries = 0;
  if (d.SKF_VerifyPIN(d.hApp, USER_TYPE, pin.data(), &retries) != 0) return "VerifyPIN";
  if (d.SKF_OpenContainer(d.hApp, s.data(), &d.hSm2) != 0) return "OpenContainer sm2";
  if (d.SKF_OpenContainer(d.hApp, r.data(), &d.hRsa) != 0) return "OpenContainer rsa";
  RSAPUBLICKEYBLOB key{};
  ULONG len = sizeof key;
  if (d.SKF_ExportPublicKey(d.hRsa, 0, reinterpret_cast<BYTE *>(&key), &len) != 0) {
    return "ExportPublicKey rsa";
  }
  d.rsaBlock.assign(key.BitLen / 8, 0x5A);
  d.rsaBlock[0] = 0;
  d.rsaBlock[1] = 2;
  d.rsaBlock[d.rsaBlock.size() - 17] = 0;
  return "";
}

// Op: the driver calls of one native, in the order the native makes them.
enum Op { kContainerType, kSerialNumber, kDigestHash, kSm2Sign, kSm2Verify, kRsaEncrypt, kRsaSign };

ULONG RunOnce(int op, BYTE *sig64) {
  Direct &d = g_direct;
  BYTE data[32];
  std::memset(data, 0x21, sizeof data);
  ULONG type = 0;
  switch (op) {
    case kContainerType:
      return d.SKF_GetContainerType(d.hSm2, &type);
    case kSerialNumber: {
      DEVINFO info;
      std::memset(&info, 0, sizeof info);
      return d.SKF_GetDevInfo(d.hDev, &info);
    }
    case kDigestHash: {
      HANDLE h = nullptr;
      ULONG r = d.SKF_DigestInit(d.hDev, SGD_SHA256, nullptr, nullptr, 0, &h);
      if (r != 0) return r;
      BYTE out[64];
      ULONG outLen = sizeof out;
      r = d.SKF_DigestUpdate(h, data, sizeof data);
      if (r == 0) r = d.SKF_DigestFinal(h, out, &outLen);
      d.SKF_CloseHandle(h);
      return r;
    }
    case kSm2Sign: {
      d.SKF_GetContainerType(d.hSm2, &type);
      ECCSIGNATUREBLOB sig;
      std::memset(&sig, 0, sizeof sig);
      const ULONG r = d.SKF_ECCSignData(d.hSm2, data, 32, &sig);
      if (sig64) {
        std::memcpy(sig64, sig.r + 32, 32);
        std::memcpy(sig64 + 32, sig.s + 32, 32);
      }
      return r;
    }
    case kSm2Verify: {
      d.SKF_GetContainerType(d.hSm2, &type);
      ECCPUBLICKEYBLOB key;
      std::memset(&key, 0, sizeof key);
      ULONG len = sizeof key;
      ULONG r = d.SKF_ExportPublicKey(d.hSm2, 1, reinterpret_cast<BYTE *>(&key), &len);
      if (r != 0) return r;
      ECCSIGNATUREBLOB sig;
      std::memset(&sig, 0, sizeof sig);
      std::memcpy(sig.r + 32, sig64, 32);
      std::memcpy(sig.s + 32, sig64 + 32, 32);
      return d.SKF_ExtECCVerify(d.hDev, &key, data, 32, &sig);
    }
    case kRsaSign: {
      // As nativeSign on an RSA container: the type, the length, the signature.
      d.SKF_GetContainerType(d.hRsa, &type);
      BYTE digestInfo[51];
      std::memset(digestInfo, 0x21, sizeof digestInfo);
      BYTE out[256];
      ULONG outLen = 0;
      ULONG r = d.SKF_RSASignData(d.hRsa, digestInfo, sizeof digestInfo, nullptr, &outLen);
      if (r != 0 || outLen > sizeof out) return r != 0 ? r : 1;
      return d.SKF_RSASignData(d.hRsa, digestInfo, sizeof digestInfo, out, &outLen);
    }
    case kRsaEncrypt: {
      d.SKF_GetContainerType(d.hRsa, &type);
      // A C caller pads too: 00 02, non-zero filler from the system
      // generator, 00, the 16-byte message.
      const std::size_t fill = d.rsaBlock.size() - 16 - 3;
      if (getrandom(d.rsaBlock.data() + 2, fill, 0) != static_cast<ssize_t>(fill)) return 1;
      for (std::size_t i = 2; i < 2 + fill; ++i) {
        if (d.rsaBlock[i] == 0) d.rsaBlock[i] = 1;
      }
      RSAPUBLICKEYBLOB key;
      std::memset(&key, 0, sizeof key);
      ULONG len = sizeof key;
      ULONG r = d.SKF_ExportPublicKey(d.hRsa, 0, reinterpret_cast<BYTE *>(&key), &len);
      if (r != 0) return r;
      std::vector<BYTE> out(d.rsaBlock.size());
      ULONG outLen = static_cast<ULONG>(out.size());
      return d.SKF_ExtRSAPubKeyOperation(d.hDev, &key, d.rsaBlock.data(),
                                         static_cast<ULONG>(d.rsaBlock.size()), out.data(),
                                         &outLen);
    }
  }
  return 1;
}

}  // namespace

BENCH_NATIVE(jstring, directOpen)
(JNIEnv *env, jclass, jstring device, jstring app, jstring sm2, jstring rsa) {
  const char *dv = env->GetStringUTFChars(device, nullptr);
  const char *ap = env->GetStringUTFChars(app, nullptr);
  const char *s = env->GetStringUTFChars(sm2, nullptr);
  const char *r = env->GetStringUTFChars(rsa, nullptr);
  const std::string error = Open(dv, ap, s, r);
  env->ReleaseStringUTFChars(device, dv);
  env->ReleaseStringUTFChars(app, ap);
  env->ReleaseStringUTFChars(sm2, s);
  env->ReleaseStringUTFChars(rsa, r);
  return env->NewStringUTF(error.c_str());
}

BENCH_NATIVE(void, directClose)(JNIEnv *, jclass) {
  Direct &d = g_direct;
  if (d.hSm2) d.SKF_CloseContainer(d.hSm2);
  if (d.hRsa) d.SKF_CloseContainer(d.hRsa);
  if (d.hApp) d.SKF_CloseApplication(d.hApp);
  if (d.hDev) d.SKF_DisConnectDev(d.hDev);
  d.hSm2 = d.hRsa = d.hApp = d.hDev = nullptr;
}

// directLoop: runs op `iterations` times; returns the elapsed nanoseconds,
// or -1 when a call failed.
BENCH_NATIVE(jlong, directLoop)(JNIEnv *, jclass, jint op, jint iterations) {
  BYTE sig[64] = {};
  if (op == kSm2Verify && RunOnce(kSm2Sign, sig) != 0) return -1;
  const auto start = std::chrono::steady_clock::now();
  for (jint i = 0; i < iterations; ++i) {
    if (RunOnce(op, sig) != 0) return -1;
  }
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
}

BENCH_NATIVE(jlong, openHandles)(JNIEnv *, jclass) {
  void *lib = dlopen(kDriver, RTLD_NOW | RTLD_NOLOAD);
  if (lib == nullptr) return -1;
  auto count = reinterpret_cast<ULONG (*)()>(dlsym(lib, "mirol_softkey_open_handles"));
  const jlong n = count ? static_cast<jlong>(count()) : -1;
  dlclose(lib);
  return n;
}

// mallocInUse: bytes the C heap has handed out and not had back (all of
// the process's malloc users: ours, the driver's, the JVM's own).
BENCH_NATIVE(jlong, mallocInUse)(JNIEnv *, jclass) {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<jlong>(info.uordblks + info.hblkhd);
}

// trimHeap: gives the C heap's free memory back to the system, so that the
// resident size shows what is in use rather than what glibc keeps cached.
BENCH_NATIVE(void, trimHeap)(JNIEnv *, jclass) { malloc_trim(0); }

// The floor natives.
BENCH_NATIVE(void, floorEmpty)(JNIEnv *, jobject) {}

BENCH_NATIVE(jlong, floorField)(JNIEnv *env, jclass, jobject container) {
  jclass cls = env->GetObjectClass(container);
  jfieldID fid = env->GetFieldID(cls, "cppObjPtr", "J");
  return fid ? env->GetLongField(container, fid) : 0;
}

// floorWork: what a native of ours does around its driver calls: the
// handle's field, the pinning of up to two arrays, a new result array of
// outLen bytes (none for 0).
BENCH_NATIVE(jbyteArray, floorWork)
(JNIEnv *env, jclass, jobject container, jbyteArray a, jbyteArray b, jint outLen) {
  jclass cls = env->GetObjectClass(container);
  jfieldID fid = env->GetFieldID(cls, "cppObjPtr", "J");
  if (fid == nullptr || env->GetLongField(container, fid) == 0) return nullptr;
  jbyte *pa = a ? env->GetByteArrayElements(a, nullptr) : nullptr;
  jbyte *pb = b ? env->GetByteArrayElements(b, nullptr) : nullptr;
  jbyteArray out = nullptr;
  if (outLen > 0) {
    BYTE result[512] = {};
    if (pa) std::memcpy(result, pa, std::min<jsize>(env->GetArrayLength(a), 32));
    out = env->NewByteArray(outLen);
    if (out) env->SetByteArrayRegion(out, 0, outLen, reinterpret_cast<jbyte *>(result));
  }
  if (pb) env->ReleaseByteArrayElements(b, pb, 0);
  if (pa) env->ReleaseByteArrayElements(a, pa, 0);
  return out;
}

// floorContainerType: nativeContainerType's JNI work: the handle, the enum
// class and its two constants' field IDs, one constant.
BENCH_NATIVE(jobject, floorContainerType)(JNIEnv *env, jclass, jobject container) {
  jclass cls = env->GetObjectClass(container);
  jfieldID fid = env->GetFieldID(cls, "cppObjPtr", "J");
  if (fid == nullptr || env->GetLongField(container, fid) == 0) return nullptr;
  const char *sig = "Lcom/qov/jni/usbkeycontainer/UsbKeyContainer$CONTAINER_TYPE;";
  jclass type = env->FindClass("com/qov/jni/usbkeycontainer/UsbKeyContainer$CONTAINER_TYPE");
  if (type == nullptr) return nullptr;
  jfieldID rsa = env->GetStaticFieldID(type, "CONTAINER_RSA", sig);
  jfieldID sm2 = env->GetStaticFieldID(type, "CONTAINER_SM2", sig);
  if (rsa == nullptr || sm2 == nullptr) return nullptr;
  return env->GetStaticObjectField(type, sm2);
}

// floorSerialNumber: the handle and a new 16-character string, made from
// UTF-16 (NewString) as the native must make every text a driver gives.
BENCH_NATIVE(jstring, floorSerialNumber)(JNIEnv *env, jclass, jobject container) {
  jclass cls = env->GetObjectClass(container);
  jfieldID fid = env->GetFieldID(cls, "cppObjPtr", "J");
  if (fid == nullptr || env->GetLongField(container, fid) == 0) return nullptr;
  DEVINFO info;
  std::memset(&info, 0, sizeof info);
  std::memcpy(info.SerialNumber, "0123456789ABCDEF", 16);
  const std::size_t len = strnlen(info.SerialNumber, sizeof info.SerialNumber);
  jchar text[sizeof info.SerialNumber];
  for (std::size_t i = 0; i < len; ++i) text[i] = static_cast<unsigned char>(info.SerialNumber[i]);
  return env->NewString(text, static_cast<jsize>(len));
}

// floorDigest: nativeDigestHash's JNI work: the input pinned, the hash
// type's name() called and read, the handle, a new 32-byte array.
BENCH_NATIVE(jbyteArray, floorDigest)
(JNIEnv *env, jclass, jobject container, jbyteArray data, jobject hashType) {
  jbyte *p = env->GetByteArrayElements(data, nullptr);
  if (p == nullptr) return nullptr;
  jclass enumClass = env->GetObjectClass(hashType);
  jmethodID name = env->GetMethodID(enumClass, "name", "()Ljava/lang/String;");
  auto text = static_cast<jstring>(env->CallObjectMethod(hashType, name));
  const char *chars = env->GetStringUTFChars(text, nullptr);
  const bool known = std::strcmp(chars, "HASH_SHA256") == 0;
  env->ReleaseStringUTFChars(text, chars);
  jclass cls = env->GetObjectClass(container);
  jfieldID fid = env->GetFieldID(cls, "cppObjPtr", "J");
  jbyteArray out = nullptr;
  if (known && fid != nullptr && env->GetLongField(container, fid) != 0) {
    jbyte digest[256] = {};
    std::memcpy(digest, p, 32);
    out = env->NewByteArray(32);
    if (out) env->SetByteArrayRegion(out, 0, 32, digest);
  }
  env->ReleaseByteArrayElements(data, p, 0);
  return out;
}

// floorPin32Return64: pins a 32-byte array and returns a new 64-byte one.
BENCH_NATIVE(jbyteArray, floorPin32Return64)(JNIEnv *env, jclass, jbyteArray in) {
  jbyte *p = env->GetByteArrayElements(in, nullptr);
  jbyte result[64];
  std::memcpy(result, p, 32);
  std::memcpy(result + 32, p, 32);
  env->ReleaseByteArrayElements(in, p, 0);
  jbyteArray out = env->NewByteArray(64);
  if (out) env->SetByteArrayRegion(out, 0, 64, result);
  return out;
}
