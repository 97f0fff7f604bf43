// The user PIN of an application: remaining tries and verification.
#include <cstdio>
#include <mutex>
#include <vector>

#include "skfdevice.h"
#include "util/wipe.h"

namespace {

// One verification at a time in the process: two threads that both read
// 4 remaining tries must not both spend one, or the reserve of the last
// three would be broken.
std::mutex &PinSafetyMutex() {
  static std::mutex mutex;
  return mutex;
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
  std::lock_guard<std::mutex> lock(PinSafetyMutex());
  const auto remain = static_cast<std::int32_t>(GetPINInfo());
  if (remain <= 3) {
    char text[64];
    std::snprintf(text, sizeof text, "VerifyUserPINSafety remainRetryTimes:%d", remain);
    throw SKFException(text);
  }
  VerifyUserPIN(pin);
}
