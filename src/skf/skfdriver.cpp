#include "skf/skfdriver.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>

#include "skf/calllayer.h"
#include "skf/platform.h"
#include "skf/settings.h"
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
#define SKF_SLOT_STORE(fn, params)                    \
  [](BlkSkfFunListTag &funList, void *address) {      \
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

std::mutex &NotesMutex() {
  static auto *mutex = new std::mutex();
  return *mutex;
}
std::vector<DriverLoadNote> &Notes() {
  static auto *notes = new std::vector<DriverLoadNote>();
  return *notes;
}

// Note records what a pass found. Best effort: a note that cannot be kept
// (no memory) must not change the outcome of loading.
void Note(const DrivePathEntry &entry, bool loaded, const std::string &reason, void *lib) {
  try {
    DriverLoadNote note;
    note.name = entry.name;
    note.driverFlags = entry.driverFlags;
    note.loaded = loaded;
    note.reason = reason;
    const std::string file = lib ? platform::LibraryFile(lib) : "";
    note.where = file.empty() ? platform::SearchDescription(entry.name) : "loaded from " + file;
    std::lock_guard<std::mutex> lock(NotesMutex());
    auto &notes = Notes();
    auto it = std::find_if(notes.begin(), notes.end(),
                           [&](const DriverLoadNote &n) { return n.name == note.name; });
    if (it == notes.end()) {
      notes.push_back(std::move(note));
    } else {
      *it = std::move(note);
    }
  } catch (...) {
  }
}

constexpr const char *kMissingFunction = "cannot be used: ";

}  // namespace

void GetFunctionlistAddr(BlkSkfFunListTag *funList, void *lib) {
  // The device events are optional: without them keys are watched by
  // polling SKF_EnumDev.
  Lookup(*funList, lib, kSlot_SKF_WaitForDevEvent);
  Lookup(*funList, lib, kSlot_SKF_CancelWaitForDevEvent);
  for (std::size_t i = 0; i <= kSlot_SKF_CloseHandle; ++i) {
    const auto index = static_cast<SlotIndex>(i);
    if (index == kSlot_SKF_WaitForDevEvent || index == kSlot_SKF_CancelWaitForDevEvent) continue;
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
    if (lib == nullptr) {
      // Not installed here: not an error, but the loader's reason is kept.
      Note(entry, false, platform::LoadFailureText(entry.name), nullptr);
      continue;
    }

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
      Note(entry, false, kMissingFunction + std::string(e.what()), lib);
      throw SKFException("Load Library " + std::string(entry.name) + " fail, " + e.what() + ";");
    }
    Note(entry, true, "", lib);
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
  LoadSkfDriverList(DriverList(), g_skfDriveList);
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

std::vector<DriverSettingEntry> ParseDriverSetting(const std::string &value) {
#ifdef _WIN32
  constexpr char kSeparator = ';';
#else
  constexpr char kSeparator = ':';
#endif
  std::vector<DriverSettingEntry> entries;
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t end = value.find(kSeparator, start);
    if (end == std::string::npos) end = value.size();
    const std::string item = value.substr(start, end - start);
    start = end + 1;
    if (item.empty()) continue;
    DriverSettingEntry entry{item, DRIVER_FLAGS_SKF};
    const std::size_t eq = item.rfind('=');
    if (eq != std::string::npos) {
      entry.path = item.substr(0, eq);
      const std::string flags = item.substr(eq + 1);
      if (flags == "skf") {
        entry.driverFlags = DRIVER_FLAGS_SKF;
      } else if (flags == "skfex") {
        entry.driverFlags = DRIVER_FLAGS_SKFEX;
      } else {
        char *stop = nullptr;
        errno = 0;
        const unsigned long long n = std::strtoull(flags.c_str(), &stop, 0);
        if (flags.empty() || flags[0] == '-' || *stop != '\0' || errno != 0 || n > 0xFFFFFFFFull) {
          throw SKFException(std::string(settings::kDrivers) + " / " +
                             settings::EnvironmentName(settings::kDrivers) + ": entry '" + item +
                             "': flags '" + flags + "' are not skf, skfex or a number");
        }
        entry.driverFlags = static_cast<std::uint32_t>(n);
      }
    }
    if (entry.path.empty()) {
      throw SKFException(std::string(settings::kDrivers) + " / " +
                         settings::EnvironmentName(settings::kDrivers) + ": entry '" + item +
                         "' names no library");
    }
    entries.push_back(entry);
  }
  return entries;
}

std::vector<DrivePathEntry> DriverList() {
  std::vector<DrivePathEntry> list = drivePathList;
  // Record names must outlive every record: each configured text is kept
  // once for the rest of the process.
  static auto *texts = new std::deque<std::string>();
  static auto *mutex = new std::mutex();
  for (const DriverSettingEntry &entry : ParseDriverSetting(settings::Get(settings::kDrivers))) {
    std::lock_guard<std::mutex> lock(*mutex);
    auto it = std::find(texts->begin(), texts->end(), entry.path);
    if (it == texts->end()) it = texts->insert(texts->end(), entry.path);
    list.push_back({it->c_str(), entry.driverFlags});
  }
  return list;
}

std::vector<DriverLoadNote> DriverLoadNotes() {
  std::lock_guard<std::mutex> lock(NotesMutex());
  return Notes();
}

std::vector<DriverLoadNote> DiagnoseDrivers(std::string &initError) {
  initError.clear();
  try {
    SKFInit();
  } catch (const std::exception &e) {
    initError = e.what();
  }
  std::vector<DrivePathEntry> list;
  try {
    list = DriverList();
  } catch (const std::exception &e) {
    if (initError.empty()) initError = e.what();
    list = drivePathList;
  }
  const std::vector<DriverLoadNote> notes = DriverLoadNotes();
  std::vector<DriverLoadNote> result;
  for (const DrivePathEntry &entry : list) {
    auto it = std::find_if(notes.begin(), notes.end(),
                           [&](const DriverLoadNote &n) { return n.name == entry.name; });
    if (it != notes.end()) {
      result.push_back(*it);
      continue;
    }
    // Not reached: an earlier driver stopped the pass. Looked at here
    // without registering it.
    DriverLoadNote note;
    note.name = entry.name;
    note.driverFlags = entry.driverFlags;
    void *lib = platform::LoadDriverLibrary(entry.name);
    if (lib == nullptr) {
      note.reason = platform::LoadFailureText(entry.name);
      note.where = platform::SearchDescription(entry.name);
    } else {
      note.where = "loaded from " + platform::LibraryFile(lib);
      BlkSkfFunListTag scratch{};
      scratch.driverName = entry.name;
      scratch.driverFlags = entry.driverFlags;
      try {
        GetFunctionlistAddr(&scratch, lib);
        note.loaded = true;
        note.reason = "not registered: the loading pass stopped at an earlier driver";
      } catch (const std::exception &e) {
        note.reason = kMissingFunction + std::string(e.what());
      }
    }
    result.push_back(note);
  }
  return result;
}
