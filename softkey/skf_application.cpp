// skf_application.cpp: the application functions.
#include "blobs.h"
#include "handles.h"
#include "params.h"
#include "skf_functions.h"
#include "store.h"
#include "token.h"

namespace softkey {
namespace {

// Upper bound for both retry counts. Together with the lower bound of 1, it keeps a PIN from
// having zero or unbounded attempts.
constexpr ULONG kMaxRetries = 255;

}  // namespace

namespace impl {

ULONG SKF_CreateApplication(DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin,
                            DWORD dwAdminPinRetryCount, LPSTR szUserPin, DWORD dwUserPinRetryCount,
                            DWORD, HAPPLICATION *phApplication) {
  auto dev = GetDev(hDev);
  Need(phApplication != nullptr);
  std::string name = NameArg(szAppName);
  SecretString soPin = PinArg(szAdminPin);
  SecretString userPin = PinArg(szUserPin);
  // PinArg only limits the length. ValidNewPin adds the rules for a PIN that is being set, and
  // both PINs must pass before anything is stored.
  if (!ValidNewPin(soPin) || !ValidNewPin(userPin)) throw SkfError(SAR_PIN_LEN_RANGE, "PIN length");
  Need(dwAdminPinRetryCount >= 1 && dwAdminPinRetryCount <= kMaxRetries);
  Need(dwUserPinRetryCount >= 1 && dwUserPinRetryCount <= kMaxRetries);
  // The application record, with its PIN state and the iteration count from the environment, is
  // built before the store is touched. The update callback then only checks the name and appends.
  Application app = NewApplication(name, userPin, soPin, dwUserPinRetryCount, dwAdminPinRetryCount,
                                   IterationsFromEnv());
  dev->store.Update(dev->name, [&](Device &d) {
    // The duplicate check runs inside Update against the current stored device, not against an
    // earlier Load.
    if (d.FindApp(name) != nullptr) throw SkfError(SAR_APPLICATION_EXISTS, "application exists");
    d.apps.push_back(app);
    return true;
  });
  *phApplication = AddHandle(std::make_shared<AppObj>(dev, name));
  return SAR_OK;
}

ULONG SKF_EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG *pulSize) {
  auto dev = GetDev(hDev);
  auto device = dev->store.Load(dev->name);
  std::vector<std::string> names;
  for (const auto &a : device->apps) names.push_back(a.name);
  // PutList handles the null-buffer length query and the short-buffer error, in the stored order
  // of apps.
  PutList(names, szAppName, pulSize);
  return SAR_OK;
}

ULONG SKF_DeleteApplication(DEVHANDLE hDev, LPSTR szAppName) {
  auto dev = GetDev(hDev);
  std::string name = NameArg(szAppName);
  dev->store.Update(dev->name, [&](Device &d) {
    // Only the first application with a matching name is erased. If none matches, the callback
    // throws SAR_APPLICATION_NOT_EXISTS.
    for (auto it = d.apps.begin(); it != d.apps.end(); ++it) {
      if (it->name == name) {
        d.apps.erase(it);
        return true;
      }
    }
    throw SkfError(SAR_APPLICATION_NOT_EXISTS, "no application");
  });
  // After the record is gone, the login state kept under this device and application name is
  // cleared through Logout.
  Logout(dev->store.dir(), dev->name, name);
  return SAR_OK;
}

ULONG SKF_OpenApplication(DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION *phApplication) {
  auto dev = GetDev(hDev);
  Need(phApplication != nullptr);
  std::string name = NameArg(szAppName);
  auto device = dev->store.Load(dev->name);
  // Opening only checks that the name exists in the stored device. No PIN is involved here.
  if (device->FindApp(name) == nullptr)
    throw SkfError(SAR_APPLICATION_NOT_EXISTS, "no application");
  *phApplication = AddHandle(std::make_shared<AppObj>(dev, name));
  return SAR_OK;
}

ULONG SKF_CloseApplication(HAPPLICATION hApplication) {
  // Close is given Kind::App, so it is told this handle is an application handle.
  Close(hApplication, Kind::App);
  return SAR_OK;
}

}  // namespace impl
}  // namespace softkey
