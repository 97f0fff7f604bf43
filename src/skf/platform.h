// The few things that differ between the Linux and the Windows build:
// the dynamic loader and its error text, and the system's random source.
// Everything else in the library is the same source on both platforms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace platform {

// LoadDriverLibrary loads a library by file name through the platform's
// search path (dlopen RTLD_NOW / LoadLibraryA); null when it cannot.
void *LoadDriverLibrary(const char *fileName);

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

// ThreadId: the operating system's number for the calling thread (gettid /
// GetCurrentThreadId), the one that thread dumps show.
std::uint64_t ThreadId();

// UtcTime: `t` broken down in UTC, thread-safely. False when it cannot.
bool UtcTime(std::time_t t, std::tm &out);

}  // namespace platform
