// handles.h: the driver's handle table and per-process logins. Handles are
// small numbers looked up in one table, so a stale or foreign handle is
// refused, never dereferenced. Login state (the unwrapped token key) is per
// process and per application, as on a hardware key.
#pragma once

#include <sys/file.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "crypto.h"
#include "store.h"

namespace softkey {

enum class Kind { Device, App, Container, Hash };

struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  const Kind kind;
};

struct DeviceObj : Object {
  DeviceObj(std::string dir, std::string n)
      : Object(Kind::Device), store(std::move(dir)), name(std::move(n)) {}
  ~DeviceObj() override { ReleaseLock(); }
  // ReleaseLock: LOCK_UN first, so a copy of the descriptor inherited by a
  // forked child does not keep the device locked.
  void ReleaseLock() {
    if (lockFd < 0) return;
    ::flock(lockFd, LOCK_UN);
    ::close(lockFd);
    lockFd = -1;
  }
  Store store;
  std::string name;
  std::mutex lockMutex;
  int lockFd = -1;  // held while this handle has the device locked
};

struct AppObj : Object {
  AppObj(std::shared_ptr<DeviceObj> d, std::string n)
      : Object(Kind::App), dev(std::move(d)), name(std::move(n)) {}
  std::shared_ptr<DeviceObj> dev;
  std::string name;
};

struct ContainerObj : Object {
  ContainerObj(std::shared_ptr<AppObj> a, std::string n)
      : Object(Kind::Container), app(std::move(a)), name(std::move(n)) {}
  std::shared_ptr<AppObj> app;
  std::string name;
};

struct HashObj : Object {
  explicit HashObj(std::shared_ptr<DeviceObj> d) : Object(Kind::Hash), dev(std::move(d)) {}
  std::shared_ptr<DeviceObj> dev;
  std::mutex mutex;
  MdCtxPtr ctx;
  bool finished = false;
};

// AddHandle: a new handle for the object.
HANDLE AddHandle(std::shared_ptr<Object> obj);
// Close: removes the handle and every handle opened beneath it;
// SAR_INVALIDHANDLEERR when it is not an open handle of that kind.
void Close(HANDLE h, Kind kind);

// The object behind a handle, after checking its kind and, for the Get*
// forms, that its device is still plugged in (SAR_DEVICE_REMOVED).
std::shared_ptr<DeviceObj> GetDevUnchecked(HANDLE h);
std::shared_ptr<AppObj> GetAppUnchecked(HANDLE h);
std::shared_ptr<DeviceObj> GetDev(HANDLE h);
std::shared_ptr<AppObj> GetApp(HANDLE h);
std::shared_ptr<ContainerObj> GetContainer(HANDLE h);
std::shared_ptr<HashObj> GetHash(HANDLE h);

// AppData / ContainerData: the application or container in a loaded
// device; SAR_APPLICATION_NOT_EXISTS / SAR_FILE_NOT_EXIST when it is gone.
const Application &AppData(const Device &d, const AppObj &app);
const Container &ContainerData(const Device &d, const ContainerObj &con);

// UpdateApp / UpdateContainer: Store::Update on the handle's application
// (and container); the same errors as above when either is gone, and the
// file is written only when fn returns normally.
void UpdateApp(const AppObj &app, const std::function<void(Application &)> &fn);
void UpdateContainer(const ContainerObj &con, const std::function<void(Container &)> &fn);

// Logins. UserKey: a copy of the token key when the user PIN of the
// application was verified, else SAR_USER_NOT_LOGGED_IN.
SecureBytes UserKey(const AppObj &app);
// RecordPinResult: a right PIN logs the role in with the token key; any
// other result ends that role's login.
void RecordPinResult(const AppObj &app, ULONG type, ULONG rv, SecureBytes tokenKey);
// Logout: forgets every login of the application (and the keys it opened).
void Logout(const std::string &dir, const std::string &dev, const std::string &app);
// PrivateKey: the container's signing or encryption private key, after login.
std::shared_ptr<EVP_PKEY> PrivateKey(const ContainerObj &con, bool sign, ULONG wantType);

}  // namespace softkey
