/*
 * Wraps one named key reached through a driver function table. Connect stores the device handle,
 * the enumerate and open calls use it, and the destructor disconnects it. Each opened application
 * holds a shared reference back to the device, while the device keeps only weak references to its
 * applications.
 */
#include "skfdevice.h"

#include <cstdio>

#include "skfassert.h"
#include "skfnamelist.h"

SKFDevice::SKFDevice(const std::string &name, BlkSkfFunListTag *funList)
    : SKFFunListHolder(funList), name_(name) {}

SKFDevice::~SKFDevice() {
  if (hDev_ == nullptr) return;  // never connected: nothing to close
  DEVHANDLE hDev = hDev_;
  // The member is cleared before the driver call, so the handle goes to SKF_DisConnectDev only
  // once, even if that call fails.
  hDev_ = nullptr;
  // A destructor is implicitly noexcept, so failures here are printed rather than thrown.
  try {
    const ULONG r = funList_->SKF_DisConnectDev(hDev);
    if (r != 0) {
      throw SKFException(funList_->driverName, static_cast<std::int32_t>(r),
                         "DisconnectDev failed");
    }
  } catch (const std::exception &e) {
    std::fprintf(stderr, "SKFDevice dis-construct disconnect exception:%s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "SKFDevice dis-construct disconnect exception\n");
  }
}

void SKFDevice::Connect() {
  // A second Connect on a connected device does nothing.
  if (hDev_ != nullptr) return;
  // The handle is kept only when the driver reports success, so a failed
  // connect never leaves a handle that a later Connect would take for a
  // connection or that the destructor would disconnect.
  DEVHANDLE hDev = nullptr;
  const ULONG r = funList_->SKF_ConnectDev(name_.data(), &hDev);
  if (r != 0)
    throw SKFException(funList_->driverName, static_cast<std::int32_t>(r), "ConnectDev failed");
  hDev_ = hDev;
}

std::vector<std::string> SKFDevice::EnumAppName() {
  SKF_ASSERT_CONNECTED(hDev_);
  return ReadNameList(
      *funList_,
      [this](LPSTR buf, ULONG *len) { return funList_->SKF_EnumApplication(hDev_, buf, len); },
      "EnumApplication get namelist length failed", "EnumApplication failed");
}

std::shared_ptr<SKFApplication> SKFDevice::OpenApplication(const std::string &name) {
  SKF_ASSERT_CONNECTED(hDev_);
  // The driver takes a mutable pointer, so it gets a copy rather than the caller's string.
  std::string text(name);
  HAPPLICATION hApp = nullptr;
  const ULONG r = funList_->SKF_OpenApplication(hDev_, text.data(), &hApp);
  if (r != 0) {
    throw SKFException(funList_->driverName, static_cast<std::int32_t>(r),
                       "OpenApplication failed");
  }
  std::shared_ptr<SKFApplication> app;
  try {
    // shared_from_this needs this device to be owned by a shared_ptr; the application's reference
    // keeps the device, and its handle, alive for as long as the application lives.
    app = std::make_shared<SKFApplication>(funList_, name, hApp, shared_from_this());
  } catch (...) {
    funList_->SKF_CloseApplication(hApp);  // nobody owns the handle yet
    throw;
  }
  AddWeakSub(app);
  return app;
}

void SKFDevice::AddWeakSub(const std::weak_ptr<SKFApplication> &sub) {
  // Expired entries are pruned on each add, so the list grows only with applications still alive.
  weakSubs_.remove_if([](const std::weak_ptr<SKFApplication> &w) { return w.expired(); });
  weakSubs_.push_back(sub);
}

void SKFDevice::LockDev(ULONG timeout) {
  const ULONG r = funList_->SKF_LockDev(hDev_, timeout);
  if (r != 0)
    throw SKFException(funList_->driverName, static_cast<std::int32_t>(r), "LockDev failed");
}

void SKFDevice::UnlockDev() {
  const ULONG r = funList_->SKF_UnlockDev(hDev_);
  if (r != 0)
    throw SKFException(funList_->driverName, static_cast<std::int32_t>(r), "UnlockDev failed");
}
