// driver.cpp: the SKF functions of the software token. Handles are small
// numbers looked up in one table, so a stale or foreign handle is refused,
// never dereferenced. Token data lives in the store; each call reads the
// current device file (cached while unchanged), so several processes see
// each other's changes. Login state (the unwrapped token key) is per
// process and per application, as on a hardware key.
#include "driver.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "crypto.h"
#include "dispatch.h"
#include "skf/skfapi.h"
#include "store.h"
#include "token.h"

namespace softkey {
namespace {

constexpr std::size_t kMaxNameLen = 64;
constexpr ULONG kMaxEccPlain = 1024 * 1024;
constexpr ULONG kMaxRetries = 255;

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

// Login: the token key of one application, unwrapped by a verified PIN, and
// the private keys opened with it so far (parsing an RSA key costs more than
// signing with it). Keys are found by their place and sealed bytes, so a
// regenerated key is never served stale.
struct Login {
  SecureBytes tokenKey;
  bool user = false;
  bool admin = false;
  std::map<std::string, std::shared_ptr<EVP_PKEY>> keys;
};

std::mutex g_mutex;  // guards g_handles, g_nextHandle and g_logins
std::unordered_map<std::uintptr_t, std::shared_ptr<Object>> g_handles;
std::uintptr_t g_nextHandle = 0x1000;
std::map<std::string, Login> g_logins;

std::string LoginKey(const AppObj &app) {
  return app.dev->store.dir() + '\0' + app.dev->name + '\0' + app.name;
}

HANDLE AddHandle(std::shared_ptr<Object> obj) {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::uintptr_t id = g_nextHandle++;
  g_handles.emplace(id, std::move(obj));
  return reinterpret_cast<HANDLE>(id);
}

template <typename T>
std::shared_ptr<T> Get(HANDLE h, Kind kind) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_handles.find(reinterpret_cast<std::uintptr_t>(h));
  if (it == g_handles.end() || it->second->kind != kind)
    throw SkfError(SAR_INVALIDHANDLEERR, "invalid handle");
  return std::static_pointer_cast<T>(it->second);
}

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

// DropLoginIfUnused: the last handle of an application takes its login
// (and the token key in memory) with it. Caller holds g_mutex.
void DropLoginIfUnusedLocked(const std::string &key) {
  for (auto &entry : g_handles) {
    if (entry.second->kind == Kind::App && LoginKey(static_cast<AppObj &>(*entry.second)) == key)
      return;
  }
  g_logins.erase(key);  // SecureBytes wipes the key
}

// Close: removes the handle and every handle opened beneath it.
void Close(HANDLE h, Kind kind) {
  std::vector<std::shared_ptr<Object>> dropped;  // freed outside the lock
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_handles.find(reinterpret_cast<std::uintptr_t>(h));
  if (it == g_handles.end() || it->second->kind != kind)
    throw SkfError(SAR_INVALIDHANDLEERR, "invalid handle");
  std::shared_ptr<Object> obj = it->second;
  g_handles.erase(it);
  dropped.push_back(obj);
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

void Need(bool ok) {
  if (!ok) throw SkfError(SAR_INVALIDPARAMERR, "invalid parameter");
}

std::string NameArg(const char *s) {
  Need(s != nullptr);
  std::size_t n = strnlen(s, kMaxNameLen + 1);
  if (n == 0 || n > kMaxNameLen) throw SkfError(SAR_NAMELENERR, "name length");
  return std::string(s, n);
}

std::string PinArg(const char *s) {
  Need(s != nullptr);
  std::size_t n = strnlen(s, kMaxPinLen + 1);
  if (n > kMaxPinLen) throw SkfError(SAR_PIN_LEN_RANGE, "PIN length");
  return std::string(s, n);
}

void CheckPresent(const DeviceObj &dev) {
  if (!dev.store.Present(dev.name)) throw SkfError(SAR_DEVICE_REMOVED, "device removed");
}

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

// UserKey: the token key when the user PIN of the application was verified.
SecureBytes UserKey(const AppObj &app) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_logins.find(LoginKey(app));
  if (it == g_logins.end() || !it->second.user)
    throw SkfError(SAR_USER_NOT_LOGGED_IN, "user not logged in");
  return it->second.tokenKey;
}

// PutList: zero-terminated names one after another plus a final zero; an
// empty list is two zero bytes. Null buffer: the size only.
void PutList(const std::vector<std::string> &names, char *buf, ULONG *size) {
  Need(size != nullptr);
  std::string list;
  for (const auto &n : names) {
    list += n;
    list += '\0';
  }
  list += '\0';
  if (names.empty()) list += '\0';
  ULONG need = static_cast<ULONG>(list.size());
  if (buf == nullptr) {
    *size = need;
    return;
  }
  if (*size < need) {
    *size = need;
    throw SkfError(SAR_BUFFER_TOO_SMALL, "buffer too small");
  }
  std::memcpy(buf, list.data(), need);
  *size = need;
}

// PutBytes: the usual out-buffer rule (null: size query; short: too small).
void PutBytes(const std::uint8_t *data, std::size_t n, BYTE *out, ULONG *outLen) {
  Need(outLen != nullptr);
  if (out == nullptr) {
    *outLen = static_cast<ULONG>(n);
    return;
  }
  if (*outLen < n) {
    *outLen = static_cast<ULONG>(n);
    throw SkfError(SAR_BUFFER_TOO_SMALL, "buffer too small");
  }
  if (n > 0) std::memcpy(out, data, n);
  *outLen = static_cast<ULONG>(n);
}

// Right-aligned big-endian numbers in fixed fields.
void PutRight(BYTE *field, std::size_t fieldLen, const std::uint8_t *v, std::size_t n) {
  std::memset(field, 0, fieldLen);
  std::memcpy(field + fieldLen - n, v, n);
}

RSAPUBLICKEYBLOB RsaBlob(EVP_PKEY *key) {
  Bytes n;
  Bytes e;
  RsaPublicParts(key, n, e);
  if (n.size() > MAX_RSA_MODULUS_LEN || e.size() > MAX_RSA_EXPONENT_LEN)
    throw SkfError(SAR_MODULUSLENERR, "RSA key too large");
  RSAPUBLICKEYBLOB blob{};
  blob.AlgID = SGD_RSA;
  blob.BitLen = static_cast<ULONG>(n.size() * 8);
  PutRight(blob.Modulus, sizeof blob.Modulus, n.data(), n.size());
  PutRight(blob.PublicExponent, sizeof blob.PublicExponent, e.data(), e.size());
  return blob;
}

PkeyPtr RsaKeyFromBlob(const RSAPUBLICKEYBLOB *blob) {
  Need(blob != nullptr);
  ULONG bits = blob->BitLen;
  if (bits < 512 || bits > MAX_RSA_MODULUS_LEN * 8 || bits % 8 != 0)
    throw SkfError(SAR_INVALIDPARAMERR, "RSA blob bit length");
  std::size_t k = bits / 8;
  Bytes n(blob->Modulus + MAX_RSA_MODULUS_LEN - k, blob->Modulus + MAX_RSA_MODULUS_LEN);
  Bytes e(blob->PublicExponent, blob->PublicExponent + MAX_RSA_EXPONENT_LEN);
  if (n[0] == 0) throw SkfError(SAR_INVALIDPARAMERR, "RSA blob modulus");
  try {
    return RsaFromPublic(n, e);
  } catch (const CryptoError &) {
    throw SkfError(SAR_INVALIDPARAMERR, "RSA blob");
  }
}

ECCPUBLICKEYBLOB EccBlob(const Bytes &point) {
  ECCPUBLICKEYBLOB blob{};
  blob.BitLen = 256;
  PutRight(blob.XCoordinate, sizeof blob.XCoordinate, point.data() + 1, 32);
  PutRight(blob.YCoordinate, sizeof blob.YCoordinate, point.data() + 33, 32);
  return blob;
}

PkeyPtr EccKeyFromBlob(const ECCPUBLICKEYBLOB *blob) {
  Need(blob != nullptr);
  if (blob->BitLen != 256) throw SkfError(SAR_INVALIDPARAMERR, "ECC blob bit length");
  try {
    return Sm2FromPublic(blob->XCoordinate + 32, blob->YCoordinate + 32);
  } catch (const CryptoError &) {
    throw SkfError(SAR_INVALIDPARAMERR, "ECC blob point");
  }
}

bool HighZero(const BYTE *field) {
  for (int i = 0; i < 32; ++i)
    if (field[i] != 0) return false;
  return true;
}

// PrivateKey: the container's signing or encryption private key, after login.
std::shared_ptr<EVP_PKEY> PrivateKey(const ContainerObj &con, bool sign, ULONG wantType) {
  SecureBytes tokenKey = UserKey(*con.app);
  auto device = con.app->dev->store.Load(con.app->dev->name);
  const Container &c = ContainerData(*device, con);
  if (c.type != wantType) throw SkfError(SAR_KEYUSAGEERR, "wrong key type");
  const KeyPair &kp = sign ? c.sign : c.enc;
  if (!kp.present) throw SkfError(SAR_KEYNOTFOUNTERR, "no such key");
  std::string aad = KeyAad(con.app->name, con.name, sign);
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
  std::shared_ptr<EVP_PKEY> key(OpenPrivateKey(tokenKey, aad, kp, c.type).release(), PkeyFree());
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_logins.find(loginKey);
  if (it != g_logins.end() && it->second.user) it->second.keys[cacheKey] = key;
  return key;
}

// GenKeyPair: a new signing key pair of the type in the container.
PkeyPtr GenKeyPair(const ContainerObj &con, ULONG type, unsigned bits) {
  SecureBytes tokenKey = UserKey(*con.app);
  PkeyPtr key = type == CONTAINER_TYPE_ECC ? Sm2Generate() : RsaGenerate(bits);
  KeyPair kp = SealKeyPair(tokenKey, KeyAad(con.app->name, con.name, true), key.get(), type);
  con.app->dev->store.Update(con.app->dev->name, [&](Device &d) {
    Application *a = d.FindApp(con.app->name);
    if (a == nullptr) throw SkfError(SAR_APPLICATION_NOT_EXISTS, "application gone");
    Container *c = a->FindContainer(con.name);
    if (c == nullptr) throw SkfError(SAR_FILE_NOT_EXIST, "container gone");
    if (c->type != CONTAINER_TYPE_EMPTY && c->type != type)
      throw SkfError(SAR_FAIL, "container holds the other key type");
    c->type = type;
    c->sign = kp;
    return true;
  });
  return key;
}

}  // namespace

std::size_t OpenHandleCount() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_handles.size();
}

namespace impl {

// Functions without an implementation here answer SAR_NOTSUPPORTYETERR:
// overload resolution picks an exact signature below before this fallback.
#define SOFTKEY_FALLBACK(name, params) \
  [[maybe_unused]] ULONG name(...) { return SAR_NOTSUPPORTYETERR; }
SKF_FUNCTION_LIST(SOFTKEY_FALLBACK)
#undef SOFTKEY_FALLBACK

ULONG SKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG *pulSize) {
  Store store(TokenDir());
  PutList(store.DeviceNames(bPresent != 0), szNameList, pulSize);
  return SAR_OK;
}

ULONG SKF_ConnectDev(LPSTR szName, DEVHANDLE *phDev) {
  Need(phDev != nullptr);
  std::string name = NameArg(szName);
  auto dev = std::make_shared<DeviceObj>(TokenDir(), name);
  if (!dev->store.Present(name)) throw SkfError(SAR_DEVICE_REMOVED, "no such device");
  dev->store.Load(name);  // refuses a damaged file now rather than later
  *phDev = AddHandle(dev);
  return SAR_OK;
}

ULONG SKF_DisConnectDev(DEVHANDLE hDev) {
  auto dev = Get<DeviceObj>(hDev, Kind::Device);
  Close(hDev, Kind::Device);
  // Unlock now, even while another thread still finishes a call on it.
  std::lock_guard<std::mutex> lock(dev->lockMutex);
  dev->ReleaseLock();
  return SAR_OK;
}

ULONG SKF_GetDevState(LPSTR szDevName, ULONG *pulDevState) {
  Need(pulDevState != nullptr);
  std::string name = NameArg(szDevName);
  *pulDevState = Store(TokenDir()).Present(name) ? DEV_PRESENT_STATE : DEV_ABSENT_STATE;
  return SAR_OK;
}

ULONG SKF_GetDevInfo(DEVHANDLE hDev, DEVINFO *pDevInfo) {
  auto dev = GetDev(hDev);
  Need(pDevInfo != nullptr);
  auto device = dev->store.Load(dev->name);
  DEVINFO info{};
  info.Version = {1, 0};
  std::strncpy(info.Manufacturer, "mirol software token", sizeof info.Manufacturer - 1);
  std::strncpy(info.Issuer, "mirol", sizeof info.Issuer - 1);
  std::strncpy(info.Label, device->label.c_str(), sizeof info.Label - 1);
  std::strncpy(info.SerialNumber, device->serial.c_str(), sizeof info.SerialNumber - 1);
  info.HWVersion = {1, 0};
  info.FirmwareVersion = {1, 0};
  info.AlgSymCap = 0;
  info.AlgAsymCap = SGD_RSA | SGD_SM2_1 | SGD_SM2_3;
  info.AlgHashCap = SGD_SM3 | SGD_SHA1 | SGD_SHA256;
  info.TotalSpace = 1024 * 1024;
  info.FreeSpace = 1024 * 1024;
  info.MaxECCBufferSize = kMaxEccPlain;
  info.MaxBufferSize = kMaxEccPlain;
  std::memcpy(pDevInfo, &info, sizeof info);
  return SAR_OK;
}

ULONG SKF_LockDev(DEVHANDLE hDev, ULONG ulTimeOut) {
  auto dev = GetDev(hDev);
  {
    std::lock_guard<std::mutex> lock(dev->lockMutex);
    if (dev->lockFd >= 0) return SAR_OK;  // this handle holds it already
  }
  std::string path = dev->store.DeviceLockPath(dev->name);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw SkfError(SAR_FILEERR, "cannot open " + path);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ulTimeOut);
  for (;;) {
    int how = ulTimeOut == 0xFFFFFFFF ? LOCK_EX : LOCK_EX | LOCK_NB;
    if (::flock(fd, how) == 0) break;
    int err = errno;
    if (err == EINTR) continue;
    if (err != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      return err == EWOULDBLOCK ? SAR_TIMEOUTERR : SAR_FILEERR;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::lock_guard<std::mutex> lock(dev->lockMutex);
  if (dev->lockFd >= 0) {
    ::close(fd);  // another thread of this handle got it first
  } else {
    dev->lockFd = fd;
  }
  return SAR_OK;
}

ULONG SKF_UnlockDev(DEVHANDLE hDev) {
  auto dev = GetDev(hDev);
  std::lock_guard<std::mutex> lock(dev->lockMutex);
  dev->ReleaseLock();
  return SAR_OK;
}

ULONG SKF_GenRandom(DEVHANDLE hDev, BYTE *pbRandom, ULONG ulRandomLen) {
  GetDev(hDev);
  Need(pbRandom != nullptr || ulRandomLen == 0);
  if (ulRandomLen > 0 && RAND_bytes(pbRandom, static_cast<int>(ulRandomLen)) != 1)
    return SAR_GENRANDERR;
  return SAR_OK;
}

ULONG SKF_CreateApplication(DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin,
                            DWORD dwAdminPinRetryCount, LPSTR szUserPin, DWORD dwUserPinRetryCount,
                            DWORD, HAPPLICATION *phApplication) {
  auto dev = GetDev(hDev);
  Need(phApplication != nullptr);
  std::string name = NameArg(szAppName);
  std::string soPin = PinArg(szAdminPin);
  std::string userPin = PinArg(szUserPin);
  if (!ValidNewPin(soPin) || !ValidNewPin(userPin)) throw SkfError(SAR_PIN_LEN_RANGE, "PIN length");
  Need(dwAdminPinRetryCount >= 1 && dwAdminPinRetryCount <= kMaxRetries);
  Need(dwUserPinRetryCount >= 1 && dwUserPinRetryCount <= kMaxRetries);
  Application app = NewApplication(name, userPin, soPin, dwUserPinRetryCount, dwAdminPinRetryCount,
                                   IterationsFromEnv());
  dev->store.Update(dev->name, [&](Device &d) {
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
  PutList(names, szAppName, pulSize);
  return SAR_OK;
}

ULONG SKF_DeleteApplication(DEVHANDLE hDev, LPSTR szAppName) {
  auto dev = GetDev(hDev);
  std::string name = NameArg(szAppName);
  dev->store.Update(dev->name, [&](Device &d) {
    for (auto it = d.apps.begin(); it != d.apps.end(); ++it) {
      if (it->name == name) {
        d.apps.erase(it);
        return true;
      }
    }
    throw SkfError(SAR_APPLICATION_NOT_EXISTS, "no application");
  });
  std::lock_guard<std::mutex> lock(g_mutex);
  g_logins.erase(dev->store.dir() + '\0' + dev->name + '\0' + name);
  return SAR_OK;
}

ULONG SKF_OpenApplication(DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION *phApplication) {
  auto dev = GetDev(hDev);
  Need(phApplication != nullptr);
  std::string name = NameArg(szAppName);
  auto device = dev->store.Load(dev->name);
  if (device->FindApp(name) == nullptr)
    throw SkfError(SAR_APPLICATION_NOT_EXISTS, "no application");
  *phApplication = AddHandle(std::make_shared<AppObj>(dev, name));
  return SAR_OK;
}

ULONG SKF_CloseApplication(HAPPLICATION hApplication) {
  Close(hApplication, Kind::App);
  return SAR_OK;
}

ULONG SKF_GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType, ULONG *pulMaxRetryCount,
                     ULONG *pulRemainRetryCount, BOOL *pbDefaultPin) {
  auto app = GetApp(hApplication);
  Need(pulMaxRetryCount != nullptr && pulRemainRetryCount != nullptr && pbDefaultPin != nullptr);
  if (ulPINType != USER_TYPE && ulPINType != ADMIN_TYPE) throw SkfError(SAR_USER_TYPE_INVALID);
  auto device = app->dev->store.Load(app->dev->name);
  const Application &a = AppData(*device, *app);
  const PinState &ps = ulPINType == USER_TYPE ? a.user : a.so;
  *pulMaxRetryCount = ps.max;
  *pulRemainRetryCount = ps.remain;
  *pbDefaultPin = ps.isDefault ? 1 : 0;
  return SAR_OK;
}

ULONG SKF_VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN, ULONG *pulRetryCount) {
  auto app = GetApp(hApplication);
  Need(pulRetryCount != nullptr);
  if (ulPINType != USER_TYPE && ulPINType != ADMIN_TYPE) throw SkfError(SAR_USER_TYPE_INVALID);
  std::string pin = PinArg(szPIN);
  SecureBytes tokenKey;
  ULONG remain = 0;
  ULONG rv =
      VerifyPin(app->dev->store, app->dev->name, app->name, ulPINType, pin, tokenKey, remain);
  OPENSSL_cleanse(&pin[0], pin.size());
  *pulRetryCount = remain;
  std::lock_guard<std::mutex> lock(g_mutex);
  Login &login = g_logins[LoginKey(*app)];
  bool &role = ulPINType == USER_TYPE ? login.user : login.admin;
  if (rv == SAR_OK) {
    login.tokenKey = tokenKey;
    role = true;
  } else {
    role = false;  // a failed try ends that role's login
    if (ulPINType == USER_TYPE) login.keys.clear();
    if (!login.user && !login.admin) g_logins.erase(LoginKey(*app));
  }
  return rv;
}

ULONG SKF_ChangePIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPin, LPSTR szNewPin,
                    ULONG *pulRetryCount) {
  auto app = GetApp(hApplication);
  Need(pulRetryCount != nullptr);
  if (ulPINType != USER_TYPE && ulPINType != ADMIN_TYPE) throw SkfError(SAR_USER_TYPE_INVALID);
  std::string oldPin = PinArg(szOldPin);
  std::string newPin = PinArg(szNewPin);
  ULONG remain = 0;
  ULONG rv =
      ChangePin(app->dev->store, app->dev->name, app->name, ulPINType, oldPin, newPin, remain);
  OPENSSL_cleanse(&oldPin[0], oldPin.size());
  OPENSSL_cleanse(&newPin[0], newPin.size());
  *pulRetryCount = remain;
  return rv;
}

ULONG SKF_UnblockPIN(HAPPLICATION hApplication, LPSTR szAdminPIN, LPSTR szNewUserPIN,
                     ULONG *pulRetryCount) {
  auto app = GetApp(hApplication);
  Need(pulRetryCount != nullptr);
  std::string soPin = PinArg(szAdminPIN);
  std::string newPin = PinArg(szNewUserPIN);
  ULONG remain = 0;
  ULONG rv = UnblockPin(app->dev->store, app->dev->name, app->name, soPin, newPin, remain);
  OPENSSL_cleanse(&soPin[0], soPin.size());
  OPENSSL_cleanse(&newPin[0], newPin.size());
  *pulRetryCount = remain;
  return rv;
}

ULONG SKF_ClearSecureState(HAPPLICATION hApplication) {
  auto app = Get<AppObj>(hApplication, Kind::App);
  std::lock_guard<std::mutex> lock(g_mutex);
  g_logins.erase(LoginKey(*app));
  return SAR_OK;
}

ULONG SKF_CreateContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                          HCONTAINER *phContainer) {
  auto app = GetApp(hApplication);
  Need(phContainer != nullptr);
  std::string name = NameArg(szContainerName);
  UserKey(*app);
  app->dev->store.Update(app->dev->name, [&](Device &d) {
    Application *a = d.FindApp(app->name);
    if (a == nullptr) throw SkfError(SAR_APPLICATION_NOT_EXISTS, "application gone");
    if (a->FindContainer(name) != nullptr)
      throw SkfError(SAR_FILE_ALREADY_EXIST, "container exists");
    Container c;
    c.name = name;
    a->containers.push_back(c);
    return true;
  });
  *phContainer = AddHandle(std::make_shared<ContainerObj>(app, name));
  return SAR_OK;
}

ULONG SKF_DeleteContainer(HAPPLICATION hApplication, LPSTR szContainerName) {
  auto app = GetApp(hApplication);
  std::string name = NameArg(szContainerName);
  UserKey(*app);
  app->dev->store.Update(app->dev->name, [&](Device &d) {
    Application *a = d.FindApp(app->name);
    if (a == nullptr) throw SkfError(SAR_APPLICATION_NOT_EXISTS, "application gone");
    for (auto it = a->containers.begin(); it != a->containers.end(); ++it) {
      if (it->name == name) {
        a->containers.erase(it);
        return true;
      }
    }
    throw SkfError(SAR_FILE_NOT_EXIST, "no container");
  });
  return SAR_OK;
}

ULONG SKF_OpenContainer(HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER *phContainer) {
  auto app = GetApp(hApplication);
  Need(phContainer != nullptr);
  std::string name = NameArg(szContainerName);
  auto device = app->dev->store.Load(app->dev->name);
  if (AppData(*device, *app).FindContainer(name) == nullptr)
    throw SkfError(SAR_FILE_NOT_EXIST, "no container");
  *phContainer = AddHandle(std::make_shared<ContainerObj>(app, name));
  return SAR_OK;
}

ULONG SKF_CloseContainer(HCONTAINER hContainer) {
  Close(hContainer, Kind::Container);
  return SAR_OK;
}

ULONG SKF_EnumContainer(HAPPLICATION hApplication, LPSTR szContainerName, ULONG *pulSize) {
  auto app = GetApp(hApplication);
  auto device = app->dev->store.Load(app->dev->name);
  std::vector<std::string> names;
  for (const auto &c : AppData(*device, *app).containers) names.push_back(c.name);
  PutList(names, szContainerName, pulSize);
  return SAR_OK;
}

ULONG SKF_GetContainerType(HCONTAINER hContainer, ULONG *pulContainerType) {
  auto con = GetContainer(hContainer);
  Need(pulContainerType != nullptr);
  auto device = con->app->dev->store.Load(con->app->dev->name);
  *pulContainerType = ContainerData(*device, *con).type;
  return SAR_OK;
}

ULONG SKF_ImportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE *pbCert, ULONG ulCertLen) {
  auto con = GetContainer(hContainer);
  Need(pbCert != nullptr && ulCertLen > 0);
  const std::uint8_t *p = pbCert;
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(ulCertLen)));
  if (!cert || p != pbCert + ulCertLen) throw SkfError(SAR_INVALIDPARAMERR, "not a certificate");
  UserKey(*con->app);
  con->app->dev->store.Update(con->app->dev->name, [&](Device &d) {
    Application *a = d.FindApp(con->app->name);
    if (a == nullptr) throw SkfError(SAR_APPLICATION_NOT_EXISTS, "application gone");
    Container *c = a->FindContainer(con->name);
    if (c == nullptr) throw SkfError(SAR_FILE_NOT_EXIST, "container gone");
    (bSignFlag ? c->sign : c->enc).cert.assign(pbCert, pbCert + ulCertLen);
    return true;
  });
  return SAR_OK;
}

ULONG SKF_ExportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE *pbCert,
                            ULONG *pulCertLen) {
  auto con = GetContainer(hContainer);
  Need(pulCertLen != nullptr);
  auto device = con->app->dev->store.Load(con->app->dev->name);
  const Container &c = ContainerData(*device, *con);
  const Bytes &cert = (bSignFlag ? c.sign : c.enc).cert;
  if (cert.empty()) throw SkfError(SAR_CERTNOTFOUNTERR, "no certificate");
  PutBytes(cert.data(), cert.size(), pbCert, pulCertLen);
  return SAR_OK;
}

ULONG SKF_ExportPublicKey(HCONTAINER hContainer, BOOL bSignFlag, BYTE *pbBlob, ULONG *pulBlobLen) {
  auto con = GetContainer(hContainer);
  Need(pulBlobLen != nullptr);
  auto device = con->app->dev->store.Load(con->app->dev->name);
  const Container &c = ContainerData(*device, *con);
  const KeyPair &kp = bSignFlag ? c.sign : c.enc;
  if (!kp.present) throw SkfError(SAR_KEYNOTFOUNTERR, "no such key");
  if (c.type == CONTAINER_TYPE_ECC) {
    ECCPUBLICKEYBLOB blob = EccBlob(kp.pub);
    PutBytes(reinterpret_cast<const std::uint8_t *>(&blob), sizeof blob, pbBlob, pulBlobLen);
  } else {
    RSAPUBLICKEYBLOB blob = RsaBlob(PublicKeyOf(kp, c.type).get());
    PutBytes(reinterpret_cast<const std::uint8_t *>(&blob), sizeof blob, pbBlob, pulBlobLen);
  }
  return SAR_OK;
}

ULONG SKF_GenRSAKeyPair(HCONTAINER hContainer, ULONG ulBitsLen, RSAPUBLICKEYBLOB *pBlob) {
  auto con = GetContainer(hContainer);
  Need(pBlob != nullptr);
  if (ulBitsLen != 1024 && ulBitsLen != 2048) throw SkfError(SAR_RSAMODULUSLENERR, "RSA bits");
  PkeyPtr key = GenKeyPair(*con, CONTAINER_TYPE_RSA, ulBitsLen);
  *pBlob = RsaBlob(key.get());
  return SAR_OK;
}

ULONG SKF_GenECCKeyPair(HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB *pBlob) {
  auto con = GetContainer(hContainer);
  Need(pBlob != nullptr);
  Need(ulAlgId == SGD_SM2_1);
  PkeyPtr key = GenKeyPair(*con, CONTAINER_TYPE_ECC, 256);
  *pBlob = EccBlob(Sm2PublicPoint(key.get()));
  return SAR_OK;
}

ULONG SKF_RSASignData(HCONTAINER hContainer, BYTE *pbData, ULONG ulDataLen, BYTE *pbSignature,
                      ULONG *pulSignLen) {
  auto con = GetContainer(hContainer);
  Need(pbData != nullptr && pulSignLen != nullptr);
  auto key = PrivateKey(*con, true, CONTAINER_TYPE_RSA);
  std::size_t k = RsaSize(key.get());
  if (ulDataLen == 0 || ulDataLen > k - 11) throw SkfError(SAR_INDATALENERR, "data length");
  if (pbSignature == nullptr) {
    *pulSignLen = static_cast<ULONG>(k);
    return SAR_OK;
  }
  if (*pulSignLen < k) {
    *pulSignLen = static_cast<ULONG>(k);
    return SAR_BUFFER_TOO_SMALL;
  }
  Bytes sig = RsaSignRaw(key.get(), pbData, ulDataLen);
  PutBytes(sig.data(), sig.size(), pbSignature, pulSignLen);
  return SAR_OK;
}

ULONG SKF_RSAVerify(DEVHANDLE hDev, RSAPUBLICKEYBLOB *pRSAPubKeyBlob, BYTE *pbData, ULONG ulDataLen,
                    BYTE *pbSignature, ULONG ulSignLen) {
  GetDev(hDev);
  Need(pbData != nullptr && pbSignature != nullptr);
  PkeyPtr key = RsaKeyFromBlob(pRSAPubKeyBlob);
  if (ulSignLen != RsaSize(key.get())) return SAR_ASYMVERIFYERR;
  return RsaVerifyRaw(key.get(), pbData, ulDataLen, pbSignature, ulSignLen) ? SAR_OK
                                                                            : SAR_ASYMVERIFYERR;
}

ULONG SKF_ExtRSAPubKeyOperation(DEVHANDLE hDev, RSAPUBLICKEYBLOB *pRSAPubKeyBlob, BYTE *pbInput,
                                ULONG ulInputLen, BYTE *pbOutput, ULONG *pulOutputLen) {
  GetDev(hDev);
  Need(pbInput != nullptr && pulOutputLen != nullptr);
  PkeyPtr key = RsaKeyFromBlob(pRSAPubKeyBlob);
  std::size_t k = RsaSize(key.get());
  if (ulInputLen != k) throw SkfError(SAR_INDATALENERR, "input is not one block");
  if (pbOutput == nullptr) {
    *pulOutputLen = static_cast<ULONG>(k);
    return SAR_OK;
  }
  if (*pulOutputLen < k) {
    *pulOutputLen = static_cast<ULONG>(k);
    return SAR_BUFFER_TOO_SMALL;
  }
  Bytes out;
  if (!RsaPublicRaw(key.get(), pbInput, ulInputLen, out))
    throw SkfError(SAR_INDATAERR, "block not below the modulus");
  PutBytes(out.data(), out.size(), pbOutput, pulOutputLen);
  return SAR_OK;
}

ULONG SKF_ECCSignData(HCONTAINER hContainer, BYTE *pbData, ULONG ulDataLen,
                      ECCSIGNATUREBLOB *pSignature) {
  auto con = GetContainer(hContainer);
  Need(pbData != nullptr && pSignature != nullptr);
  if (ulDataLen != 32) throw SkfError(SAR_INDATALENERR, "digest must be 32 bytes");
  auto key = PrivateKey(*con, true, CONTAINER_TYPE_ECC);
  ECCSIGNATUREBLOB sig{};
  Sm2SignDigest(key.get(), pbData, ulDataLen, sig.r + 32, sig.s + 32);
  std::memcpy(pSignature, &sig, sizeof sig);
  return SAR_OK;
}

ULONG SKF_ExtECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB *pECCPubKeyBlob, BYTE *pbData,
                       ULONG ulDataLen, ECCSIGNATUREBLOB *pSignature) {
  GetDev(hDev);
  Need(pbData != nullptr && pSignature != nullptr);
  if (ulDataLen != 32) throw SkfError(SAR_INDATALENERR, "digest must be 32 bytes");
  PkeyPtr key = EccKeyFromBlob(pECCPubKeyBlob);
  if (!HighZero(pSignature->r) || !HighZero(pSignature->s)) return SAR_ASYMVERIFYERR;
  return Sm2VerifyDigest(key.get(), pbData, ulDataLen, pSignature->r + 32, pSignature->s + 32)
             ? SAR_OK
             : SAR_ASYMVERIFYERR;
}

ULONG SKF_ExtECCEncrypt(DEVHANDLE hDev, ECCPUBLICKEYBLOB *pECCPubKeyBlob, BYTE *pbPlainText,
                        ULONG ulPlainTextLen, ECCCIPHERBLOB *pCipherText) {
  GetDev(hDev);
  Need(pbPlainText != nullptr && pCipherText != nullptr);
  if (ulPlainTextLen == 0 || ulPlainTextLen > kMaxEccPlain)
    throw SkfError(SAR_INDATALENERR, "plaintext length");
  PkeyPtr key = EccKeyFromBlob(pECCPubKeyBlob);
  Sm2Cipher c = Sm2Encrypt(key.get(), pbPlainText, ulPlainTextLen);
  if (c.cipher.size() != ulPlainTextLen) throw SkfError(SAR_FAIL, "unexpected C2 length");
  auto *out = reinterpret_cast<BYTE *>(pCipherText);
  std::memset(out, 0, ECCCIPHERBLOB_HEAD);
  PutRight(pCipherText->XCoordinate, sizeof pCipherText->XCoordinate, c.x, 32);
  PutRight(pCipherText->YCoordinate, sizeof pCipherText->YCoordinate, c.y, 32);
  std::memcpy(pCipherText->HASH, c.hash, 32);
  pCipherText->CipherLen = ulPlainTextLen;
  std::memcpy(out + ECCCIPHERBLOB_HEAD, c.cipher.data(), c.cipher.size());
  return SAR_OK;
}

namespace {

ULONG EccDecrypt(HCONTAINER hContainer, bool sign, ECCCIPHERBLOB *pCipherText, BYTE *pbPlainText,
                 ULONG *pulPlainTextLen) {
  auto con = GetContainer(hContainer);
  Need(pCipherText != nullptr && pulPlainTextLen != nullptr);
  ULONG n = pCipherText->CipherLen;
  if (n == 0 || n > kMaxEccPlain) throw SkfError(SAR_INDATALENERR, "cipher length");
  auto key = PrivateKey(*con, sign, CONTAINER_TYPE_ECC);
  if (pbPlainText == nullptr) {
    *pulPlainTextLen = n;  // SM2 plaintext is exactly as long as C2
    return SAR_OK;
  }
  if (*pulPlainTextLen < n) {
    *pulPlainTextLen = n;
    return SAR_BUFFER_TOO_SMALL;
  }
  if (!HighZero(pCipherText->XCoordinate) || !HighZero(pCipherText->YCoordinate))
    throw SkfError(SAR_INDATAERR, "point does not fit");
  Sm2Cipher c;
  std::memcpy(c.x, pCipherText->XCoordinate + 32, 32);
  std::memcpy(c.y, pCipherText->YCoordinate + 32, 32);
  std::memcpy(c.hash, pCipherText->HASH, 32);
  const BYTE *cipher = reinterpret_cast<const BYTE *>(pCipherText) + ECCCIPHERBLOB_HEAD;
  c.cipher.assign(cipher, cipher + n);
  SecureBytes plain;
  if (!Sm2Decrypt(key.get(), c, plain)) throw SkfError(SAR_HASHNOTEQUALERR, "does not decrypt");
  PutBytes(plain.data(), plain.size(), pbPlainText, pulPlainTextLen);
  return SAR_OK;
}

ULONG RsaDecrypt(HCONTAINER hContainer, bool sign, BYTE *pbInput, ULONG ulInputLen, BYTE *pbOutput,
                 ULONG *pulOutputLen) {
  auto con = GetContainer(hContainer);
  Need(pbInput != nullptr && pulOutputLen != nullptr);
  auto key = PrivateKey(*con, sign, CONTAINER_TYPE_RSA);
  std::size_t k = RsaSize(key.get());
  if (ulInputLen != k) throw SkfError(SAR_INDATALENERR, "input is not one block");
  if (pbOutput == nullptr) {
    *pulOutputLen = static_cast<ULONG>(k);  // an upper bound; the call itself gives the length
    return SAR_OK;
  }
  SecureBytes plain;
  if (!RsaDecryptPkcs1(key.get(), pbInput, ulInputLen, plain))
    throw SkfError(SAR_DECRYPTPADERR, "bad padding");
  PutBytes(plain.data(), plain.size(), pbOutput, pulOutputLen);
  return SAR_OK;
}

bool SignFromKeySpec(ULONG spec) {
  if (spec != SKFEX_KEYSPEC_SIGN && spec != SKFEX_KEYSPEC_ENCRYPT)
    throw SkfError(SAR_INVALIDPARAMERR, "key specification");
  return spec == SKFEX_KEYSPEC_SIGN;
}

}  // namespace

ULONG SKF_ECCDecrypt(HCONTAINER hContainer, BOOL bSignFlag, ECCCIPHERBLOB *pCipherText,
                     BYTE *pbPlainText, ULONG *pulPlainTextLen) {
  return EccDecrypt(hContainer, bSignFlag != 0, pCipherText, pbPlainText, pulPlainTextLen);
}

ULONG SKFEX_ECCDecrypt(HCONTAINER hContainer, ULONG ulKeySpec, ECCCIPHERBLOB *pCipherText,
                       BYTE *pbPlainText, ULONG *pulPlainTextLen) {
  return EccDecrypt(hContainer, SignFromKeySpec(ulKeySpec), pCipherText, pbPlainText,
                    pulPlainTextLen);
}

ULONG SKF_RSADecrypt(HCONTAINER hContainer, BOOL bSignFlag, BYTE *pbInput, ULONG ulInputLen,
                     BYTE *pbOutput, ULONG *pulOutputLen) {
  return RsaDecrypt(hContainer, bSignFlag != 0, pbInput, ulInputLen, pbOutput, pulOutputLen);
}

ULONG SKFEX_RSADecrypt(HCONTAINER hContainer, BYTE *pbInput, ULONG ulInputLen, BYTE *pbOutput,
                       ULONG *pulOutputLen, ULONG ulKeySpec) {
  return RsaDecrypt(hContainer, SignFromKeySpec(ulKeySpec), pbInput, ulInputLen, pbOutput,
                    pulOutputLen);
}

ULONG SKF_DigestInit(DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB *pPubKey, BYTE *pucID,
                     ULONG ulIDLen, HANDLE *phHash) {
  auto dev = GetDev(hDev);
  Need(phHash != nullptr);
  const EVP_MD *md = DigestByAlg(ulAlgID);
  if (md == nullptr) throw SkfError(SAR_NOTSUPPORTYETERR, "hash algorithm");
  auto hash = std::make_shared<HashObj>(dev);
  hash->ctx.reset(EVP_MD_CTX_new());
  if (!hash->ctx || EVP_DigestInit_ex(hash->ctx.get(), md, nullptr) != 1)
    throw SkfError(SAR_HASHERR, "DigestInit");
  if (pPubKey != nullptr) {
    // The signer's Z goes ahead of the data; the id is taken exactly as given.
    Need(ulAlgID == SGD_SM3 && pPubKey->BitLen == 256);
    Need(pucID != nullptr || ulIDLen == 0);
    Need(ulIDLen <= 8191);
    Bytes z = Sm2Z(pPubKey->XCoordinate + 32, pPubKey->YCoordinate + 32, pucID, ulIDLen);
    if (EVP_DigestUpdate(hash->ctx.get(), z.data(), z.size()) != 1)
      throw SkfError(SAR_HASHERR, "DigestUpdate");
  }
  *phHash = AddHandle(hash);
  return SAR_OK;
}

namespace {

std::shared_ptr<HashObj> GetHash(HANDLE h) {
  auto hash = Get<HashObj>(h, Kind::Hash);
  CheckPresent(*hash->dev);
  return hash;
}

void HashUpdate(HashObj &hash, const BYTE *data, ULONG len) {
  if (hash.finished) throw SkfError(SAR_HASHOBJERR, "hash finished");
  if (len > 0 && EVP_DigestUpdate(hash.ctx.get(), data, len) != 1)
    throw SkfError(SAR_HASHERR, "DigestUpdate");
}

ULONG HashFinal(HashObj &hash, BYTE *out, ULONG *outLen) {
  if (hash.finished) throw SkfError(SAR_HASHOBJERR, "hash finished");
  auto size = static_cast<ULONG>(EVP_MD_CTX_get_size(hash.ctx.get()));
  if (out == nullptr) {
    *outLen = size;
    return SAR_OK;
  }
  if (*outLen < size) {
    *outLen = size;
    return SAR_BUFFER_TOO_SMALL;
  }
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(hash.ctx.get(), out, &n) != 1) throw SkfError(SAR_HASHERR, "DigestFinal");
  hash.finished = true;
  *outLen = n;
  return SAR_OK;
}

}  // namespace

ULONG SKF_DigestUpdate(HANDLE hHash, BYTE *pbData, ULONG ulDataLen) {
  auto hash = GetHash(hHash);
  Need(pbData != nullptr || ulDataLen == 0);
  std::lock_guard<std::mutex> lock(hash->mutex);
  HashUpdate(*hash, pbData, ulDataLen);
  return SAR_OK;
}

ULONG SKF_DigestFinal(HANDLE hHash, BYTE *pHashData, ULONG *pulHashLen) {
  auto hash = GetHash(hHash);
  Need(pulHashLen != nullptr);
  std::lock_guard<std::mutex> lock(hash->mutex);
  return HashFinal(*hash, pHashData, pulHashLen);
}

ULONG SKF_Digest(HANDLE hHash, BYTE *pbData, ULONG ulDataLen, BYTE *pbHashData, ULONG *pulHashLen) {
  auto hash = GetHash(hHash);
  Need((pbData != nullptr || ulDataLen == 0) && pulHashLen != nullptr);
  std::lock_guard<std::mutex> lock(hash->mutex);
  if (pbHashData == nullptr) return HashFinal(*hash, nullptr, pulHashLen);
  auto size = static_cast<ULONG>(EVP_MD_CTX_get_size(hash->ctx.get()));
  if (*pulHashLen < size) {
    *pulHashLen = size;
    return SAR_BUFFER_TOO_SMALL;
  }
  HashUpdate(*hash, pbData, ulDataLen);
  return HashFinal(*hash, pbHashData, pulHashLen);
}

ULONG SKF_CloseHandle(HANDLE hHandle) {
  Close(hHandle, Kind::Hash);
  return SAR_OK;
}

}  // namespace impl
}  // namespace softkey

extern "C" ULONG mirol_softkey_open_handles(void) {
  return static_cast<ULONG>(softkey::OpenHandleCount());
}

// The exported functions: each forwards through softkey::Dispatch (faults,
// exceptions, tracing). The argument names below must match the parameter
// names of SKF_FUNCTION_LIST; the compiler refuses any that does not.
#include "exports.inc"

#define SOFTKEY_STR2(x) #x
#define SOFTKEY_STR(x) SOFTKEY_STR2(x)
#define SOFTKEY_DEFINE(name, params)                                \
  extern "C" ULONG SKF_API name params {                            \
    return softkey::Dispatch(                                       \
        #name, SOFTKEY_STR(ARGS_##name),                            \
        [&]() -> ULONG { return softkey::impl::name ARGS_##name; }, \
        std::forward_as_tuple ARGS_##name);                         \
  }
SKF_FUNCTION_LIST(SOFTKEY_DEFINE)
#undef SOFTKEY_DEFINE
