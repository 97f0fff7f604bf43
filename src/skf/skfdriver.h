// The driver registry: the built-in list of driver library file names, one
// BlkSkfFunListTag per loaded driver, and the one-time loading behind
// SKFInit. Records and driver libraries live until the process ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "skf/skftypes.h"

// Which pair of decryption functions a driver is asked for.
constexpr std::uint32_t DRIVER_FLAGS_SKFEX = 65537;  // SKFEX_RSADecrypt, SKFEX_ECCDecrypt
constexpr std::uint32_t DRIVER_FLAGS_SKF = 65538;    // SKF_RSADecrypt, SKF_ECCDecrypt

struct DrivePathEntry {
  const char *name;
  std::uint32_t driverFlags;
};

// drivePathList: the built-in driver file names of this platform, in load order.
extern const std::vector<DrivePathEntry> drivePathList;

#define SKF_DECLARE_SLOT(name, params) PFN_##name name;
struct BlkSkfFunListTag {
  const char *driverName;
  std::uint32_t driverFlags;
  SKF_FUNCTION_LIST(SKF_DECLARE_SLOT)
};
#undef SKF_DECLARE_SLOT

// g_skfDriveList: the loaded drivers in drivePathList order; borrowed by
// every object that calls a driver.
extern std::vector<BlkSkfFunListTag *> g_skfDriveList;
// initFlag: set once the built-in drivers have loaded. SKFInit guards the
// loading with a lock of its own rather than std::call_once: MinGW's
// call_once never releases a flag whose callable raised, so on Windows the
// retry after a failed load would block forever.
extern std::atomic<bool> initFlag;

// SKFInit loads the built-in drivers once per process. Raises what
// LoadSkfDrivers raises; a failed attempt is retried by the next call.
void SKFInit();

// LoadSkfDrivers: one loading pass over drivePathList into g_skfDriveList.
void LoadSkfDrivers();

// LoadSkfDriverList: the loading pass over any list, appending to `out`.
// LoadSkfDrivers is this pass over drivePathList; tests hand it their own.
void LoadSkfDriverList(const std::vector<DrivePathEntry> &list,
                       std::vector<BlkSkfFunListTag *> &out);

// ParseDriverSetting reads the value of mirol.drivers / MIROL_DRIVERS:
// entries separated by the platform's path separator (':' on Linux, ';' on
// Windows, as in PATH), each a library path with an optional "=FLAGS",
// FLAGS being "skf" (65538), "skfex" (65537) or a number (decimal or 0x
// hex); without it, skf. The path ends at the last '=' so that paths may
// hold one. Raises SKFException naming the entry it cannot read.
struct DriverSettingEntry {
  std::string path;
  std::uint32_t driverFlags;
};
std::vector<DriverSettingEntry> ParseDriverSetting(const std::string &value);

// DriverList: drivePathList, then the drivers that mirol.drivers /
// MIROL_DRIVERS name, in that order. The texts live until the process ends.
std::vector<DrivePathEntry> DriverList();

// DriverLoadNote: what the last loading pass found out about one entry.
struct DriverLoadNote {
  std::string name;
  std::uint32_t driverFlags = 0;
  std::string where;  // where it was looked for, or the file that was loaded
  bool loaded = false;
  std::string reason;  // why not: the loader's own text, named
};

// DriverLoadNotes: one note per entry ever given to a loading pass, in the
// order first seen; a later pass over the same name replaces its note.
std::vector<DriverLoadNote> DriverLoadNotes();

// DiagnoseDrivers runs SKFInit (its failure text goes to `initError`) and
// then looks at every entry of DriverList the pass did not reach, without
// registering it. Returns a note for every entry of DriverList.
std::vector<DriverLoadNote> DiagnoseDrivers(std::string &initError);

// GetFunctionlistAddr fills the slots of `funList` from the loaded library
// `lib` (the platform loader's handle). Raises SKFException naming the
// first required function the library lacks.
void GetFunctionlistAddr(BlkSkfFunListTag *funList, void *lib);
