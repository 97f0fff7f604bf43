// SKF_ASSERT_CONNECTED(hDev_): the debug check, Windows build only, that a
// device is connected before its handle goes to a driver call that needs
// one. Every caller connects first; only a driver that reports a successful
// SKF_ConnectDev without writing a handle can make it fire. The Linux build
// and release builds (NDEBUG) check nothing here.
//
// A failed check raises SKFException("Assertion failed: hDev_, file
// skfdevice.cpp, line 41") rather than calling abort(): the library lives
// inside a JVM, and a lying driver must not take the whole VM down, not
// even in a debug build. Java receives it as a RuntimeException.
#pragma once

#if defined(_WIN32) && !defined(NDEBUG)
#include <string>

#include "skf/skfexception.h"

// SKFAssertFailed raises the failed check's text: the expression, the
// source file without its directories, and the line.
[[noreturn]] inline void SKFAssertFailed(const char *expression, const char *file, int line) {
  for (const char *p = file; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') file = p + 1;
  }
  throw SKFException(std::string("Assertion failed: ") + expression + ", file " + file + ", line " +
                     std::to_string(line));
}

#define SKF_ASSERT_CONNECTED(hDev) \
  ((hDev) ? static_cast<void>(0) : SKFAssertFailed(#hDev, __FILE__, __LINE__))
#else
#define SKF_ASSERT_CONNECTED(hDev) static_cast<void>(0)
#endif
