// FakeJvm: just enough of a Java VM, behind a real JNIEnv function table, to
// run the natives of UsbKeyContainer in a plain C++ process: byte arrays,
// strings, the UsbKeyContainer class with its long field cppObjPtr, the
// CONTAINER_TYPE and hash-type enum constants, object arrays and pending
// exceptions. No JVM is started, so the natives run under every sanitizer.
//
// What it checks on the way, as -Xcheck:jni would: a JNI call other than the
// exception queries, releases and DeleteLocalRef while an exception is
// pending, and pinned arrays or strings never released (Pinned()). Any JNI
// function it does not implement aborts the process with its slot number.
//
// Arrays handed out by GetByteArrayElements are separate heap blocks of
// exactly the array's size, so that AddressSanitizer sees a read or write
// one byte past them. Objects live until the FakeJvm goes. Calls may come
// from any thread; pending exceptions are per thread.
#pragma once

#include <jni.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/keymodel.h"

namespace fakejni {

class FakeJvm {
 public:
  FakeJvm();
  ~FakeJvm();
  FakeJvm(const FakeJvm &) = delete;
  FakeJvm &operator=(const FakeJvm &) = delete;

  JNIEnv *env() { return &env_; }

  // ContainerClass: the jclass of UsbKeyContainer (for the static natives).
  jclass ContainerClass();
  // NewContainer: a UsbKeyContainer whose cppObjPtr holds a new handle to
  // `container` (freed by the test, e.g. through ReleaseCppObjPtr), or 0
  // when container is null.
  jobject NewContainer(std::shared_ptr<SKFContainer> container);
  jlong CppObjPtr(jobject object);

  jbyteArray Bytes(const std::vector<std::uint8_t> &bytes);
  std::vector<std::uint8_t> BytesOf(jobject array);
  jstring String(const std::string &text);
  std::string StringOf(jobject string);
  // HashType: a constant of the hash-type enum with this name().
  jobject HashType(const std::string &name);
  // EnumName: name() of an enum constant returned by a native.
  std::string EnumName(jobject constant);
  // ArrayElements: the elements of an object array.
  std::vector<jobject> ArrayElements(jobject array);

  // TakeException: the message of this thread's pending exception, which
  // is cleared; nullopt when none is pending.
  std::optional<std::string> TakeException();
  // Pinned: array elements and UTF strings handed out and not released.
  int Pinned() const { return pinned_.load(); }
  // Violations: JNI calls made while an exception was pending.
  std::vector<std::string> Violations() const;

  struct Object;

 private:
  friend struct Table;
  Object *Make(Object object);

  JNINativeInterface_ functions_{};
  JNIEnv env_{};
  mutable std::mutex mutex_;
  std::deque<std::unique_ptr<Object>> objects_;
  std::atomic<int> pinned_{0};
  std::vector<std::string> violations_;
  Object *containerClass_ = nullptr;
  Object *typeClass_ = nullptr;
  Object *exceptionClass_ = nullptr;
  Object *stringClass_ = nullptr;
  Object *enumClass_ = nullptr;
  Object *byteArrayClass_ = nullptr;
  Object *rsaConstant_ = nullptr;
  Object *sm2Constant_ = nullptr;
};

}  // namespace fakejni
