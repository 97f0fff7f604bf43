/*
 * Implements FakeJvm by filling a real JNINativeInterface_ table with the static functions of
 * Table, each of which finds its FakeJvm through the table's reserved0 slot. Every Java object is
 * one heap Object owned by the FakeJvm, and a jobject, jclass or jstring is that Object's address,
 * so a reference stays usable for as long as the FakeJvm lives. Pending exceptions are
 * thread_local flags shared by every FakeJvm on a thread, and Guard records a violation whenever a
 * checked call runs while one is set. Fault settings and counters live in the FakeJvm, so a test
 * sets faults before calling a native and reads the counters afterwards.
 */
#include "fake_jvm.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "jni/jniframe.h"

namespace fakejni {

// One struct stands for every kind of Java object; kind decides which fields matter: text for
// classes, strings and enum constants, bytes for byte arrays, elements for object arrays. cls
// points at the class Object, and cppObjPtr is the only instance field the fake supports.
struct FakeJvm::Object {
  enum Kind { kClass, kInstance, kBytes, kString, kEnum, kObjectArray } kind;
  std::string text;  // class name, string contents, enum constant name
  std::vector<jbyte> bytes;
  std::vector<jobject> elements;
  Object *cls = nullptr;
  jlong cppObjPtr = 0;
};

namespace {

using Object = FakeJvm::Object;

// FindClass and GetStaticFieldID compare the names and signature a native passes against these
// exact strings, so any other spelling raises an error in the fake.
constexpr char kContainerClass[] = "com/qov/jni/usbkeycontainer/UsbKeyContainer";
constexpr char kTypeClass[] = "com/qov/jni/usbkeycontainer/UsbKeyContainer$CONTAINER_TYPE";
constexpr char kTypeSig[] = "Lcom/qov/jni/usbkeycontainer/UsbKeyContainer$CONTAINER_TYPE;";

// Field and method IDs are the addresses of these.
char g_cppObjPtrField, g_rsaField, g_sm2Field, g_nameMethod;

// The pending exception of this thread.
thread_local bool t_pending = false;
// Both are thread_local, so an exception raised on one thread is neither seen nor cleared by
// another thread using the same FakeJvm.
thread_local std::string t_message;

// No handle table: a reference is the Object pointer itself, so DeleteLocalRef can only count and
// never invalidates anything.
Object *Obj(jobject o) { return reinterpret_cast<Object *>(o); }
jobject Ref(Object *o) { return reinterpret_cast<jobject>(o); }

// UTF-8 of UTF-16 code units, pairs joined, so that tests compare text.
std::string Utf8Of(const jchar *units, jsize len) {
  std::string out;
  for (jsize i = 0; i < len; ++i) {
    std::uint32_t cp = units[i];
    // Joins a high surrogate with a following low one; for example D83D DE00 gives 0x3D << 10 =
    // 0xF400, plus 0x200, plus 0x10000, which is 0x1F600. An unpaired surrogate is not joined and
    // goes through the three-byte branch.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < len && units[i + 1] >= 0xDC00 &&
        units[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00u);
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      // Four-byte form; 0x1F600 encodes as F0 9F 98 80.
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// Fills every function slot the constructor does not override, so a native calling an
// unimplemented JNI function stops the test at once instead of running on.
[[noreturn]] void Trap() {
  std::fprintf(stderr, "fake JNI: a JNI function the fake does not implement was called\n");
  std::abort();
}

}  // namespace

// Table: the JNI functions, with access to the FakeJvm behind an env.
struct Table {
  // reserved0 is set to the owning FakeJvm in the constructor; this is the only link from a JNIEnv
  // back to its fake.
  static FakeJvm &Jvm(JNIEnv *env) { return *static_cast<FakeJvm *>(env->functions->reserved0); }

  // Guard: a JNI call that must not run with an exception pending.
  static void JNICALL Guard(JNIEnv *env, const char *function) {
    // Only records the violation; the call still goes ahead, so the native keeps running and the
    // test sees every misuse, not just the first.
    if (!t_pending) return;
    FakeJvm &jvm = Jvm(env);
    std::lock_guard<std::mutex> lock(jvm.mutex_);
    jvm.violations_.push_back(std::string(function) + " with an exception pending: " + t_message);
  }

  static void Raise(const std::string &message) {
    // The first exception wins: a second Raise while one is pending is dropped, so the message
    // always names the earliest failure.
    if (t_pending) return;
    t_pending = true;
    t_message = message;
  }

  static jclass JNICALL FindClass(JNIEnv *env, const char *name) {
    Guard(env, "FindClass");
    FakeJvm &jvm = Jvm(env);
    const std::string n(name);
    // The fault is checked before the known names, so a test can make any of the four recognised
    // classes missing.
    if (n == jvm.faults.missing) {
      Raise("java.lang.NoClassDefFoundError: " + n);
      return nullptr;
    }
    if (n == kContainerClass) return reinterpret_cast<jclass>(jvm.containerClass_);
    if (n == kTypeClass) return reinterpret_cast<jclass>(jvm.typeClass_);
    if (n == "java/lang/RuntimeException") return reinterpret_cast<jclass>(jvm.exceptionClass_);
    if (n == "java/lang/String") return reinterpret_cast<jclass>(jvm.stringClass_);
    Raise("java.lang.NoClassDefFoundError: " + n);
    return nullptr;
  }

  static jint JNICALL ThrowNew(JNIEnv *env, jclass cls, const char *message) {
    Guard(env, "ThrowNew");
    // A null class traps instead of raising, since a native passing null here has no Java meaning.
    if (cls == nullptr) Trap();
    {
      FakeJvm &jvm = Jvm(env);
      std::lock_guard<std::mutex> lock(jvm.mutex_);
      // thrown_ keeps the bare message, while the pending exception below carries the class
      // prefix, e.g. "java.lang.RuntimeException: bad" for the fake's RuntimeException class.
      jvm.thrown_.push_back(message ? message : "");
    }
    Raise(Obj(cls)->text + ": " + (message ? message : ""));
    return 0;
  }

  static jthrowable JNICALL ExceptionOccurred(JNIEnv *env) {
    // The class Object serves as the throwable; it is not counted as a local reference, and
    // callers can only test it against null.
    return t_pending ? reinterpret_cast<jthrowable>(Jvm(env).exceptionClass_) : nullptr;
  }
  // ExceptionDescribe prints and clears, as the VM does.
  static void JNICALL ExceptionDescribe(JNIEnv *env) {
    // Counts instead of printing, then clears like the VM, so a native that describes its
    // exception leaves none pending.
    ++Jvm(env).describeCalls_;
    ExceptionClear(env);
  }
  static void JNICALL ExceptionClear(JNIEnv *) {
    t_pending = false;
    t_message.clear();
  }
  static jboolean JNICALL ExceptionCheck(JNIEnv *) { return t_pending ? JNI_TRUE : JNI_FALSE; }
  // Unguarded and unchecked: it decrements for whatever object is passed.
  static void JNICALL DeleteLocalRef(JNIEnv *env, jobject) { --Jvm(env).liveLocalRefs_; }

  static jobject JNICALL AllocObject(JNIEnv *env, jclass cls) {
    Guard(env, "AllocObject");
    FakeJvm &jvm = Jvm(env);
    // The counter starts at 0 and is incremented first, so allocObjectFailsAt 2 fails the second
    // call and the default 0 never matches.
    if (++jvm.allocObjectCalls_ == jvm.faults.allocObjectFailsAt) {
      Raise("java.lang.OutOfMemoryError");
      return nullptr;
    }
    // Only objects from AllocObject are counted, which is what LiveLocalRefs reports.
    ++jvm.liveLocalRefs_;
    // Aggregate order follows the members: kind, text, bytes, elements, cls, cppObjPtr.
    Object o{Object::kInstance, {}, {}, {}, Obj(cls), 0};
    return Ref(Jvm(env).Make(std::move(o)));
  }

  static jclass JNICALL GetObjectClass(JNIEnv *env, jobject obj) {
    Guard(env, "GetObjectClass");
    if (obj == nullptr) Trap();
    return reinterpret_cast<jclass>(Obj(obj)->cls);
  }

  static jmethodID JNICALL GetMethodID(JNIEnv *env, jclass cls, const char *name, const char *sig) {
    Guard(env, "GetMethodID");
    // name() exists only on the java/lang/Enum class object, which FindClass never returns; a
    // native reaches it through GetObjectClass on an enum constant.
    if (Obj(cls) == Jvm(env).enumClass_ && !Jvm(env).faults.noNameMethod &&
        std::strcmp(name, "name") == 0 && std::strcmp(sig, "()Ljava/lang/String;") == 0) {
      return reinterpret_cast<jmethodID>(&g_nameMethod);
    }
    Raise(std::string("java.lang.NoSuchMethodError: ") + name);
    return nullptr;
  }

  static jobject JNICALL CallObjectMethod(JNIEnv *env, jobject obj, jmethodID method, ...) {
    Guard(env, "CallObjectMethod");
    // Counted before the checks, so even a call that traps or raises shows up in
    // CallObjectMethodCalls.
    ++Jvm(env).callObjectMethodCalls_;
    if (method != reinterpret_cast<jmethodID>(&g_nameMethod) || Obj(obj)->kind != Object::kEnum) {
      Trap();
    }
    if (Jvm(env).faults.nameThrows) {
      Raise("java.lang.IllegalStateException: name() failed");
      return nullptr;
    }
    // A new string Object on each call, not counted as a local reference.
    return Jvm(env).String(Obj(obj)->text);
  }

  static jobject JNICALL CallObjectMethodV(JNIEnv *env, jobject obj, jmethodID method, va_list) {
    // name() takes no arguments, so the va_list is never read.
    return CallObjectMethod(env, obj, method);
  }

  static jfieldID JNICALL GetFieldID(JNIEnv *env, jclass cls, const char *name, const char *sig) {
    Guard(env, "GetFieldID");
    if (Obj(cls) == Jvm(env).containerClass_ && !Jvm(env).faults.noCppObjPtrField &&
        std::strcmp(name, "cppObjPtr") == 0 && std::strcmp(sig, "J") == 0) {
      return reinterpret_cast<jfieldID>(&g_cppObjPtrField);
    }
    Raise(std::string("java.lang.NoSuchFieldError: ") + name);
    return nullptr;
  }

  static jlong JNICALL GetLongField(JNIEnv *env, jobject obj, jfieldID field) {
    Guard(env, "GetLongField");
    if (field != reinterpret_cast<jfieldID>(&g_cppObjPtrField)) Trap();
    return Obj(obj)->cppObjPtr;
  }

  static void JNICALL SetLongField(JNIEnv *env, jobject obj, jfieldID field, jlong value) {
    Guard(env, "SetLongField");
    if (field != reinterpret_cast<jfieldID>(&g_cppObjPtrField)) Trap();
    Obj(obj)->cppObjPtr = value;
  }

  static jfieldID JNICALL GetStaticFieldID(JNIEnv *env, jclass cls, const char *name, const char *sig) {
    Guard(env, "GetStaticFieldID");
    // faults.missing is compared with the field name too, so a single setting can hide either a
    // class or one of the two constants.
    if (Obj(cls) == Jvm(env).typeClass_ && std::strcmp(sig, kTypeSig) == 0 &&
        Jvm(env).faults.missing != name) {
      if (std::strcmp(name, "CONTAINER_RSA") == 0) return reinterpret_cast<jfieldID>(&g_rsaField);
      if (std::strcmp(name, "CONTAINER_SM2") == 0) return reinterpret_cast<jfieldID>(&g_sm2Field);
    }
    Raise(std::string("java.lang.NoSuchFieldError: ") + name);
    return nullptr;
  }

  static jobject JNICALL GetStaticObjectField(JNIEnv *env, jclass, jfieldID field) {
    Guard(env, "GetStaticObjectField");
    if (field == reinterpret_cast<jfieldID>(&g_rsaField)) return Ref(Jvm(env).rsaConstant_);
    if (field == reinterpret_cast<jfieldID>(&g_sm2Field)) return Ref(Jvm(env).sm2Constant_);
    // Trap never returns, so no return value is needed after it.
    Trap();
  }

  static jstring JNICALL NewStringUTF(JNIEnv *env, const char *text) {
    Guard(env, "NewStringUTF");
    return Jvm(env).String(text);
  }

  static jstring JNICALL NewString(JNIEnv *env, const jchar *units, jsize len) {
    Guard(env, "NewString");
    return Jvm(env).String(Utf8Of(units, len));
  }

  static const char * JNICALL GetStringUTFChars(JNIEnv *env, jstring string, jboolean *isCopy) {
    Guard(env, "GetStringUTFChars");
    const std::string &text = Obj(string)->text;
    // An exact-size heap block, so AddressSanitizer reports a read past the terminator;
    // ReleaseStringUTFChars frees it and lowers pinnedStrings_.
    char *copy = static_cast<char *>(std::malloc(text.size() + 1));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    if (isCopy) *isCopy = JNI_TRUE;
    ++Jvm(env).pinnedStrings_;
    return copy;
  }

  static void JNICALL ReleaseStringUTFChars(JNIEnv *env, jstring, const char *chars) {
    std::free(const_cast<char *>(chars));
    --Jvm(env).pinnedStrings_;
  }

  static jsize JNICALL GetArrayLength(JNIEnv *env, jarray array) {
    Guard(env, "GetArrayLength");
    Object *o = Obj(array);
    // A byte array reports its bytes, any other object its elements, so a string or class reports
    // 0.
    return static_cast<jsize>(o->kind == Object::kBytes ? o->bytes.size() : o->elements.size());
  }

  static jobjectArray JNICALL NewObjectArray(JNIEnv *env, jsize length, jclass cls, jobject init) {
    Guard(env, "NewObjectArray");
    // Every slot starts as init; the array is owned by the FakeJvm and not counted as a local
    // reference.
    Object o{Object::kObjectArray, {}, {}, std::vector<jobject>(length, init), Obj(cls), 0};
    return reinterpret_cast<jobjectArray>(Jvm(env).Make(std::move(o)));
  }

  static void JNICALL SetObjectArrayElement(JNIEnv *env, jobjectArray array, jsize index, jobject value) {
    Guard(env, "SetObjectArrayElement");
    Object *o = Obj(array);
    // Out-of-range indexes trap, where a real VM would raise ArrayIndexOutOfBoundsException.
    if (index < 0 || static_cast<std::size_t>(index) >= o->elements.size()) Trap();
    o->elements[index] = value;
  }

  static jbyteArray JNICALL NewByteArray(JNIEnv *env, jsize length) {
    Guard(env, "NewByteArray");
    if (length < 0) Trap();
    // Same 1-based counting as allocObjectFailsAt; a negative length traps before the counter
    // moves.
    if (++Jvm(env).newByteArrayCalls_ == Jvm(env).faults.newByteArrayFailsAt) {
      Raise("java.lang.OutOfMemoryError");
      return nullptr;
    }
    Object o{Object::kBytes, {}, std::vector<jbyte>(length), {}, Jvm(env).byteArrayClass_, 0};
    return reinterpret_cast<jbyteArray>(Jvm(env).Make(std::move(o)));
  }

  static jbyte * JNICALL GetByteArrayElements(JNIEnv *env, jbyteArray array, jboolean *isCopy) {
    Guard(env, "GetByteArrayElements");
    Object *o = Obj(array);
    // A separate block of exactly the array's size; for an empty array new[] still returns a
    // distinct non-null pointer.
    jbyte *copy = new jbyte[o->bytes.size()];
    if (!o->bytes.empty()) std::memcpy(copy, o->bytes.data(), o->bytes.size());
    if (isCopy) *isCopy = JNI_TRUE;
    ++Jvm(env).pinnedArrays_;
    return copy;
  }

  static void JNICALL ReleaseByteArrayElements(JNIEnv *env, jbyteArray array, jbyte *elements, jint mode) {
    Object *o = Obj(array);
    // JNI modes: 0 copies back and frees, JNI_COMMIT copies back and keeps the buffer pinned,
    // JNI_ABORT frees without copying.
    if (mode != JNI_ABORT && !o->bytes.empty()) {
      std::memcpy(o->bytes.data(), elements, o->bytes.size());
    }
    if (mode != JNI_COMMIT) {
      delete[] elements;
      --Jvm(env).pinnedArrays_;
    }
  }

  static void JNICALL SetByteArrayRegion(JNIEnv *env, jbyteArray array, jsize start, jsize len,
                                 const jbyte *buf) {
    Guard(env, "SetByteArrayRegion");
    Object *o = Obj(array);
    // The sum is taken in size_t so start and len near the jsize maximum cannot overflow; start 4
    // with len 8 on a 10-byte array gives 12 > 10 and traps.
    if (start < 0 || len < 0 || static_cast<std::size_t>(start) + len > o->bytes.size()) Trap();
    if (len > 0) std::memcpy(o->bytes.data() + start, buf, len);
  }

  static void JNICALL GetByteArrayRegion(JNIEnv *env, jbyteArray array, jsize start, jsize len,
                                 jbyte *buf) {
    Guard(env, "GetByteArrayRegion");
    Object *o = Obj(array);
    if (start < 0 || len < 0 || static_cast<std::size_t>(start) + len > o->bytes.size()) Trap();
    if (len > 0) std::memcpy(buf, o->bytes.data() + start, len);
  }
};

FakeJvm::FakeJvm() {
  // Every slot traps until it is given an implementation below.
  void **slots = reinterpret_cast<void **>(&functions_);
  // Treats the table as a flat array of pointers, reserved slots included; those are reset just
  // below.
  for (std::size_t i = 0; i < sizeof functions_ / sizeof(void *); ++i) {
    slots[i] = reinterpret_cast<void *>(&Trap);
  }
  // Must be set before any call, since Table::Jvm dereferences it on every entry.
  functions_.reserved0 = this;
  functions_.reserved1 = nullptr;
  functions_.reserved2 = nullptr;
  functions_.reserved3 = nullptr;
  functions_.FindClass = &Table::FindClass;
  functions_.ThrowNew = &Table::ThrowNew;
  functions_.ExceptionOccurred = &Table::ExceptionOccurred;
  functions_.ExceptionDescribe = &Table::ExceptionDescribe;
  functions_.ExceptionClear = &Table::ExceptionClear;
  functions_.ExceptionCheck = &Table::ExceptionCheck;
  functions_.DeleteLocalRef = &Table::DeleteLocalRef;
  functions_.AllocObject = &Table::AllocObject;
  functions_.GetObjectClass = &Table::GetObjectClass;
  functions_.GetMethodID = &Table::GetMethodID;
  functions_.CallObjectMethod = &Table::CallObjectMethod;
  functions_.CallObjectMethodV = &Table::CallObjectMethodV;
  functions_.GetFieldID = &Table::GetFieldID;
  functions_.GetLongField = &Table::GetLongField;
  functions_.SetLongField = &Table::SetLongField;
  functions_.GetStaticFieldID = &Table::GetStaticFieldID;
  functions_.GetStaticObjectField = &Table::GetStaticObjectField;
  functions_.NewStringUTF = &Table::NewStringUTF;
  functions_.NewString = &Table::NewString;
  functions_.GetStringUTFChars = &Table::GetStringUTFChars;
  functions_.ReleaseStringUTFChars = &Table::ReleaseStringUTFChars;
  functions_.GetArrayLength = &Table::GetArrayLength;
  functions_.NewObjectArray = &Table::NewObjectArray;
  functions_.SetObjectArrayElement = &Table::SetObjectArrayElement;
  functions_.NewByteArray = &Table::NewByteArray;
  functions_.GetByteArrayElements = &Table::GetByteArrayElements;
  functions_.ReleaseByteArrayElements = &Table::ReleaseByteArrayElements;
  functions_.SetByteArrayRegion = &Table::SetByteArrayRegion;
  functions_.GetByteArrayRegion = &Table::GetByteArrayRegion;
  env_.functions = &functions_;

  auto makeClass = [this](const std::string &name) {
    return Make(Object{Object::kClass, name, {}, {}, nullptr, 0});
  };
  containerClass_ = makeClass(kContainerClass);
  typeClass_ = makeClass(kTypeClass);
  // Named with dots so ThrowNew messages read like Java's; FindClass still maps the slash form to
  // it.
  exceptionClass_ = makeClass("java.lang.RuntimeException");
  stringClass_ = makeClass("java/lang/String");
  enumClass_ = makeClass("java/lang/Enum");
  byteArrayClass_ = makeClass("[B");
  // The two constants are created once, so GetStaticObjectField returns the same object on every
  // call and tests can compare identity.
  rsaConstant_ = Make(Object{Object::kEnum, "CONTAINER_RSA", {}, {}, enumClass_, 0});
  sm2Constant_ = Make(Object{Object::kEnum, "CONTAINER_SM2", {}, {}, enumClass_, 0});
}

FakeJvm::~FakeJvm() {
  // Clears only the current thread's pending exception, so the next test on this thread starts
  // clean.
  t_pending = false;
  t_message.clear();
}

FakeJvm::Object *FakeJvm::Make(Object object) {
  std::lock_guard<std::mutex> lock(mutex_);
  // unique_ptr elements keep each Object at a fixed address however the deque grows; the lock is
  // needed because natives may call from several threads.
  objects_.push_back(std::make_unique<Object>(std::move(object)));
  return objects_.back().get();
}

jclass FakeJvm::ContainerClass() { return reinterpret_cast<jclass>(containerClass_); }

jobject FakeJvm::NewContainer(std::shared_ptr<SKFContainer> container) {
  Object o{Object::kInstance, {}, {}, {}, containerClass_, 0};
  // With a null container cppObjPtr stays 0, as for a Java object never initialised.
  if (container) o.cppObjPtr = HandleToJava(new ContainerHandle{std::move(container)});
  return Ref(Make(std::move(o)));
}

jlong FakeJvm::CppObjPtr(jobject object) { return Obj(object)->cppObjPtr; }

jbyteArray FakeJvm::Bytes(const std::vector<std::uint8_t> &bytes) {
  // Copied byte for byte, so BytesOf gives back the same values.
  Object o{Object::kBytes,  {}, std::vector<jbyte>(bytes.begin(), bytes.end()), {},
           byteArrayClass_, 0};
  return reinterpret_cast<jbyteArray>(Make(std::move(o)));
}

std::vector<std::uint8_t> FakeJvm::BytesOf(jobject array) {
  const Object *o = Obj(array);
  return std::vector<std::uint8_t>(o->bytes.begin(), o->bytes.end());
}

jstring FakeJvm::String(const std::string &text) {
  return reinterpret_cast<jstring>(Make(Object{Object::kString, text, {}, {}, stringClass_, 0}));
}

std::string FakeJvm::StringOf(jobject string) { return Obj(string)->text; }

jobject FakeJvm::HashType(const std::string &name) {
  return Ref(Make(Object{Object::kEnum, name, {}, {}, enumClass_, 0}));
}

std::string FakeJvm::EnumName(jobject constant) { return Obj(constant)->text; }

std::vector<jobject> FakeJvm::ArrayElements(jobject array) { return Obj(array)->elements; }

std::optional<std::string> FakeJvm::TakeException() {
  // Clears the pending state just like ExceptionClear; the message includes the class prefix that
  // ThrowNew adds.
  if (!t_pending) return std::nullopt;
  std::string message = t_message;
  t_pending = false;
  t_message.clear();
  return message;
}

std::vector<std::string> FakeJvm::TakeThrown() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Swaps in an empty vector, so each message is returned once.
  return std::exchange(thrown_, {});
}

std::vector<std::string> FakeJvm::Violations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return violations_;
}

}  // namespace fakejni
