// The natives of com.qov.jni.usbkeycontainer.KeyCallsNative: the Java API's
// frequent calls with the handle and the algorithm passed as numbers, so a
// call is the driver's work plus one copy in and one array out.
#include <iterator>

#include "com_qov_jni_usbkeycontainer_KeyCallsNative.h"
#include "jni/jniframe.h"

namespace {

// By the ordinal of UsbKeyContainer.HASH_TYPE, whose order is public API.
constexpr ULONG kHashByOrdinal[] = {SGD_SHA1, SGD_SHA256, SGD_SM3};

}  // namespace

extern "C" JNIEXPORT jbyteArray JNICALL Java_com_qov_jni_usbkeycontainer_KeyCallsNative_digest(
    JNIEnv *env, jclass, jlong handle, jint hashType, jbyteArray jData) {
  return JniBoundary<jbyteArray>(env, nullptr, [&] {
    if (jData == nullptr) throw SKFException("input data is null");
    if (hashType < 0 || hashType >= static_cast<jint>(std::size(kHashByOrdinal))) {
      throw SKFException("Unsupported hash type");
    }
    auto [container, app, device] = KeyFromHandle(handle);
    JavaBytesCopy data(env, jData);
    BYTE digest[256] = {};
    ULONG digestLen = sizeof digest;
    device->DigestHash(kHashByOrdinal[hashType], data.data(), data.size(), digest, digestLen);
    return NewJavaBytes(env, digest, digestLen);
  });
}
