// The natives of com.qov.jni.usbkeycontainer.KeyEventsNative: one
// KeyWatcher over the loaded drivers, started and stopped from Java, and a
// blocking nextEvent that one Java thread calls, so every JNI call comes
// from a Java thread and the watcher's own threads never touch the JVM.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "com_qov_jni_usbkeycontainer_KeyEventsNative.h"
#include "jni/jniframe.h"
#include "model/keywatcher.h"

namespace {

// Created once over g_skfDriveList and never destroyed: a Java thread may
// still be in nextEvent while the process exits.
std::mutex &WatcherMutex() {
  static auto *mutex = new std::mutex();
  return *mutex;
}
keyevents::KeyWatcher *g_watcher = nullptr;

keyevents::KeyWatcher *CurrentWatcher() {
  std::lock_guard<std::mutex> lock(WatcherMutex());
  return g_watcher;
}

// At library unload the threads are stopped (Java's shutdown hook has
// normally done so already, and then this does nothing).
struct StopAtUnload {
  ~StopAtUnload() {
    if (keyevents::KeyWatcher *w = CurrentWatcher()) w->Stop();
  }
} g_stopAtUnload;

constexpr jlong kLongestWaitMillis = 60000;
constexpr std::chrono::milliseconds kStoppedPause{100};

}  // namespace

extern "C" JNIEXPORT void JNICALL
Java_com_qov_jni_usbkeycontainer_KeyEventsNative_start(JNIEnv *env, jclass) {
  JniBoundaryVoid(env, [&] {
    SKFInit();
    keyevents::KeyWatcher *w = nullptr;
    {
      std::lock_guard<std::mutex> lock(WatcherMutex());
      if (g_watcher == nullptr) g_watcher = new keyevents::KeyWatcher(g_skfDriveList);
      w = g_watcher;
    }
    w->Start();
  });
}

extern "C" JNIEXPORT void JNICALL Java_com_qov_jni_usbkeycontainer_KeyEventsNative_stop(JNIEnv *env,
                                                                                        jclass) {
  JniBoundaryVoid(env, [&] {
    if (keyevents::KeyWatcher *w = CurrentWatcher()) w->Stop();
  });
}

extern "C" JNIEXPORT jbyteArray JNICALL Java_com_qov_jni_usbkeycontainer_KeyEventsNative_nextEvent(
    JNIEnv *env, jclass, jlong timeoutMillis, jlongArray info) {
  return JniBoundary<jbyteArray>(env, nullptr, [&]() -> jbyteArray {
    if (info == nullptr || env->GetArrayLength(info) < 3)
      throw SKFException("nextEvent needs a long[3]");
    keyevents::KeyWatcher *w = CurrentWatcher();
    if (w == nullptr) return nullptr;
    keyevents::KeyEvent event;
    const jlong wait = std::clamp<jlong>(timeoutMillis, 0, kLongestWaitMillis);
    if (!w->Next(event, std::chrono::milliseconds(wait))) {
      // Stopped: a caller that keeps asking anyway does not spin.
      if (!w->Running()) std::this_thread::sleep_for(kStoppedPause);
      return nullptr;
    }
    const jlong values[3] = {static_cast<jlong>(event.kind), static_cast<jlong>(event.source),
                             static_cast<jlong>(event.epochMillis)};
    env->SetLongArrayRegion(info, 0, 3, values);
    RaiseIfJavaException(env, "cannot fill the event's info");
    return NewJavaBytes(env, reinterpret_cast<const BYTE *>(event.device.data()),
                        static_cast<ULONG>(event.device.size()));
  });
}
