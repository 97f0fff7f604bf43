// KeyWatcher over fake drivers: events from the driver's wait, polling when
// the driver has no events, and stopping that never hangs on a driver that
// only returns when cancelled (or not even then).
#include "model/keywatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fake_driver.h"

namespace {

using keyevents::KeyEvent;
using keyevents::KeyWatcher;
using keyevents::Source;
using std::chrono::milliseconds;

constexpr ULONG kIn = keyevents::kDevInserted;
constexpr ULONG kOut = keyevents::kDevRemoved;
// Generous: an event the watcher owes arrives well within this.
constexpr milliseconds kArrives{5000};

// Keys: the keys of a scripted driver. Its SKF_EnumDev lists `present`;
// its SKF_WaitForDevEvent (when installed) hands out queued events and
// otherwise blocks until one comes or a cancellation arrives while it waits
// (one arriving before is lost, as with a real driver).
struct Keys {
  std::mutex mutex;
  std::condition_variable changed;
  std::set<std::string> present = {"KEY0"};
  std::deque<std::pair<std::string, ULONG>> events;
  unsigned long cancels = 0;
  unsigned waitCalls = 0;
  unsigned waitReturns = 0;
  bool ignoreCancel = false;
  bool released = false;  // ends an ignored wait

  void Install(fake::FakeDriver &f, bool withEvents) {
    f.on.SKF_EnumDev = [this](BOOL, LPSTR buf, ULONG *len) {
      std::lock_guard<std::mutex> lock(mutex);
      std::string list;
      for (const std::string &n : present) list += n + '\0';
      list += '\0';
      if (list.size() < 3) list = std::string(2, '\0');
      if (buf != nullptr) {
        if (*len < list.size()) return SAR_BUFFER_TOO_SMALL;
        std::memcpy(buf, list.data(), list.size());
      }
      *len = static_cast<ULONG>(list.size());
      return SAR_OK;
    };
    if (!withEvents) return;
    f.on.SKF_WaitForDevEvent = [this](LPSTR name, ULONG *len, ULONG *event) {
      std::unique_lock<std::mutex> lock(mutex);
      ++waitCalls;
      changed.notify_all();
      const unsigned long start = cancels;
      changed.wait(
          lock, [&] { return !events.empty() || (!ignoreCancel && cancels != start) || released; });
      ++waitReturns;
      changed.notify_all();
      if (events.empty()) return SAR_NOT_EVENTERR;
      const auto &[device, kind] = events.front();
      const ULONG need = static_cast<ULONG>(device.size() + 1);
      if (*len < need) {
        *len = need;
        return SAR_BUFFER_TOO_SMALL;
      }
      std::memcpy(name, device.c_str(), need);
      *len = need;
      *event = kind;
      events.pop_front();
      return SAR_OK;
    };
    f.on.SKF_CancelWaitForDevEvent = [this]() {
      {
        std::lock_guard<std::mutex> lock(mutex);
        ++cancels;
      }
      changed.notify_all();
      return SAR_OK;
    };
  }

  void Set(const std::string &device, ULONG kind) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (kind == kIn) {
        present.insert(device);
      } else {
        present.erase(device);
      }
      events.emplace_back(device, kind);
    }
    changed.notify_all();
  }

  void AwaitWaiting(unsigned calls) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return waitCalls >= calls; });
  }
};

std::vector<std::pair<std::string, ULONG>> Take(KeyWatcher &w, std::size_t n, Source source) {
  std::vector<std::pair<std::string, ULONG>> got;
  KeyEvent e;
  while (got.size() < n && w.Next(e, kArrives)) {
    EXPECT_EQ(e.source, source) << e.device;
    EXPECT_GT(e.epochMillis, 0);
    got.emplace_back(e.device, e.kind);
  }
  return got;
}

using Events = std::vector<std::pair<std::string, ULONG>>;

TEST(KeyWatcher, DriverEventsArriveOnceInOrder) {
  fake::FakeDriver driver;
  Keys keys;
  keys.Install(driver, true);
  KeyWatcher watcher({driver.table()});
  watcher.Start();
  keys.AwaitWaiting(1);
  keys.Set("KEY0", kOut);
  keys.Set("KEY0", kIn);
  keys.Set("KEY1", kIn);
  EXPECT_EQ(Take(watcher, 3, Source::kDriver),
            (Events{{"KEY0", kOut}, {"KEY0", kIn}, {"KEY1", kIn}}));
  KeyEvent extra;
  EXPECT_FALSE(watcher.Next(extra, milliseconds(100))) << extra.device;
  watcher.Stop();
  EXPECT_FALSE(watcher.Running());
}

TEST(KeyWatcher, LongNameIsFetchedWithTheLengthTheDriverAsks) {
  fake::FakeDriver driver;
  Keys keys;
  keys.Install(driver, true);
  KeyWatcher watcher({driver.table()});
  watcher.Start();
  const std::string longName(700, 'k');
  keys.Set(longName, kIn);
  EXPECT_EQ(Take(watcher, 1, Source::kDriver), (Events{{longName, kIn}}));
}

// Polling takes over when the driver has no events to give.
struct FallbackCase {
  const char *name;
  bool nullSlots;  // the slots are missing; otherwise the driver answers "not supported"
};

class KeyWatcherPolls : public testing::TestWithParam<FallbackCase> {};

TEST_P(KeyWatcherPolls, ReportsChangesOfTheKeyList) {
  fake::FakeDriver driver;
  Keys keys;
  keys.Install(driver, false);
  if (GetParam().nullSlots) {
    driver.table()->SKF_WaitForDevEvent = nullptr;
    driver.table()->SKF_CancelWaitForDevEvent = nullptr;
  }
  KeyWatcher watcher({driver.table()}, {milliseconds(20)});
  watcher.Start();  // the baseline {KEY0} is taken here
  keys.Set("KEY0", kOut);
  EXPECT_EQ(Take(watcher, 1, Source::kPolling), (Events{{"KEY0", kOut}}));
  keys.Set("KEY0", kIn);
  keys.Set("KEY1", kIn);
  EXPECT_EQ(Take(watcher, 2, Source::kPolling), (Events{{"KEY0", kIn}, {"KEY1", kIn}}));
  EXPECT_EQ(watcher.SourceOf(0), Source::kPolling);
  watcher.Stop();
}

INSTANTIATE_TEST_SUITE_P(Fallback, KeyWatcherPolls,
                         testing::Values(FallbackCase{"NoEventFunctions", true},
                                         FallbackCase{"NotSupported", false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(KeyWatcher, OneThreadPerDriverEachWithItsOwnSource) {
  fake::FakeDriver waits("libwaits.so");
  fake::FakeDriver polls("libpolls.so");
  Keys waitKeys, pollKeys;
  waitKeys.Install(waits, true);
  pollKeys.Install(polls, false);
  KeyWatcher watcher({waits.table(), polls.table()}, {milliseconds(20)});
  watcher.Start();
  waitKeys.AwaitWaiting(1);
  pollKeys.Set("KEY0", kOut);
  KeyEvent e;
  ASSERT_TRUE(watcher.Next(e, kArrives));
  EXPECT_EQ(e.source, Source::kPolling);
  EXPECT_EQ(e.driverName, "libpolls.so");
  waitKeys.Set("KEY0", kOut);  // the other driver's thread was waiting all along
  ASSERT_TRUE(watcher.Next(e, kArrives));
  EXPECT_EQ(e.source, Source::kDriver);
  EXPECT_EQ(e.driverName, "libwaits.so");
}

TEST(KeyWatcher, StopCancelsAWaitThatOnlyEndsWhenCancelled) {
  fake::FakeDriver driver;
  Keys keys;
  keys.Install(driver, true);
  KeyWatcher watcher({driver.table()});
  watcher.Start();
  keys.AwaitWaiting(1);
  std::thread next([&] {
    KeyEvent e;
    EXPECT_FALSE(watcher.Next(e, milliseconds(60000)));  // woken by Stop, not by the time-out
  });
  watcher.Stop();
  next.join();
  EXPECT_GE(driver.CallCount("SKF_CancelWaitForDevEvent"), 1u);
  EXPECT_FALSE(watcher.Running());
  // Started again, it works as before.
  watcher.Start();
  keys.AwaitWaiting(2);
  keys.Set("KEY0", kOut);
  EXPECT_EQ(Take(watcher, 1, Source::kDriver), (Events{{"KEY0", kOut}}));
}

TEST(KeyWatcher, StopRepeatsACancellationThatCameBeforeTheWait) {
  fake::FakeDriver driver;
  Keys keys;
  keys.Install(driver, true);
  auto wait = driver.on.SKF_WaitForDevEvent;
  auto cancel = driver.on.SKF_CancelWaitForDevEvent;
  // The thread is held on its way into the wait until Stop has cancelled once.
  std::mutex m;
  std::condition_variable cv;
  bool atGate = false, open = false;
  driver.on.SKF_WaitForDevEvent = [&](LPSTR name, ULONG *len, ULONG *event) {
    {
      std::unique_lock<std::mutex> lock(m);
      atGate = true;
      cv.notify_all();
      cv.wait(lock, [&] { return open; });
    }
    return wait(name, len, event);
  };
  driver.on.SKF_CancelWaitForDevEvent = [&] {
    const ULONG r = cancel();  // lost: nobody waits yet
    {
      std::lock_guard<std::mutex> lock(m);
      open = true;
    }
    cv.notify_all();
    return r;
  };
  KeyWatcher watcher({driver.table()});
  watcher.Start();
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return atGate; });
  }
  watcher.Stop();  // returns only because it cancels again
  EXPECT_GE(driver.CallCount("SKF_CancelWaitForDevEvent"), 2u);
}

TEST(KeyWatcher, StopLeavesBehindADriverThatIgnoresCancellation) {
  // Outlives the thread left behind, which returns only at the end.
  static auto *driver = new fake::FakeDriver("libdeaf.so");
  static auto *keys = new Keys();
  keys->ignoreCancel = true;
  keys->Install(*driver, true);
  KeyWatcher watcher({driver->table()}, {milliseconds(500), milliseconds(100)});
  watcher.Start();
  keys->AwaitWaiting(1);
  watcher.Stop();  // returns after the grace time instead of hanging
  EXPECT_FALSE(watcher.Running());
  std::unique_lock<std::mutex> lock(keys->mutex);
  keys->released = true;
  keys->changed.notify_all();
  // The thread left behind leaves the driver before the next test starts.
  keys->changed.wait(lock, [] { return keys->waitReturns >= 1; });
}

TEST(KeyWatcher, ADriverAnsweringAtOnceIsNotCalledInABusyLoop) {
  fake::FakeDriver driver;
  driver.on.SKF_WaitForDevEvent = [](LPSTR, ULONG *, ULONG *) { return SAR_FAIL; };
  driver.on.SKF_CancelWaitForDevEvent = [] { return SAR_OK; };
  KeyWatcher watcher({driver.table()}, {milliseconds(50)});
  watcher.Start();
  std::this_thread::sleep_for(milliseconds(300));
  watcher.Stop();
  // One call per pause of 50 ms: a handful, where a busy loop makes millions.
  EXPECT_LE(driver.CallCount("SKF_WaitForDevEvent"), 20u);
  EXPECT_GE(driver.CallCount("SKF_WaitForDevEvent"), 1u);
}

TEST(KeyWatcher, NextTimesOutAndIsFalseWhenNeverStarted) {
  fake::FakeDriver driver;
  KeyWatcher watcher({driver.table()});
  KeyEvent e;
  EXPECT_FALSE(watcher.Next(e, milliseconds(10)));
  EXPECT_FALSE(watcher.Running());
}

}  // namespace
