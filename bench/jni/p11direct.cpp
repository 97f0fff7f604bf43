// The PKCS#11 peer's direct C calls (com.qov.jni.usbkeycontainer.Pkcs11Bench):
// SoftHSMv2 loaded with dlopen and called through its function list, in a C
// loop timed here, so that SunPKCS11's added cost is measured the way ours
// is. Only the few types, constants and function-list slots used are
// written out below (the standard's layout for 64-bit Linux: CK_ULONG is
// unsigned long).
#include <dlfcn.h>
#include <jni.h>

#include <chrono>
#include <cstring>
#include <string>

// Each native below is exported under the JNI name of a static method of the bench class, by
// pasting the method name onto that class's mangled prefix.
#define P11_NATIVE(ret, name) \
  extern "C" JNIEXPORT ret JNICALL Java_com_qov_jni_usbkeycontainer_Pkcs11Bench_##name

namespace {

using CK_ULONG = unsigned long;
using CK_RV = CK_ULONG;
using CK_SESSION_HANDLE = CK_ULONG;
using CK_OBJECT_HANDLE = CK_ULONG;
using CK_SLOT_ID = CK_ULONG;

// Field order and types must match the library's own struct, since its address is passed straight
// to the library's functions.
struct CK_MECHANISM {
  CK_ULONG mechanism;
  void *pParameter;
  CK_ULONG ulParameterLen;
};
struct CK_ATTRIBUTE {
  CK_ULONG type;
  void *pValue;
  CK_ULONG ulValueLen;
};

constexpr CK_RV CKR_OK = 0;
constexpr CK_RV CKR_USER_ALREADY_LOGGED_IN = 0x100;
constexpr CK_RV CKR_CRYPTOKI_ALREADY_INITIALIZED = 0x191;
constexpr CK_ULONG CKF_RW_SESSION = 2, CKF_SERIAL_SESSION = 4;
constexpr CK_ULONG CKU_USER = 1;
constexpr CK_ULONG CKA_CLASS = 0, CKA_LABEL = 3, CKO_PRIVATE_KEY = 3;
constexpr CK_ULONG CKM_SHA256 = 0x250, CKM_SHA256_RSA_PKCS = 0x40, CKM_ECDSA = 0x1041;

// The function list: a version, then pointers in the standard's order.
enum Slot {
  // Each value is a pointer's position in fn; kSlotsUsed must stay above the largest one.
  kInitialize = 0, kGetSlotList = 4, kGetTokenInfo = 6, kOpenSession = 12, kCloseSession = 13,
  kLogin = 18, kFindObjectsInit = 26, kFindObjects = 27, kFindObjectsFinal = 28,
  kDigestInit = 37, kDigest = 38, kSignInit = 42, kSign = 43, kSlotsUsed = 44
};
// Never allocated here: g.f points at the library's own list, and only the first kSlotsUsed
// pointers after the version bytes are ever read.
struct FunctionList {
  unsigned char version[2];
  void *fn[kSlotsUsed];
};

using GetTokenInfoFn = CK_RV (*)(CK_SLOT_ID, void *);
using DigestInitFn = CK_RV (*)(CK_SESSION_HANDLE, CK_MECHANISM *);
using DigestFn = CK_RV (*)(CK_SESSION_HANDLE, unsigned char *, CK_ULONG, unsigned char *,
                           CK_ULONG *);
using SignInitFn = CK_RV (*)(CK_SESSION_HANDLE, CK_MECHANISM *, CK_OBJECT_HANDLE);
using SignFn = DigestFn;

// State shared by Open, RunOnce and p11Close; Open must have set f before any loop runs, because
// Fn reads through it.
struct P11 {
  void *lib = nullptr;
  FunctionList *f = nullptr;
  CK_SLOT_ID slot = 0;
  CK_SESSION_HANDLE session = 0;
  CK_OBJECT_HANDLE rsa = 0, ec = 0;
};
P11 g;

// Casts the pointer at a slot to F; F must match that function's real signature, or the call is
// undefined.
template <typename F>
F Fn(int slot) {
  return reinterpret_cast<F>(g.f->fn[slot]);
}

// Searches for a private key with exactly this label and asks for at most one handle; when several
// keys match, the first one returned is used.
std::string FindKey(const std::string &label, CK_OBJECT_HANDLE &out) {
  CK_ULONG cls = CKO_PRIVATE_KEY;
  std::string l = label;
  // pValue takes a non-const pointer, so the label is copied into l first.
  CK_ATTRIBUTE t[2] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_LABEL, l.data(), l.size()}};
  auto init = Fn<CK_RV (*)(CK_SESSION_HANDLE, CK_ATTRIBUTE *, CK_ULONG)>(kFindObjectsInit);
  auto find = Fn<CK_RV (*)(CK_SESSION_HANDLE, CK_OBJECT_HANDLE *, CK_ULONG, CK_ULONG *)>(kFindObjects);
  auto fin = Fn<CK_RV (*)(CK_SESSION_HANDLE)>(kFindObjectsFinal);
  if (init(g.session, t, 2) != CKR_OK) return "C_FindObjectsInit";
  CK_ULONG n = 0;
  CK_RV r = find(g.session, &out, 1, &n);
  // The search is ended even when C_FindObjects failed, so that a later search in this session can
  // start.
  fin(g.session);
  return r == CKR_OK && n == 1 ? "" : "no private key labelled " + label;
}

std::string Open(const std::string &path, const std::string &pin, const std::string &rsa,
                 const std::string &ec) {
  // Steps run in order and stop at the first failure, returning its name; "" means every step
  // worked. Anything opened before the failure stays open.
  g.lib = dlopen(path.c_str(), RTLD_NOW);
  if (g.lib == nullptr) return std::string("dlopen: ") + dlerror();
  auto getList = reinterpret_cast<CK_RV (*)(FunctionList **)>(dlsym(g.lib, "C_GetFunctionList"));
  if (getList == nullptr || getList(&g.f) != CKR_OK) return "C_GetFunctionList";
  CK_RV r = Fn<CK_RV (*)(void *)>(kInitialize)(nullptr);
  // An already initialized library is accepted, so a second Open in the same process still
  // succeeds.
  if (r != CKR_OK && r != CKR_CRYPTOKI_ALREADY_INITIALIZED) return "C_Initialize";
  CK_SLOT_ID slots[8];
  CK_ULONG n = 8;
  // The first argument asks only for slots that hold a token; n goes in as the capacity (8) and
  // comes back as the count.
  if (Fn<CK_RV (*)(unsigned char, CK_SLOT_ID *, CK_ULONG *)>(kGetSlotList)(1, slots, &n) != CKR_OK ||
      n == 0)
    return "C_GetSlotList: no token";
  g.slot = slots[0];
  if (Fn<CK_RV (*)(CK_SLOT_ID, CK_ULONG, void *, void *, CK_SESSION_HANDLE *)>(kOpenSession)(
          g.slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &g.session) != CKR_OK)
    return "C_OpenSession";
  std::string p = pin;
  r = Fn<CK_RV (*)(CK_SESSION_HANDLE, CK_ULONG, unsigned char *, CK_ULONG)>(kLogin)(
      g.session, CKU_USER, reinterpret_cast<unsigned char *>(p.data()), p.size());
  // A user already logged in on this token is accepted as success.
  if (r != CKR_OK && r != CKR_USER_ALREADY_LOGGED_IN) return "C_Login";
  std::string e = FindKey(rsa, g.rsa);
  // The EC key is looked up only once the RSA key has been found.
  return e.empty() ? FindKey(ec, g.ec) : e;
}

// Op: 0 C_GetTokenInfo; 1 SHA-256 of 32 bytes (C_DigestInit, C_Digest);
// 2 RSA-2048 SHA256withRSA of 32 bytes, 3 ECDSA P-256 of a 32-byte hash
// (C_SignInit, C_Sign).
CK_RV RunOnce(int op) {
  unsigned char data[32];
  std::memset(data, 0x21, sizeof data);
  unsigned char out[512];
  // Reset on every call, because C_Digest and C_Sign overwrite outLen with the length they wrote.
  CK_ULONG outLen = sizeof out;
  switch (op) {
    case 0: {
      unsigned char info[512];  // CK_TOKEN_INFO is 208 bytes here; room to spare
      return Fn<GetTokenInfoFn>(kGetTokenInfo)(g.slot, info);
    }
    case 1: {
      CK_MECHANISM m{CKM_SHA256, nullptr, 0};
      CK_RV r = Fn<DigestInitFn>(kDigestInit)(g.session, &m);
      // A single C_Digest ends the operation, so the next iteration can start with C_DigestInit
      // again.
      return r != CKR_OK ? r : Fn<DigestFn>(kDigest)(g.session, data, sizeof data, out, &outLen);
    }
    case 2:
    case 3: {
      // Op 2 hashes the 32 bytes inside the token; op 3 signs them as an already computed hash.
      CK_MECHANISM m{op == 2 ? CKM_SHA256_RSA_PKCS : CKM_ECDSA, nullptr, 0};
      CK_RV r = Fn<SignInitFn>(kSignInit)(g.session, &m, op == 2 ? g.rsa : g.ec);
      return r != CKR_OK ? r : Fn<SignFn>(kSign)(g.session, data, sizeof data, out, &outLen);
    }
  }
  // An unknown op is not CKR_OK, so p11Loop returns -1 for it.
  return 1;
}

// When GetStringUTFChars returns null, the result is an empty string.
std::string Utf(JNIEnv *env, jstring s) {
  const char *c = env->GetStringUTFChars(s, nullptr);
  std::string out(c ? c : "");
  if (c) env->ReleaseStringUTFChars(s, c);
  return out;
}

}  // namespace

P11_NATIVE(jstring, p11Open)
(JNIEnv *env, jclass, jstring lib, jstring pin, jstring rsa, jstring ec) {
  return env->NewStringUTF(Open(Utf(env, lib), Utf(env, pin), Utf(env, rsa), Utf(env, ec)).c_str());
}

// p11Loop: runs op `iterations` times; the elapsed nanoseconds, or -1 when
// a call failed.
P11_NATIVE(jlong, p11Loop)(JNIEnv *, jclass, jint op, jint iterations) {
  // Only the loop is timed, and the first failing call returns -1 with no time reported.
  const auto start = std::chrono::steady_clock::now();
  for (jint i = 0; i < iterations; ++i) {
    if (RunOnce(op) != CKR_OK) return -1;
  }
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
}

P11_NATIVE(void, p11Close)(JNIEnv *, jclass) {
  // Skipped when Open never got the list or opened no session; zeroing the handle makes a second
  // close do nothing.
  if (g.f != nullptr && g.session != 0) Fn<CK_RV (*)(CK_SESSION_HANDLE)>(kCloseSession)(g.session);
  g.session = 0;
}
