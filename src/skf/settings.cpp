#include "skf/settings.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace settings {

namespace {

// Plain statics: making them allocates nothing, so that reading a setting
// while memory runs out (the loading pass) fails only where a value is.
std::mutex &SettingsMutex() {
  static std::mutex mutex;
  return mutex;
}
std::map<std::string, std::string> &Configured() {
  static std::map<std::string, std::string> values;
  return values;
}

bool Known(const std::string &key) { return key == kTrace || key == kSerialize || key == kDrivers; }

}  // namespace

bool Configure(const std::string &key, const std::string &value) {
  if (!Known(key)) return false;
  std::lock_guard<std::mutex> lock(SettingsMutex());
  if (value.empty()) {
    Configured().erase(key);
  } else {
    Configured()[key] = value;
  }
  return true;
}

std::string EnvironmentName(const char *key) {
  std::string name;
  for (const char *p = key; *p != '\0'; ++p) {
    name += *p == '.' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  }
  return name;
}

std::string Get(const char *key) {
  {
    std::lock_guard<std::mutex> lock(SettingsMutex());
    auto &values = Configured();
    auto it = values.find(key);
    if (it != values.end()) return it->second;
  }
  const char *env = std::getenv(EnvironmentName(key).c_str());
  return env ? env : "";
}

}  // namespace settings
