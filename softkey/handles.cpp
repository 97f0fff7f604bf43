// handles.cpp: the handle table and the logins, under one mutex.
#include "handles.h"

#include <cstdint>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "driver.h"
#include "token.h"

namespace softkey {
namespace {

// Login: the token key of one application, unwrapped by a verified PIN, and
// the private keys opened with it so far (parsing an RSA key costs more than
// signing with it). Keys are found by their place and sealed bytes, so a
// regenerated key is never served stale.
struct Login {
  // The token key last recorded by a right PIN of either role; both roles share it.
  SecureBytes tokenKey;
  bool user = false;
  bool admin = false;
  // Maps the cache key (aad, NUL, sealed bytes) to the opened key. shared_ptr lets a caller keep a
  // key even after the login is erased.
  std::map<std::string, std::shared_ptr<EVP_PKEY>> keys;
};

std::mutex g_mutex;  // guards g_handles, g_nextHandle and g_logins
std::unordered_map<std::uintptr_t, std::shared_ptr<Object>> g_handles;
// Each AddHandle takes the next number and none is handed out again, so a closed handle is refused
// instead of reaching a newer object.
std::uintptr_t g_nextHandle = 0x1000;
std::map<std::string, Login> g_logins;

std::string LoginKey(const std::string &dir, const std::string &dev, const std::string &app) {
  // NUL separators keep the parts apart: dirs "a"/"bc" and "ab"/"c" give different keys.
  return dir + '\0' + dev + '\0' + app;
}

std::string LoginKey(const AppObj &app) {
  return LoginKey(app.dev->store.dir(), app.dev->name, app.name);
}

template <typename T>
std::shared_ptr<T> Get(HANDLE h, Kind kind) {
  // Lookup and kind check are done under the lock. The returned shared_ptr keeps the object alive
  // even if another thread closes the handle.
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_handles.find(reinterpret_cast<std::uintptr_t>(h));
  if (it == g_handles.end() || it->second->kind != kind)
    throw SkfError(SAR_INVALIDHANDLEERR, "invalid handle");
  return std::static_pointer_cast<T>(it->second);
}

// A container belongs both to its application and to that application's device, so a single pass
// in Close clears grandchildren of a device too.
bool BelongsTo(const Object &o, const Object *parent) {
  switch (o.kind) {
    case Kind::App:
      return static_cast<const AppObj &>(o).dev.get() == parent;
    case Kind::Container: {
      auto &c = static_cast<const ContainerObj &>(o);
      return c.app.get() == parent || c.app->dev.get() == parent;
    }
    case Kind::Hash:
      return static_cast<const HashObj &>(o).dev.get() == parent;
    default:
      return false;
  }
}

// DropLoginIfUnusedLocked: the last handle of an application takes its
// login (and the token key in memory) with it. Caller holds g_mutex.
void DropLoginIfUnusedLocked(const std::string &key) {
  for (auto &entry : g_handles) {
    if (entry.second->kind == Kind::App && LoginKey(static_cast<AppObj &>(*entry.second)) == key)
      return;
  }
  // Only reached when no application handle with this key remains. Two handles to one application
  // share a login until both are closed.
  g_logins.erase(key);  // SecureBytes wipes the key
}

void CheckPresent(const DeviceObj &dev) {
  // Checked against the store on each Get* call, not cached in the handle.
  if (!dev.store.Present(dev.name)) throw SkfError(SAR_DEVICE_REMOVED, "device removed");
}

Application &AppIn(Device &d, const AppObj &app) {
  Application *a = d.FindApp(app.name);
  if (a == nullptr) throw SkfError(SAR_APPLICATION_NOT_EXISTS, "application gone");
  return *a;
}

}  // namespace

std::size_t OpenHandleCount() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_handles.size();
}

HANDLE AddHandle(std::shared_ptr<Object> obj) {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::uintptr_t id = g_nextHandle++;
  g_handles.emplace(id, std::move(obj));
  return reinterpret_cast<HANDLE>(id);
}

void Close(HANDLE h, Kind kind) {
  // Declared before the lock guard, so it is destroyed after the lock is released. Object
  // destructors, such as DeviceObj's unlock and close, run outside g_mutex.
  std::vector<std::shared_ptr<Object>> dropped;  // freed outside the lock
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_handles.find(reinterpret_cast<std::uintptr_t>(h));
  if (it == g_handles.end() || it->second->kind != kind)
    throw SkfError(SAR_INVALIDHANDLEERR, "invalid handle");
  std::shared_ptr<Object> obj = it->second;
  g_handles.erase(it);
  dropped.push_back(obj);
  // This collects the login keys of every application handle removed, the closed one included.
  // Each is dropped only after all removals are done.
  std::vector<std::string> apps;
  if (obj->kind == Kind::App) apps.push_back(LoginKey(static_cast<AppObj &>(*obj)));
  for (auto i = g_handles.begin(); i != g_handles.end();) {
    if (BelongsTo(*i->second, obj.get())) {
      if (i->second->kind == Kind::App) apps.push_back(LoginKey(static_cast<AppObj &>(*i->second)));
      dropped.push_back(i->second);
      i = g_handles.erase(i);
    } else {
      ++i;
    }
  }
  for (const auto &key : apps) DropLoginIfUnusedLocked(key);
}

std::shared_ptr<DeviceObj> GetDevUnchecked(HANDLE h) { return Get<DeviceObj>(h, Kind::Device); }

std::shared_ptr<AppObj> GetAppUnchecked(HANDLE h) { return Get<AppObj>(h, Kind::App); }

std::shared_ptr<DeviceObj> GetDev(HANDLE h) {
  auto dev = Get<DeviceObj>(h, Kind::Device);
  CheckPresent(*dev);
  return dev;
}

std::shared_ptr<AppObj> GetApp(HANDLE h) {
  auto app = Get<AppObj>(h, Kind::App);
  CheckPresent(*app->dev);
  return app;
}

std::shared_ptr<ContainerObj> GetContainer(HANDLE h) {
  auto con = Get<ContainerObj>(h, Kind::Container);
  CheckPresent(*con->app->dev);
  return con;
}

std::shared_ptr<HashObj> GetHash(HANDLE h) {
  auto hash = Get<HashObj>(h, Kind::Hash);
  CheckPresent(*hash->dev);
  return hash;
}

const Application &AppData(const Device &d, const AppObj &app) {
  const Application *a = d.FindApp(app.name);
  if (a == nullptr) throw SkfError(SAR_APPLICATION_NOT_EXISTS, "application gone");
  return *a;
}

const Container &ContainerData(const Device &d, const ContainerObj &con) {
  const Container *c = AppData(d, *con.app).FindContainer(con.name);
  if (c == nullptr) throw SkfError(SAR_FILE_NOT_EXIST, "container gone");
  return *c;
}

void UpdateApp(const AppObj &app, const std::function<void(Application &)> &fn) {
  // The callback returns true after fn, so the store writes. An exception from fn or AppIn leaves
  // Update without writing.
  app.dev->store.Update(app.dev->name, [&](Device &d) {
    fn(AppIn(d, app));
    return true;
  });
}

void UpdateContainer(const ContainerObj &con, const std::function<void(Container &)> &fn) {
  UpdateApp(*con.app, [&](Application &a) {
    Container *c = a.FindContainer(con.name);
    // Thrown inside the update, so a vanished container writes nothing.
    if (c == nullptr) throw SkfError(SAR_FILE_NOT_EXIST, "container gone");
    fn(*c);
  });
}

SecureBytes UserKey(const AppObj &app) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_logins.find(LoginKey(app));
  if (it == g_logins.end() || !it->second.user)
    throw SkfError(SAR_USER_NOT_LOGGED_IN, "user not logged in");
  // A clone, so the caller's copy is wiped on its own schedule even if the login is erased
  // meanwhile.
  return it->second.tokenKey.Clone();
}

void RecordPinResult(const AppObj &app, ULONG type, ULONG rv, SecureBytes tokenKey) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // operator[] creates the entry when absent; a right PIN of either role replaces the shared token
  // key.
  Login &login = g_logins[LoginKey(app)];
  bool &role = type == USER_TYPE ? login.user : login.admin;
  if (rv == SAR_OK) {
    login.tokenKey = std::move(tokenKey);
    role = true;
  } else {
    role = false;  // a failed try ends that role's login
    // A failed user try also clears the opened keys. The entry goes when neither role remains.
    if (type == USER_TYPE) login.keys.clear();
    if (!login.user && !login.admin) g_logins.erase(LoginKey(app));
  }
}

void Logout(const std::string &dir, const std::string &dev, const std::string &app) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_logins.erase(LoginKey(dir, dev, app));
}

std::shared_ptr<EVP_PKEY> PrivateKey(const ContainerObj &con, bool sign, ULONG wantType) {
  // Taken first, so a caller who is not logged in fails before the device file is loaded.
  SecureBytes tokenKey = UserKey(*con.app);
  auto device = con.app->dev->store.Load(con.app->dev->name);
  const Container &c = ContainerData(*device, con);
  if (c.type != wantType) throw SkfError(SAR_KEYUSAGEERR, "wrong key type");
  const KeyPair &kp = sign ? c.sign : c.enc;
  if (!kp.present) throw SkfError(SAR_KEYNOTFOUNTERR, "no such key");
  std::string aad = KeyAad(con.app->name, con.name, sign);
  // The sealed bytes are part of the key, so a regenerated key pair misses the cache.
  std::string cacheKey = aad + '\0' + std::string(kp.sealed.begin(), kp.sealed.end());
  std::string loginKey = LoginKey(*con.app);
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_logins.find(loginKey);
    if (it != g_logins.end()) {
      auto k = it->second.keys.find(cacheKey);
      if (k != it->second.keys.end()) return k->second;
    }
  }
  // The key is opened outside g_mutex because parsing is slow. Two concurrent callers may both
  // open it, and the later store replaces the earlier.
  std::shared_ptr<EVP_PKEY> key(OpenPrivateKey(tokenKey, aad, kp, c.type).release(), PkeyFree());
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_logins.find(loginKey);
  // The key is cached only if the user is still logged in, so a logout or failed PIN during
  // opening leaves nothing behind. The key is returned either way.
  if (it != g_logins.end() && it->second.user) it->second.keys[cacheKey] = key;
  return key;
}

}  // namespace softkey
