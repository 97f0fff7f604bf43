// Lock and unlock the key, verify the user PIN, read its remaining tries.
#include <string>

#include "com_qov_jni_usbkeycontainer_UsbKeyContainer.h"
#include "jni/jniframe.h"
#include "util/wipe.h"

namespace {

std::shared_ptr<SKFDevice> LookupDevice(JNIEnv *env, jobject self) {
  // Only the device is held during the call.
  return LookupContainer(env, self)->application()->device();
}

}  // namespace

MIROL_NATIVE(void, nativeLockDev)(JNIEnv *env, jobject self, jint timeout) {
  JniBoundaryVoid(env, [&] { LookupDevice(env, self)->LockDev(static_cast<ULONG>(timeout)); });
}

MIROL_NATIVE(void, nativeUnlockDev)(JNIEnv *env, jobject self) {
  JniBoundaryVoid(env, [&] { LookupDevice(env, self)->UnlockDev(); });
}

MIROL_NATIVE(jint, nativeRemmainRetryTimes)(JNIEnv *env, jobject self) {
  return JniBoundary<jint>(env, 0, [&] {
    std::shared_ptr<SKFApplication> app = LookupContainer(env, self)->application();
    return static_cast<jint>(app->GetPINInfo());
  });
}

MIROL_NATIVE(jboolean, nativeVerifyPin)(JNIEnv *env, jobject self, jstring jPin) {
  return JniBoundary<jboolean>(env, JNI_FALSE, [&]() -> jboolean {
    // A null PIN is verified as the empty one.
    jstring pinString = jPin != nullptr ? jPin : NewJavaString(env, "");
    JavaUtfChars chars(env, pinString);
    std::shared_ptr<SKFApplication> app = LookupContainer(env, self)->application();
    std::string pin(chars.c_str());
    ScopeDone wipePin([&pin] { WipeString(pin); });
    try {
      app->VerifyUserPINSafety(pin);
    } catch (const SKFException &e) {
      if (static_cast<ULONG>(e.errorCode) == SAR_PIN_INCORRECT) return JNI_FALSE;
      throw;
    }
    return JNI_TRUE;
  });
}
