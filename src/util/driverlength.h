// CheckDriverLength: a driver writes back the length it produced into a
// buffer we sized. A length above the capacity we passed would make us read
// or copy past the buffer, so it raises SKFException("<function> returned a
// length larger than the buffer") instead.
#pragma once

#include <string>

#include "skf/skfexception.h"
#include "skf/skftypes.h"

inline void CheckDriverLength(const char *function, ULONG reported, ULONG capacity) {
  if (reported > capacity) {
    throw SKFException(std::string(function) + " returned a length larger than the buffer");
  }
}
