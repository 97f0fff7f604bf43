// Shared by the hostile-driver tests, the concurrency tests and the fuzz
// targets: the natives' C declarations, a key opened through a driver
// record, and a scope that makes a list of drivers the process's loaded
// drivers.
#pragma once

#include <jni.h>

#include <memory>
#include <string>
#include <vector>

#include "skf/skfdriver.h"
#include "skfdevice.h"

#define HOSTILE_NATIVE(ret, name, ...) \
  extern "C" ret JNICALL Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_##name(JNIEnv *, __VA_ARGS__)
HOSTILE_NATIVE(jobjectArray, nativeEnumContainer, jclass, jboolean, jint);
HOSTILE_NATIVE(void, ReleaseCppObjPtr, jclass, jlong);
HOSTILE_NATIVE(void, nativeLockDev, jobject, jint);
HOSTILE_NATIVE(void, nativeUnlockDev, jobject);
HOSTILE_NATIVE(jint, nativeRemmainRetryTimes, jobject);
HOSTILE_NATIVE(jboolean, nativeVerifyPin, jobject, jstring);
HOSTILE_NATIVE(jstring, nativeSerialNumber, jobject);
HOSTILE_NATIVE(jstring, nativeContainerNmae, jobject);
HOSTILE_NATIVE(jobject, nativeContainerType, jobject);
HOSTILE_NATIVE(jint, nativeBitLen, jobject, jboolean);
HOSTILE_NATIVE(jbyteArray, nativeExportCert, jobject, jboolean);
HOSTILE_NATIVE(jbyteArray, nativeDigestHash, jobject, jbyteArray, jobject);
HOSTILE_NATIVE(jbyteArray, nativeDigestSM2ZA, jobject, jbyteArray, jbyteArray);
HOSTILE_NATIVE(jbyteArray, nativeSign, jobject, jbyteArray);
HOSTILE_NATIVE(jboolean, nativeVerify, jobject, jbyteArray, jbyteArray);
HOSTILE_NATIVE(jbyteArray, nativeEncrypt, jobject, jboolean, jbyteArray);
HOSTILE_NATIVE(jbyteArray, nativeDecrypt, jobject, jboolean, jbyteArray);
#undef HOSTILE_NATIVE

namespace hostile {

// LoadedDrivers: while it lives, `drivers` are the process's loaded drivers
// (g_skfDriveList), after SKFInit has completed once; the list is emptied
// again when it goes. One at a time per process.
class LoadedDrivers {
 public:
  explicit LoadedDrivers(const std::vector<BlkSkfFunListTag *> &drivers) {
    try {
      SKFInit();  // once per process; whatever it loads is set aside here
    } catch (const std::exception &) {
    }
    g_skfDriveList = drivers;
  }
  ~LoadedDrivers() { g_skfDriveList.clear(); }
  LoadedDrivers(const LoadedDrivers &) = delete;
  LoadedDrivers &operator=(const LoadedDrivers &) = delete;
};

// OpenKey: device `dev` on `table`, connected, with application `app`.
inline std::shared_ptr<SKFApplication> OpenKey(BlkSkfFunListTag *table, const std::string &dev,
                                               const std::string &app) {
  auto device = std::make_shared<SKFDevice>(dev, table);
  device->Connect();
  return device->OpenApplication(app);
}

}  // namespace hostile
