// FakeJni: a JNIEnv without a JVM, for driving the natives in a plain test
// program through paths a real JVM cannot be made to take (a null from
// AllocObject, a throwing name(), an object without name()). It implements
// the JNI functions the natives use, counts pins and releases, and, like
// -Xcheck:jni, records a violation when a function other than the
// exception-safe ones is called while a Java exception is pending.
#pragma once

#include <jni.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fakejni {

// Obj: what a jobject points at.
struct Obj {
  enum Kind { kClass, kInstance, kString, kByteArray, kObjectArray, kThrowable } kind;
  std::string text;               // class name, string value, throwable message
  jlong cppObjPtr = 0;            // instances
  std::vector<jbyte> bytes;       // byte arrays
  std::vector<jobject> elements;  // object arrays
  Obj *cls = nullptr;             // instances: their class
};

class FakeJni {
 public:
  FakeJni();
  ~FakeJni();
  FakeJni(const FakeJni &) = delete;
  FakeJni &operator=(const FakeJni &) = delete;

  JNIEnv *env() { return &env_; }

  // Objects, owned by the fake.
  jclass Class(const std::string &name);
  jobject Instance(jclass cls, jlong cppObjPtr = 0);
  jbyteArray Bytes(std::size_t n, jbyte fill = 0);
  jobject EnumConstant(const std::string &name);  // an object whose name() answers `name`
  Obj *Get(jobject o) { return reinterpret_cast<Obj *>(o); }

  // Knobs.
  int allocObjectFailsAt = 0;   // n-th AllocObject returns null (1-based; 0: never)
  int newByteArrayFailsAt = 0;  // the same for NewByteArray
  bool nameThrows = false;      // name() raises a Java exception
  bool noNameMethod = false;    // GetMethodID("name") finds nothing
  bool noRuntimeExceptionClass = false;
  bool noCppObjPtrField = false;
  std::string missing;  // a class (FindClass) or static field the VM does not find

  // What happened.
  std::vector<std::string> thrown;  // messages given to ThrowNew
  std::vector<std::string> violations;
  int callObjectMethodCalls = 0;
  int describeCalls = 0;
  int pinnedArrays = 0;  // GetByteArrayElements minus releases
  int pinnedStrings = 0;
  int liveLocalRefs = 0;  // AllocObject minus DeleteLocalRef
  bool pending = false;   // a Java exception is pending
  std::string pendingText;

  int allocObjectCalls = 0;
  int newByteArrayCalls = 0;

  // Called by every function that is not exception-safe.
  void Enter(const char *fn);

 private:
  Obj *Make(Obj::Kind kind);

  JNINativeInterface_ table_{};
  JNIEnv env_{};
  std::vector<std::unique_ptr<Obj>> objects_;
  std::map<std::string, jclass> classes_;
};

// Current: the fake behind a JNIEnv (one at a time).
FakeJni &Current(JNIEnv *env);

}  // namespace fakejni
