// The natives of com.qov.jni.usbkeycontainer.KeyCallsNative: the Java API's
// frequent calls with the handle and the algorithm passed as numbers, so a
// call is the driver's work plus one copy in and one array out.
#include <iterator>
#include <memory>
#include <new>

#include "com_qov_jni_usbkeycontainer_KeyCallsNative.h"
#include "jni/jniframe.h"

namespace {

// By the ordinal of UsbKeyContainer.HASH_TYPE, whose order is public API.
constexpr ULONG kHashByOrdinal[] = {SGD_SHA1, SGD_SHA256, SGD_SM3};

// JavaBytesCopy: a Java byte[]'s contents copied out (GetByteArrayRegion),
// on the stack when small: pinning would allocate and copy anyway.
class JavaBytesCopy {
 public:
  JavaBytesCopy(JNIEnv *env, jbyteArray array)
      : size_(static_cast<ULONG>(env->GetArrayLength(array))) {
    if (size_ > sizeof small_) {
      large_.reset(new (std::nothrow) BYTE[size_]);
      if (!large_) throw SKFException("JVM OutOfMemory");
    }
    if (size_ > 0)
      env->GetByteArrayRegion(array, 0, static_cast<jsize>(size_),
                              reinterpret_cast<jbyte *>(data()));
  }
  JavaBytesCopy(const JavaBytesCopy &) = delete;
  JavaBytesCopy &operator=(const JavaBytesCopy &) = delete;

  BYTE *data() { return large_ ? large_.get() : small_; }
  ULONG size() const { return size_; }

 private:
  ULONG size_;
  BYTE small_[512];
  std::unique_ptr<BYTE[]> large_;
};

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
