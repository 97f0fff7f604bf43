// FakeJvm: just enough of a Java VM, behind a real JNIEnv function table, to
// run the natives of UsbKeyContainer in a plain C++ process: byte arrays,
// strings, the UsbKeyContainer class with its long field cppObjPtr, the
// CONTAINER_TYPE and hash-type enum constants, object arrays and pending
// exceptions. No JVM is started, so the natives run under every sanitizer.
//
// What it checks on the way, as -Xcheck:jni would: a JNI call other than the
// exception queries, releases and DeleteLocalRef while an exception is
// pending, and pinned arrays or strings never released (Pinned()). Any JNI
// function it does not implement aborts the process.
//
// It can also be made to fail where a real JVM cannot be made to (faults:
// an AllocObject or NewByteArray returning null, a name() that throws or is
// missing, a class, field or static field not found), and it counts what a
// native did on the way (messages given to ThrowNew, ExceptionDescribe
// calls, local references from AllocObject not deleted).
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
  // TakeThrown: the messages given to ThrowNew since the last call.
  std::vector<std::string> TakeThrown();
  // Pinned: array elements and UTF strings handed out and not released.
  int PinnedArrays() const { return pinnedArrays_.load(); }
  int PinnedStrings() const { return pinnedStrings_.load(); }
  int Pinned() const { return PinnedArrays() + PinnedStrings(); }
  // LiveLocalRefs: objects from AllocObject not given to DeleteLocalRef.
  int LiveLocalRefs() const { return liveLocalRefs_.load(); }
  int DescribeCalls() const { return describeCalls_.load(); }
  int CallObjectMethodCalls() const { return callObjectMethodCalls_.load(); }
  // Violations: JNI calls made while an exception was pending.
  std::vector<std::string> Violations() const;

  // Faults: set before the calls they should affect.
  struct Faults {
    int allocObjectFailsAt = 0;  // the n-th AllocObject raises OutOfMemoryError (1-based; 0: never)
    int newByteArrayFailsAt = 0;  // the same for NewByteArray
    bool nameThrows = false;      // name() of an enum constant raises
    bool noNameMethod = false;    // GetMethodID finds no name()
    bool noCppObjPtrField = false;
    std::string missing;  // a class (FindClass) or static field the VM does not find
  } faults;

  struct Object;

 private:
  friend struct Table;
  Object *Make(Object object);

  JNINativeInterface_ functions_{};
  JNIEnv env_{};
  mutable std::mutex mutex_;
  std::deque<std::unique_ptr<Object>> objects_;
  std::atomic<int> pinnedArrays_{0};
  std::atomic<int> pinnedStrings_{0};
  std::atomic<int> liveLocalRefs_{0};
  std::atomic<int> describeCalls_{0};
  std::atomic<int> callObjectMethodCalls_{0};
  std::atomic<int> allocObjectCalls_{0};
  std::atomic<int> newByteArrayCalls_{0};
  std::vector<std::string> violations_;
  std::vector<std::string> thrown_;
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
