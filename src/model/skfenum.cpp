#include <exception>
#include <future>

#include "model/keymodel.h"
#include "model/skfnamelist.h"

namespace {

constexpr ULONG kDeviceListSize = 4096;
// A reported length of 3 or less means the driver has no device.
constexpr ULONG kNoDeviceUpTo = 3;

// EnumDriverDevices is one driver's task: its only call is SKF_EnumDev.
DeviceNameList EnumDriverDevices(BlkSkfFunListTag *driver) {
  char buffer[kDeviceListSize] = {};
  ULONG len = kDeviceListSize;
  const ULONG r = driver->SKF_EnumDev(1, buffer, &len);
  if (r != 0)
    throw SKFException(driver->driverName, static_cast<std::int32_t>(r), "EnumDev failed");
  DeviceNameList devices;
  for (std::string &name : SplitNameList(buffer, sizeof buffer, len, kNoDeviceUpTo)) {
    devices.emplace_back(std::move(name), driver);
  }
  return devices;
}

}  // namespace

DeviceNameList SKFDevice::EnumDeviceName() { return EnumDeviceName(g_skfDriveList); }

DeviceNameList SKFDevice::EnumDeviceName(const std::vector<BlkSkfFunListTag *> &drivers) {
  if (drivers.empty()) return {};

  // Every task is started before any is waited for; a future of
  // std::async waits for its task when it goes, so no task outlives this
  // call on any path.
  std::vector<std::future<DeviceNameList>> tasks;
  tasks.reserve(drivers.size());
  try {
    for (BlkSkfFunListTag *driver : drivers) {
      tasks.push_back(std::async(std::launch::async, EnumDriverDevices, driver));
    }
  } catch (...) {
    for (auto &task : tasks) task.wait();
    throw;
  }

  DeviceNameList result;
  std::exception_ptr firstError;
  for (auto &task : tasks) {
    try {
      DeviceNameList devices = task.get();
      if (!firstError) result.insert(result.end(), devices.begin(), devices.end());
    } catch (...) {
      if (!firstError) firstError = std::current_exception();
    }
  }
  if (firstError) std::rethrow_exception(firstError);
  return result;
}
