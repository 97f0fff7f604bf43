#include "skf/skfdriver.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>

#include "skf/calllayer.h"
#include "skf/platform.h"
#include "skf/skfexception.h"

#ifdef _WIN32
const std::vector<DrivePathEntry> drivePathList = {
    {"QOVSKF.dll", DRIVER_FLAGS_SKFEX},
    {"QOV_PLK_TRNB.dll", DRIVER_FLAGS_SKFEX},
};
#else
const std::vector<DrivePathEntry> drivePathList = {
    {"libQOV_PLK_LinuxTRNB.so", DRIVER_FLAGS_SKFEX},
};
#endif

std::vector<BlkSkfFunListTag *> g_skfDriveList;
std::atomic<bool> initFlag{false};

namespace {

using SlotIndex = SkfSlot;
constexpr std::size_t kSlotCount = kSkfSlotCount;
static_assert(kSlot_SKF_CloseHandle + 1 == kSlot_SKF_ECCSignHash &&
                  kSlot_SKF_ECCSignHash + 1 == kSlot_SKF_RSASignHash &&
                  kSlot_SKF_RSASignHash + 1 == kSlot_SKF_RSADecrypt,
              "the optional and decryption slots follow SKF_CloseHandle");

// How a looked-up address is stored in each slot.
using SlotStore = void (*)(BlkSkfFunListTag &funList, void *address);
#define SKF_SLOT_STORE(fn, params)                   \
  [](BlkSkfFunListTag &funList, void *address) {     \
    funList.fn = reinterpret_cast<PFN_##fn>(address); \
  },
const SlotStore kSlotStores[kSlotCount] = {SKF_FUNCTION_LIST(SKF_SLOT_STORE)};
#undef SKF_SLOT_STORE

// Lookup stores whatever the library exports under the slot's name (maybe
// null) and returns it.
void *Lookup(BlkSkfFunListTag &funList, void *lib, SlotIndex index) {
  void *address = platform::FindDriverSymbol(lib, kSkfFunctionNames[index]);
  kSlotStores[index](funList, address);
  return address;
}

// Require is Lookup for a function the driver must have. The loader's text
// is read right after the failed look-up, before anything can replace it.
void Require(BlkSkfFunListTag &funList, void *lib, SlotIndex index) {
  if (Lookup(funList, lib, index) != nullptr) return;
  throw SKFException(std::string("Load Function:") + kSkfFunctionNames[index] + " Failed(" +
                     platform::MissingSymbolText() + ")");
}

// Records of registered drivers live until the process ends. Keeping them
// here (rather than leaking them) leaves them reachable for leak checkers
// after the lists themselves have been destroyed.
std::vector<std::unique_ptr<BlkSkfFunListTag>> &RecordKeeper() {
  static auto *records = new std::vector<std::unique_ptr<BlkSkfFunListTag>>();
  return *records;
}
std::mutex &RecordKeeperMutex() {
  static auto *mutex = new std::mutex();
  return *mutex;
}

}  // namespace

void GetFunctionlistAddr(BlkSkfFunListTag *funList, void *lib) {
  for (std::size_t i = 0; i <= kSlot_SKF_CloseHandle; ++i) {
    const auto index = static_cast<SlotIndex>(i);
    if (index == kSlot_SKF_EnumContainer) continue;  // looked up after SKF_DeleteContainer
    Require(*funList, lib, index);
    if (index == kSlot_SKF_DeleteContainer) Require(*funList, lib, kSlot_SKF_EnumContainer);
  }
  Lookup(*funList, lib, kSlot_SKF_RSASignHash);
  Lookup(*funList, lib, kSlot_SKF_ECCSignHash);
  switch (funList->driverFlags) {
    case DRIVER_FLAGS_SKFEX:
      Require(*funList, lib, kSlot_SKFEX_RSADecrypt);
      Lookup(*funList, lib, kSlot_SKFEX_ECCDecrypt);
      break;
    case DRIVER_FLAGS_SKF:
      Require(*funList, lib, kSlot_SKF_RSADecrypt);
      Require(*funList, lib, kSlot_SKF_ECCDecrypt);
      break;
    default:
      break;
  }
}

void LoadSkfDriverList(const std::vector<DrivePathEntry> &list,
                       std::vector<BlkSkfFunListTag *> &out) {
  // Read once per pass: every driver of the pass gets the same layer.
  const CallLayerSettings layerSettings = CurrentCallLayerSettings();
  for (const DrivePathEntry &entry : list) {
    void *lib = platform::LoadDriverLibrary(entry.name);
    if (lib == nullptr) continue;  // not installed here: not an error

    auto record = std::make_unique<BlkSkfFunListTag>();  // every field zero
    record->driverName = entry.name;
    record->driverFlags = entry.driverFlags;
    bool layered = false;
    try {
      GetFunctionlistAddr(record.get(), lib);
      layered = InstallCallLayer(*record, layerSettings);
      std::lock_guard<std::mutex> lock(RecordKeeperMutex());
      auto &records = RecordKeeper();
      records.push_back(nullptr);  // room first, so that registering cannot fail halfway
      try {
        out.push_back(record.get());
      } catch (...) {
        records.pop_back();
        throw;
      }
      records.back() = std::move(record);
    } catch (const std::exception &e) {
      // The record of a driver that failed is not registered; it is freed.
      if (layered) RemoveCallLayer(*record);
      throw SKFException("Load Library " + std::string(entry.name) + " fail, " + e.what() + ";");
    }
  }
}

void LoadSkfDrivers() {
  // An attempt after a failed one starts afresh, so that the drivers the
  // failed attempt registered are not registered twice. Nobody holds those
  // records: the list is read only after SKFInit has completed.
  {
    std::lock_guard<std::mutex> lock(RecordKeeperMutex());
    auto &records = RecordKeeper();
    for (BlkSkfFunListTag *stale : g_skfDriveList) {
      records.erase(std::remove_if(records.begin(), records.end(),
                                   [stale](const auto &r) { return r.get() == stale; }),
                    records.end());
    }
  }
  g_skfDriveList.clear();
  LoadSkfDriverList(drivePathList, g_skfDriveList);
}

namespace {
std::mutex initMutex;
}  // namespace

void SKFInit() {
  if (initFlag.load(std::memory_order_acquire)) return;
  // One caller loads; the others wait here. When loading raises, the flag
  // stays clear and the next caller in line loads again.
  std::lock_guard<std::mutex> lock(initMutex);
  if (initFlag.load(std::memory_order_relaxed)) return;
  LoadSkfDrivers();
  initFlag.store(true, std::memory_order_release);
}
