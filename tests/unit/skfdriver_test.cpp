// The loading pass against real driver libraries (tests/drivers): texts,
// look-up order, registration order and which slots stay empty.
#include "skf/skfdriver.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "skf/skfexception.h"
#include "testdriver.h"

#ifdef _WIN32
#include "skf/platform.h"  // <windows.h> clashes with the SKF integer types
#else
#include <dlfcn.h>
#endif

namespace {

// DriverPath: the file of a test driver. The text lives as long as the
// process, as driverName of a record requires.
const char *DriverPath(const std::string &name) {
  // The map keeps one string per driver name, and std::map nodes never move, so the returned
  // pointer stays valid across later calls. Tests compare driverName to it by address.
  static std::map<std::string, std::string> paths;
#ifdef _WIN32
  const std::string file = std::string(MIROL_TEST_DRIVER_DIR) + "/" + name + ".dll";
#else
  const std::string file = std::string(MIROL_TEST_DRIVER_DIR) + "/lib" + name + ".so";
#endif
  // emplace leaves an existing entry untouched, so a second call for the same name returns the
  // same pointer as the first.
  return paths.emplace(name, file).first->second.c_str();
}

// MissingText: what the platform's loader says about `fn` missing in `path`.
std::string MissingText(const char *path, const char *fn) {
#ifdef _WIN32
  (void)path;
  (void)fn;
  // On Windows the expected loader text is this fixed string, whatever the path or function.
  return "0x7f";
#else
  void *lib = dlopen(path, RTLD_NOW);
  EXPECT_NE(lib, nullptr) << dlerror();
  // Clears any pending loader error, so the text read after dlsym belongs to that lookup alone.
  dlerror();
  EXPECT_EQ(dlsym(lib, fn), nullptr);
  const char *text = dlerror();
  // dlerror returns null when there is no error to report; a placeholder keeps the expected text
  // well formed.
  return text ? text : "(no loader text)";
#endif
}

// Args{}... value-initialises every parameter to zero or null, so any slot can be called without
// spelling out its signature.
template <typename... Args>
ULONG CallWithZeros(ULONG(SKF_API *fn)(Args...)) {
  return fn(Args{}...);
}

// reachesItsFunction is true only when the slot's call returns TestDriverCode for the slot's own
// name. A slot wired to another export therefore fails.
struct SlotState {
  std::string name;
  bool present;
  bool reachesItsFunction;
};

std::vector<SlotState> Slots(const BlkSkfFunListTag &t) {
  std::vector<SlotState> slots;
// SKF_FUNCTION_LIST expands this once per slot, in list order. The GetFunctionlistAddr test relies
// on that order matching the loader's look-up order.
#define TD_SLOT_STATE(fn, params) \
  slots.push_back(                \
      {#fn, t.fn != nullptr, t.fn != nullptr && CallWithZeros(t.fn) == TestDriverCode(#fn)});
  SKF_FUNCTION_LIST(TD_SLOT_STATE)
#undef TD_SLOT_STATE
  return slots;
}

// ExpectSlots: every slot is filled with the function of its own name,
// except those in `empty`, which are null.
void ExpectSlots(const BlkSkfFunListTag &t, const std::set<std::string> &empty) {
  for (const SlotState &slot : Slots(t)) {
    if (empty.count(slot.name)) {
      EXPECT_FALSE(slot.present) << slot.name;
    } else {
      // reachesItsFunction is only checked for slots that must be filled; calling a null slot is
      // never attempted.
      EXPECT_TRUE(slot.present) << slot.name;
      EXPECT_TRUE(slot.reachesItsFunction) << slot.name;
    }
  }
}

struct LoadCase {
  const char *driver;
  std::uint32_t flags;
  std::set<std::string> empty;
};

class LoadsDriver : public testing::TestWithParam<LoadCase> {};

TEST_P(LoadsDriver, RegistersRecordWithExpectedSlots) {
  const LoadCase &c = GetParam();
  const char *path = DriverPath(c.driver);
  std::vector<BlkSkfFunListTag *> out;
  // A one-entry list: a loadable driver must give exactly one record.
  LoadSkfDriverList({{path, c.flags}}, out);
  ASSERT_EQ(out.size(), 1u);
  // Compares pointers, so the record must hold the entry's own name text.
  EXPECT_EQ(out[0]->driverName, path);  // the entry's text, not a copy
  EXPECT_EQ(out[0]->driverFlags, c.flags);
  ExpectSlots(*out[0], c.empty);
}

// Sets of slot names that must stay null, used by the cases below.
const std::set<std::string> kSkfPair = {"SKF_RSADecrypt", "SKF_ECCDecrypt"};
const std::set<std::string> kSkfexPair = {"SKFEX_RSADecrypt", "SKFEX_ECCDecrypt"};
const std::set<std::string> kBothPairs = {"SKF_RSADecrypt", "SKF_ECCDecrypt", "SKFEX_RSADecrypt",
                                          "SKFEX_ECCDecrypt"};

// The decrypt pairs left out by the flags stay null even when the driver exports them. For
// example, td_complete with 65538 keeps only the SKFEX pair null, and with 0 both pairs are null.
const LoadCase kLoadCases[] = {
    {"td_complete", 65537, kSkfPair},
    {"td_complete", 65538, kSkfexPair},
    {"td_complete", 65539, kBothPairs},
    {"td_complete", 0, kBothPairs},
    {"td_no_skfex_ecc", 65537, {"SKF_RSADecrypt", "SKF_ECCDecrypt", "SKFEX_ECCDecrypt"}},
    {"td_no_skf_decrypt", 65537, kSkfPair},
    // Only the pair the flags select is required.
    {"td_no_skfex_rsa", 65538, kSkfexPair},
    {"td_no_skf_decrypt", 65539, kBothPairs},
    {"td_no_signhash",
     65537,
     {"SKF_RSASignHash", "SKF_ECCSignHash", "SKF_RSADecrypt", "SKF_ECCDecrypt"}},
    // Without device events a driver is watched by polling.
    {"td_no_events",
     65537,
     {"SKF_WaitForDevEvent", "SKF_CancelWaitForDevEvent", "SKF_RSADecrypt", "SKF_ECCDecrypt"}},
};

// The test name joins driver and flags, e.g. td_complete_flags65537.
INSTANTIATE_TEST_SUITE_P(Drivers, LoadsDriver, testing::ValuesIn(kLoadCases), [](const auto &info) {
  return std::string(info.param.driver) + "_flags" + std::to_string(info.param.flags);
});

struct MissingCase {
  const char *driver;
  std::uint32_t flags;
  const char *missing;  // the function the text must name
};

// td_no_skfex_rsa is rejected with 65537, yet loads with 65538 in kLoadCases, so a missing
// function only fails when the flags require it.
const MissingCase kMissingCases[] = {
    {"td_no_transmit", 65537, "SKF_Transmit"},
    {"td_no_container", 65537, "SKF_EnumContainer"},  // looked up before SKF_OpenContainer
    {"td_no_skfex_rsa", 65537, "SKFEX_RSADecrypt"},
    {"td_no_skf_decrypt", 65538, "SKF_RSADecrypt"},
    {"td_no_skf_ecc", 65538, "SKF_ECCDecrypt"},
};

class RejectsDriver : public testing::TestWithParam<MissingCase> {};

TEST_P(RejectsDriver, NamesFirstMissingFunctionAndRegistersNothing) {
  const MissingCase &c = GetParam();
  const char *path = DriverPath(c.driver);
  // Built from the same loader text the library sees, so only the surrounding wording is under
  // test.
  const std::string expected = std::string("Load Library ") + path +
                               " fail, Load Function:" + c.missing + " Failed(" +
                               MissingText(path, c.missing) + ");";
  std::vector<BlkSkfFunListTag *> out;
  try {
    LoadSkfDriverList({{path, c.flags}}, out);
    FAIL() << "no exception";
  } catch (const SKFException &e) {
    EXPECT_EQ(std::string(e.what()), expected);
    EXPECT_EQ(e.errorCode, 0);
  }
  // A rejected driver leaves nothing in out.
  EXPECT_TRUE(out.empty());
}

INSTANTIATE_TEST_SUITE_P(Drivers, RejectsDriver, testing::ValuesIn(kMissingCases),
                         [](const auto &info) {
                           return std::string(info.param.driver) + "_flags" +
                                  std::to_string(info.param.flags);
                         });

TEST(LoadSkfDriverList, SkipsAbsentLibrariesAndKeepsListOrder) {
  const char *absent = "/nonexistent/libmirol_absent_driver.so";
  const char *first = DriverPath("td_complete");
  const char *second = DriverPath("td_no_signhash");
  std::vector<BlkSkfFunListTag *> out;
  // Absent libraries are skipped without an exception. The two loadable entries keep their
  // relative order and their own flags.
  LoadSkfDriverList({{absent, 65537}, {first, 65537}, {absent, 65538}, {second, 3}}, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]->driverName, first);
  EXPECT_EQ(out[0]->driverFlags, 65537u);
  EXPECT_EQ(out[1]->driverName, second);
  EXPECT_EQ(out[1]->driverFlags, 3u);
  // Each entry gets its own record.
  EXPECT_NE(out[0], out[1]);
}

TEST(LoadSkfDriverList, NothingLoadableGivesEmptyList) {
  std::vector<BlkSkfFunListTag *> out;
  // Covers both an absolute path and a bare file name that cannot be found.
  LoadSkfDriverList({{"/nonexistent/a.so", 65537}, {"libmirol_no_such_driver.so", 65537}}, out);
  EXPECT_TRUE(out.empty());
  // An empty list adds nothing to out.
  LoadSkfDriverList({}, out);
  EXPECT_TRUE(out.empty());
}

// The good driver appears twice. Only its first entry is registered, because the bad entry between
// them ends the pass.
TEST(LoadSkfDriverList, FailureEndsPassAndKeepsEarlierDrivers) {
  const char *good = DriverPath("td_complete");
  const char *bad = DriverPath("td_no_transmit");
  const std::string expected = std::string("Load Library ") + bad +
                               " fail, Load Function:SKF_Transmit Failed(" +
                               MissingText(bad, "SKF_Transmit") + ");";
  std::vector<BlkSkfFunListTag *> out;
  try {
    // An absent first entry, a good one, the bad one, and a good one that
    // must not be tried any more.
    LoadSkfDriverList({{"/nonexistent/a.so", 65537}, {good, 65537}, {bad, 65537}, {good, 3}}, out);
    FAIL() << "no exception";
  } catch (const SKFException &e) {
    EXPECT_EQ(std::string(e.what()), expected);
  }
  // The record made before the failure stays in out.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]->driverName, good);
  EXPECT_EQ(out[0]->driverFlags, 65537u);

  // The library stays loaded and fails the same way on the next pass.
  try {
    // out already holds one record; the failing pass must not add to it.
    LoadSkfDriverList({{bad, 65537}}, out);
    FAIL() << "no exception";
  } catch (const SKFException &e) {
    EXPECT_EQ(std::string(e.what()), expected);
  }
  EXPECT_EQ(out.size(), 1u);
}

TEST(GetFunctionlistAddr, StopsAtFirstMissingFunction) {
#ifdef _WIN32
  void *lib = platform::LoadDriverLibrary(DriverPath("td_no_transmit"));
#else
  void *lib = dlopen(DriverPath("td_no_transmit"), RTLD_NOW);
#endif
  ASSERT_NE(lib, nullptr);
  BlkSkfFunListTag record{};
  record.driverName = "td";
  record.driverFlags = 65537;
  try {
    GetFunctionlistAddr(&record, lib);
    FAIL() << "no exception";
  } catch (const SKFException &e) {
    // rfind at position 0 checks for a prefix: called directly, the text starts at the function
    // part.
    EXPECT_EQ(std::string(e.what()).rfind("Load Function:SKF_Transmit Failed(", 0), 0u) << e.what();
  }
  // before turns false at SKF_Transmit itself, so that slot and every later one must be null.
  bool before = true;  // slots in front of SKF_Transmit are filled, none after it
  for (const SlotState &slot : Slots(record)) {
    if (slot.name == "SKF_Transmit") before = false;
    EXPECT_EQ(slot.present, before) << slot.name;
    if (before) {
      EXPECT_TRUE(slot.reachesItsFunction) << slot.name;
    }
  }
}

TEST(DrivePathList, BuiltInDrivers) {
#ifdef _WIN32
  // Windows has two built-in entries, and the second carries the same flags as the first.
  ASSERT_EQ(drivePathList.size(), 2u);
  EXPECT_STREQ(drivePathList[0].name, "QOVSKF.dll");
  EXPECT_STREQ(drivePathList[1].name, "QOV_PLK_TRNB.dll");
  EXPECT_EQ(drivePathList[1].driverFlags, 65537u);
#else
  ASSERT_EQ(drivePathList.size(), 1u);
  EXPECT_STREQ(drivePathList[0].name, "libQOV_PLK_LinuxTRNB.so");
#endif
  // Checked on both platforms for the first built-in entry.
  EXPECT_EQ(drivePathList[0].driverFlags, 65537u);
}

}  // namespace
