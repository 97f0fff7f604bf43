// Several processes verify a wrong PIN at the same instant with 4 tries
// left: the check of the tries and the verification are one step across
// processes, so exactly one try is spent and 3 remain.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "model/keymodel.h"
#include "skf/skfdriver.h"
#include "skf/skfexception.h"

namespace {

constexpr char kDevice[] = "mirol-softkey-0";
constexpr char kApp[] = "MIROL_APP";
constexpr char kPin[] = "135791";

// Child outcomes, as exit codes.
constexpr int kSpent = 10;     // the driver said wrong PIN: a try was spent
constexpr int kReserved = 11;  // refused: 3 or fewer left
constexpr int kOther = 12;

class PinReserveProcesses : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::TempDir() + "mirol-pinreserve-" + std::to_string(getpid());
    std::filesystem::remove_all(dir_);
    setenv("MIROL_SOFTKEY_DIR", dir_.c_str(), 1);
    setenv("MIROL_SOFTKEY_PIN", kPin, 1);
    setenv("MIROL_SOFTKEY_SO_PIN", "24680246", 1);
    ASSERT_EQ(std::system((std::string(SOFTKEY_TOOL) + " init > /dev/null").c_str()), 0);
    LoadSkfDriverList({{SOFTKEY_DRIVER, DRIVER_FLAGS_SKFEX}}, drivers_);
    ASSERT_EQ(drivers_.size(), 1u);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::shared_ptr<SKFApplication> Open() {
    auto device = std::make_shared<SKFDevice>(kDevice, drivers_[0]);
    device->Connect();
    return device->OpenApplication(kApp);
  }

  std::string dir_;
  std::vector<BlkSkfFunListTag *> drivers_;
};

TEST_F(PinReserveProcesses, WrongPinAtOnceWithFourLeftSpendsOneTry) {
  {
    auto app = Open();
    while (app->GetPINInfo() > 4) {
      EXPECT_THROW(app->VerifyUserPIN("000000"), SKFException);
    }
    ASSERT_EQ(app->GetPINInfo(), 4u);
  }

  constexpr int kChildren = 6;
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kChildren; ++i) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(go[1]);
      int outcome = kOther;
      try {
        auto app = Open();
        char byte;
        if (read(go[0], &byte, 1) != 0) _exit(kOther);  // wait until every child is ready
        app->VerifyUserPINSafety("000000");
      } catch (const SKFException &e) {
        if (static_cast<ULONG>(e.errorCode) == SAR_PIN_INCORRECT) outcome = kSpent;
        if (e.errorCode == 0 &&
            std::string(e.what()).find("remainRetryTimes:3") != std::string::npos) {
          outcome = kReserved;
        }
      } catch (...) {
      }
      _exit(outcome);
    }
    children.push_back(pid);
  }
  close(go[0]);
  close(go[1]);  // every child reads end-of-file at once

  std::vector<int> outcomes;
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    outcomes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  int spent = 0, reserved = 0;
  for (int o : outcomes) {
    spent += o == kSpent;
    reserved += o == kReserved;
  }
  EXPECT_EQ(spent, 1);
  EXPECT_EQ(reserved, kChildren - 1);
  EXPECT_EQ(Open()->GetPINInfo(), 3u);
}

}  // namespace
