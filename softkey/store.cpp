// store.cpp: device files, the store lock and atomic writes.
#include "store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>

namespace softkey {
namespace {

// Must be the file's first line exactly; ParseDevice refuses anything else, and SerializeDevice
// writes it first.
constexpr char kMagic[] = "mirol-softkey-device 1";
constexpr char kDevSuffix[] = ".dev";
constexpr char kRemovedSuffix[] = ".removed";
constexpr char kTmpInfix[] = ".tmp.";

// Empty is false, so a temporary name with an empty PID or counter part is not taken for one of
// ours.
bool AllDigits(const std::string &s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An empty value is written as '-' so every field stays one whitespace-free token for the >>
// parsing in ParseDevice; hex has no spaces either.
std::string HexOrDash(const Bytes &b) { return b.empty() ? "-" : ToHex(b); }
std::string HexOrDash(const std::string &s) { return HexOrDash(Bytes(s.begin(), s.end())); }

bool FromHexOrDash(const std::string &s, Bytes &out) {
  if (s == "-") {
    out.clear();
    return true;
  }
  return FromHex(s, out);
}

// Text fields are stored as hex, so a name or label with spaces or newlines still fits one token.
bool TextFromHex(const std::string &s, std::string &out) {
  Bytes b;
  if (!FromHexOrDash(s, b)) return false;
  out.assign(b.begin(), b.end());
  return true;
}

// Reads the fields in WritePin's order: max, remain, default flag, salt, wrapped; e.g. '10 3 0 -
// -' gives 3 of 10 tries, not default, with empty salt and key. A remain above max is refused.
bool ParsePin(std::istringstream &in, PinState &pin) {
  std::string salt;
  std::string wrapped;
  int def = 0;
  if (!(in >> pin.max >> pin.remain >> def >> salt >> wrapped)) return false;
  pin.isDefault = def != 0;
  return FromHexOrDash(salt, pin.salt) && FromHexOrDash(wrapped, pin.wrapped) &&
         pin.remain <= pin.max;
}

void WritePin(std::ostringstream &out, const char *which, const PinState &pin) {
  out << "pin " << which << ' ' << pin.max << ' ' << pin.remain << ' ' << (pin.isDefault ? 1 : 0)
      << ' ' << HexOrDash(pin.salt) << ' ' << HexOrDash(pin.wrapped) << '\n';
}

// The key line appears only when present is set, but the cert line depends only on a non-empty
// cert, so a certificate can be stored without a key.
void WriteKey(std::ostringstream &out, const char *which, const KeyPair &key) {
  if (key.present)
    out << "key " << which << ' ' << HexOrDash(key.pub) << ' ' << HexOrDash(key.sealed) << '\n';
  if (!key.cert.empty()) out << "cert " << which << ' ' << ToHex(key.cert) << '\n';
}

// CacheEntry: the last text read from a device file and its parse. The text
// itself is compared, not the file's times: two renames within one clock
// tick can leave size and mtime unchanged while the content differs.
struct CacheEntry {
  std::string text;
  std::shared_ptr<const Device> device;
};

// Keyed by file path and shared by every Store in the process; entries are replaced, never
// removed.
std::mutex g_cacheMutex;
std::map<std::string, CacheEntry> g_cache;

// FileKind: what a device path holds when it is not a regular file.
const char *FileKind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device node";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// ReadDeviceText: the whole device file. Only a regular file is read, and
// at most kMaxDeviceFileSize of it: the path is not followed into a symbolic
// link, and opening does not wait on a FIFO, so a link to /dev/zero cannot
// grow memory without bound and a FIFO cannot hang the caller.
void ReadDeviceText(const std::string &dev, const std::string &path, std::string &out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    // A missing file means the device is gone rather than a file error.
    if (err == ENOENT) throw SkfError(SAR_DEVICE_REMOVED, "no device " + dev);
    if (err == ELOOP)
      throw SkfError(SAR_FILEERR,
                     "device file " + path + " is a symbolic link, not a regular file");
    throw SkfError(SAR_FILEERR, "cannot read device file " + path + ": " + std::strerror(err));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0)
    throw SkfError(SAR_FILEERR, "cannot read device file " + path + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode))
    throw SkfError(SAR_FILEERR, "device file " + path + " is " + FileKind(st.st_mode));
  // kMaxDeviceFileSize >> 20 turns bytes into MiB: 16 << 20 bytes reads as 16.
  std::string tooLarge = "device file " + path + " is larger than " +
                         std::to_string(kMaxDeviceFileSize >> 20) + " MiB";
  if (st.st_size > static_cast<off_t>(kMaxDeviceFileSize)) throw SkfError(SAR_FILEERR, tooLarge);
  out.clear();
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A read interrupted by a signal is retried rather than reported.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      throw SkfError(SAR_FILEERR, "cannot read device file " + path + ": " + std::strerror(errno));
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // The file may have grown since fstat.
    if (out.size() > kMaxDeviceFileSize) throw SkfError(SAR_FILEERR, tooLarge);
  }
}

bool EndsWith(const std::string &s, const char *suffix) {
  std::size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// IsTemporaryName: NAME.dev.tmp.PID.N or NAME.removed.tmp.PID.N, as
// WriteFileAtomic names them, for the device NAME `dev`; nothing else.
bool IsTemporaryName(const std::string &f, const std::string &dev) {
  // Splits at the first '.tmp.': for dev 'tok', 'tok.dev.tmp.812.3' gives target 'tok.dev', PID
  // '812' and counter '3' and matches; 'tok.dev.tmp.812' has no second dot and does not.
  std::size_t at = f.find(kTmpInfix);
  if (at == std::string::npos) return false;
  std::string target = f.substr(0, at);
  std::string rest = f.substr(at + std::strlen(kTmpInfix));
  std::size_t dot = rest.find('.');
  if (dot == std::string::npos || !AllDigits(rest.substr(0, dot)) ||
      !AllDigits(rest.substr(dot + 1)))
    return false;
  for (const char *suffix : {kDevSuffix, kRemovedSuffix}) {
    if (target == dev + suffix) return true;
  }
  return false;
}

}  // namespace

// Linear search returning the first match; the pointer is into the vector, so adding a container
// to the same application can invalidate it.
Container *Application::FindContainer(const std::string &n) {
  for (auto &c : containers)
    if (c.name == n) return &c;
  return nullptr;
}
const Container *Application::FindContainer(const std::string &n) const {
  for (auto &c : containers)
    if (c.name == n) return &c;
  return nullptr;
}
// As FindContainer: a pointer into apps, valid until apps grows.
Application *Device::FindApp(const std::string &n) {
  for (auto &a : apps)
    if (a.name == n) return &a;
  return nullptr;
}
const Application *Device::FindApp(const std::string &n) const {
  for (auto &a : apps)
    if (a.name == n) return &a;
  return nullptr;
}

// An empty variable counts as unset; without HOME the path is relative to the working directory.
std::string TokenDir() {
  const char *env = std::getenv("MIROL_SOFTKEY_DIR");
  if (env != nullptr && *env != '\0') return env;
  const char *home = std::getenv("HOME");
  std::string base = (home != nullptr && *home != '\0') ? home : ".";
  return base + "/.local/share/mirol/softkey";
}

bool ValidDeviceName(const std::string &name) {
  // No '/' is allowed, so NAME.dev always lies inside the token directory; the leading-dot ban
  // keeps it apart from the hidden .NAME.store.lock files.
  if (name.empty() || name.size() > 31 || name[0] == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

bool ValidObjectName(const std::string &name) {
  // Unlike device names, any bytes but a zero byte are allowed, up to 64 of them.
  return !name.empty() && name.size() <= kMaxNameLen && name.find('\0') == std::string::npos;
}

void CheckNames(const Device &dev) {
  if (!ValidDeviceName(dev.name)) throw SkfError(SAR_NAMELENERR, "invalid device name");
  for (const auto &a : dev.apps) {
    if (!ValidObjectName(a.name))
      throw SkfError(SAR_NAMELENERR,
                     "application names are 1 to " + std::to_string(kMaxNameLen) + " bytes");
    for (const auto &c : a.containers)
      if (!ValidObjectName(c.name))
        throw SkfError(SAR_NAMELENERR,
                       "container names are 1 to " + std::to_string(kMaxNameLen) + " bytes");
  }
}

std::string DeviceText(const Device &dev) {
  CheckNames(dev);
  std::string text = SerializeDevice(dev);
  if (text.size() > kMaxDeviceFileSize)
    throw SkfError(SAR_NO_ROOM, "device " + dev.name + " would exceed " +
                                    std::to_string(kMaxDeviceFileSize >> 20) + " MiB");
  return text;
}

// Fills a Device whose name the caller set; apps and containers are appended, so dev should start
// empty. Lines are tag-first, and blank lines are skipped.
bool ParseDevice(const std::string &text, Device &dev) {
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || line != kMagic) return false;
  Application *app = nullptr;
  Container *con = nullptr;
  bool ended = false;
  while (std::getline(lines, line)) {
    // Nothing may follow 'end', not even a blank line, so text appended after a complete file is
    // refused.
    if (ended) return false;
    std::istringstream in(line);
    std::string tag;
    in >> tag;
    if (tag.empty()) continue;
    if (tag == "serial" || tag == "label") {
      std::string v;
      if (!(in >> v) || !TextFromHex(v, tag == "serial" ? dev.serial : dev.label)) return false;
    } else if (tag == "app") {
      std::string n;
      Application a;
      if (!(in >> n >> a.iterations) || !TextFromHex(n, a.name) || a.name.empty()) return false;
      dev.apps.push_back(std::move(a));
      // app points at the newest application; con is reset because pushing to dev.apps can move
      // earlier applications and their containers.
      app = &dev.apps.back();
      con = nullptr;
    } else if (tag == "pin") {
      std::string which;
      // A pin line before any app line is refused.
      if (app == nullptr || !(in >> which)) return false;
      if (which == "user") {
        if (!ParsePin(in, app->user)) return false;
      } else if (which == "so") {
        if (!ParsePin(in, app->so)) return false;
      } else {
        return false;
      }
    } else if (tag == "container") {
      std::string n;
      Container c;
      // The container type is stored as a number and must not exceed CONTAINER_TYPE_ECC.
      if (app == nullptr || !(in >> n >> c.type) || !TextFromHex(n, c.name) || c.name.empty() ||
          c.type > CONTAINER_TYPE_ECC)
        return false;
      app->containers.push_back(std::move(c));
      con = &app->containers.back();
    } else if (tag == "key" || tag == "cert") {
      std::string which;
      if (con == nullptr || !(in >> which) || (which != "sign" && which != "enc")) return false;
      KeyPair &kp = which == "sign" ? con->sign : con->enc;
      if (tag == "key") {
        std::string pub;
        std::string sealed;
        if (!(in >> pub >> sealed) || !FromHexOrDash(pub, kp.pub) ||
            !FromHexOrDash(sealed, kp.sealed))
          return false;
        // A key line marks the pair present even when both fields are '-'.
        kp.present = true;
      } else {
        std::string cert;
        if (!(in >> cert) || !FromHexOrDash(cert, kp.cert)) return false;
      }
    } else if (tag == "end") {
      ended = true;
    } else {
      return false;
    }
  }
  // A file cut short before 'end' is refused even though each of its lines parsed.
  return ended;
}

// Writes the lines in the order ParseDevice needs: each app before its pins and containers, each
// container before its keys.
std::string SerializeDevice(const Device &dev) {
  std::ostringstream out;
  out << kMagic << '\n';
  out << "serial " << HexOrDash(dev.serial) << '\n';
  out << "label " << HexOrDash(dev.label) << '\n';
  for (const auto &a : dev.apps) {
    out << "app " << HexOrDash(a.name) << ' ' << a.iterations << '\n';
    WritePin(out, "user", a.user);
    WritePin(out, "so", a.so);
    for (const auto &c : a.containers) {
      out << "container " << HexOrDash(c.name) << ' ' << c.type << '\n';
      WriteKey(out, "sign", c.sign);
      WriteKey(out, "enc", c.enc);
    }
  }
  out << "end\n";
  return out.str();
}

// Creates each prefix in turn: '/a/b' tries '/a' then '/a/b'; an existing directory gives EEXIST
// and is passed over.
void MakeDirs(const std::string &path) {
  std::string cur;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    cur = path.substr(0, pos);
    if (cur.empty()) continue;
    if (::mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST)
      throw SkfError(SAR_FILEERR, "cannot create " + cur + ": " + std::strerror(errno));
  }
}

// The PID and the address of content form the name's tail; O_EXCL refuses a name that already
// exists rather than writing into another file, and O_NOFOLLOW refuses a link.
void WriteFileAtomic(const std::string &path, const std::string &content) {
  std::string tmp = path + kTmpInfix + std::to_string(::getpid()) + "." +
                    std::to_string(reinterpret_cast<std::uintptr_t>(&content));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw SkfError(SAR_WRITEFILEERR, "cannot write " + tmp + ": " + std::strerror(errno));
  // Held until the rename: a temporary nobody holds is a dead writer's.
  ::flock(fd, LOCK_EX);
  // Saves errno before unlink and close can change it, removes the half-written temporary and
  // throws.
  auto fail = [&](const std::string &what) {
    int err = errno;
    ::unlink(tmp.c_str());
    ::close(fd);
    throw SkfError(SAR_WRITEFILEERR, what + ": " + std::strerror(err));
  };
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes is taken as failure, so the loop cannot spin.
    if (n <= 0) fail("cannot write " + tmp);
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) fail("cannot write " + tmp);
  // Readers see either the old file or the whole new one, since the content is on disk before the
  // rename replaces the path.
  if (::rename(tmp.c_str(), path.c_str()) != 0) fail("cannot rename to " + path);
  ::close(fd);
}

// A temporary that a live writer holds fails the non-blocking flock and is kept; only regular
// files are unlinked, and names that cannot be opened are skipped.
void RemoveStaleTemporaries(const std::string &dir, const std::string &dev) {
  DIR *d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (struct dirent *e = ::readdir(d)) {
    std::string f = e->d_name;
    if (!IsTemporaryName(f, dev)) continue;
    std::string path = dir + "/" + f;
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
      ::unlink(path.c_str());
    ::close(fd);
  }
  ::closedir(d);
}

StoreLock::StoreLock(const std::string &dir, const std::string &dev) {
  // An invalid name is reported as an absent device, before any path is built from it.
  if (!ValidDeviceName(dev)) throw SkfError(SAR_DEVICE_REMOVED, "no device " + dev);
  MakeDirs(dir);
  std::string path = dir + "/." + dev + ".store.lock";
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) throw SkfError(SAR_FILEERR, "cannot open " + path);
  // Blocks until any other process or thread holding this device's lock lets go; an interruption
  // by a signal just retries.
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(fd_);
      throw SkfError(SAR_FILEERR, "cannot lock " + path);
    }
  }
  // Runs after the lock is held, so no writer using this lock can be mid-write.
  RemoveStaleTemporaries(dir, dev);
}

StoreLock::~StoreLock() {
  if (fd_ >= 0) ::close(fd_);  // closing drops the flock
}

std::string Store::DevicePath(const std::string &dev) const {
  return dir_ + "/" + dev + kDevSuffix;
}
std::string Store::DeviceLockPath(const std::string &dev) const {
  return dir_ + "/" + dev + ".lock";
}

// Only NAME.dev files with a valid NAME count, so temporaries and lock files are skipped; the sort
// gives a stable order since readdir's is arbitrary.
std::vector<std::string> Store::DeviceNames(bool presentOnly) const {
  std::vector<std::string> names;
  DIR *d = ::opendir(dir_.c_str());
  if (d == nullptr) return names;
  while (struct dirent *e = ::readdir(d)) {
    std::string f = e->d_name;
    if (!EndsWith(f, kDevSuffix)) continue;
    std::string n = f.substr(0, f.size() - std::strlen(kDevSuffix));
    if (!ValidDeviceName(n)) continue;
    if (presentOnly && !Present(n)) continue;
    names.push_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

bool Store::Exists(const std::string &dev) const {
  struct stat st;
  return ValidDeviceName(dev) && ::stat(DevicePath(dev).c_str(), &st) == 0;
}

bool Store::Present(const std::string &dev) const {
  struct stat st;
  // A device is present while its NAME.removed marker is absent; the marker's content is not read.
  return Exists(dev) && ::stat((dir_ + "/" + dev + kRemovedSuffix).c_str(), &st) != 0;
}

// Re-reads the file on every call but parses only when the text differs from the cached text, so
// callers may share one Device; the parse runs outside the mutex, so two threads may both parse
// and the later store wins.
std::shared_ptr<const Device> Store::Load(const std::string &dev) const {
  std::string path = DevicePath(dev);
  std::string text;
  if (!ValidDeviceName(dev)) throw SkfError(SAR_DEVICE_REMOVED, "no device " + dev);
  ReadDeviceText(dev, path, text);
  {
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    auto it = g_cache.find(path);
    if (it != g_cache.end() && it->second.text == text) return it->second.device;
  }
  auto device = std::make_shared<Device>();
  device->name = dev;
  if (!ParseDevice(text, *device)) throw SkfError(SAR_FILEERR, "damaged token file " + path);
  std::lock_guard<std::mutex> lock(g_cacheMutex);
  g_cache[path] = CacheEntry{std::move(text), device};
  return device;
}

void Store::Update(const std::string &dev, const std::function<bool(Device &)> &fn) const {
  // save is called only when fn returns true, so a false return leaves the file as it was.
  Edit(dev, [&](Device &device, const std::function<void()> &save) {
    if (fn(device)) save();
  });
}

// Parses the text afresh rather than through the cache, so fn edits a private copy; save may run
// more than once, each time writing the whole device through DeviceText.
void Store::Edit(const std::string &dev,
                 const std::function<void(Device &, const std::function<void()> &save)> &fn) const {
  StoreLock lock(dir_, dev);
  std::string path = DevicePath(dev);
  std::string text;
  ReadDeviceText(dev, path, text);
  Device device;
  device.name = dev;
  if (!ParseDevice(text, device)) throw SkfError(SAR_FILEERR, "damaged token file " + path);
  fn(device, [&] { WriteFileAtomic(path, DeviceText(device)); });
}

void Store::Create(const Device &dev) const {
  DeviceText(dev);  // refuses a device that could not be written before the lock
  StoreLock lock(dir_, dev.name);
  struct stat st;
  // The existence check is made under the lock, so two creators of one name cannot both succeed.
  if (::stat(DevicePath(dev.name).c_str(), &st) == 0)
    throw SkfError(SAR_FILE_ALREADY_EXIST, "device " + dev.name + " exists");
  WriteFileAtomic(DevicePath(dev.name), DeviceText(dev));
}

void Store::SetPresent(const std::string &dev, bool present) const {
  StoreLock lock(dir_, dev);
  if (!Exists(dev)) throw SkfError(SAR_DEVICE_REMOVED, "no device " + dev);
  std::string marker = dir_ + "/" + dev + kRemovedSuffix;
  // With present true the marker is deleted, and a marker already gone is not an error; with
  // present false it is written atomically.
  if (present) {
    if (::unlink(marker.c_str()) != 0 && errno != ENOENT)
      throw SkfError(SAR_FILEERR, "cannot remove " + marker);
  } else {
    WriteFileAtomic(marker, "removed\n");
  }
}

}  // namespace softkey
