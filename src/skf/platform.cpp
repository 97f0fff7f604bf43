#include "skf/platform.h"

#ifdef _WIN32
#include <windows.h>
// bcrypt.h relies on the types windows.h declares.
#include <bcrypt.h>

#include <cstdio>
#else
#include <dlfcn.h>
#include <errno.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace platform {

#ifdef _WIN32

void *LoadDriverLibrary(const char *fileName) {
  return reinterpret_cast<void *>(LoadLibraryA(fileName));
}

void *FindDriverSymbol(void *lib, const char *name) {
  return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(lib), name));
}

std::string MissingSymbolText() {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%lx", static_cast<unsigned long>(GetLastError()));
  return std::string("0x") + hex;
}

bool SystemRandom(unsigned char *buf, std::size_t len) {
  while (len > 0) {
    const ULONG chunk = len > 0x10000000u ? 0x10000000u : static_cast<ULONG>(len);
    if (BCryptGenRandom(nullptr, buf, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) return false;
    buf += chunk;
    len -= chunk;
  }
  return true;
}

std::uint64_t ThreadId() { return GetCurrentThreadId(); }

bool UtcTime(std::time_t t, std::tm &out) { return gmtime_s(&out, &t) == 0; }

#else

void *LoadDriverLibrary(const char *fileName) { return dlopen(fileName, RTLD_NOW); }

void *FindDriverSymbol(void *lib, const char *name) {
  dlerror();
  return dlsym(lib, name);
}

std::string MissingSymbolText() {
  const char *text = dlerror();
  return text ? text : "";
}

bool SystemRandom(unsigned char *buf, std::size_t len) {
  while (len > 0) {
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

std::uint64_t ThreadId() { return static_cast<std::uint64_t>(syscall(SYS_gettid)); }

bool UtcTime(std::time_t t, std::tm &out) { return gmtime_r(&t, &out) != nullptr; }

#endif

}  // namespace platform
