/*
 * Implements a JNIEnv without a JVM. The constructor fills a JNINativeInterface_ table with
 * captureless lambdas, and each lambda reaches the live FakeJni through a global pointer and works
 * on Obj records that the fake owns. A jclass, jobject, string or array is just an Obj pointer
 * cast to the JNI type, and Get casts it back. Failure knobs set pending and pendingText the way a
 * VM raises an exception, and Enter records a violation when a non-exception-safe function runs
 * while pending is set. The fake constructed last is the one the table reaches, and destroying a
 * fake clears that pointer.
 */
#include "fake_jni.h"

#include <cstdarg>
#include <cstring>

namespace fakejni {
namespace {

// The table's lambdas cannot capture, so they find the fake through this pointer, which the
// constructor sets and the destructor clears; Current dereferences it unchecked, so JNI calls need
// a live FakeJni.
FakeJni *g_current = nullptr;

// Distinct non-null identifiers.
char kCppObjPtrField, kRsaField, kSm2Field, kNameMethod;

// Each tag is a distinct static char, so its address is a unique non-null id and comparing two ids
// tells which tag they came from; GetStaticObjectField relies on this to tell the RSA field from
// the SM2 field.
jfieldID FieldId(char &tag) { return reinterpret_cast<jfieldID>(&tag); }

}  // namespace

// The env argument is ignored, because only one fake can be reached at a time.
FakeJni &Current(JNIEnv *) { return *g_current; }

// The offending call still runs after being recorded, so a test sees every such call, and TearDown
// turns each entry into a failure.
void FakeJni::Enter(const char *fn) {
  if (pending) violations.push_back(std::string(fn) + " called with an exception pending");
}

// Each Obj sits behind a unique_ptr, so its address survives growth of objects_; nothing is freed
// before the fake is destroyed, because DeleteLocalRef only counts.
Obj *FakeJni::Make(Obj::Kind kind) {
  objects_.push_back(std::make_unique<Obj>());
  objects_.back()->kind = kind;
  return objects_.back().get();
}

// Classes are interned by name, so FindClass on the same name returns the same jclass the test
// made, and natives comparing classes see them as equal.
jclass FakeJni::Class(const std::string &name) {
  auto it = classes_.find(name);
  if (it != classes_.end()) return it->second;
  Obj *o = Make(Obj::kClass);
  o->text = name;
  jclass cls = reinterpret_cast<jclass>(o);
  classes_[name] = cls;
  return cls;
}

jobject FakeJni::Instance(jclass cls, jlong cppObjPtr) {
  Obj *o = Make(Obj::kInstance);
  o->cls = Get(cls);
  o->cppObjPtr = cppObjPtr;
  return reinterpret_cast<jobject>(o);
}

// Makes n bytes, all equal to fill; tests use it for inputs and NewByteArray uses it for results.
jbyteArray FakeJni::Bytes(std::size_t n, jbyte fill) {
  Obj *o = Make(Obj::kByteArray);
  o->bytes.assign(n, fill);
  return reinterpret_cast<jbyteArray>(o);
}

// Every constant is an instance of the HASH_TYPE class carrying its name in text;
// CallObjectMethodV copies that text into a new string, which is how name() answers it.
jobject FakeJni::EnumConstant(const std::string &name) {
  jobject o = Instance(Class("com/qov/jni/usbkeycontainer/UsbKeyContainer$HASH_TYPE"));
  Get(o)->text = name;
  return o;
}

// env_.functions points into this object's own table, and the type is non-copyable, so the pointer
// stays tied to this fake; the table is value-initialised, so any JNI function not assigned below
// is null.
FakeJni::FakeJni() {
  g_current = this;
  env_.functions = &table_;
  JNINativeInterface_ &t = table_;

  // Only objects built by Instance record a class; strings and arrays made through Make have a
  // null cls.
  t.GetObjectClass = [](JNIEnv *e, jobject o) -> jclass {
    FakeJni &f = Current(e);
    f.Enter("GetObjectClass");
    return reinterpret_cast<jclass>(f.Get(o)->cls);
  };
  t.GetFieldID = [](JNIEnv *e, jclass, const char *name, const char *sig) -> jfieldID {
    FakeJni &f = Current(e);
    f.Enter("GetFieldID");
    // Only the field cppObjPtr with signature J exists; any other request, or the knob, raises
    // NoSuchFieldError and returns null, as a VM would.
    if (f.noCppObjPtrField || std::strcmp(name, "cppObjPtr") != 0 || std::strcmp(sig, "J") != 0) {
      f.pending = true;
      f.pendingText = "NoSuchFieldError";
      return nullptr;
    }
    return FieldId(kCppObjPtrField);
  };
  // The field id is ignored, because every instance has just the one long field.
  t.GetLongField = [](JNIEnv *e, jobject o, jfieldID) -> jlong {
    FakeJni &f = Current(e);
    f.Enter("GetLongField");
    return f.Get(o)->cppObjPtr;
  };
  t.SetLongField = [](JNIEnv *e, jobject o, jfieldID, jlong v) {
    FakeJni &f = Current(e);
    f.Enter("SetLongField");
    f.Get(o)->cppObjPtr = v;
  };
  t.AllocObject = [](JNIEnv *e, jclass cls) -> jobject {
    FakeJni &f = Current(e);
    f.Enter("AllocObject");
    // The pre-increment counts calls from 1, so allocObjectFailsAt = 2 lets the first call succeed
    // and fails the second; 0 never matches because the counter is at least 1 here.
    if (++f.allocObjectCalls == f.allocObjectFailsAt) {
      f.pending = true;
      f.pendingText = "OutOfMemoryError";
      return nullptr;
    }
    // Only successful allocations count, so a failed AllocObject needs no DeleteLocalRef to bring
    // liveLocalRefs back to 0.
    ++f.liveLocalRefs;
    return f.Instance(cls);
  };
  // The element class and initial element are ignored; every slot starts null and this never
  // fails.
  t.NewObjectArray = [](JNIEnv *e, jsize n, jclass, jobject) -> jobjectArray {
    FakeJni &f = Current(e);
    f.Enter("NewObjectArray");
    Obj *o = f.Make(Obj::kObjectArray);
    o->elements.assign(static_cast<std::size_t>(n), nullptr);
    return reinterpret_cast<jobjectArray>(o);
  };
  t.SetObjectArrayElement = [](JNIEnv *e, jobjectArray a, jsize i, jobject v) {
    FakeJni &f = Current(e);
    f.Enter("SetObjectArrayElement");
    // at() throws std::out_of_range on an index outside the array rather than writing past it.
    f.Get(a)->elements.at(static_cast<std::size_t>(i)) = v;
  };
  // There is no Enter call because JNI allows DeleteLocalRef with an exception pending; it
  // decrements for any reference passed, so only the net count is tracked.
  t.DeleteLocalRef = [](JNIEnv *e, jobject) { --Current(e).liveLocalRefs; };
  t.FindClass = [](JNIEnv *e, const char *name) -> jclass {
    FakeJni &f = Current(e);
    f.Enter("FindClass");
    // A class is missing either through the RuntimeException knob or because its name equals
    // missing.
    if ((f.noRuntimeExceptionClass && std::strcmp(name, "java/lang/RuntimeException") == 0) ||
        f.missing == name) {
      f.pending = true;
      f.pendingText = "NoClassDefFoundError";
      return nullptr;
    }
    return f.Class(name);
  };
  // thrown keeps the bare message, while pendingText prefixes the class name, e.g.
  // "java/lang/RuntimeException: Enum param error"; Enter runs first, so throwing over a pending
  // exception is a violation.
  t.ThrowNew = [](JNIEnv *e, jclass cls, const char *text) -> jint {
    FakeJni &f = Current(e);
    f.Enter("ThrowNew");
    f.thrown.push_back(text);
    f.pending = true;
    f.pendingText = f.Get(cls)->text + ": " + text;
    return 0;
  };
  t.ExceptionDescribe = [](JNIEnv *e) {
    FakeJni &f = Current(e);
    // Counted so tests can check that the VM's own error was printed before the natives replaced
    // it.
    ++f.describeCalls;
    f.pending = false;  // the VM prints and clears it
  };
  // ExceptionClear and ExceptionCheck are exception-safe, so neither calls Enter.
  t.ExceptionClear = [](JNIEnv *e) { Current(e).pending = false; };
  t.ExceptionCheck = [](JNIEnv *e) -> jboolean {
    return Current(e).pending ? JNI_TRUE : JNI_FALSE;
  };
  t.GetStaticFieldID = [](JNIEnv *e, jclass, const char *name, const char *) -> jfieldID {
    FakeJni &f = Current(e);
    f.Enter("GetStaticFieldID");
    // missing is checked before the known names, so a test can hide CONTAINER_RSA or
    // CONTAINER_SM2.
    if (f.missing == name) {
      f.pending = true;
      f.pendingText = "NoSuchFieldError";
      return nullptr;
    }
    if (std::strcmp(name, "CONTAINER_RSA") == 0) return FieldId(kRsaField);
    if (std::strcmp(name, "CONTAINER_SM2") == 0) return FieldId(kSm2Field);
    return nullptr;
  };
  t.GetStaticObjectField = [](JNIEnv *e, jclass cls, jfieldID id) -> jobject {
    FakeJni &f = Current(e);
    f.Enter("GetStaticObjectField");
    // Each call returns a fresh instance; any id other than the RSA tag yields a CONTAINER_SM2
    // constant.
    jobject o = f.Instance(cls);
    f.Get(o)->text = id == FieldId(kRsaField) ? "CONTAINER_RSA" : "CONTAINER_SM2";
    return o;
  };
  t.GetMethodID = [](JNIEnv *e, jclass, const char *name, const char *) -> jmethodID {
    FakeJni &f = Current(e);
    f.Enter("GetMethodID");
    // The only method that exists is name.
    if (f.noNameMethod || std::strcmp(name, "name") != 0) {
      f.pending = true;
      f.pendingText = "NoSuchMethodError";
      return nullptr;
    }
    return reinterpret_cast<jmethodID>(&kNameMethod);
  };
  t.CallObjectMethodV = [](JNIEnv *e, jobject o, jmethodID m, va_list) -> jobject {
    FakeJni &f = Current(e);
    f.Enter("CallObjectMethodV");
    // The call is counted before it can fail, so a count of 0 proves the natives never reached it.
    ++f.callObjectMethodCalls;
    if (m == nullptr) f.violations.push_back("CallObjectMethod through a null method id");
    if (f.nameThrows) {
      f.pending = true;
      f.pendingText = "IllegalStateException";
      return nullptr;
    }
    Obj *s = f.Make(Obj::kString);
    // The result copies the receiver's text, so name() on EnumConstant("HASH_SM3") gives
    // "HASH_SM3".
    s->text = f.Get(o)->text;
    return reinterpret_cast<jobject>(s);
  };
  t.NewStringUTF = [](JNIEnv *e, const char *text) -> jstring {
    FakeJni &f = Current(e);
    f.Enter("NewStringUTF");
    Obj *s = f.Make(Obj::kString);
    s->text = text;
    return reinterpret_cast<jstring>(s);
  };
  t.NewString = [](JNIEnv *e, const jchar *units, jsize len) -> jstring {
    FakeJni &f = Current(e);
    f.Enter("NewString");
    Obj *s = f.Make(Obj::kString);
    for (jsize i = 0; i < len; ++i) s->text += static_cast<char>(units[i]);  // ASCII in these tests
    return reinterpret_cast<jstring>(s);
  };
  t.GetStringUTFChars = [](JNIEnv *e, jstring s, jboolean *) -> const char * {
    FakeJni &f = Current(e);
    f.Enter("GetStringUTFChars");
    // The returned pointer is the Obj's own storage; isCopy is never written, and each pin must be
    // matched by ReleaseStringUTFChars for TearDown's zero check.
    ++f.pinnedStrings;
    return f.Get(s)->text.c_str();
  };
  t.ReleaseStringUTFChars = [](JNIEnv *e, jstring, const char *) { --Current(e).pinnedStrings; };
  t.GetArrayLength = [](JNIEnv *e, jarray a) -> jsize {
    FakeJni &f = Current(e);
    f.Enter("GetArrayLength");
    // Only byte storage is measured, which is what the natives pass here.
    return static_cast<jsize>(f.Get(a)->bytes.size());
  };
  t.GetByteArrayElements = [](JNIEnv *e, jbyteArray a, jboolean *) -> jbyte * {
    FakeJni &f = Current(e);
    f.Enter("GetByteArrayElements");
    ++f.pinnedArrays;
    auto &bytes = f.Get(a)->bytes;
    static jbyte empty;
    // For an empty array this hands out a static byte, so the caller always gets a non-null
    // pointer, since data() of an empty vector may be null.
    return bytes.empty() ? &empty : bytes.data();
  };
  // No Enter call, and the mode is ignored: the pointer given out is the live storage, so there is
  // nothing to copy back.
  t.ReleaseByteArrayElements = [](JNIEnv *e, jbyteArray, jbyte *, jint) {
    --Current(e).pinnedArrays;
  };
  t.NewByteArray = [](JNIEnv *e, jsize n) -> jbyteArray {
    FakeJni &f = Current(e);
    f.Enter("NewByteArray");
    // Uses the same 1-based call counting as AllocObject.
    if (++f.newByteArrayCalls == f.newByteArrayFailsAt) {
      f.pending = true;
      f.pendingText = "OutOfMemoryError";
      return nullptr;
    }
    return f.Bytes(static_cast<std::size_t>(n));
  };
  t.SetByteArrayRegion = [](JNIEnv *e, jbyteArray a, jsize start, jsize n, const jbyte *src) {
    FakeJni &f = Current(e);
    f.Enter("SetByteArrayRegion");
    // Writes straight into the array's storage starting at start.
    std::memcpy(f.Get(a)->bytes.data() + start, src, static_cast<std::size_t>(n));
  };
}

// After this, Current no longer reaches the destroyed fake.
FakeJni::~FakeJni() { g_current = nullptr; }

}  // namespace fakejni
