// EnumDeviceName when the platform cannot start a task: this process
// replaces pthread_create with one that can be told to fail, so that the
// second driver's task cannot be started. The error must come out only
// after the first driver's task, already running, has ended.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "fake_driver.h"
#include "model/keymodel.h"

namespace {
std::atomic<int> g_failAfter{-1};  // thread starts allowed before failing; -1: never fail
}  // namespace

extern "C" __attribute__((visibility("default"))) int pthread_create(pthread_t *thread,
                                                                     const pthread_attr_t *attr,
                                                                     void *(*start)(void *),
                                                                     void *arg) {
  using Create = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
  static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  int allowed = g_failAfter.load();
  while (allowed >= 0) {
    if (allowed == 0) return EAGAIN;
    if (g_failAfter.compare_exchange_weak(allowed, allowed - 1)) break;
  }
  return real(thread, attr, start, arg);
}

namespace {

TEST(EnumDeviceNameTaskStart, JoinsStartedTasksThenRaisesPlatformError) {
  fake::FakeDriver first("first.so"), second("second.so");
  std::atomic<bool> firstEnded{false};
  first.on.SKF_EnumDev = [&](BOOL p, LPSTR buf, ULONG *len) {
    // Still running when the second task fails to start.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    firstEnded = true;
    return first.model.SKF_EnumDev(p, buf, len);
  };

  g_failAfter = 1;
  try {
    SKFDevice::EnumDeviceName({first.table(), second.table()});
    g_failAfter = -1;
    FAIL() << "no exception";
  } catch (const std::system_error &e) {
    g_failAfter = -1;
    EXPECT_EQ(e.code(), std::errc::resource_unavailable_try_again);
    EXPECT_TRUE(firstEnded) << "raised before the started task had ended";
  }
  EXPECT_EQ(first.CallCount("SKF_EnumDev"), 1u);
  EXPECT_EQ(second.CallCount("SKF_EnumDev"), 0u);

  // Threads can be started again: the next call works.
  EXPECT_EQ(SKFDevice::EnumDeviceName({first.table(), second.table()}).size(), 2u);
}

}  // namespace
