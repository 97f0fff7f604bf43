/*
 * Wraps one opened application handle of a device. It closes that handle on destruction, lists
 * container names and opens containers. Each container holds this application by shared pointer,
 * so the application outlives its containers. The application remembers each container only by a
 * weak pointer, and expired entries are dropped whenever another is added.
 */
#include <cstdio>

#include "skfdevice.h"
#include "skfnamelist.h"

SKFApplication::SKFApplication(BlkSkfFunListTag *funList, const std::string &name,
                               HAPPLICATION hApp, std::shared_ptr<SKFDevice> device)
    : SKFFunListHolder(funList), name_(name), hApp_(hApp), device_(std::move(device)) {}

SKFApplication::~SKFApplication() {
  if (hApp_ == nullptr) return;
  HAPPLICATION hApp = hApp_;
  // The member is cleared before the close call, so a second pass through the destructor returns
  // early and never closes the handle twice. Close failures are printed to stderr because a
  // destructor must not throw.
  hApp_ = nullptr;
  try {
    const ULONG r = funList_->SKF_CloseApplication(hApp);
    if (r != 0) {
      throw SKFException(funList_->driverName, static_cast<std::int32_t>(r),
                         "CloseApplication failed");
    }
  } catch (const std::exception &e) {
    std::fprintf(stderr, "SKFApplication dis-construct exception:%s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "SKFApplication dis-construct exception\n");
  }
  // device_ goes after this body, so the device is disconnected only after
  // the application is closed.
}

std::vector<std::string> SKFApplication::EnumContainerName() {
  return ReadNameList(
      *funList_,
      [this](LPSTR buf, ULONG *len) { return funList_->SKF_EnumContainer(hApp_, buf, len); },
      "EnumContainer get namelist length failed", "EnumContainer failed");
}

std::shared_ptr<SKFContainer> SKFApplication::OpenContainer(const std::string &name) {
  std::string text(name);
  HCONTAINER hContainer = nullptr;
  const ULONG r = funList_->SKF_OpenContainer(hApp_, text.data(), &hContainer);
  if (r != 0) {
    throw SKFException(funList_->driverName, static_cast<std::int32_t>(r), "OpenContainer failed");
  }
  std::shared_ptr<SKFContainer> container;
  try {
    // shared_from_this requires this application to be owned by a std::shared_ptr. If that or the
    // allocation throws, the handle is closed below.
    container = std::make_shared<SKFContainer>(funList_, name, hContainer, shared_from_this());
  } catch (...) {
    funList_->SKF_CloseContainer(hContainer);  // nobody owns the handle yet
    throw;
  }
  AddWeakSub(container);
  return container;
}

void SKFApplication::AddWeakSub(const std::weak_ptr<SKFContainer> &sub) {
  weakSubs_.remove_if([](const std::weak_ptr<SKFContainer> &w) { return w.expired(); });
  weakSubs_.push_back(sub);
}
