// What the loading pass notes about each driver (where it was looked for,
// whether it loaded, the loader's reason) and the mirol.drivers setting.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "skf/settings.h"
#include "skf/skfdriver.h"
#include "skf/skfexception.h"

namespace {

#ifdef _WIN32
// The entry separator used in setting values, and the prefix and suffix of a library file name,
// differ by platform; the tests build every name and value from these.
constexpr char kSep = ';';
const std::string kLib = ".dll";
const std::string kPrefix = "";
#else
constexpr char kSep = ':';
const std::string kLib = ".so";
const std::string kPrefix = "lib";
#endif

// Kept for the rest of the process, as a record's name must be (a deque
// never moves the strings it already holds).
const char *Keep(const std::string &text) {
  static std::deque<std::string> kept;
  kept.push_back(text);
  return kept.back().c_str();
}

const char *TestDriver(const std::string &name) {
  // For example "td_complete" becomes MIROL_TEST_DRIVER_DIR + "/libtd_complete.so" outside Windows
  // and MIROL_TEST_DRIVER_DIR + "/td_complete.dll" on Windows.
  return Keep(std::string(MIROL_TEST_DRIVER_DIR) + "/" + kPrefix + name + kLib);
}

#ifndef _WIN32
// ElfHead: a file that starts like a shared library of another kind.
const char *ElfHead(const std::string &name, unsigned char elfClass, unsigned short machine) {
  const std::string path = testing::TempDir() + "mirol_diag_" + name + kLib;
  // The 64-byte header begins with the ELF magic and the given class; every byte not listed here
  // stays zero.
  unsigned char head[64] = {0x7f, 'E', 'L', 'F', elfClass, 1, 1};
  head[16] = 3;  // ET_DYN
  // The machine number is stored low byte first: a machine of 0x1234 puts 0x34 at byte 18 and 0x12
  // at byte 19.
  head[18] = static_cast<unsigned char>(machine & 0xff);
  head[19] = static_cast<unsigned char>(machine >> 8);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(head), sizeof head);
  return Keep(path);
}
#endif

// Returns the first note whose name matches, or nullptr; the pointer points into `notes`, so the
// caller must keep that vector alive while using it.
const DriverLoadNote *NoteOf(const std::vector<DriverLoadNote> &notes, const char *name) {
  for (const DriverLoadNote &n : notes) {
    if (n.name == name) return &n;
  }
  return nullptr;
}

struct NoteCase {
  const char *what;
  std::function<const char *()> file;
  bool loaded;
  std::string where;   // expected in `where` ("$" stands for the file)
  std::string reason;  // expected in `reason`; empty: no reason
};

TEST(DriverLoadNotes, EachDriverSaysWhereAndWhy) {
  const NoteCase cases[] = {
      {"loads", [] { return TestDriver("td_complete"); }, true, "loaded from $", ""},
      {"absent", [] { return Keep(testing::TempDir() + "mirol_no_such_driver" + kLib); }, false,
       "the file $", "not found"},
      {"missing function", [] { return TestDriver("td_no_transmit"); }, false, "loaded from $",
       "Load Function:SKF_Transmit Failed"},
#ifndef _WIN32
      {"other bitness", [] { return ElfHead("class32", 1, 3); }, false, "the file $",
       "wrong architecture or bitness"},
      {"other machine", [] { return ElfHead("machine", 2, 183); }, false, "the file $",
       "wrong architecture or bitness"},
#endif
  };
  for (const NoteCase &c : cases) {
    // Each case makes its file only when it runs, so the ELF stubs are written just before they
    // are loaded.
    const char *file = c.file();
    std::vector<BlkSkfFunListTag *> out;
    // A failed load may throw, yet it must still leave its note, so the exception is dropped and
    // the note is checked below.
    try {
      LoadSkfDriverList({{file, DRIVER_FLAGS_SKFEX}}, out);
    } catch (const SKFException &) {
    }
    EXPECT_EQ(out.size(), c.loaded ? 1u : 0u) << c.what;
    // Held in a local so that the pointer returned by NoteOf stays valid for the checks that
    // follow.
    const std::vector<DriverLoadNote> notes = DriverLoadNotes();
    const DriverLoadNote *note = NoteOf(notes, file);
    ASSERT_NE(note, nullptr) << c.what;
    EXPECT_EQ(note->loaded, c.loaded) << c.what;
    EXPECT_EQ(note->driverFlags, DRIVER_FLAGS_SKFEX) << c.what;
    // The loader names a loaded file in its own spelling (on Windows with
    // backslashes): its base name is what is sure to be there.
    const std::string where = c.where.substr(0, c.where.find('$'));
    const std::string fileText(file);
    // A loaded file is matched by its base name only: "/tmp/d/libtd_complete.so" yields
    // "libtd_complete.so". A path with no slash gives npos + 1 == 0 and stays whole.
    const std::string named =
        where == "loaded from " ? fileText.substr(fileText.find_last_of("/\\") + 1) : fileText;
    // rfind with position 0 can only match at the start, so this checks that `where` begins with
    // the expected prefix.
    EXPECT_EQ(note->where.rfind(where, 0), 0u) << c.what << ": " << note->where;
    EXPECT_NE(note->where.find(named), std::string::npos) << c.what << ": " << note->where;
    if (c.reason.empty()) {
      EXPECT_EQ(note->reason, "") << c.what;
    } else {
      EXPECT_NE(note->reason.find(c.reason), std::string::npos) << c.what << ": " << note->reason;
    }
  }
}

TEST(DriverLoadNotes, BareNameIsLookedForOnTheSearchPath) {
  std::vector<BlkSkfFunListTag *> out;
  // With no directory in the name the loader has to look on the search path; the call is not
  // wrapped in try, so a missing bare name must not throw.
  const char *name = Keep("libmirol_diag_absent" + kLib);
  LoadSkfDriverList({{name, DRIVER_FLAGS_SKF}}, out);
  const std::vector<DriverLoadNote> notes = DriverLoadNotes();
  const DriverLoadNote *note = NoteOf(notes, name);
  ASSERT_NE(note, nullptr);
  EXPECT_FALSE(note->loaded);
  EXPECT_NE(note->where.find("search path"), std::string::npos) << note->where;
}

struct SettingCase {
  std::string value;
  std::vector<DriverSettingEntry> entries;  // ignored when `bad`
  bool bad;
};

TEST(DriverSetting, EntriesAndFlags) {
  // A one-character string of the platform separator, used to join entries.
  const std::string s(1, kSep);
  // In these cases, an entry without "=flags" gets DRIVER_FLAGS_SKF, and a number is accepted in
  // decimal or hex. Empty entries from doubled separators are dropped, and an '=' inside the path
  // stays part of it. An unknown word, a negative or oversized number, or an empty path throws.
  const SettingCase cases[] = {
      {"", {}, false},
      {"/opt/a/liba.so", {{"/opt/a/liba.so", DRIVER_FLAGS_SKF}}, false},
      {"/opt/a/liba.so=skfex" + s + "/opt/b/libb.so=65538",
       {{"/opt/a/liba.so", DRIVER_FLAGS_SKFEX}, {"/opt/b/libb.so", DRIVER_FLAGS_SKF}},
       false},
      {"x.so=0x10001" + s + s, {{"x.so", DRIVER_FLAGS_SKFEX}}, false},
      {"/odd=dir/y.so=skf", {{"/odd=dir/y.so", DRIVER_FLAGS_SKF}}, false},
      {"x.so=fast", {}, true},
      {"x.so=-1", {}, true},
      {"x.so=99999999999", {}, true},
      {"=skf", {}, true},
  };
  for (const SettingCase &c : cases) {
    if (c.bad) {
      // Bad values must throw SKFException; their `entries` are never looked at.
      EXPECT_THROW(ParseDriverSetting(c.value), SKFException) << c.value;
      continue;
    }
    const std::vector<DriverSettingEntry> got = ParseDriverSetting(c.value);
    ASSERT_EQ(got.size(), c.entries.size()) << c.value;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].path, c.entries[i].path) << c.value;
      EXPECT_EQ(got[i].driverFlags, c.entries[i].driverFlags) << c.value;
    }
  }
}

TEST(DriverSetting, ConfiguredDriversFollowTheBuiltInOnes) {
  ASSERT_TRUE(settings::Configure(settings::kDrivers, "/opt/v/libv.so=skfex"));
  const std::vector<DrivePathEntry> list = DriverList();
  // The setting is cleared before any assertion, so a failure here does not leave the configured
  // driver in place for later tests.
  settings::Configure(settings::kDrivers, "");
  // Built-in entries come first, in their own order, with the one configured driver appended after
  // them.
  ASSERT_EQ(list.size(), drivePathList.size() + 1);
  for (std::size_t i = 0; i < drivePathList.size(); ++i) {
    EXPECT_STREQ(list[i].name, drivePathList[i].name);
  }
  EXPECT_STREQ(list.back().name, "/opt/v/libv.so");
  EXPECT_EQ(list.back().driverFlags, DRIVER_FLAGS_SKFEX);
}

}  // namespace
