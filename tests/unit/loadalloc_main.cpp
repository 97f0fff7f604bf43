// The loading pass when memory runs out: this process replaces the global
// operator new with one that can be told to fail the n-th allocation from
// now. Running out while the driver record is made reaches the caller as
// std::bad_alloc itself; running out later, while the functions are
// resolved or the record is registered, is wrapped into the driver's
// "Load Library ... fail, ...;" text. Either way nothing is registered.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "skf/skfdriver.h"
#include "skf/skfexception.h"

namespace {
// Allocations left before one fails; 0: none fails.
std::atomic<int> g_failIn{0};

void *Allocate(std::size_t size) {
  int left = g_failIn.load();
  while (left > 0 && !g_failIn.compare_exchange_weak(left, left - 1)) {
  }
  if (left == 1) throw std::bad_alloc();
  if (void *p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
}  // namespace

// Every form that pairs with these deletes is replaced, so that a sanitizer's
// own operators never see a block of ours.
void *operator new(std::size_t size) { return Allocate(size); }
void *operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}
void *operator new[](std::size_t size, const std::nothrow_t &tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }

namespace {

const char *TdComplete() {
  static const std::string path = std::string(MIROL_TEST_DRIVER_DIR) + "/libtd_complete.so";
  return path.c_str();
}

TEST(LoadSkfDriverListOutOfMemory, WhileMakingTheRecordPropagatesUnwrapped) {
  const std::vector<DrivePathEntry> list = {{TdComplete(), DRIVER_FLAGS_SKFEX}};
  std::vector<BlkSkfFunListTag *> out;
  out.reserve(1);
  g_failIn = 1;  // the record is the pass's first allocation
  try {
    LoadSkfDriverList(list, out);
    g_failIn = 0;
    FAIL() << "no exception";
  } catch (const SKFException &e) {
    g_failIn = 0;
    FAIL() << "wrapped: " << e.what();
  } catch (const std::bad_alloc &) {
    g_failIn = 0;
  }
  EXPECT_TRUE(out.empty());
}

TEST(LoadSkfDriverListOutOfMemory, AfterTheRecordIsWrapped) {
  const std::vector<DrivePathEntry> list = {{TdComplete(), DRIVER_FLAGS_SKFEX}};
  std::vector<BlkSkfFunListTag *> out;
  g_failIn = 2;  // the record is made; the next allocation, while registering, fails
  try {
    LoadSkfDriverList(list, out);
    g_failIn = 0;
    FAIL() << "no exception";
  } catch (const SKFException &e) {
    g_failIn = 0;
    EXPECT_EQ(std::string(e.what()), std::string("Load Library ") + TdComplete() + " fail, " +
                                         std::bad_alloc().what() + ";");
    EXPECT_EQ(e.errorCode, 0);
  }
  EXPECT_TRUE(out.empty());

  // With memory back, the same library registers.
  LoadSkfDriverList(list, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]->driverName, TdComplete());
}

}  // namespace
