// The few things that differ between the Linux and the Windows build:
// the dynamic loader and its error text, and the system's random source.
// Everything else in the library is the same source on both platforms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#ifndef _WIN32
#include <shared_mutex>
#endif

namespace platform {

// LoadDriverLibrary loads a library by file name through the platform's
// search path (dlopen RTLD_NOW / LoadLibraryA); null when it cannot.
void *LoadDriverLibrary(const char *fileName);

// LoadFailureText: why the LoadDriverLibrary of `fileName` that just failed
// failed: the loader's own text (dlerror; GetLastError on Windows), named
// "wrong architecture or bitness" or "not found" when that can be told.
// Call it right after the failed load, before any other loader call.
std::string LoadFailureText(const char *fileName);

// SearchDescription: where the loader looks for `fileName`: the file
// itself for a path, the library search path for a bare name.
std::string SearchDescription(const char *fileName);

// LibraryFile: the file a loaded library came from ("" when unknown).
std::string LibraryFile(void *lib);

// ModuleFileOf: the file of the executable or library holding `address`.
std::string ModuleFileOf(const void *address);

// FindDriverSymbol looks an exported function up by name; null when absent.
// On Linux any earlier loader error is cleared first so that
// MissingSymbolText describes this look-up.
void *FindDriverSymbol(void *lib, const char *name);

// MissingSymbolText: what goes inside "Failed(...)" after a failed look-up:
// the dlerror text on Linux, "0x" and GetLastError in lower-case hex on
// Windows.
std::string MissingSymbolText();

// SystemRandom fills `buf` from the operating system's cryptographic
// generator (getrandom / BCryptGenRandom). Returns false when it cannot.
bool SystemRandom(unsigned char *buf, std::size_t len);

// KeyLock: a lock shared by every process of the user on this machine,
// named by `key` (any text; it is made safe for a file or object name).
// Linux: flock on $XDG_RUNTIME_DIR/mirol/<key>.lock, or on
// /tmp/mirol-<uid>/<key>.lock; the folder must be ours with mode 0700.
// Windows: the named mutex Local\mirol-<key>. The constructor waits for
// the lock and raises SKFException when it cannot be taken.
class KeyLock {
 public:
  explicit KeyLock(const std::string &key);
  ~KeyLock();
  KeyLock(const KeyLock &) = delete;
  KeyLock &operator=(const KeyLock &) = delete;

  // KeyLockFolder: where the lock files go (Linux; "" on Windows).
  static std::string Folder();

 private:
  std::intptr_t handle_;
};

// SharedMutex: a reader/writer lock for std::unique_lock and
// std::shared_lock. Windows: an SRWLOCK, because MinGW's std::shared_mutex
// sets its lock up on first use without guarding that against a second
// thread, and then lets two writers in at once.
class SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex &) = delete;
  SharedMutex &operator=(const SharedMutex &) = delete;

  void lock();
  void unlock();
  void lock_shared();
  void unlock_shared();

 private:
#ifdef _WIN32
  void *srw_ = nullptr;  // an SRWLOCK is one pointer, and SRWLOCK_INIT is null
#else
  std::shared_mutex mutex_;
#endif
};

// ThreadId: the operating system's number for the calling thread (gettid /
// GetCurrentThreadId), the one that thread dumps show.
std::uint64_t ThreadId();

// UtcTime: `t` broken down in UTC, thread-safely. False when it cannot.
bool UtcTime(std::time_t t, std::tm &out);

}  // namespace platform
