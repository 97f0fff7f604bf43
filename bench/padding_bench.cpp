// PKCS#1 v1.5 type-2 padding of a 16-byte message into a 256-byte block:
// the part of nativeEncrypt (RSA) that is our own work rather than JNI or
// the driver's. Its random filler comes from the system generator.
#include <benchmark/benchmark.h>

#include <sys/random.h>

#include <cstdint>
#include <vector>

#include "util/padding.h"

namespace {

void BM_Pkcs1Type2Padding256(benchmark::State &state) {
  const std::vector<unsigned char> msg(16, 0x42);
  std::vector<unsigned char> block(256);
  for (auto _ : state) {
    std::uint32_t len = 0;
    if (RSA_Padding(msg.data(), 16, PADDING_PKCS1_2, 256, block.data(), len) != 0) {
      state.SkipWithError("padding failed");
    }
    benchmark::DoNotOptimize(block.data());
  }
}
BENCHMARK(BM_Pkcs1Type2Padding256);

void BM_FillerOnly237(benchmark::State &state) {
  std::vector<unsigned char> filler(237);
  for (auto _ : state) {
    GetRand(filler.data(), 237);
    benchmark::DoNotOptimize(filler.data());
  }
}
BENCHMARK(BM_FillerOnly237);

// The direct C loop's filler (bench/jni/benchnative.cpp): one draw of 237
// bytes, zeros turned into ones (not uniform, and not wiped).
void BM_DirectLoopFiller237(benchmark::State &state) {
  std::vector<unsigned char> filler(237);
  for (auto _ : state) {
    if (getrandom(filler.data(), filler.size(), 0) != static_cast<ssize_t>(filler.size())) {
      state.SkipWithError("getrandom failed");
    }
    for (unsigned char &b : filler) {
      if (b == 0) b = 1;
    }
    benchmark::DoNotOptimize(filler.data());
  }
}
BENCHMARK(BM_DirectLoopFiller237);

}  // namespace

BENCHMARK_MAIN();
