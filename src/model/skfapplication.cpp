// SKFApplication: container listing and opening, and the user PIN.
#include "model/skfapplication.h"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "model/skfcontainer.h"
#include "model/skfdevice.h"
#include "model/skfnamelist.h"
#include "skf/platform.h"
#include "util/wipe.h"

SKFApplication::SKFApplication(BlkSkfFunListTag *funList, const std::string &name,
                               HAPPLICATION hApp, std::shared_ptr<SKFDevice> device)
    : SKFFunListHolder(funList), name_(name), hApp_(hApp), device_(std::move(device)) {}

SKFApplication::~SKFApplication() {
  if (hApp_ == nullptr) return;
  HAPPLICATION hApp = hApp_;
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

namespace {

// PinMutexOf: the in-process lock of one key, so that PIN checks on
// different keys do not wait for each other.
std::shared_ptr<std::mutex> PinMutexOf(const std::string &key) {
  static auto *mutex = new std::mutex();
  static auto *byKey = new std::map<std::string, std::shared_ptr<std::mutex>>();
  std::lock_guard<std::mutex> lock(*mutex);
  std::shared_ptr<std::mutex> &m = (*byKey)[key];
  if (!m) m = std::make_shared<std::mutex>();
  return m;
}

}  // namespace

ULONG SKFApplication::GetPINInfo() {
  ULONG maxRetry = 0xFFFFFFFF;
  ULONG remainRetry = 0xFFFFFFFF;
  BOOL defaultPin = 0;
  const ULONG r = funList_->SKF_GetPINInfo(hApp_, USER_TYPE, &maxRetry, &remainRetry, &defaultPin);
  if (r != SAR_OK) throw SKFException(funList_->driverName, r, "GetPINInfo failed");
  return remainRetry;
}

void SKFApplication::VerifyUserPIN(const std::string &pin) {
  // The driver takes a mutable zero-terminated text; ours is wiped after.
  std::vector<char> text(pin.begin(), pin.end());
  text.push_back('\0');
  ULONG retry = 0xFFFFFFFF;
  const ULONG r = funList_->SKF_VerifyPIN(hApp_, USER_TYPE, text.data(), &retry);
  SecureWipe(text.data(), text.size());
  if (r != SAR_OK) throw SKFException(funList_->driverName, r, "VerifyUserPIN failed");
}

void SKFApplication::VerifyUserPINSafety(const std::string &pin) {
  // Two callers that both read 4 remaining tries must not both spend one,
  // or the reserve of the last three is broken: the check and the
  // verification are one step for every thread and every process of the
  // user. The key is named by its driver and device name, both known
  // already; its serial would cost a driver call (SKF_GetDevInfo).
  const std::string key = std::string("pin-") + funList_->driverName + "-" + device_->name();
  std::shared_ptr<std::mutex> keyMutex = PinMutexOf(key);
  std::lock_guard<std::mutex> lock(*keyMutex);
  platform::KeyLock acrossProcesses(key);
  const auto remain = static_cast<std::int32_t>(GetPINInfo());
  if (remain <= 3) {
    char text[64];
    std::snprintf(text, sizeof text, "VerifyUserPINSafety remainRetryTimes:%d", remain);
    throw SKFException(text);
  }
  VerifyUserPIN(pin);
}
