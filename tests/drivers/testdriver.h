// testdriver.h: what the test driver libraries answer. Every exported
// function returns TestDriverCode of its own name, so a test can call each
// slot of a loaded record and see that it reached the function of that name.
#pragma once

#include <cstdint>

// TestDriverCode: FNV-1a of the name, with the top bit set so that it is
// never 0 (success).
constexpr std::uint32_t TestDriverCode(const char *name) {
  std::uint32_t hash = 2166136261u;
  for (; *name != '\0'; ++name) {
    hash ^= static_cast<unsigned char>(*name);
    hash *= 16777619u;
  }
  return hash | 0x80000000u;
}
