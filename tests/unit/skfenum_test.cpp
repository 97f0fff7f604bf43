// EnumDeviceName over several fake drivers: driver order, first error wins,
// no partial list, every task joined before the call returns or raises.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "fake_driver.h"
#include "model/keymodel.h"

namespace {

using fake::DeviceModel;
using fake::FakeDriver;

// Guards against a hang when the tasks do not run at the same time; the
// tests never measure time.
constexpr auto kDeadlockGuard = std::chrono::seconds(20);

std::vector<DeviceModel> Named(std::initializer_list<const char *> names) {
  std::vector<DeviceModel> devices;
  for (const char *name : names) devices.push_back({name, "", {}});
  return devices;
}

std::vector<std::string> NamesOf(const DeviceNameList &devices) {
  std::vector<std::string> names;
  for (const auto &d : devices) names.push_back(d.first);
  return names;
}

TEST(EnumDeviceName, NoDriverGivesEmptyList) {
  EXPECT_TRUE(SKFDevice::EnumDeviceName(std::vector<BlkSkfFunListTag *>{}).empty());
}

TEST(EnumDeviceName, KeepsDriverOrderWhenLaterDriverEndsFirst) {
  FakeDriver first("first.so"), second("second.so");
  // Names of more than one character: a list "X", 0, 0 has length 3, which
  // counts as no device at all.
  first.devices = Named({"KEYX"});
  second.devices = Named({"KEYY", "KEYZ"});
  std::promise<void> secondDone;
  auto secondDoneFuture = secondDone.get_future();
  bool firstWaited = false;
  // The first driver answers only once the second has answered: both tasks
  // must be running at the same time.
  first.on.SKF_EnumDev = [&](BOOL present, LPSTR buf, ULONG *len) {
    firstWaited = secondDoneFuture.wait_for(kDeadlockGuard) == std::future_status::ready;
    return first.model.SKF_EnumDev(present, buf, len);
  };
  second.on.SKF_EnumDev = [&](BOOL present, LPSTR buf, ULONG *len) {
    const ULONG r = second.model.SKF_EnumDev(present, buf, len);
    secondDone.set_value();
    return r;
  };

  const DeviceNameList devices = SKFDevice::EnumDeviceName({first.table(), second.table()});
  EXPECT_TRUE(firstWaited);
  EXPECT_EQ(NamesOf(devices), (std::vector<std::string>{"KEYX", "KEYY", "KEYZ"}));
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0].second, first.table());
  EXPECT_EQ(devices[1].second, second.table());
  EXPECT_EQ(devices[2].second, second.table());
  EXPECT_EQ(first.CallNames(), std::vector<std::string>{"SKF_EnumDev"});
  EXPECT_EQ(second.CallNames(), std::vector<std::string>{"SKF_EnumDev"});
}

TEST(EnumDeviceName, AsksEveryDriverOnItsOwnThread) {
  constexpr int kDrivers = 8;
  std::vector<std::unique_ptr<FakeDriver>> fakes;
  std::vector<BlkSkfFunListTag *> tables;
  std::atomic<int> arrived{0};
  std::atomic<bool> allArrived{true};
  for (int i = 0; i < kDrivers; ++i) {
    fakes.push_back(std::make_unique<FakeDriver>("d" + std::to_string(i) + ".so"));
    FakeDriver &fake = *fakes.back();
    fake.devices = Named({("dev" + std::to_string(i)).c_str()});
    // Each driver waits until all have been called: only tasks started
    // together get past this.
    fake.on.SKF_EnumDev = [&fake, &arrived, &allArrived](BOOL p, LPSTR buf, ULONG *len) {
      arrived.fetch_add(1);
      const auto giveUp = std::chrono::steady_clock::now() + kDeadlockGuard;
      while (arrived.load() < kDrivers) {
        if (std::chrono::steady_clock::now() > giveUp) {
          allArrived = false;
          break;
        }
        std::this_thread::yield();
      }
      return fake.model.SKF_EnumDev(p, buf, len);
    };
    tables.push_back(fake.table());
  }
  const DeviceNameList devices = SKFDevice::EnumDeviceName(tables);
  EXPECT_TRUE(allArrived);
  ASSERT_EQ(devices.size(), static_cast<std::size_t>(kDrivers));
  for (int i = 0; i < kDrivers; ++i) {
    EXPECT_EQ(devices[i].first, "dev" + std::to_string(i));
    EXPECT_EQ(devices[i].second, tables[i]);
  }
}

// Which drivers fail, and whose error must come out.
struct FailureCase {
  const char *label;
  bool firstFails;
  bool secondFails;
  const char *text;
};

const FailureCase kFailureCases[] = {
    {"SecondFails", false, true, "EnumDev failed,(second.so 0xa000002)UNKNOWNERR"},
    {"BothFail", true, true, "EnumDev failed,(first.so 0xa000001)FAIL"},
    {"FirstFails", true, false, "EnumDev failed,(first.so 0xa000001)FAIL"},
};

class EnumDeviceNameFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(EnumDeviceNameFailure, RaisesFirstErrorAfterEveryTaskEnded) {
  const FailureCase &c = GetParam();
  FakeDriver first("first.so"), second("second.so");
  first.devices = Named({"KEYX"});
  second.devices = Named({"KEYY"});
  std::promise<void> firstAnswered;
  auto firstAnsweredFuture = firstAnswered.get_future();
  std::atomic<bool> secondEnded{false};
  first.on.SKF_EnumDev = [&](BOOL p, LPSTR buf, ULONG *len) {
    const ULONG r = c.firstFails ? SAR_FAIL : first.model.SKF_EnumDev(p, buf, len);
    firstAnswered.set_value();
    return r;
  };
  // The second driver is still busy when the first has answered.
  second.on.SKF_EnumDev = [&](BOOL p, LPSTR buf, ULONG *len) {
    firstAnsweredFuture.wait_for(kDeadlockGuard);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const ULONG r = c.secondFails ? SAR_UNKNOWNERR : second.model.SKF_EnumDev(p, buf, len);
    secondEnded = true;
    return r;
  };

  DeviceNameList devices = {{"sentinel", nullptr}};
  try {
    devices = SKFDevice::EnumDeviceName({first.table(), second.table()});
    FAIL() << "no exception";
  } catch (const SKFException &e) {
    EXPECT_EQ(std::string(e.what()), c.text);
    EXPECT_TRUE(secondEnded) << "raised before every task had ended";
  }
  EXPECT_EQ(NamesOf(devices), std::vector<std::string>{"sentinel"});
}

INSTANTIATE_TEST_SUITE_P(Drivers, EnumDeviceNameFailure, testing::ValuesIn(kFailureCases),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(EnumDeviceName, EnumeratesGlobalDriverList) {
  // No built-in driver is loaded by the unit tests, so g_skfDriveList holds
  // only what this test puts there (and takes out again on every path).
  ASSERT_TRUE(g_skfDriveList.empty());
  EXPECT_TRUE(SKFDevice::EnumDeviceName().empty());

  FakeDriver fake("global.so");
  fake.devices = Named({"KEYG"});
  struct Registered {
    explicit Registered(BlkSkfFunListTag *t) { g_skfDriveList.push_back(t); }
    ~Registered() { g_skfDriveList.clear(); }
  } registered(fake.table());
  const DeviceNameList devices = SKFDevice::EnumDeviceName();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].first, "KEYG");
  EXPECT_EQ(devices[0].second, fake.table());
}

}  // namespace
