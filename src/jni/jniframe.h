// The frame every native of com.qov.jni.usbkeycontainer.UsbKeyContainer
// runs in: the native handle behind a Java object, its lookup, scoped views
// of what a native pins, and the one boundary that turns a C++ failure into
// a pending java.lang.RuntimeException.
#pragma once

#include <jni.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "model/keymodel.h"
#include "util/scopedone.h"
#include "util/textdecode.h"

#define MIROL_NATIVE(ret, name) \
  extern "C" JNIEXPORT ret JNICALL Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_##name

// ContainerHandle: what Java's cppObjPtr points at. Holds one shared
// reference to a container, which keeps its application open and its key
// connected. Made by nativeEnumContainer, destroyed by ReleaseCppObjPtr.
struct ContainerHandle {
  std::shared_ptr<SKFContainer> container;
};

// HandleToJava: the handle's address as Java keeps it (sign-extended on a
// 32-bit platform).
jlong HandleToJava(ContainerHandle *handle);

// HandleFromJava: the handle at a value from cppObjPtr; null for 0.
ContainerHandle *HandleFromJava(jlong value);

// LookupContainer reads cppObjPtr of `self` and returns a new shared
// reference to its container. Raises "UsbKeyContainer handler is null" for
// 0, and an error of its own when the class has no long cppObjPtr.
std::shared_ptr<SKFContainer> LookupContainer(JNIEnv *env, jobject self);

// KeyRefs: what most natives hold for their whole call: the container, its
// application and the application's device, so none of them closes under
// the call even if its last other reference goes meanwhile.
struct KeyRefs {
  std::shared_ptr<SKFContainer> container;
  std::shared_ptr<SKFApplication> application;
  std::shared_ptr<SKFDevice> device;
};

// LookupKey is LookupContainer followed by the references to the
// container's application and device, taken in that order.
KeyRefs LookupKey(JNIEnv *env, jobject self);

// KeyFromHandle: the same references from a handle that Java passed as a
// long (the natives of our own classes). Raises "UsbKeyContainer handler is
// null" for 0.
KeyRefs KeyFromHandle(jlong value);

// ThrowRuntimeException: the error translation. Prints and clears whatever
// Java exception is pending, then raises java/lang/RuntimeException(text).
void ThrowRuntimeException(JNIEnv *env, const char *text);

// JniBoundary runs a native's body and returns its result. No exception
// leaves it: a standard one becomes a RuntimeException carrying its text,
// anything else one with a fixed text; `zero` is returned then.
template <typename R, typename Body>
R JniBoundary(JNIEnv *env, R zero, Body &&body) noexcept {
  try {
    return body();
  } catch (const std::exception &e) {
    ThrowRuntimeException(env, e.what());
  } catch (...) {
    ThrowRuntimeException(env, "unknown native exception");
  }
  return zero;
}

template <typename Body>
void JniBoundaryVoid(JNIEnv *env, Body &&body) noexcept {
  JniBoundary(env, 0, [&] {
    body();
    return 0;
  });
}

// RaiseIfJavaException: after a JNI call that can raise a Java exception,
// turns a pending one into SKFException(message) (the boundary then prints
// and clears it), so no further JNI call runs with it pending.
void RaiseIfJavaException(JNIEnv *env, const char *message);

// JavaBytes: a Java byte[]'s elements, pinned until the view goes
// (released with JNI_ABORT: inputs are never written back). Raises "JVM
// OutOfMemory" when pinning fails.
class JavaBytes {
 public:
  JavaBytes(JNIEnv *env, jbyteArray array);
  ~JavaBytes();
  JavaBytes(const JavaBytes &) = delete;
  JavaBytes &operator=(const JavaBytes &) = delete;

  BYTE *data() const { return reinterpret_cast<BYTE *>(elements_); }
  ULONG size() const { return size_; }

 private:
  JNIEnv *env_;
  jbyteArray array_;
  jbyte *elements_;
  ULONG size_;
};

// JavaBytesCopy: a Java byte[]'s contents copied out (GetByteArrayRegion),
// on the stack when small, for natives that need no view of the array
// itself: pinning would allocate and copy anyway. Raises "JVM OutOfMemory"
// when a large copy cannot be allocated.
class JavaBytesCopy {
 public:
  JavaBytesCopy(JNIEnv *env, jbyteArray array);
  JavaBytesCopy(const JavaBytesCopy &) = delete;
  JavaBytesCopy &operator=(const JavaBytesCopy &) = delete;

  BYTE *data() { return large_ ? large_.get() : small_; }
  ULONG size() const { return size_; }

 private:
  ULONG size_;
  BYTE small_[512];
  std::unique_ptr<BYTE[]> large_;
};

// JavaUtfChars: a Java string's modified UTF-8 characters until the view
// goes. Raises "JVM OutOfMemory" when the VM cannot provide them.
class JavaUtfChars {
 public:
  JavaUtfChars(JNIEnv *env, jstring string);
  ~JavaUtfChars();
  JavaUtfChars(const JavaUtfChars &) = delete;
  JavaUtfChars &operator=(const JavaUtfChars &) = delete;

  const char *c_str() const { return chars_; }

 private:
  JNIEnv *env_;
  jstring string_;
  const char *chars_;
};

// NewJavaBytes: a new byte[] holding `len` bytes of `data`.
// NewJavaString: a new String from zero-terminated modified UTF-8 text.
// Both raise "JVM OutOfMemory" when the VM returns null.
jbyteArray NewJavaBytes(JNIEnv *env, const BYTE *data, ULONG len);
jstring NewJavaString(JNIEnv *env, const char *text);

// NewJavaText: a new String from UTF-16 code units (NewString), for text
// decoded by util/textdecode. Raises "JVM OutOfMemory" when the VM returns
// null.
jstring NewJavaText(JNIEnv *env, const std::u16string &text);

// NewJavaDriverText: a new String from `len` bytes of driver text, decoded
// as textdecode::DecodeDriverText does with the code page `legacy()`
// answers, which is asked only when the bytes are not ASCII. Raises "JVM
// OutOfMemory" when the VM returns null.
jstring NewJavaDriverText(JNIEnv *env, const char *bytes, std::size_t len,
                          textdecode::Legacy (*legacy)());
