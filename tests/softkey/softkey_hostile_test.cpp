// softkey_hostile_test.cpp: the driver when its files are not what it
// wrote: writes that fail, device files that are no regular files,
// temporaries left by a writer that was killed.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include "softkey_fixture.h"

namespace softkey_test {
namespace {

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// NoFileGrowth: from now on this process cannot write a file beyond a few
// bytes, as on a full disk (mode bits would not stop root).
void NoFileGrowth() {
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit lim = {16, 16};
  setrlimit(RLIMIT_FSIZE, &lim);
}

struct PinCall {
  const char *name;
  const char *rightPin;
  std::function<ULONG(HAPPLICATION, const char *pin, ULONG *retry)> call;
};

class PinTryTest : public SoftkeyTest, public ::testing::WithParamInterface<PinCall> {};

// When the try cannot be recorded, the PIN is not tested: wrong and right
// PINs get the same refusal, and nothing is counted.
TEST_P(PinTryTest, IsNotTestedWhenTheTryCannotBeRecorded) {
  const PinCall &c = GetParam();
  int rc = InChild([&] {
    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;
    if (Skf().SKF_ConnectDev(S(kDev), &dev) != SAR_OK ||
        Skf().SKF_OpenApplication(dev, S(kApp), &app) != SAR_OK)
      return 100;
    NoFileGrowth();
    ULONG retry = 0;
    for (int i = 0; i < 12; ++i)
      if (c.call(app, "000000", &retry) != SAR_WRITEFILEERR) return 101 + i;
    if (c.call(app, c.rightPin, &retry) != SAR_WRITEFILEERR) return 120;
    return 0;
  });
  EXPECT_EQ(rc, 0);
  Session s = Open("sm2", false);
  for (ULONG type : {USER_TYPE, ADMIN_TYPE}) {
    ULONG max = 0, remain = 0;
    BOOL def = 0;
    ASSERT_EQ(Skf().SKF_GetPINInfo(s.app, type, &max, &remain, &def), SAR_OK);
    EXPECT_EQ(remain, kRetries) << type;
  }
  ULONG retry = 0;
  EXPECT_EQ(c.call(s.app, c.rightPin, &retry), SAR_OK);
  Close(s);
}

INSTANTIATE_TEST_SUITE_P(
    Pins, PinTryTest,
    ::testing::Values(PinCall{"VerifyUser", kUserPin,
                              [](HAPPLICATION a, const char *pin, ULONG *r) {
                                return Skf().SKF_VerifyPIN(a, USER_TYPE, S(pin), r);
                              }},
                      PinCall{"VerifySo", kSoPin,
                              [](HAPPLICATION a, const char *pin, ULONG *r) {
                                return Skf().SKF_VerifyPIN(a, ADMIN_TYPE, S(pin), r);
                              }},
                      PinCall{"Unblock", kSoPin,
                              [](HAPPLICATION a, const char *pin, ULONG *r) {
                                return Skf().SKF_UnblockPIN(a, S(pin), S(kUserPin), r);
                              }}),
    [](const ::testing::TestParamInfo<PinCall> &info) { return std::string(info.param.name); });

// Bounded: a child that gives up after a few seconds and, where no
// sanitizer reserves address space, after 1 GiB, so that a driver that
// follows a device file into /dev/zero or a FIFO fails the test instead of
// the machine.
int Bounded(const std::function<int()> &fn) {
  return InChild([&] {
    alarm(10);
#ifndef __SANITIZE_ADDRESS__
    struct rlimit lim = {1u << 30, 1u << 30};
    setrlimit(RLIMIT_AS, &lim);
#endif
    return fn();
  });
}

struct OddFile {
  const char *name;
  std::function<bool(const std::string &path, const std::string &text)> make;
};

class OddDeviceFileTest : public SoftkeyTest, public ::testing::WithParamInterface<OddFile> {};

TEST_P(OddDeviceFileTest, IsRefusedPromptly) {
  std::string path = softkey::Store(dir_).DevicePath(kDev);
  std::string text = ReadFile(path);
  ASSERT_EQ(unlink(path.c_str()), 0);
  ASSERT_TRUE(GetParam().make(path, text));
  int rc = Bounded([] {
    DEVHANDLE dev = nullptr;
    return Skf().SKF_ConnectDev(S(kDev), &dev) == SAR_FILEERR ? 0 : 1;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Skf().openHandles(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Files, OddDeviceFileTest,
    ::testing::Values(
        OddFile{"LinkToDevZero",
                [](const std::string &p, const std::string &) {
                  return symlink("/dev/zero", p.c_str()) == 0;
                }},
        OddFile{"Fifo", [](const std::string &p,
                           const std::string &) { return mkfifo(p.c_str(), 0600) == 0; }},
        OddFile{"Directory", [](const std::string &p,
                                const std::string &) { return mkdir(p.c_str(), 0700) == 0; }},
        OddFile{"OverTheCap",
                [](const std::string &p, const std::string &text) {
                  // A valid device file, padded with blank lines past the cap.
                  std::size_t line = text.find('\n') + 1;
                  std::string big = text.substr(0, line) +
                                    std::string(softkey::kMaxDeviceFileSize, '\n') +
                                    text.substr(line);
                  return static_cast<bool>(std::ofstream(p, std::ios::binary) << big);
                }}),
    [](const ::testing::TestParamInfo<OddFile> &info) { return std::string(info.param.name); });

// A writer killed mid-write leaves its temporary; the next change under the
// store lock removes it, but not one a live writer holds, nor other files.
TEST_F(SoftkeyTest, TemporariesOfKilledWritersAreRemoved) {
  std::string dev = softkey::Store(dir_).DevicePath(kDev);
  std::string dead = dev + ".tmp.4000000.1";
  std::string deadMarker = dir_ + "/" + kDev + ".removed.tmp.4000000.2";
  std::string held = dev + ".tmp." + std::to_string(getpid()) + ".3";
  std::string others[] = {dir_ + "/notes.tmp.1.2", dev + ".tmp.x", dev + ".tmp.1.2.3"};
  for (const std::string &path : {dead, deadMarker}) {
    // As WriteFileAtomic does it, then killed.
    EXPECT_EQ(InChild([&] {
                int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
                flock(fd, LOCK_EX);
                std::string big(1 << 20, 'x');
                if (write(fd, big.data(), big.size()) < 0) return 1;
                raise(SIGKILL);
                return 2;
              }),
              -1);
  }
  int heldFd = open(held.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(heldFd, 0);
  ASSERT_EQ(flock(heldFd, LOCK_EX), 0);
  for (const std::string &path : others) std::ofstream(path) << "keep";
  Session s = Open("sm2");  // the login is a change under the store lock
  Close(s);
  EXPECT_NE(access(dead.c_str(), F_OK), 0);
  EXPECT_NE(access(deadMarker.c_str(), F_OK), 0);
  EXPECT_EQ(access(held.c_str(), F_OK), 0);
  for (const std::string &path : others) EXPECT_EQ(access(path.c_str(), F_OK), 0) << path;
  close(heldFd);
}

}  // namespace
}  // namespace softkey_test
