// Shared by the hostile-driver tests, the concurrency tests and the fuzz
// targets: the natives' C declarations (generated from the Java class), a key opened through a
// driver record, and a scope that makes a list of drivers the process's loaded drivers.
#pragma once

#include <jni.h>

#include <memory>
#include <string>
#include <vector>

#include "com_qov_jni_usbkeycontainer_UsbKeyContainer.h"
#include "model/keymodel.h"
#include "skf/skfdriver.h"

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
