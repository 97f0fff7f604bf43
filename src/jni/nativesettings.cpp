// com.qov.mirol.NativeSettings.configure: Java hands its system properties
// (mirol.trace, mirol.serialize, mirol.drivers) down before the drivers
// load; a bad value is refused here, where Java can still say which.
#include <jni.h>

#include <string>

#include "com_qov_mirol_NativeSettings.h"
#include "jni/jniframe.h"
#include "skf/calllayer.h"
#include "skf/settings.h"

namespace {

void ThrowIllegalArgument(JNIEnv *env, const std::string &text) {
  jclass cls = env->FindClass("java/lang/IllegalArgumentException");
  if (cls != nullptr) env->ThrowNew(cls, text.c_str());
}

}  // namespace

// A null key is refused directly, before JniBoundaryVoid, so neither name nor value is read.
extern "C" JNIEXPORT void JNICALL Java_com_qov_mirol_NativeSettings_configure(JNIEnv *env, jclass,
                                                                              jstring key,
                                                                              jstring value) {
  if (key == nullptr) {
    ThrowIllegalArgument(env, "no setting named");
    return;
  }
  // The lambda only records the text here; it becomes an IllegalArgumentException after the
  // boundary returns. A return with problem set skips settings::Configure, so a refused value is
  // never stored.
  std::string problem;
  JniBoundaryVoid(env, [&] {
    const std::string k = JavaUtfChars(env, key).c_str();
    // A null value is taken as the empty string. For kSerialize, an empty value skips
    // ParseSerializeMode and goes straight to Configure.
    const std::string v = value == nullptr ? "" : JavaUtfChars(env, value).c_str();
    SerializeMode mode;
    if (k == settings::kSerialize && !v.empty() && !ParseSerializeMode(v, mode)) {
      problem = k + ": unknown value '" + v + "' (none, device or driver)";
      return;
    }
    if (k == settings::kDrivers) {
      try {
        // The text of whatever ParseDriverSetting throws becomes the IllegalArgumentException
        // message unchanged.
        ParseDriverSetting(v);
      } catch (const std::exception &e) {
        problem = e.what();
        return;
      }
    }
    if (!settings::Configure(k, v)) problem = "unknown setting " + k;
  });
  // If an exception is already pending, for instance one the boundary or JavaUtfChars raised, it
  // is kept rather than replaced.
  if (!problem.empty() && !env->ExceptionCheck()) ThrowIllegalArgument(env, problem);
}
