// Signing with the container's signing key and verification against its
// signing public key: RSA as the driver defines it, SM2 on a 32-byte digest
// with the signature as r(32) || s(32).
#include <cstring>

#include "com_qov_jni_usbkeycontainer_UsbKeyContainer.h"
#include "jni/jniframe.h"
#include "util/wipe.h"

namespace {

constexpr std::size_t kSm2DigestLen = 32;
constexpr std::size_t kSm2SignatureLen = 64;
// Values in the 64-byte fields of ECCSIGNATUREBLOB are right-aligned.
constexpr std::size_t kFieldLow = 32;

// The first call passes a null buffer, so the driver only reports the signature length, and
// RSASignData skips its length check. The second call signs into a buffer of exactly that length.
jbyteArray SignRSA(JNIEnv *env, SKFContainer &container, const JavaBytes &data) {
  ULONG len = 0;
  container.RSASignData(data.data(), data.size(), nullptr, len);
  SecretBuffer signature(len);
  container.RSASignData(data.data(), data.size(), signature.data(), len);
  return NewJavaBytes(env, signature.data(), len);
}

// The digest must already be 32 bytes; the driver is never asked to hash.
jbyteArray SignSM2(JNIEnv *env, SKFContainer &container, const JavaBytes &data) {
  if (data.size() != kSm2DigestLen) throw SKFException("Data length error");
  ECCSIGNATUREBLOB blob;
  std::memset(&blob, 0, sizeof blob);
  container.ECCSignData(data.data(), static_cast<ULONG>(kSm2DigestLen), blob);
  BYTE encoded[kSm2SignatureLen];
  // r and s sit in bytes 32..63 of their 64-byte fields, so only those halves are copied: r to
  // encoded[0..31] and s to encoded[32..63].
  std::memcpy(encoded, blob.r + kFieldLow, 32);
  std::memcpy(encoded + 32, blob.s + kFieldLow, 32);
  return NewJavaBytes(env, encoded, sizeof encoded);
}

// The signing public key (the true flag) is exported into a zeroed blob. A mismatch shows up as an
// exception from RSAVerify, not as a return value.
void VerifyRSA(SKFContainer &container, SKFDevice &device, const JavaBytes &data,
               const JavaBytes &signature) {
  RSAPUBLICKEYBLOB pubKey;
  std::memset(&pubKey, 0, sizeof pubKey);
  ULONG pubKeyLen = sizeof pubKey;
  container.ExportPublicKey(true, reinterpret_cast<BYTE *>(&pubKey), pubKeyLen);
  device.RSAVerify(pubKey, data.data(), data.size(), signature.data(), signature.size());
}

void VerifySM2(SKFContainer &container, SKFDevice &device, const JavaBytes &data,
               const JavaBytes &signature) {
  // Both lengths are checked before any driver call, so a malformed input never reaches
  // ExportPublicKey.
  if (signature.size() != kSm2SignatureLen) throw SKFException("Signdata length error");
  if (data.size() != kSm2DigestLen) throw SKFException("Data length error");
  ECCSIGNATUREBLOB blob;
  std::memset(&blob, 0, sizeof blob);
  // The reverse of SignSM2: each 32-byte half goes into the right half of its field, and the
  // memset leaves the left 32 bytes zero.
  std::memcpy(blob.r + kFieldLow, signature.data(), 32);
  std::memcpy(blob.s + kFieldLow, signature.data() + 32, 32);
  ECCPUBLICKEYBLOB pubKey;
  std::memset(&pubKey, 0, sizeof pubKey);
  ULONG pubKeyLen = sizeof pubKey;
  container.ExportPublicKey(true, reinterpret_cast<BYTE *>(&pubKey), pubKeyLen);
  device.ExtECCVerify(pubKey, data.data(), static_cast<ULONG>(kSm2DigestLen), blob);
}

}  // namespace

MIROL_NATIVE(jbyteArray, nativeSign)(JNIEnv *env, jobject self, jbyteArray jData) {
  return JniBoundary<jbyteArray>(env, nullptr, [&] {
    if (jData == nullptr) throw SKFException("Input data is null");
    JavaBytes data(env, jData);
    // The input is copied before the key is looked up, so a null or unreadable array fails without
    // touching the key.
    auto [container, app, device] = LookupKey(env, self);
    // ContainerType itself throws for types above ECC; any smaller value other than RSA or ECC
    // lands in default.
    switch (container->ContainerType()) {
      case CONTAINER_TYPE_RSA:
        return SignRSA(env, *container, data);
      case CONTAINER_TYPE_ECC:
        return SignSM2(env, *container, data);
      default:
        throw SKFException("Unknow Container Type");
    }
  });
}

MIROL_NATIVE(jboolean, nativeVerify)
(JNIEnv *env, jobject self, jbyteArray jOriData, jbyteArray jSignData) {
  // JNI_TRUE is returned only when the verify helper returns without throwing.
  return JniBoundary<jboolean>(env, JNI_FALSE, [&]() -> jboolean {
    try {
      if (jOriData == nullptr) throw SKFException("Input oriData is null");
      JavaBytes data(env, jOriData);
      if (jSignData == nullptr) throw SKFException("Input signData is null");
      JavaBytes signature(env, jSignData);
      auto [container, app, device] = LookupKey(env, self);
      switch (container->ContainerType()) {
        case CONTAINER_TYPE_RSA:
          VerifyRSA(*container, *device, data, signature);
          return JNI_TRUE;
        case CONTAINER_TYPE_ECC:
          VerifySM2(*container, *device, data, signature);
          return JNI_TRUE;
        default:
          throw SKFException("Unknow Container Type");
      }
    } catch (const SKFException &e) {
      // The one answer "does not verify"; everything else is an error.
      if (static_cast<ULONG>(e.errorCode) == SAR_ASYMVERIFYERR) return JNI_FALSE;
      // Length errors, an unknown container type and every other driver code are rethrown to
      // JniBoundary; only SAR_ASYMVERIFYERR was turned into JNI_FALSE above.
      throw;
    }
  });
}
