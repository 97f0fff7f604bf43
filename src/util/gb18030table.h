// The GB18030 data that is not arithmetic, generated into gb18030table.cpp
// by scripts/gen_gb18030_table.py.
#pragma once

#include <cstddef>
#include <cstdint>

namespace textdecode {

// kGbTwoByte: the code point of each two-byte code, lead 0x81..0xFE times
// trail 0x40..0x7E, 0x80..0xFE (190 trails per lead).
constexpr std::size_t kGbTwoByteCount = 126 * 190;
extern const std::uint16_t kGbTwoByte[kGbTwoByteCount];

// GbRun: the four-byte codes 81 30 81 30 .. 84 31 A4 39 (linear index 0 to
// 39419) map to the rest of the BMP in runs of consecutive code points;
// each run starts at `index` with `codePoint`.
struct GbRun {
  std::uint32_t index;
  std::uint16_t codePoint;
};
constexpr std::size_t kGbFourByteRunCount = 206;
extern const GbRun kGbFourByteRuns[kGbFourByteRunCount];

}  // namespace textdecode
