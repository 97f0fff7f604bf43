// Encryption to one of the container's public keys (RSA PKCS#1 v1.5 padded
// here, or SM2) and decryption with the matching private key on the key.
#include <cstring>
#include <vector>

#include "com_qov_jni_usbkeycontainer_UsbKeyContainer.h"
#include "jni/jniframe.h"
#include "model/skfcrypto.h"
#include "util/wipe.h"

namespace {

jbyteArray EncryptRSA(JNIEnv *env, SKFContainer &container, SKFDevice &device, bool sign,
                      const JavaBytes &data) {
  // RSAEncrypt does the padding and encryption and returns the ciphertext in a vector; its size is
  // narrowed to ULONG for NewJavaBytes, which raises "JVM OutOfMemory" for lengths above
  // INT32_MAX.
  const std::vector<BYTE> cipher = RSAEncrypt(container, device, sign, data.data(), data.size());
  return NewJavaBytes(env, cipher.data(), static_cast<ULONG>(cipher.size()));
}

jbyteArray EncryptSM2(JNIEnv *env, SKFContainer &container, SKFDevice &device, bool sign,
                      const JavaBytes &data) {
  ECCPUBLICKEYBLOB pubKey;
  // Cleared first, so any blob field the export leaves unwritten is zero rather than stack bytes.
  std::memset(&pubKey, 0, sizeof pubKey);
  ULONG pubKeyLen = sizeof pubKey;
  // The flag picks one of the container's two public keys; enumeration keeps a container only when
  // both can be exported.
  container.ExportPublicKey(sign, reinterpret_cast<BYTE *>(&pubKey), pubKeyLen);
  ULONG len = 0;
  // The first call passes no output buffer, so it only reports the needed length in len. The
  // second call fills a buffer of that size, and len then gives the number of bytes to return.
  device.ECCEncrypt(&pubKey, data.data(), data.size(), nullptr, len);
  std::vector<BYTE> encoded(len, 0);
  device.ECCEncrypt(&pubKey, data.data(), data.size(), encoded.data(), len);
  return NewJavaBytes(env, encoded.data(), len);
}

// Decryption needs the private key, so it goes through the container rather than the device. The
// same two-call length query as EncryptSM2 is used.
jbyteArray DecryptRSA(JNIEnv *env, SKFContainer &container, bool sign, const JavaBytes &data) {
  ULONG len = 0;
  container.RSADecrypt(sign, data.data(), data.size(), nullptr, len);
  // The plaintext goes into a SecretBuffer, unlike the ciphertext vectors of the encrypt helpers.
  SecretBuffer plain(len);
  container.RSADecrypt(sign, data.data(), data.size(), plain.data(), len);
  return NewJavaBytes(env, plain.data(), len);
}

jbyteArray DecryptSM2(JNIEnv *env, SKFContainer &container, bool sign, const JavaBytes &data) {
  ULONG len = 0;
  container.ECCDecrypt(sign, data.data(), data.size(), nullptr, len);
  SecretBuffer plain(len);
  container.ECCDecrypt(sign, data.data(), data.size(), plain.data(), len);
  return NewJavaBytes(env, plain.data(), len);
}

}  // namespace

MIROL_NATIVE(jbyteArray, nativeEncrypt)
(JNIEnv *env, jobject self, jboolean signFlag, jbyteArray jData) {
  return JniBoundary<jbyteArray>(env, nullptr, [&] {
    // Checked before JavaBytes pins the array. The boundary turns the throw into a
    // RuntimeException, and Java receives null.
    if (jData == nullptr) throw SKFException("Input data is null");
    JavaBytes data(env, jData);
    // The application is unused here. It is held with the container and device so that none of
    // them closes during the call.
    auto [container, app, device] = LookupKey(env, self);
    // Any nonzero jboolean counts as true, not only JNI_TRUE.
    const bool sign = signFlag != JNI_FALSE;
    // Only the two key types are handled; any other value raises.
    switch (container->ContainerType()) {
      case CONTAINER_TYPE_RSA:
        return EncryptRSA(env, *container, *device, sign, data);
      case CONTAINER_TYPE_ECC:
        return EncryptSM2(env, *container, *device, sign, data);
      default:
        throw SKFException("Unknow Container Type");
    }
  });
}

MIROL_NATIVE(jbyteArray, nativeDecrypt)
(JNIEnv *env, jobject self, jboolean signFlag, jbyteArray jData) {
  return JniBoundary<jbyteArray>(env, nullptr, [&] {
    if (jData == nullptr) throw SKFException("Input data is null");
    JavaBytes data(env, jData);
    auto [container, app, device] = LookupKey(env, self);
    const bool sign = signFlag != JNI_FALSE;
    switch (container->ContainerType()) {
      case CONTAINER_TYPE_RSA:
        return DecryptRSA(env, *container, sign, data);
      case CONTAINER_TYPE_ECC:
        return DecryptSM2(env, *container, sign, data);
      default:
        throw SKFException("Unknow Container Type");
    }
  });
}
