// The call layer over a driver record: the trace it writes (complete, in
// order, with result names, and without PINs or data) and the serialization
// modes, proved with a driver that notices when callers overlap.
#include "skf/calllayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_driver.h"
#include "model/keymodel.h"
#include "skf/settings.h"
#include "skf/skfexception.h"

namespace {

using fake::FakeDriver;

// Gives each test its own trace file under the test temporary directory, named after the running
// test. Any file left from an earlier run is deleted so the trace read back holds only this run's
// lines; when there is nothing to delete, std::remove simply fails.
std::string TempPath(const std::string &name) {
  const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
  std::string path = testing::TempDir() + "mirol_" + info->name() + "_" + name;
  for (char &c : path) {
    // Parameterized test names such as "HoldsNoLockWhileWaiting/0" contain '/', which would name a
    // subdirectory that does not exist. Only slashes after the temporary directory's own prefix
    // become '_'.
    if (c == '/' && &c > path.data() + testing::TempDir().size()) c = '_';
  }
  std::remove(path.c_str());
  return path;
}

// A file that could not be opened reads back as an empty string, which the tests then see as a
// trace with no lines.
std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// std::getline consumes the final newline, so a trace ending in '\n' gives no empty last entry.
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Layered: a copy of a fake's table with the layer installed, removed again
// at the end so that the set of wrappers is free for the next test.
class Layered {
 public:
  // The table is copied by value so the layer patches the copy and the fake's own record keeps its
  // original function pointers, which OffLeavesTheDriversOwnFunctions compares against.
  Layered(FakeDriver &fake, const CallLayerSettings &settings) : table_(*fake.table()) {
    installed_ = InstallCallLayer(table_, settings);
  }
  ~Layered() {
    // RemoveCallLayer runs only after a successful install, never after a refused one.
    if (installed_) RemoveCallLayer(table_);
  }
  BlkSkfFunListTag *table() { return &table_; }
  bool installed() const { return installed_; }

 private:
  BlkSkfFunListTag table_;
  bool installed_ = false;
};

// ---- Trace ---------------------------------------------------------------

struct TraceEntry {
  // line keeps the whole text for failure messages and for substring checks on arguments.
  std::string fn, result, line;
};

// ParseTrace takes each line apart: function name and result name.
std::vector<TraceEntry> ParseTrace(const std::string &text) {
  std::vector<TraceEntry> entries;
  for (const std::string &line : Lines(text)) {
    TraceEntry e;
    e.line = line;
    // Expects lines shaped like "... driver=<library> <function>(<args>) = 0x<8 hex digits>
    // <result name> <time>us". The function name runs from the space after the driver name up to
    // the first '('.
    const auto fnStart = line.find(' ', line.find(" driver=") + 1) + 1;
    e.fn = line.substr(fnStart, line.find('(', fnStart) - fnStart);
    const auto eq = line.rfind(") = 0x");
    if (eq != std::string::npos) {
      const auto nameStart = eq + 15;  // ") = 0x" and eight digits and a space
      // The result name ends at the last space, before the elapsed time; lines without ") = 0x"
      // keep an empty result.
      e.result = line.substr(nameStart, line.rfind(' ') - nameStart);
      // The code is parsed as unsigned and then cast to int32, because codes such as 0xA0000019 do
      // not fit a signed parse. The name in the line must be the one GetErrorCodeName gives for
      // that code.
      const auto code = static_cast<std::int32_t>(std::stoul(line.substr(eq + 6, 8), nullptr, 16));
      EXPECT_EQ(e.result, GetErrorCodeName(code)) << line;
    }
    entries.push_back(e);
  }
  return entries;
}

constexpr const char *kPin = "Zq81-trace-pin";
constexpr const char *kWrongPin = "Wx55-wrong-pin";

TEST(CallLayerTrace, EnumerationAndSignAreCompleteInOrderAndHoldNoPin) {
  // Only the default device's application gets this user PIN. The sign hook answers with a zeroed
  // signature, so ECCSignData succeeds without any key material.
  FakeDriver fake("libtraced_skf.so");
  fake.devices[0].apps[0].userPin = kPin;
  fake.on.SKF_ECCSignData = [](HCONTAINER, BYTE *, ULONG, ECCSIGNATUREBLOB *sig) {
    *sig = ECCSIGNATUREBLOB{};
    return SAR_OK;
  };
  const std::string path = TempPath("trace.log");
  // A trace path with kNone installs the layer for tracing alone, with no serialization.
  Layered layered(fake, {path, SerializeMode::kNone});
  ASSERT_TRUE(layered.installed());
  {
    // Enumeration goes through the layered table, so SKF_EnumDev appears in the trace like every
    // later call.
    const DeviceNameList names = SKFDevice::EnumDeviceName({layered.table()});
    ASSERT_EQ(names.size(), 1u);
    auto device = std::make_shared<SKFDevice>(names[0].first, layered.table());
    device->Connect();
    ASSERT_EQ(device->EnumAppName().size(), 1u);
    auto app = device->OpenApplication("APP0");
    // The wrong PIN goes first, so the two VerifyPIN lines must show PIN_INCORRECT and then OK, in
    // that order.
    EXPECT_THROW(app->VerifyUserPINSafety(kWrongPin), SKFException);
    app->VerifyUserPINSafety(kPin);
    ASSERT_EQ(app->EnumContainerName().size(), 2u);
    auto container = app->OpenContainer("SM20");
    EXPECT_EQ(container->ContainerType(), CONTAINER_TYPE_ECC);
    const BYTE digest[32] = {7};
    ECCSIGNATUREBLOB sig;
    container->ECCSignData(digest, sizeof digest, sig);
  }  // closes container, application and device

  const std::string text = ReadFile(path);
  const std::vector<TraceEntry> entries = ParseTrace(text);
  std::vector<std::string> traced;
  for (const TraceEntry &e : entries) traced.push_back(e.fn);
  // The fake records every call it receives, so equality means the trace misses none, adds none
  // and keeps their order.
  EXPECT_EQ(traced, fake.CallNames());
  for (const char *fn :
       {"SKF_EnumDev", "SKF_ConnectDev", "SKF_VerifyPIN", "SKF_ECCSignData", "SKF_DisConnectDev"}) {
    EXPECT_NE(std::find(traced.begin(), traced.end(), fn), traced.end()) << fn;
  }

  std::vector<std::string> verifyResults;
  for (const TraceEntry &e : entries) {
    EXPECT_NE(e.line.find(" driver=libtraced_skf.so "), std::string::npos) << e.line;
    EXPECT_NE(e.line.find(" thread="), std::string::npos) << e.line;
    // Each line ends with the call's elapsed time in microseconds.
    EXPECT_TRUE(e.line.size() > 2 && e.line.compare(e.line.size() - 2, 2, "us") == 0) << e.line;
    if (e.fn == "SKF_VerifyPIN") verifyResults.push_back(e.result);
    if (e.fn == "SKF_OpenApplication") {
      EXPECT_NE(e.line.find("szAppName=\"APP0\""), std::string::npos) << e.line;
    }
  }
  EXPECT_EQ(verifyResults, (std::vector<std::string>{"PIN_INCORRECT", "OK"}));
  // Neither PIN may appear anywhere in the file, whether in the VerifyPIN line or elsewhere.
  EXPECT_EQ(text.find(kPin), std::string::npos);
  EXPECT_EQ(text.find(kWrongPin), std::string::npos);
}

// Every parameter that carries a PIN or secret bytes, called through the
// layer with a secret: the line is written, the secret is not.
struct SecretCase {
  const char *fn;
  const char *shown;  // what stands in the secret's place
  // call receives the layered table and a writable secret, and makes exactly one call through the
  // table.
  std::function<void(BlkSkfFunListTag &, char *secret)> call;
};

TEST(CallLayerTrace, PinsAndDataNeverReachTheFile) {
  // Every call uses null handles and its result is not checked. The test checks only that exactly
  // one line was written, with the secret replaced by the case's shown text.
  const SecretCase cases[] = {
      {"SKF_VerifyPIN", "szPIN=***",
       [](BlkSkfFunListTag &t, char *s) {
         ULONG retry = 0;
         t.SKF_VerifyPIN(nullptr, USER_TYPE, s, &retry);
       }},
      {"SKF_ChangePIN", "szNewPin=***",
       [](BlkSkfFunListTag &t, char *s) {
         ULONG retry = 0;
         t.SKF_ChangePIN(nullptr, USER_TYPE, s, s, &retry);
       }},
      {"SKF_UnblockPIN", "szAdminPIN=***",
       [](BlkSkfFunListTag &t, char *s) {
         ULONG retry = 0;
         t.SKF_UnblockPIN(nullptr, s, s, &retry);
       }},
      {"SKF_CreateApplication", "szUserPin=***",
       [](BlkSkfFunListTag &t, char *s) {
         char app[] = "APPX";
         HAPPLICATION h = nullptr;
         t.SKF_CreateApplication(nullptr, app, s, 10, s, 10, 0, &h);
       }},
      {"SKF_DevAuth", "pbAuthData=<14 bytes>",
       [](BlkSkfFunListTag &t, char *s) {
         // 14 is the length of the secret string used below, so the line must report "<14 bytes>".
         t.SKF_DevAuth(nullptr, reinterpret_cast<BYTE *>(s), 14);
       }},
      {"SKF_Transmit", "pbCommand=<14 bytes>",
       [](BlkSkfFunListTag &t, char *s) {
         ULONG len = 0;
         t.SKF_Transmit(nullptr, reinterpret_cast<BYTE *>(s), 14, nullptr, &len);
       }},
      {"SKF_SetSymmKey", "pbKey=<buffer>",
       [](BlkSkfFunListTag &t, char *s) {
         HANDLE key = nullptr;
         // SKF_SetSymmKey takes no key length, so its key can only be shown as "<buffer>".
         t.SKF_SetSymmKey(nullptr, reinterpret_cast<BYTE *>(s), SGD_SM4_ECB, &key);
       }},
  };
  for (const SecretCase &c : cases) {
    // A fresh fake and a fresh file per case keep each trace down to the single call made.
    FakeDriver fake;
    const std::string path = TempPath(std::string(c.fn) + ".log");
    Layered layered(fake, {path, SerializeMode::kNone});
    char secret[] = "Sx93-secret-42";
    c.call(*layered.table(), secret);
    const std::string text = ReadFile(path);
    const std::vector<TraceEntry> entries = ParseTrace(text);
    ASSERT_EQ(entries.size(), 1u) << c.fn;
    EXPECT_EQ(entries[0].fn, c.fn);
    EXPECT_NE(text.find(c.shown), std::string::npos) << text;
    // "Sx93" is the secret's prefix; finding it anywhere would mean part of the secret reached the
    // file.
    EXPECT_EQ(text.find("Sx93"), std::string::npos) << text;
  }
}

TEST(CallLayer, OffLeavesTheDriversOwnFunctions) {
  FakeDriver fake;
  // With an empty trace path and kNone nothing is installed, so the copy keeps exactly the
  // driver's own function pointers.
  Layered layered(fake, {"", SerializeMode::kNone});
  EXPECT_FALSE(layered.installed());
  EXPECT_EQ(layered.table()->SKF_VerifyPIN, fake.table()->SKF_VerifyPIN);
  EXPECT_EQ(layered.table()->SKF_ECCSignData, fake.table()->SKF_ECCSignData);
}

// ---- Serialization -------------------------------------------------------

// Overlap: what a driver that counts its callers saw. Each instrumented call
// waits a while for company, so overlap is seen whenever it is allowed.
struct Overlap {
  // inside counts every instrumented call in flight, enumInside only the EnumDev calls, and perKey
  // the key calls per key index. The three flags latch once the matching overlap is seen and are
  // never reset.
  std::atomic<int> inside{0};
  std::atomic<int> enumInside{0};
  std::array<std::atomic<int>, 2> perKey{};
  std::atomic<bool> acrossKeys{false}, onOneKey{false}, withEnum{false};

  // Waits up to 40 ms and leaves as soon as a second caller is inside. Where overlap is permitted,
  // it is therefore all but certain to be observed.
  void Stay() {
    for (int i = 0; i < 40 && inside.load() < 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  void KeyCall(int key) {
    if (enumInside.load() > 0) withEnum = true;
    // A caller that enters while another is inside, and the other key has a caller in flight,
    // marks overlap across keys. A second caller on the same key marks overlap on one key.
    if (inside.fetch_add(1) > 0 && perKey[1 - key].load() > 0) acrossKeys = true;
    if (perKey[key].fetch_add(1) > 0) onOneKey = true;
    Stay();
    // Enumeration is checked again after staying, which catches an EnumDev that started in the
    // meantime.
    if (enumInside.load() > 0) withEnum = true;
    perKey[key].fetch_sub(1);
    inside.fetch_sub(1);
  }
  void EnumCall() {
    // Any caller already inside, whether a key call or another enumeration, counts as overlap with
    // enumeration.
    if (inside.fetch_add(1) > 0) withEnum = true;
    enumInside.fetch_add(1);
    Stay();
    enumInside.fetch_sub(1);
    inside.fetch_sub(1);
  }
};

// Each worker thread sets this before its calls, so the hooks know which key the calling thread
// works on.
thread_local int t_key = 0;

// A fake with two keys whose GetDevInfo, GetPINInfo and EnumDev report
// to `overlap`.
void Instrument(FakeDriver &fake, Overlap &overlap) {
  // The second key is a copy of the first under a new name and serial. The hooks report to overlap
  // and then return the fake model's honest answers. fake and overlap are captured by reference
  // and must outlive every call.
  fake.devices.push_back(fake.devices[0]);
  fake.devices[1].name = "FAKEDEV1";
  fake.devices[1].serial = "FAKESN0000000002";
  fake.on.SKF_GetDevInfo = [&fake, &overlap](DEVHANDLE h, DEVINFO *info) {
    overlap.KeyCall(t_key);
    return fake.model.SKF_GetDevInfo(h, info);
  };
  fake.on.SKF_GetPINInfo = [&fake, &overlap](HAPPLICATION h, ULONG type, ULONG *max, ULONG *remain,
                                             BOOL *def) {
    overlap.KeyCall(t_key);
    return fake.model.SKF_GetPINInfo(h, type, max, remain, def);
  };
  fake.on.SKF_EnumDev = [&fake, &overlap](BOOL present, LPSTR list, ULONG *size) {
    overlap.EnumCall();
    return fake.model.SKF_EnumDev(present, list, size);
  };
}

struct ModeCase {
  // Each flag is the exact expected value of the matching Overlap flag. enumMayOverlap false
  // requires that no enumeration ever ran beside another call.
  SerializeMode mode;
  bool acrossKeys, onOneKey;
  bool enumMayOverlap;
};

class CallLayerSerialize : public testing::TestWithParam<ModeCase> {};

TEST_P(CallLayerSerialize, CallersOverlapOnlyWhereTheModeAllows) {
  const ModeCase &c = GetParam();
  FakeDriver fake;
  Overlap overlap;
  Instrument(fake, overlap);
  Layered layered(fake, {"", c.mode});
  BlkSkfFunListTag &t = *layered.table();

  std::vector<std::thread> threads;
  // Four threads, two per key (i % 2), each do three rounds of GetDevInfo and GetPINInfo while a
  // fifth thread enumerates three times.
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&t, i] {
      t_key = i % 2;
      char name[] = "FAKEDEV0";
      // Index 7 is the trailing digit, so a thread on key 1 connects to "FAKEDEV1".
      name[7] = static_cast<char>('0' + t_key);
      DEVHANDLE dev = nullptr;
      // A failed ASSERT here ends only this thread's lambda, not the test.
      ASSERT_EQ(t.SKF_ConnectDev(name, &dev), SAR_OK);
      char appName[] = "APP0";
      HAPPLICATION app = nullptr;
      ASSERT_EQ(t.SKF_OpenApplication(dev, appName, &app), SAR_OK);
      for (int round = 0; round < 3; ++round) {
        DEVINFO info;
        EXPECT_EQ(t.SKF_GetDevInfo(dev, &info), SAR_OK);
        ULONG max = 0, remain = 0;
        BOOL def = 0;
        EXPECT_EQ(t.SKF_GetPINInfo(app, USER_TYPE, &max, &remain, &def), SAR_OK);
      }
      EXPECT_EQ(t.SKF_CloseApplication(app), SAR_OK);
      EXPECT_EQ(t.SKF_DisConnectDev(dev), SAR_OK);
    });
  }
  threads.emplace_back([&t] {
    for (int round = 0; round < 3; ++round) {
      char list[256];
      ULONG size = sizeof list;
      EXPECT_EQ(t.SKF_EnumDev(1, list, &size), SAR_OK);
    }
  });
  for (auto &thread : threads) thread.join();

  // kNone must show both kinds of overlap, kDevice only overlap across keys, and kDriver neither.
  // Under kNone enumeration is left unchecked.
  EXPECT_EQ(overlap.acrossKeys.load(), c.acrossKeys);
  EXPECT_EQ(overlap.onOneKey.load(), c.onOneKey);
  if (!c.enumMayOverlap) {
    EXPECT_FALSE(overlap.withEnum.load());
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, CallLayerSerialize,
                         testing::Values(ModeCase{SerializeMode::kNone, true, true, true},
                                         ModeCase{SerializeMode::kDevice, true, false, false},
                                         ModeCase{SerializeMode::kDriver, false, false, false}));

// A call that waits (for another process's lock, for a key to be plugged
// in) holds no lock: a call on the same key goes through meanwhile.
struct WaitCase {
  const char *fn;
  SerializeMode mode;
};

class CallLayerWaiting : public testing::TestWithParam<WaitCase> {};

TEST_P(CallLayerWaiting, HoldsNoLockWhileWaiting) {
  const WaitCase &c = GetParam();
  FakeDriver fake;
  // entered tells the main thread that the waiting call is inside the driver, and release lets it
  // out. The wait is bounded at 10 s so a failing run still ends.
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  // released is captured by value as a shared_future. Each case makes only one waiting call, so
  // entered is set only once.
  auto wait = [&entered, released] {
    entered.set_value();
    released.wait_for(std::chrono::seconds(10));
  };
  fake.on.SKF_LockDev = [wait](DEVHANDLE, ULONG) {
    wait();
    return SAR_OK;
  };
  fake.on.SKF_WaitForDevEvent = [wait](LPSTR, ULONG *, ULONG *) {
    wait();
    return SAR_OK;
  };
  Layered layered(fake, {"", c.mode});
  BlkSkfFunListTag &t = *layered.table();
  char name[] = "FAKEDEV0";
  DEVHANDLE dev = nullptr;
  ASSERT_EQ(t.SKF_ConnectDev(name, &dev), SAR_OK);

  // The waiting call runs on its own thread and blocks inside the hook until release.
  std::thread waiter([&t, &c, dev] {
    if (std::string(c.fn) == "SKF_LockDev") {
      t.SKF_LockDev(dev, 10000);
    } else {
      char devName[64];
      ULONG len = sizeof devName, event = 0;
      t.SKF_WaitForDevEvent(devName, &len, &event);
    }
  });
  entered.get_future().wait();
  // Once the waiter is inside the driver, a call on the same device runs from another thread. If
  // the layer held its lock across the wait, this call would block until release.
  auto other = std::async(std::launch::async, [&t, dev] {
    DEVINFO info;
    return t.SKF_GetDevInfo(dev, &info);
  });
  // The call gets 3 s. release is set afterwards in either outcome, so the waiter always finishes
  // and can be joined.
  const bool through = other.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
  release.set_value();
  waiter.join();
  EXPECT_TRUE(through) << c.fn << " held the lock while waiting";
  // get() comes after release, so even a call that was blocked has completed by now.
  EXPECT_EQ(other.get(), SAR_OK);
  EXPECT_EQ(t.SKF_DisConnectDev(dev), SAR_OK);
}

INSTANTIATE_TEST_SUITE_P(Waits, CallLayerWaiting,
                         testing::Values(WaitCase{"SKF_LockDev", SerializeMode::kDevice},
                                         WaitCase{"SKF_LockDev", SerializeMode::kDriver},
                                         WaitCase{"SKF_WaitForDevEvent", SerializeMode::kDevice},
                                         WaitCase{"SKF_WaitForDevEvent", SerializeMode::kDriver}));

TEST(CallLayerSettings, SerializeModeTexts) {
  for (const SerializeMode mode :
       {SerializeMode::kNone, SerializeMode::kDevice, SerializeMode::kDriver}) {
    // Each mode's name must parse back to the same mode.
    SerializeMode parsed = SerializeMode::kNone;
    EXPECT_TRUE(ParseSerializeMode(SerializeModeName(mode), parsed));
    EXPECT_EQ(parsed, mode);
  }
  SerializeMode parsed = SerializeMode::kDriver;
  // Parsing is case-sensitive and refuses the empty string; a refused parse leaves the output
  // value unchanged, here kDriver.
  EXPECT_FALSE(ParseSerializeMode("Device", parsed));
  EXPECT_FALSE(ParseSerializeMode("", parsed));
  EXPECT_EQ(parsed, SerializeMode::kDriver);
}

// A null value removes the variable. On Windows, _putenv_s with an empty value removes it as well.
void SetEnvironment(const char *name, const char *value) {
#ifdef _WIN32
  _putenv_s(name, value ? value : "");
#else
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
#endif
}

TEST(CallLayerSettings, PropertyWinsOverEnvironmentAndUnknownModesAreRefused) {
  // The environment alone sets the mode and a property overrides it; an empty property clears the
  // override, so the environment applies again.
  SetEnvironment("MIROL_SERIALIZE", "driver");
  EXPECT_EQ(CurrentCallLayerSettings().serialize, SerializeMode::kDriver);
  ASSERT_TRUE(settings::Configure(settings::kSerialize, "none"));
  EXPECT_EQ(CurrentCallLayerSettings().serialize, SerializeMode::kNone);
  settings::Configure(settings::kSerialize, "");
  EXPECT_EQ(CurrentCallLayerSettings().serialize, SerializeMode::kDriver);
  SetEnvironment("MIROL_SERIALIZE", "sideways");
  // An unknown mode text in the environment makes reading the settings throw.
  EXPECT_THROW(CurrentCallLayerSettings(), SKFException);
  SetEnvironment("MIROL_SERIALIZE", nullptr);
  // With neither source set the default applies, and the variable is left unset for later tests.
  EXPECT_EQ(CurrentCallLayerSettings().serialize, kDefaultSerializeMode);
  // Configure refuses keys it does not know.
  EXPECT_FALSE(settings::Configure("mirol.unknown", "x"));
}

}  // namespace
