// Device events of the software token: SKF_WaitForDevEvent reports what
// changes in the token directory, once and in order; the caller's buffer
// follows the usual length rules; SKF_CancelWaitForDevEvent wakes every
// waiting call.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "softkey_fixture.h"

namespace softkey_test {
namespace {

struct Event {
  ULONG rv = 0;
  std::string name;
  ULONG kind = 0;
};

Event WaitEvent() {
  Event e;
  char buf[64] = {};
  ULONG len = sizeof buf;
  e.rv = Skf().SKF_WaitForDevEvent(buf, &len, &e.kind);
  if (e.rv == SAR_OK) e.name.assign(buf, strnlen(buf, sizeof buf));
  return e;
}

// WaitingCalls: the inotify instances of this process, one per waiting
// call (made after the call has registered for cancellation).
int WaitingCalls() {
  int n = 0;
  DIR *d = opendir("/proc/self/fd");
  while (struct dirent *e = readdir(d)) {
    char target[64] = {};
    std::string path = std::string("/proc/self/fd/") + e->d_name;
    ssize_t len = readlink(path.c_str(), target, sizeof target - 1);
    if (len > 0 && std::string(target, len) == "anon_inode:inotify") ++n;
  }
  closedir(d);
  return n;
}

// CancelWhenWaiting: waits until `calls` calls wait, then cancels once.
void CancelWhenWaiting(int calls) {
  while (WaitingCalls() < calls) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(Skf().SKF_CancelWaitForDevEvent(), SAR_OK);
}

class SoftkeyEventsTest : public SoftkeyTest {
 protected:
  // Prime: one cancelled wait, which takes this directory's baseline.
  void Prime() {
    auto waiting = std::async(std::launch::async, WaitEvent);
    CancelWhenWaiting(1);
    EXPECT_EQ(waiting.get().rv, SAR_NOT_EVENTERR);
  }
};

TEST_F(SoftkeyEventsTest, ReportsEachChangeOnceInOrder) {
  Prime();
  softkey::Store store(dir_);
  // A call already waiting is woken by the change.
  auto waiting = std::async(std::launch::async, WaitEvent);
  while (WaitingCalls() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  store.SetPresent(kDev, false);
  Event removed = waiting.get();
  EXPECT_EQ(removed.rv, SAR_OK);
  EXPECT_EQ(removed.name, kDev);
  EXPECT_EQ(removed.kind, 2u);

  // Changes made while nobody waits are kept for the next calls.
  store.SetPresent(kDev, true);
  Provision("dev1");
  const Event expected[] = {{SAR_OK, kDev, 1}, {SAR_OK, "dev1", 1}};
  for (const Event &want : expected) {
    Event got = WaitEvent();
    EXPECT_EQ(got.rv, want.rv);
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.kind, want.kind);
  }

  // Nothing more happened: the next call waits until it is cancelled.
  auto idle = std::async(std::launch::async, WaitEvent);
  CancelWhenWaiting(1);
  EXPECT_EQ(idle.get().rv, SAR_NOT_EVENTERR);
}

TEST_F(SoftkeyEventsTest, NameBufferFollowsTheLengthRules) {
  Prime();
  softkey::Store(dir_).SetPresent(kDev, false);
  const ULONG need = sizeof kDev;  // the name and its terminating zero
  struct Case {
    const char *what;
    bool buffer;
    ULONG len;
    ULONG rv;
    bool consumed;
  };
  const Case cases[] = {
      {"null buffer: length query", false, 0, SAR_OK, false},
      {"buffer too small", true, need - 1, SAR_BUFFER_TOO_SMALL, false},
      {"exact fit", true, need, SAR_OK, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    char buf[64];
    std::memset(buf, 'x', sizeof buf);
    ULONG len = c.len;
    ULONG kind = 0;
    EXPECT_EQ(Skf().SKF_WaitForDevEvent(c.buffer ? buf : nullptr, &len, &kind), c.rv);
    EXPECT_EQ(len, need);
    EXPECT_EQ(kind, 2u);
    if (c.consumed) {
      EXPECT_STREQ(buf, kDev);
    }
  }
  ULONG kind = 0;
  char buf[8];
  EXPECT_EQ(Skf().SKF_WaitForDevEvent(buf, nullptr, &kind), SAR_INVALIDPARAMERR);
  ULONG len = sizeof buf;
  EXPECT_EQ(Skf().SKF_WaitForDevEvent(buf, &len, nullptr), SAR_INVALIDPARAMERR);
}

TEST_F(SoftkeyEventsTest, CancelWakesEveryWaitingCall) {
  Prime();
  std::vector<std::future<Event>> waiting;
  for (int i = 0; i < 3; ++i) waiting.push_back(std::async(std::launch::async, WaitEvent));
  CancelWhenWaiting(3);  // one cancellation for all three
  for (auto &w : waiting) EXPECT_EQ(w.get().rv, SAR_NOT_EVENTERR);
  EXPECT_EQ(WaitingCalls(), 0);
}

TEST_F(SoftkeyEventsTest, NoTokenDirectoryIsAFileError) {
  setenv("MIROL_SOFTKEY_DIR", (dir_ + "/missing").c_str(), 1);
  EXPECT_EQ(WaitEvent().rv, SAR_FILEERR);
  EXPECT_EQ(WaitingCalls(), 0);
}

}  // namespace
}  // namespace softkey_test
