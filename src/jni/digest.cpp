// Hashing on the key: SHA-1, SHA-256 or SM3 by the name of a Java enum
// constant, and the SM3 digest of SM2 signing, SM3(Z || data).
#include <cstring>
#include <string>

#include "com_qov_jni_usbkeycontainer_UsbKeyContainer.h"
#include "jni/jniframe.h"

namespace {

constexpr char kEnumParamError[] = "Enum param error";

// HashAlgorithm maps the constant's name to the algorithm identifier; 0
// for a name we do not know.
ULONG HashAlgorithm(const char *name) {
  if (std::strcmp(name, "HASH_SHA1") == 0) return SGD_SHA1;
  if (std::strcmp(name, "HASH_SHA256") == 0) return SGD_SHA256;
  if (std::strcmp(name, "HASH_SM3") == 0) return SGD_SM3;
  return 0;
}

// EnumConstantName calls name() on the enum constant. An object without
// that method, or a name() that raises or answers null, is "Enum param
// error" (the Java exception, if any, is printed by the boundary).
jstring EnumConstantName(JNIEnv *env, jobject hashType) {
  if (hashType == nullptr) throw SKFException(kEnumParamError);
  jclass cls = env->GetObjectClass(hashType);
  if (cls == nullptr) throw SKFException(kEnumParamError);
  jmethodID nameMethod = env->GetMethodID(cls, "name", "()Ljava/lang/String;");
  if (nameMethod == nullptr) throw SKFException(kEnumParamError);
  jobject name = env->CallObjectMethod(hashType, nameMethod);
  RaiseIfJavaException(env, kEnumParamError);
  if (name == nullptr) throw SKFException(kEnumParamError);
  return static_cast<jstring>(name);
}

}  // namespace

MIROL_NATIVE(jbyteArray, nativeDigestHash)
(JNIEnv *env, jobject self, jbyteArray jData, jobject hashType) {
  return JniBoundary<jbyteArray>(env, nullptr, [&] {
    if (jData == nullptr) throw SKFException("input data is null");
    JavaBytes data(env, jData);
    JavaUtfChars name(env, EnumConstantName(env, hashType));
    const ULONG algId = HashAlgorithm(name.c_str());
    if (algId == 0) throw SKFException("Unsupported hash type");
    auto [container, app, device] = LookupKey(env, self);
    BYTE digest[256] = {};
    ULONG digestLen = sizeof digest;
    device->DigestHash(algId, data.data(), data.size(), digest, digestLen);
    return NewJavaBytes(env, digest, digestLen);
  });
}

MIROL_NATIVE(jbyteArray, nativeDigestSM2ZA)
(JNIEnv *env, jobject self, jbyteArray jData, jbyteArray jId) {
  return JniBoundary<jbyteArray>(env, nullptr, [&] {
    if (jData == nullptr) throw SKFException("input data is null");
    JavaBytes data(env, jData);
    if (jId == nullptr) throw SKFException("input id is null");
    JavaBytes id(env, jId);
    auto [container, app, device] = LookupKey(env, self);
    if (container->ContainerType() != CONTAINER_TYPE_ECC) throw SKFException("Not SM2 container");
    ECCPUBLICKEYBLOB pubKey;
    std::memset(&pubKey, 0, sizeof pubKey);
    ULONG pubKeyLen = sizeof pubKey;
    container->ExportPublicKey(true, reinterpret_cast<BYTE *>(&pubKey), pubKeyLen);
    BYTE digest[32] = {};
    ULONG digestLen = sizeof digest;
    device->DigestSM3ZA(&pubKey, id.data(), id.size(), data.data(), data.size(), digest, digestLen);
    return NewJavaBytes(env, digest, digestLen);
  });
}
