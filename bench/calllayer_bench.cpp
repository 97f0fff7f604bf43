// The call layer's cost per driver call: a driver function that does
// nothing, called through the record with the layer off (the driver's own
// pointer), serialized per key or per driver, and traced to a file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "skf/calllayer.h"
#include "skf/skfdriver.h"

namespace {

ULONG SKF_API Connect(LPSTR, DEVHANDLE *dev) {
  *dev = reinterpret_cast<DEVHANDLE>(0x10);
  return SAR_OK;
}
ULONG SKF_API ContainerType(HCONTAINER, ULONG *type) {
  *type = CONTAINER_TYPE_ECC;
  return SAR_OK;
}

void CallThrough(benchmark::State &state, SerializeMode mode, bool trace) {
  BlkSkfFunListTag record{};
  record.driverName = "libbench_skf.so";
  record.SKF_ConnectDev = Connect;
  record.SKF_GetContainerType = ContainerType;
  const std::string file = std::string(P_tmpdir) + "/mirol_calllayer_bench.log";
  std::remove(file.c_str());
  const bool layered = InstallCallLayer(record, {trace ? file : "", mode});
  char name[] = "DEV";
  DEVHANDLE dev = nullptr;
  record.SKF_ConnectDev(name, &dev);  // makes the handle known to the layer
  ULONG type = 0;
  for (auto _ : state) {
    record.SKF_GetContainerType(dev, &type);
    benchmark::DoNotOptimize(type);
  }
  if (layered) RemoveCallLayer(record);
  std::remove(file.c_str());
}

void BM_Off(benchmark::State &s) { CallThrough(s, SerializeMode::kNone, false); }
void BM_Device(benchmark::State &s) { CallThrough(s, SerializeMode::kDevice, false); }
void BM_Driver(benchmark::State &s) { CallThrough(s, SerializeMode::kDriver, false); }
void BM_DeviceTraced(benchmark::State &s) { CallThrough(s, SerializeMode::kDevice, true); }

BENCHMARK(BM_Off);
BENCHMARK(BM_Device);
BENCHMARK(BM_Driver);
BENCHMARK(BM_DeviceTraced);

}  // namespace

BENCHMARK_MAIN();
