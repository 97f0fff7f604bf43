/*
 * Implements the platform layer twice, once for Windows and once for Linux, with the `_WIN32` test
 * choosing which block is compiled. The two halves cover the same ground: loading a driver
 * library, looking up its symbols and explaining load errors, filling buffers from the system
 * random source, reading the thread id and UTC time, and a reader/writer lock. Both halves turn
 * the key into a file or object name through `SafeName`. `KeyLock` takes a per-user, cross-process
 * lock in its constructor and holds it until the destructor, using a named mutex on Windows and a
 * `flock` on a file in a checked private folder on Linux.
 */
#include "skf/platform.h"

#ifdef _WIN32
#include <windows.h>
// bcrypt.h relies on the types windows.h declares.
#include <bcrypt.h>

#include <cstdio>
#else
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstring>
#include <functional>

#include "skf/skfexception.h"

namespace platform {

namespace {

// SafeName keeps letters, digits, '-', '_' and '.'; other bytes become
// %XX, so that no key can leave the folder or clash with another key.
std::string SafeName(const std::string &key) {
  std::string name;
  for (unsigned char c : key) {
    // A '.' is kept only after the first output byte, so a leading dot is escaped: "../x" gives
    // "%2E.%2Fx", which can be neither the folder itself, its parent nor a hidden file.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || (c == '.' && !name.empty())) {
      name += static_cast<char>(c);
    } else {
      char hex[4];
      // Four bytes hold '%', two hex digits and the terminating NUL.
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      name += hex;
    }
  }
  // Long names are cut to 120 bytes plus '~' and the decimal hash of the whole key, at most 141
  // bytes. This stays under common file name limits while keys that share a long prefix still
  // differ, unless their hashes collide.
  if (name.size() > 180)
    name = name.substr(0, 120) + "~" + std::to_string(std::hash<std::string>()(key));
  return name;
}

}  // namespace

#ifdef _WIN32

void *LoadDriverLibrary(const char *fileName) {
  return reinterpret_cast<void *>(LoadLibraryA(fileName));
}

void *FindDriverSymbol(void *lib, const char *name) {
  return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(lib), name));
}

std::string LoadFailureText(const char *fileName) {
  const DWORD code = GetLastError();
  char text[160];
  switch (code) {
    case ERROR_BAD_EXE_FORMAT:
      // The process width is sizeof(void *) * 8, so a 64-bit process reports 64.
      std::snprintf(text, sizeof text,
                    "wrong architecture or bitness: not a valid library for this %d-bit process "
                    "(error %lu)",
                    static_cast<int>(sizeof(void *) * 8), static_cast<unsigned long>(code));
      break;
    case ERROR_MOD_NOT_FOUND:
      std::snprintf(text, sizeof text, "not found, or a library it needs is missing (error %lu)",
                    static_cast<unsigned long>(code));
      break;
    case ERROR_PROC_NOT_FOUND:
      std::snprintf(text, sizeof text, "a function it imports is missing (error %lu)",
                    static_cast<unsigned long>(code));
      break;
    default:
      std::snprintf(text, sizeof text, "cannot be loaded (error 0x%lx)",
                    static_cast<unsigned long>(code));
      break;
  }
  (void)fileName;
  return text;
}

std::string SearchDescription(const char *fileName) {
  const std::string name(fileName);
  // A name containing '\' or '/' is loaded as that file rather than searched for.
  if (name.find_first_of("\\/") != std::string::npos) return "the file " + name;
  return "the DLL search path (the program's folder, the system folders, the current folder, "
         "PATH)";
}

std::string LibraryFile(void *lib) {
  char path[MAX_PATH + 1] = {};
  // A return of zero means failure, which gives "".
  const DWORD n = GetModuleFileNameA(static_cast<HMODULE>(lib), path, MAX_PATH);
  return n == 0 ? "" : std::string(path, n);
}

std::string ModuleFileOf(const void *address) {
  HMODULE module = nullptr;
  // FROM_ADDRESS treats `address` as a point inside a module, and UNCHANGED_REFCOUNT leaves no
  // reference to free afterwards.
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCSTR>(address), &module)) {
    return "";
  }
  return LibraryFile(module);
}

std::string MissingSymbolText() {
  char hex[16];
  // Reads GetLastError, so it must run before any call that could overwrite the error.
  std::snprintf(hex, sizeof hex, "%lx", static_cast<unsigned long>(GetLastError()));
  return std::string("0x") + hex;
}

bool SystemRandom(unsigned char *buf, std::size_t len) {
  while (len > 0) {
    // BCryptGenRandom takes a ULONG count, so requests are split into pieces of at most 0x10000000
    // bytes; 600 MiB is filled as 256, 256 and 88 MiB.
    const ULONG chunk = len > 0x10000000u ? 0x10000000u : static_cast<ULONG>(len);
    if (BCryptGenRandom(nullptr, buf, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) return false;
    buf += chunk;
    len -= chunk;
  }
  return true;
}

std::uint64_t ThreadId() { return GetCurrentThreadId(); }

std::string KeyLock::Folder() { return ""; }

KeyLock::KeyLock(const std::string &key) : handle_(0) {
  const std::string name = "Local\\mirol-" + SafeName(key);
  // FALSE: the mutex is not owned when created (or opened if it already exists); ownership comes
  // from the wait below.
  HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
  if (mutex == nullptr) {
    throw SKFException("cannot create the lock " + name + " (" + MissingSymbolText() + ")");
  }
  // WAIT_ABANDONED: the owner ended without releasing; the lock is ours now.
  const DWORD got = WaitForSingleObject(mutex, INFINITE);
  if (got != WAIT_OBJECT_0 && got != WAIT_ABANDONED) {
    // The error text is captured before CloseHandle, which could replace the last error.
    const std::string why = MissingSymbolText();
    CloseHandle(mutex);
    throw SKFException("cannot take the lock " + name + " (" + why + ")");
  }
  // Stored as an integer so that the header needs no windows.h.
  handle_ = reinterpret_cast<std::intptr_t>(mutex);
}

KeyLock::~KeyLock() {
  HANDLE mutex = reinterpret_cast<HANDLE>(handle_);
  // Releases ownership before closing; closing alone would leave the mutex abandoned for the next
  // waiter.
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

bool UtcTime(std::time_t t, std::tm &out) { return gmtime_s(&out, &t) == 0; }

static_assert(sizeof(SRWLOCK) == sizeof(void *), "SharedMutex keeps an SRWLOCK in one pointer");

void SharedMutex::lock() { AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&srw_)); }
void SharedMutex::unlock() { ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&srw_)); }
void SharedMutex::lock_shared() { AcquireSRWLockShared(reinterpret_cast<PSRWLOCK>(&srw_)); }
void SharedMutex::unlock_shared() { ReleaseSRWLockShared(reinterpret_cast<PSRWLOCK>(&srw_)); }

#else

// RTLD_NOW resolves every symbol at load time, so a missing import fails here rather than at the
// first call.
void *LoadDriverLibrary(const char *fileName) { return dlopen(fileName, RTLD_NOW); }

namespace {

// ElfKind: class (1: 32-bit, 2: 64-bit) and machine of an ELF file; false
// when the file cannot be read or is no ELF file.
bool ElfKind(const char *path, int &elfClass, int &machine) {
  std::FILE *file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  unsigned char head[20] = {};
  // Twenty bytes cover the 16-byte identification, e_type and e_machine at offsets 18 and 19.
  const bool read = std::fread(head, 1, sizeof head, file) == sizeof head;
  std::fclose(file);
  if (!read || head[0] != 0x7f || head[1] != 'E' || head[2] != 'L' || head[3] != 'F') return false;
  elfClass = head[4];
  // e_machine in the file's byte order (EI_DATA 1: little-endian).
  machine = head[5] == 1 ? head[18] | (head[19] << 8) : (head[18] << 8) | head[19];
  return true;
}

std::string DescribeElf(int elfClass, int machine) {
  return std::string(elfClass == 1   ? "32-bit"
                     : elfClass == 2 ? "64-bit"
                                     : "unknown class") +
         ", machine " + std::to_string(machine);
}

}  // namespace

std::string LoadFailureText(const char *fileName) {
  // dlerror clears the error it returns, so it is read once, before anything else.
  const char *loader = dlerror();
  const std::string text = loader ? loader : "cannot be loaded";
  int fileClass = 0, fileMachine = 0, ownClass = 0, ownMachine = 0;
  // Only a path can be opened to compare its ELF header with this process's own header in
  // /proc/self/exe; a bare name is searched for by the loader. Any difference in class or machine
  // is reported with both descriptions.
  if (std::strchr(fileName, '/') != nullptr && ElfKind(fileName, fileClass, fileMachine) &&
      ElfKind("/proc/self/exe", ownClass, ownMachine) &&
      (fileClass != ownClass || fileMachine != ownMachine)) {
    return "wrong architecture or bitness: the file is " + DescribeElf(fileClass, fileMachine) +
           ", this process " + DescribeElf(ownClass, ownMachine) + " (" + text + ")";
  }
  // Falls back to the loader's text when either header could not be read or the two headers match.
  if (text.find("wrong ELF class") != std::string::npos) {
    return "wrong architecture or bitness (" + text + ")";
  }
  if (text.find("No such file") != std::string::npos) return "not found (" + text + ")";
  return text;
}

std::string SearchDescription(const char *fileName) {
  if (std::strchr(fileName, '/') != nullptr) return std::string("the file ") + fileName;
  const char *path = std::getenv("LD_LIBRARY_PATH");
  return std::string("the library search path (LD_LIBRARY_PATH=") +
         (path && *path ? path : "(unset)") +
         ", then /etc/ld.so.cache and the system's library folders)";
}

std::string LibraryFile(void *lib) {
  struct link_map *map = nullptr;
  // l_name is the path the loader used for the library.
  if (dlinfo(lib, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr)
    return "";
  return map->l_name;
}

std::string ModuleFileOf(const void *address) {
  Dl_info info{};
  // dladdr returns 0 when no loaded object contains `address`.
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return "";
  return info.dli_fname;
}

void *FindDriverSymbol(void *lib, const char *name) {
  dlerror();
  return dlsym(lib, name);
}

std::string MissingSymbolText() {
  const char *text = dlerror();
  // dlerror is null when nothing has failed since the clearing in FindDriverSymbol; that case
  // gives "".
  return text ? text : "";
}

bool SystemRandom(unsigned char *buf, std::size_t len) {
  while (len > 0) {
    // getrandom may return fewer bytes than requested, so the loop advances by `got` and retries
    // after a signal (EINTR).
    const ssize_t got = getrandom(buf, len, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    buf += got;
    len -= static_cast<std::size_t>(got);
  }
  return true;
}

// The kernel's thread id, not the pthread_self value.
std::uint64_t ThreadId() { return static_cast<std::uint64_t>(syscall(SYS_gettid)); }

std::string KeyLock::Folder() {
  const char *runtime = std::getenv("XDG_RUNTIME_DIR");
  // A relative XDG_RUNTIME_DIR is ignored; user 1000 then gets /tmp/mirol-1000.
  if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/mirol";
  return "/tmp/mirol-" + std::to_string(static_cast<unsigned long>(getuid()));
}

namespace {

// OwnFolder makes `folder` (mode 0700) unless it exists, then checks that it
// is a real folder of ours that nobody else may enter: a folder planted by
// someone else under /tmp could otherwise hold or steal our locks.
void OwnFolder(const std::string &folder) {
  // An existing folder is allowed through here and checked below.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw SKFException("cannot make the lock folder " + folder + ": " + std::strerror(errno));
  }
  struct stat st {};
  // lstat rather than stat: a symlink fails S_ISDIR instead of being followed to someone else's
  // folder.
  if (lstat(folder.c_str(), &st) != 0) {
    throw SKFException("cannot read the lock folder " + folder + ": " + std::strerror(errno));
  }
  // Any group or other bit fails the check: 0755 & 077 gives 055.
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
    throw SKFException("the lock folder " + folder +
                       " is not a folder of this user with mode 0700; remove it");
  }
}

}  // namespace

KeyLock::KeyLock(const std::string &key) : handle_(-1) {
  const std::string folder = Folder();
  OwnFolder(folder);
  const std::string path = folder + "/" + SafeName(key) + ".lock";
  // O_NOFOLLOW refuses a symlink planted at the lock path. O_CLOEXEC keeps the descriptor out of
  // child processes, so a child cannot hold the lock after we close.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw SKFException("cannot open the lock " + path + ": " + std::strerror(errno));
  // Blocks until exclusive; an interrupted wait is retried, and errno is saved before close can
  // change it.
  while (flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const std::string why = std::strerror(errno);
    close(fd);
    throw SKFException("cannot take the lock " + path + ": " + why);
  }
  handle_ = fd;
}

KeyLock::~KeyLock() {
  // Closing releases the flock; the file stays, as removing it would let
  // a later process lock a new file while an older one holds the old.
  close(static_cast<int>(handle_));
}

// gmtime_r signals failure with null, gmtime_s with a nonzero return.
bool UtcTime(std::time_t t, std::tm &out) { return gmtime_r(&t, &out) != nullptr; }

// On Linux the standard std::shared_mutex is used directly.
void SharedMutex::lock() { mutex_.lock(); }
void SharedMutex::unlock() { mutex_.unlock(); }
void SharedMutex::lock_shared() { mutex_.lock_shared(); }
void SharedMutex::unlock_shared() { mutex_.unlock_shared(); }

#endif

}  // namespace platform
