// SKFInit with the built-in driver list, run by CTest once per folder of
// tests/drivers on the library search path (one suite per process):
//   SKFInitPresent: a complete driver under the built-in name;
//   SKFInitLacking: a driver under the built-in name without SKF_Transmit;
//   SKFInitNone:    no driver at all.
#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "skf/skfdriver.h"
#include "skf/skfexception.h"

#ifndef _WIN32
#include <dlfcn.h>
#endif

namespace {

// RunConcurrently starts `n` threads that call SKFInit as close to the same
// moment as possible; returns each thread's error text ("" for success).
std::vector<std::string> RunConcurrently(int n) {
  std::atomic<int> ready{0};
  std::vector<std::string> errors(n);
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < n) std::this_thread::yield();
      try {
        SKFInit();
      } catch (const std::exception &e) {
        errors[i] = e.what();
        if (errors[i].empty()) errors[i] = "(empty text)";
      }
    });
  }
  for (auto &t : threads) t.join();
  return errors;
}

TEST(SKFInitPresent, ConcurrentCallsRegisterTheDriverOnce) {
  ASSERT_TRUE(g_skfDriveList.empty());  // nothing happens before the first SKFInit
  for (const std::string &error : RunConcurrently(4)) EXPECT_EQ(error, "");
  ASSERT_EQ(g_skfDriveList.size(), 1u);
  const BlkSkfFunListTag *record = g_skfDriveList[0];
  EXPECT_EQ(record->driverName, drivePathList[0].name);
  EXPECT_EQ(record->driverFlags, 65537u);
  EXPECT_NE(record->SKF_EnumDev, nullptr);
  EXPECT_NE(record->SKFEX_RSADecrypt, nullptr);
  EXPECT_EQ(record->SKF_RSADecrypt, nullptr);

  SKFInit();  // completed: returns at once, the list no longer changes
  ASSERT_EQ(g_skfDriveList.size(), 1u);
  EXPECT_EQ(g_skfDriveList[0], record);
}

TEST(SKFInitLacking, EveryCallRaisesTheSameErrorAndRegistersNothing) {
  const char *name = drivePathList[0].name;
#ifdef _WIN32
  const std::string loaderText = "0x7f";
#else
  void *lib = dlopen(name, RTLD_NOW);
  ASSERT_NE(lib, nullptr) << "the test folder is not on the library search path";
  dlerror();
  ASSERT_EQ(dlsym(lib, "SKF_Transmit"), nullptr);
  const char *text = dlerror();
  ASSERT_NE(text, nullptr);
  const std::string loaderText = text;
#endif
  const std::string expected = std::string("Load Library ") + name +
                               " fail, Load Function:SKF_Transmit Failed(" + loaderText + ");";

  // A record left by an earlier attempt is not kept by a new one: each
  // attempt starts from an empty list, so no driver is registered twice.
  BlkSkfFunListTag earlier{};
  g_skfDriveList.push_back(&earlier);

  // Two threads at once: the one that runs the loading gets the error; the
  // other runs it again afterwards and gets it too.
  for (const std::string &error : RunConcurrently(2)) EXPECT_EQ(error, expected);
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      SKFInit();
      FAIL() << "no exception on attempt " << attempt;
    } catch (const SKFException &e) {
      EXPECT_EQ(std::string(e.what()), expected);
      EXPECT_EQ(e.errorCode, 0);
    }
  }
  EXPECT_TRUE(g_skfDriveList.empty());
}

TEST(SKFInitNone, EveryCallSucceedsWithEmptyList) {
  for (const std::string &error : RunConcurrently(2)) EXPECT_EQ(error, "");
  EXPECT_NO_THROW(SKFInit());
  EXPECT_NO_THROW(SKFInit());
  EXPECT_TRUE(g_skfDriveList.empty());
}

}  // namespace
