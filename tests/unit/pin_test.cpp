// The PIN reserve: verification only while 4 or more tries remain, with
// the check and the verification one step even across threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "fake_driver.h"
#include "model/keymodel.h"
#include "model_peer.h"

namespace {

using fake::FakeDriver;

// Fixture for one fake key; SetRemaining is called before Open in these tests, so the count is in
// place before any PIN call.
class PinTest : public testing::Test {
 protected:
  void Open() {
    device = std::make_shared<SKFDevice>("FAKEDEV0", fake.table());
    device->Connect();
    app = device->OpenApplication("APP0");
  }
  // Writes the fake model's retry count for APP0 on the first device.
  void SetRemaining(ULONG n) { fake.devices[0].apps[0].pinRemaining = n; }

  FakeDriver fake;
  std::shared_ptr<SKFDevice> device;
  std::shared_ptr<SKFApplication> app;
};

// One remaining-tries setting and the outcome expected: error is null when the PIN is accepted,
// and verifies counts driver SKF_VerifyPIN calls.
struct PinCase {
  const char *name;
  ULONG remaining;
  const char *pin;
  const char *error;  // null: accepted
  std::int32_t code;
  std::size_t verifies;
};

// With 4 tries left a wrong PIN still reaches the driver and comes back with its code; at 3 or
// fewer the call is refused without a driver call, and 0xFFFFFFFF appears as -1 in the refusal
// text.
const PinCase kPinCases[] = {
    {"right_pin", 10, "12345678", nullptr, 0, 1},
    {"wrong_with_4_left", 4, "0000", "VerifyUserPIN failed,(libfake_skf.so 0xa000024)PIN_INCORRECT",
     0x0A000024, 1},
    {"right_with_3_left", 3, "12345678", "VerifyUserPINSafety remainRetryTimes:3", 0, 0},
    {"blocked", 0, "12345678", "VerifyUserPINSafety remainRetryTimes:0", 0, 0},
    {"unwritten_count", 0xFFFFFFFF, "12345678", "VerifyUserPINSafety remainRetryTimes:-1", 0, 0},
};

class PinCaseTest : public PinTest, public testing::WithParamInterface<PinCase> {};

TEST_P(PinCaseTest, VerifiesOnlyAboveTheReserve) {
  const PinCase &c = GetParam();
  SetRemaining(c.remaining);
  Open();
  try {
    app->VerifyUserPINSafety(c.pin);
    EXPECT_EQ(c.error, nullptr) << "expected an error";
  } catch (const SKFException &e) {
    ASSERT_NE(c.error, nullptr) << e.what();
    EXPECT_STREQ(e.what(), c.error);
    EXPECT_EQ(e.errorCode, c.code);
  }
  EXPECT_EQ(fake.CallCount("SKF_VerifyPIN"), c.verifies);
  if (c.verifies == 1) {
    const auto calls = fake.CallsOf("SKF_VerifyPIN");
    // The second argument must be the user PIN type, and the PIN text must arrive unchanged.
    EXPECT_EQ(calls[0].args[1], USER_TYPE);
    EXPECT_EQ(calls[0].text, c.pin);
  }
}

INSTANTIATE_TEST_SUITE_P(Remaining, PinCaseTest, testing::ValuesIn(kPinCases),
                         [](const testing::TestParamInfo<PinCase> &info) {
                           return std::string(info.param.name);
                         });

TEST_F(PinTest, GetPINInfoFailureIsReported) {
  Open();
  // When the count cannot be read, no verification may follow.
  fake.Fail("SKF_GetPINInfo", SAR_FAIL);
  try {
    app->VerifyUserPINSafety("x");
    FAIL() << "expected GetPINInfo failed";
  } catch (const SKFException &e) {
    EXPECT_STREQ(e.what(), "GetPINInfo failed,(libfake_skf.so 0xa000001)FAIL");
  }
  EXPECT_EQ(fake.CallCount("SKF_VerifyPIN"), 0u);
}

// Two threads with 4 tries left and wrong PINs: only one may reach the
// driver, the other must then see 3 and refuse. The first verification
// waits (bounded) for the other thread to ask for the PIN info, which,
// without the process-wide lock, it does at once and also sees 4.
TEST_F(PinTest, ConcurrentVerificationsNeverSpendTheReserve) {
  SetRemaining(4);
  Open();
  std::mutex m;
  std::condition_variable cv;
  int infoCalls = 0;
  // Counts each PIN info query and wakes the waiting verification before handing the query on to
  // the model.
  fake.on.SKF_GetPINInfo = [&](HAPPLICATION h, ULONG type, ULONG *max, ULONG *rem, BOOL *def) {
    {
      std::lock_guard<std::mutex> lock(m);
      ++infoCalls;
    }
    cv.notify_all();
    return fake.model.SKF_GetPINInfo(h, type, max, rem, def);
  };
  fake.on.SKF_VerifyPIN = [&](HAPPLICATION h, ULONG type, LPSTR pin, ULONG *retries) {
    std::unique_lock<std::mutex> lock(m);
    // Waits up to 500 ms for a second info query; when the check and the verification are held
    // under one lock the second query cannot come, so this wait times out and the verification
    // goes ahead.
    cv.wait_for(lock, std::chrono::milliseconds(500), [&] { return infoCalls >= 2; });
    // Released before the model call so the other thread's info hook is not blocked on this mutex.
    lock.unlock();
    return fake.model.SKF_VerifyPIN(h, type, pin, retries);
  };
  std::string errors[2];
  const auto verify = [&](int i) {
    try {
      app->VerifyUserPINSafety("wrong");
    } catch (const SKFException &e) {
      errors[i] = e.what();
    }
  };
  std::thread a(verify, 0), b(verify, 1);
  a.join();
  b.join();
  EXPECT_EQ(fake.CallCount("SKF_VerifyPIN"), 1u);
  // Exactly one wrong PIN was spent: 4 tries became 3 and the other thread had to refuse.
  EXPECT_EQ(fake.devices[0].apps[0].pinRemaining, 3u);
  const std::string refusal = "VerifyUserPINSafety remainRetryTimes:3";
  EXPECT_TRUE(errors[0] == refusal || errors[1] == refusal) << errors[0] << " / " << errors[1];
}

}  // namespace

namespace {

// Read from the info hook on both threads, so it is atomic.
std::atomic<HAPPLICATION> firstKeyApp{nullptr};

// The reserve's lock is per key: while one key's check waits in its
// driver, a verification on another key goes through.
TEST(PinReservePerKey, AnotherKeyDoesNotWait) {
  FakeDriver fake;
  // A second key is made by copying the first device's model and renaming it.
  fake.devices.push_back(fake.devices[0]);
  fake.devices[1].name = "FAKEDEV1";
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  fake.on.SKF_GetPINInfo = [&](HAPPLICATION h, ULONG type, ULONG *max, ULONG *remain, BOOL *def) {
    const ULONG r = fake.model.SKF_GetPINInfo(h, type, max, remain, def);
    // Only the first key's query stops, up to 10 s, inside its PIN check.
    if (h == firstKeyApp.load()) {
      entered.set_value();
      released.wait_for(std::chrono::seconds(10));
    }
    return r;
  };
  auto first = std::make_shared<SKFDevice>("FAKEDEV0", fake.table());
  first->Connect();
  auto firstApp = first->OpenApplication("APP0");
  auto second = std::make_shared<SKFDevice>("FAKEDEV1", fake.table());
  second->Connect();
  auto secondApp = second->OpenApplication("APP0");
  firstKeyApp = ModelPeer::hApp(*firstApp);

  std::thread waiting([&] { firstApp->VerifyUserPINSafety("12345678"); });
  entered.get_future().wait();
  // The second key's verification must finish within 3 s while the first key's check is still
  // parked.
  auto other = std::async(std::launch::async, [&] { secondApp->VerifyUserPINSafety("12345678"); });
  const bool through = other.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
  // Released whatever the outcome, so the parked thread ends and the join cannot hang.
  release.set_value();
  waiting.join();
  EXPECT_TRUE(through) << "the second key waited for the first key's PIN check";
  // Rethrows any exception from the second key's verification.
  other.get();
  // Cleared so no later test's hook compares against this handle.
  firstKeyApp = nullptr;
}

}  // namespace
