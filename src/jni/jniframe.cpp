#include "jni/jniframe.h"

#include <cstdint>
#include <iterator>
#include <new>
#include <string>
#include <utility>

namespace {

constexpr char kOutOfMemory[] = "JVM OutOfMemory";

}  // namespace

jlong HandleToJava(ContainerHandle *handle) {
  // intptr_t first: on a 32-bit platform the address is sign-extended.
  return static_cast<jlong>(reinterpret_cast<std::intptr_t>(handle));
}

ContainerHandle *HandleFromJava(jlong value) {
  return reinterpret_cast<ContainerHandle *>(static_cast<std::intptr_t>(value));
}

std::shared_ptr<SKFContainer> LookupContainer(JNIEnv *env, jobject self) {
  jclass cls = env->GetObjectClass(self);
  jfieldID fid = env->GetFieldID(cls, "cppObjPtr", "J");
  if (fid == nullptr) throw SKFException("UsbKeyContainer has no long field cppObjPtr");
  ContainerHandle *handle = HandleFromJava(env->GetLongField(self, fid));
  if (handle == nullptr) throw SKFException("UsbKeyContainer handler is null");
  return handle->container;
}

namespace {

KeyRefs RefsOf(std::shared_ptr<SKFContainer> container) {
  KeyRefs key;
  key.container = std::move(container);
  key.application = key.container->application();
  key.device = key.application->device();
  return key;
}

}  // namespace

KeyRefs LookupKey(JNIEnv *env, jobject self) { return RefsOf(LookupContainer(env, self)); }

KeyRefs KeyFromHandle(jlong value) {
  ContainerHandle *handle = HandleFromJava(value);
  if (handle == nullptr) throw SKFException("UsbKeyContainer handler is null");
  return RefsOf(handle->container);
}

void ThrowRuntimeException(JNIEnv *env, const char *text) {
  env->ExceptionDescribe();
  env->ExceptionClear();
  jclass cls = env->FindClass("java/lang/RuntimeException");
  // Without the class, the error FindClass left pending is what Java sees.
  if (cls != nullptr) env->ThrowNew(cls, text);
}

void RaiseIfJavaException(JNIEnv *env, const char *message) {
  if (env->ExceptionCheck()) throw SKFException(message);
}

JavaBytes::JavaBytes(JNIEnv *env, jbyteArray array)
    : env_(env), array_(array), elements_(env->GetByteArrayElements(array, nullptr)), size_(0) {
  if (elements_ == nullptr) throw SKFException(kOutOfMemory);
  size_ = static_cast<ULONG>(env->GetArrayLength(array));
}

// Inputs are only read: JNI_ABORT frees a copy without writing it back, so
// nothing a driver may scribble into its input reaches the caller's array.
JavaBytes::~JavaBytes() { env_->ReleaseByteArrayElements(array_, elements_, JNI_ABORT); }

JavaBytesCopy::JavaBytesCopy(JNIEnv *env, jbyteArray array)
    : size_(static_cast<ULONG>(env->GetArrayLength(array))) {
  if (size_ > sizeof small_) {
    large_.reset(new (std::nothrow) BYTE[size_]);
    if (!large_) throw SKFException(kOutOfMemory);
  }
  if (size_ > 0) {
    env->GetByteArrayRegion(array, 0, static_cast<jsize>(size_), reinterpret_cast<jbyte *>(data()));
  }
}

JavaUtfChars::JavaUtfChars(JNIEnv *env, jstring string)
    : env_(env), string_(string), chars_(env->GetStringUTFChars(string, nullptr)) {
  if (chars_ == nullptr) throw SKFException(kOutOfMemory);
}

JavaUtfChars::~JavaUtfChars() { env_->ReleaseStringUTFChars(string_, chars_); }

jbyteArray NewJavaBytes(JNIEnv *env, const BYTE *data, ULONG len) {
  if (len > static_cast<ULONG>(INT32_MAX)) throw SKFException(kOutOfMemory);
  jbyteArray array = env->NewByteArray(static_cast<jsize>(len));
  if (array == nullptr) throw SKFException(kOutOfMemory);
  if (len > 0) {
    env->SetByteArrayRegion(array, 0, static_cast<jsize>(len),
                            reinterpret_cast<const jbyte *>(data));
  }
  return array;
}

jstring NewJavaString(JNIEnv *env, const char *text) {
  jstring string = env->NewStringUTF(text);
  if (string == nullptr) throw SKFException(kOutOfMemory);
  return string;
}

jstring NewJavaText(JNIEnv *env, const std::u16string &text) {
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) throw SKFException(kOutOfMemory);
  static_assert(sizeof(jchar) == sizeof(char16_t), "jchar is a UTF-16 code unit");
  jstring string =
      env->NewString(reinterpret_cast<const jchar *>(text.data()), static_cast<jsize>(text.size()));
  if (string == nullptr) throw SKFException(kOutOfMemory);
  return string;
}

jstring NewJavaDriverText(JNIEnv *env, const char *bytes, std::size_t len,
                          textdecode::Legacy (*legacy)()) {
  // ASCII reads the same as UTF-8 and in every legacy code page: widened in
  // place, it needs neither the decoder, the heap nor the setting (reading
  // the environment costs more than the rest of a serial number's call).
  jchar ascii[64];
  bool isAscii = len <= std::size(ascii);
  for (std::size_t i = 0; isAscii && i < len; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    isAscii = byte < 0x80;
    ascii[i] = byte;
  }
  if (!isAscii)
    return NewJavaText(env, textdecode::DecodeDriverText(std::string(bytes, len), legacy()));
  jstring string = env->NewString(ascii, static_cast<jsize>(len));
  if (string == nullptr) throw SKFException(kOutOfMemory);
  return string;
}

MIROL_NATIVE(void, ReleaseCppObjPtr)(JNIEnv *, jclass, jlong value) {
  // Closing failures are written to standard error by the destructors;
  // nothing here can raise.
  delete HandleFromJava(value);
}
