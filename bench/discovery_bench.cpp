// Discovery: EnumDeviceName over 8 drivers that each take 20 ms to list
// their keys. The drivers are asked at once, so the wall time should be
// close to the slowest driver's, not to the sum. Reports wall / slowest as
// the counter "over_slowest".
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "model/keymodel.h"
#include "skf/skfdriver.h"

namespace {

constexpr int kDrivers = 8;
constexpr auto kDriverTime = std::chrono::milliseconds(20);

ULONG SKF_API SlowEnumDev(BOOL, LPSTR buf, ULONG *len) {
  std::this_thread::sleep_for(kDriverTime);
  static const char kList[] = "BENCHDEV\0";
  std::memcpy(buf, kList, sizeof kList);
  *len = sizeof kList;
  return 0;
}

void BM_EnumDeviceName8x20ms(benchmark::State &state) {
  std::vector<BlkSkfFunListTag> records(kDrivers);
  std::vector<BlkSkfFunListTag *> drivers;
  for (auto &r : records) {
    std::memset(&r, 0, sizeof r);
    r.driverName = "libbench_slow.so";
    r.SKF_EnumDev = &SlowEnumDev;
    drivers.push_back(&r);
  }
  double wall = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    DeviceNameList found = SKFDevice::EnumDeviceName(drivers);
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (found.size() != kDrivers) state.SkipWithError("a driver's key is missing");
    benchmark::DoNotOptimize(found);
  }
  const double slowest = std::chrono::duration<double>(kDriverTime).count();
  state.counters["wall_ms"] = 1000 * wall / static_cast<double>(state.iterations());
  state.counters["over_slowest"] = wall / static_cast<double>(state.iterations()) / slowest;
}
BENCHMARK(BM_EnumDeviceName8x20ms)->Iterations(50)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
