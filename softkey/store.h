// store.h: the token directory on disk. One text file per device holds its
// applications, PIN states, wrapped token keys, containers, public keys,
// sealed private keys and certificates. Readers see whole files only
// (every change is a temporary file renamed over the old one); writers
// serialise on an flock()ed lock file, so no update between processes is lost.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "crypto.h"
#include "skf/skftypes.h"

namespace softkey {

// SkfError: a failure that maps to one SAR_* result code.
class SkfError : public std::runtime_error {
 public:
  SkfError(ULONG code, const std::string &what) : std::runtime_error(what), code_(code) {}
  explicit SkfError(ULONG code) : SkfError(code, "SKF error") {}
  ULONG code() const { return code_; }

 private:
  ULONG code_;
};

struct KeyPair {
  bool present = false;
  Bytes pub;     // SM2: 65-byte point 04||X||Y; RSA: DER SubjectPublicKeyInfo
  Bytes sealed;  // private key under the application's token key (AES-256-GCM)
  Bytes cert;    // DER certificate, empty when none
};

struct Container {
  std::string name;
  ULONG type = CONTAINER_TYPE_EMPTY;
  KeyPair sign;
  KeyPair enc;
};

struct PinState {
  ULONG max = 10;
  ULONG remain = 10;
  bool isDefault = false;
  Bytes salt;
  Bytes wrapped;  // the token key under PBKDF2(PIN, salt)
};

struct Application {
  std::string name;
  unsigned iterations = 0;
  PinState user;
  PinState so;
  std::vector<Container> containers;
  Container *FindContainer(const std::string &n);
  const Container *FindContainer(const std::string &n) const;
};

struct Device {
  std::string name;
  std::string serial;
  std::string label;
  std::vector<Application> apps;
  Application *FindApp(const std::string &n);
  const Application *FindApp(const std::string &n) const;
};

// TokenDir: MIROL_SOFTKEY_DIR, or ~/.local/share/mirol/softkey.
std::string TokenDir();

// kMaxNameLen: the longest device, application or container name the
// driver takes (SAR_NAMELENERR beyond).
constexpr std::size_t kMaxNameLen = 64;

// ValidDeviceName: 1 to 31 characters of [A-Za-z0-9._-], not starting with '.'.
bool ValidDeviceName(const std::string &name);
// ValidObjectName: an application or container name the driver can open
// again: 1 to kMaxNameLen bytes, no zero byte.
bool ValidObjectName(const std::string &name);
// CheckNames: SAR_NAMELENERR unless every name in the device is valid; run
// before each write, so no file is written that could not be read back.
void CheckNames(const Device &dev);

// kMaxDeviceFileSize: the largest device file read or written. A fully
// provisioned RSA-2048 container takes about 10 KiB, so this is room for
// well over a thousand, while a hostile or runaway file cannot take more
// memory than this (each call re-reads the file and caches the text).
constexpr std::size_t kMaxDeviceFileSize = 16u << 20;

// Parse / Serialize: the text form of one device file.
bool ParseDevice(const std::string &text, Device &dev);
std::string SerializeDevice(const Device &dev);
// DeviceText: SerializeDevice after CheckNames; SAR_NO_ROOM beyond
// kMaxDeviceFileSize, so nothing is written that would not be read back.
std::string DeviceText(const Device &dev);

class Store {
 public:
  explicit Store(std::string dir) : dir_(std::move(dir)) {}
  const std::string &dir() const { return dir_; }

  // DeviceNames: sorted; only present ones when presentOnly.
  std::vector<std::string> DeviceNames(bool presentOnly) const;
  bool Exists(const std::string &dev) const;
  bool Present(const std::string &dev) const;
  // Load: the current contents (the parse is reused while the text is unchanged).
  // SAR_DEVICE_REMOVED when the device file is gone, SAR_FILEERR when damaged.
  std::shared_ptr<const Device> Load(const std::string &dev) const;
  // Update: under the store lock, reads the file afresh, runs fn and, when fn
  // returns true, writes the result atomically. Exceptions from fn propagate
  // and leave the file untouched.
  void Update(const std::string &dev, const std::function<bool(Device &)> &fn) const;
  // Edit: as Update, but fn writes the device itself, at each step that must
  // be on disk before it goes on, by calling save (which throws
  // SAR_WRITEFILEERR when the write fails).
  void Edit(const std::string &dev,
            const std::function<void(Device &, const std::function<void()> &save)> &fn) const;
  // Create: a new device file; SAR_FILE_ALREADY_EXIST if there is one.
  void Create(const Device &dev) const;
  void SetPresent(const std::string &dev, bool present) const;
  std::string DevicePath(const std::string &dev) const;
  std::string DeviceLockPath(const std::string &dev) const;

 private:
  std::string dir_;
};

// StoreLock: the exclusive inter-process lock on one device's files
// (DIR/.NAME.store.lock: no device name starts with a dot, so it is nobody
// else's file). Changes to different devices go on side by side.
class StoreLock {
 public:
  StoreLock(const std::string &dir, const std::string &dev);
  ~StoreLock();
  StoreLock(const StoreLock &) = delete;
  StoreLock &operator=(const StoreLock &) = delete;

 private:
  int fd_ = -1;
};

// WriteFileAtomic: temporary file PATH.tmp.PID.N in the same directory,
// flock()ed while it is written, fsync, rename.
void WriteFileAtomic(const std::string &path, const std::string &content);
// RemoveStaleTemporaries: removes the temporaries of the device file and
// marker of `dev` that no writer holds (one killed mid-write). StoreLock
// runs it once it holds that device's lock, when no writer of ours can be
// at work on them.
void RemoveStaleTemporaries(const std::string &dir, const std::string &dev);
// MakeDirs: mkdir -p with mode 0700 for the directories it creates.
void MakeDirs(const std::string &path);

}  // namespace softkey
