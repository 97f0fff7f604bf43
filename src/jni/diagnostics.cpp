// com.qov.mirol.Diagnostics.nativeReport: what `mirol doctor` shows about
// the native side, as lines of tab-separated fields:
//   library <file of libjni_mirol>
//   build   <version> <compiler> <bits>
//   setting <key> <value in effect>
//   init    <error of the loading pass, or empty>
//   driver  <name> <flags> <loaded|not loaded> <where> <reason>
#include <jni.h>

#include <string>
#include <vector>

#include "com_qov_mirol_Diagnostics.h"
#include "jni/jniframe.h"
#include "skf/calllayer.h"
#include "skf/platform.h"
#include "skf/settings.h"
#include "skf/skfdriver.h"

#ifndef MIROL_VERSION
#define MIROL_VERSION "unknown"
#endif

namespace {

// Tabs and line ends inside a field would break the record apart.
std::string Field(std::string text) {
  for (char &c : text) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

std::vector<std::string> Report() {
  std::vector<std::string> lines;
  lines.push_back("library\t" +
                  Field(platform::ModuleFileOf(reinterpret_cast<const void *>(&Report))));
  lines.push_back(std::string("build\t") + MIROL_VERSION + "\t" +
#ifdef __clang__
                  "clang "
#else
                  "GCC "
#endif
                  + Field(__VERSION__) + "\t" + std::to_string(sizeof(void *) * 8) + "-bit");
  for (const char *key : {settings::kSerialize, settings::kTrace, settings::kDrivers}) {
    std::string value = settings::Get(key);
    if (value.empty() && std::string(key) == settings::kSerialize) {
      value = std::string(SerializeModeName(kDefaultSerializeMode)) + " (default)";
    }
    lines.push_back(std::string("setting\t") + key + "\t" + Field(value));
  }
  std::string initError;
  const std::vector<DriverLoadNote> notes = DiagnoseDrivers(initError);
  lines.push_back("init\t" + Field(initError));
  for (const DriverLoadNote &n : notes) {
    lines.push_back("driver\t" + Field(n.name) + "\t" + std::to_string(n.driverFlags) + "\t" +
                    (n.loaded ? "loaded" : "not loaded") + "\t" + Field(n.where) + "\t" +
                    Field(n.reason));
  }
  return lines;
}

}  // namespace

extern "C" JNIEXPORT jobjectArray JNICALL Java_com_qov_mirol_Diagnostics_nativeReport(JNIEnv *env,
                                                                                      jclass) {
  return JniBoundary(env, static_cast<jobjectArray>(nullptr), [&] {
    const std::vector<std::string> lines = Report();
    jclass stringClass = env->FindClass("java/lang/String");
    RaiseIfJavaException(env, "java/lang/String not found");
    jobjectArray array =
        env->NewObjectArray(static_cast<jsize>(lines.size()), stringClass, nullptr);
    RaiseIfJavaException(env, "JVM OutOfMemory");
    for (std::size_t i = 0; i < lines.size(); ++i) {
      jstring s = NewJavaString(env, lines[i].c_str());
      env->SetObjectArrayElement(array, static_cast<jsize>(i), s);
      env->DeleteLocalRef(s);
    }
    return array;
  });
}
