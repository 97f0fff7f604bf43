// The self-wiping secret types (skf/secret.h): this process replaces the
// global array operators new[] and delete[] so that every block freed can be
// searched for a secret before it goes back to the heap.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

#include "skf/secret.h"

namespace {

constexpr char kMarker[] = "S3cr3t-PIN-7f41";
constexpr std::size_t kMarkerLen = sizeof kMarker - 1;
constexpr std::size_t kHeader = 16;  // keeps the block's alignment

bool g_watch = false;
int g_leaks = 0;  // freed blocks that still held the marker

void *Allocate(std::size_t size) {
  auto *p = static_cast<unsigned char *>(std::malloc(size + kHeader));
  if (p == nullptr) throw std::bad_alloc();
  std::memcpy(p, &size, sizeof size);
  return p + kHeader;
}

void Free(void *q) noexcept {
  if (q == nullptr) return;
  auto *p = static_cast<unsigned char *>(q) - kHeader;
  std::size_t size = 0;
  std::memcpy(&size, p, sizeof size);
  if (g_watch && size >= kMarkerLen) {
    for (std::size_t i = 0; i + kMarkerLen <= size; ++i) {
      if (std::memcmp(p + kHeader + i, kMarker, kMarkerLen) == 0) {
        ++g_leaks;
        break;
      }
    }
  }
  std::free(p);
}

}  // namespace

// Every form that pairs with these deletes is replaced, so that a sanitizer's
// own operators never see a block of ours.
void *operator new[](std::size_t size) { return Allocate(size); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete[](void *p) noexcept { Free(p); }
void operator delete[](void *p, std::size_t) noexcept { Free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { Free(p); }

namespace {

using skf::SecretBuffer;
using skf::SecretString;

SecretBuffer Secret() { return SecretBuffer(kMarker, kMarkerLen); }

struct WipeCase {
  const char *name;
  std::function<void()> run;
};

class SecretWipeTest : public ::testing::TestWithParam<WipeCase> {};

// Whatever happens to a secret, no block that held it is freed unwiped.
TEST_P(SecretWipeTest, NoFreedBlockHoldsTheSecret) {
  g_leaks = 0;
  g_watch = true;
  GetParam().run();
  g_watch = false;
  EXPECT_EQ(g_leaks, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Secrets, SecretWipeTest,
    ::testing::Values(WipeCase{"BufferGoes", [] { SecretBuffer b = Secret(); }},
                      WipeCase{"PinGoes", [] { SecretString s(kMarker); }},
                      WipeCase{"MovedThenGoes",
                               [] {
                                 SecretBuffer a = Secret();
                                 SecretBuffer b(std::move(a));
                               }},
                      WipeCase{"OverwrittenByMove",
                               [] {
                                 SecretBuffer a = Secret();
                                 a = SecretBuffer(4);
                                 EXPECT_EQ(g_leaks, 0);
                               }},
                      WipeCase{"GrownThenGoes",
                               [] {
                                 SecretBuffer a = Secret();
                                 a.resize(4096);  // the old storage is freed here
                                 EXPECT_EQ(g_leaks, 0);
                                 EXPECT_EQ(std::memcmp(a.data(), kMarker, kMarkerLen), 0);
                               }},
                      WipeCase{"CloneGoes",
                               [] {
                                 SecretBuffer a = Secret();
                                 SecretBuffer b = a.Clone();
                               }}),
    [](const ::testing::TestParamInfo<WipeCase> &info) { return std::string(info.param.name); });

TEST(SecretBufferTest, ShrinkingWipesTheBytesDropped) {
  SecretBuffer b = Secret();
  const std::uint8_t *p = b.data();
  b.resize(3);
  EXPECT_EQ(b.size(), 3u);
  EXPECT_EQ(std::memcmp(p, kMarker, 3), 0);
  for (std::size_t i = 3; i < kMarkerLen; ++i) EXPECT_EQ(p[i], 0) << i;
}

TEST(SecretBufferTest, EmptyAndMovedFromBuffersStillHaveData) {
  SecretBuffer empty(0);
  EXPECT_NE(empty.data(), nullptr);
  SecretBuffer a = Secret();
  SecretBuffer b(std::move(a));
  EXPECT_EQ(a.size(), 0u);  // NOLINT(bugprone-use-after-move): the state is the point
  EXPECT_NE(a.data(), nullptr);
  EXPECT_EQ(b.size(), kMarkerLen);
}

}  // namespace
