// softkey_tool_test.cpp: mirol-softkey against hostile input: PIN sources
// that cannot hold a PIN, names the driver would refuse, device files that
// are not files.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <utility>

#include "softkey_fixture.h"

namespace softkey_test {
namespace {

// Result of one run. `exitCode` stays -1 when the pipe could not be made (Tool returns `{}`) or
// when the child did not exit normally. `output` holds both streams in the order the tool wrote
// them, because both go into one pipe.
struct ToolRun {
  int exitCode = -1;
  std::string output;  // standard output and error together
};

using Env = std::vector<std::pair<std::string, std::string>>;

// Tool: runs mirol-softkey with the arguments; the PIN variables are only
// those given in env.
ToolRun Tool(const std::vector<std::string> &args, const Env &env) {
  // One pipe carries stdout and stderr. The parent reads it until end of file, which comes only
  // once every write end is closed.
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  // In the child, stdin is /dev/null, so a PIN read from standard input sees end of file at once
  // instead of blocking the test.
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    setsid();  // no controlling terminal: a prompt fails instead of waiting
    // Clears the three PIN variables inherited from the test process before setting those in `env`
    // (overwriting), so a case sees exactly the PIN sources it lists.
    for (const char *v : {"MIROL_SOFTKEY_PIN", "MIROL_SOFTKEY_SO_PIN", "MIROL_SOFTKEY_NEW_PIN"})
      unsetenv(v);
    for (const auto &kv : env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
    std::vector<char *> argv = {S(SOFTKEY_TOOL)};
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // execv returns only on failure. `_exit(127)` then ends the child without running the forked
    // copy of the test process's exit handlers.
    execv(SOFTKEY_TOOL, argv.data());
    _exit(127);
  }
  // The parent must close its own write end, or read() would never see end of file and the loop
  // would hang after the tool exits.
  close(fds[1]);
  ToolRun r;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) r.output.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A tool killed by a signal reports -1, which never matches an expected exit code.
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Adds helpers that run the tool against the fixture's store directory and read PIN counters back
// through the driver.
class SoftkeyToolTest : public SoftkeyTest {
 protected:
  // Tries: the tries left of the user and SO PINs, read through the driver.
  std::pair<ULONG, ULONG> Tries() {
    DEVHANDLE dev = Connect();
    HAPPLICATION app = OpenApp(dev);
    ULONG max = 0, user = 0, so = 0;
    BOOL def = 0;
    EXPECT_EQ(Skf().SKF_GetPINInfo(app, USER_TYPE, &max, &user, &def), SAR_OK);
    EXPECT_EQ(Skf().SKF_GetPINInfo(app, ADMIN_TYPE, &max, &so, &def), SAR_OK);
    EXPECT_EQ(Skf().SKF_DisConnectDev(dev), SAR_OK);
    return {user, so};
  }
  // Writes `content` byte for byte, with no newline added, so an empty string gives an empty file.
  std::string WriteFile(const std::string &name, const std::string &content) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // Global options come first, then the command. For example, On({"list"}) gives --dir dir_
  // --device kDev --app kApp list.
  std::vector<std::string> On(std::vector<std::string> more) {
    std::vector<std::string> a = {"--dir", dir_, "--device", kDev, "--app", kApp};
    a.insert(a.end(), more.begin(), more.end());
    return a;
  }
};

// Each case must exit 2 and name the bad source in its message. The final check that both PIN
// counters still equal kRetries shows that no refused source reached a PIN check on the token.
TEST_F(SoftkeyToolTest, PinSourcesThatHoldNoPinAreRefusedBeforeTheToken) {
  std::string empty = WriteFile("empty.pin", "");
  // The first line is empty even though a PIN follows on the second, and the tool must refuse
  // rather than skip to the next line.
  std::string blankLine = WriteFile("blank.pin", "\n123456\n");
  std::string tooLong = WriteFile("long.pin", std::string(65, '1') + "\n");
  std::string folder = dir_ + "/pins";
  // A directory passed as a PIN file must be refused like an unreadable file.
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  struct Case {
    std::vector<std::string> args;
    Env env;
    std::string source;  // named in the message
  };
  // A command that needs the user PIN, so each PIN source is exercised by the same command.
  const std::vector<std::string> addUser = {"add-container", "x", "--type", "none"};
  // Copies `a` by value and appends `more`, leaving `addUser` unchanged for the other cases.
  auto with = [](std::vector<std::string> a, std::vector<std::string> more) {
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  const Case cases[] = {
      {with(addUser, {"--pin-file", empty}), {}, empty},
      {with(addUser, {"--pin-file", blankLine}), {}, blankLine},
      {with(addUser, {"--pin-file", tooLong}), {}, tooLong},
      {with(addUser, {"--pin-file", folder}), {}, folder},
      {with(addUser, {"--pin-file", dir_ + "/missing.pin"}), {}, dir_ + "/missing.pin"},
      {addUser, {{"MIROL_SOFTKEY_PIN", ""}}, "MIROL_SOFTKEY_PIN"},
      {{"change-pin", "--so", "--so-pin-file", empty},
       {{"MIROL_SOFTKEY_NEW_PIN", "87654321"}},
       empty},
      {{"unblock"},
       {{"MIROL_SOFTKEY_SO_PIN", ""}, {"MIROL_SOFTKEY_NEW_PIN", "654321"}},
       "MIROL_SOFTKEY_SO_PIN"},
  };
  // SCOPED_TRACE tags any failure with the source being tested, and the tool's output is streamed
  // after each failing expectation.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.source);
    ToolRun r = Tool(On(c.args), c.env);
    EXPECT_EQ(r.exitCode, 2) << r.output;
    EXPECT_NE(r.output.find(c.source), std::string::npos) << r.output;
  }
  EXPECT_EQ(Tries(), std::make_pair(kRetries, kRetries));
}

// Every name the tool writes is one the driver opens again: longer or
// empty ones are refused before anything is written.
TEST_F(SoftkeyToolTest, NamesTheDriverWouldRefuseAreNeverWritten) {
  // `longest` sits exactly at the driver's limit and must be accepted; `tooLong` is one character
  // more and must be refused.
  const std::string longest(softkey::kMaxNameLen, 'a');
  const std::string tooLong(softkey::kMaxNameLen + 1, 'a');
  const Env pins = {{"MIROL_SOFTKEY_PIN", kUserPin}, {"MIROL_SOFTKEY_SO_PIN", kSoPin}};
  struct Case {
    std::vector<std::string> args;
    int exitCode;
  };
  // Refused names must exit 2 and accepted ones exit 0. The last case creates device d3 whose
  // application has the longest name; the checks after the loop reopen it.
  const Case cases[] = {
      {{"--app", "", "add-device", "d1", "--bare"}, 2},
      {{"--app", tooLong, "add-device", "d2", "--bare"}, 2},
      {{"add-device", std::string(32, 'd'), "--bare"}, 2},
      {{"--device", kDev, "--app", "", "add-container", "x", "--type", "none"}, 2},
      {{"--device", kDev, "--app", kApp, "add-container", tooLong, "--type", "none"}, 2},
      {{"--device", kDev, "--app", kApp, "add-container", longest, "--type", "none"}, 0},
      {{"--app", longest, "add-device", "d3", "--bare"}, 0},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = {"--dir", dir_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolRun r = Tool(args, pins);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
  }
  // Neither refused device may leave anything in the store.
  for (const char *refused : {"d1", "d2"}) EXPECT_FALSE(softkey::Store(dir_).Exists(refused));
  // Listing must still succeed after the refused writes, so nothing half-written was left behind.
  ToolRun list = Tool({"--dir", dir_, "list"}, {});
  EXPECT_EQ(list.exitCode, 0) << list.output;
  // What was written opens through the driver.
  DEVHANDLE dev = Connect("d3");
  HAPPLICATION app = nullptr;
  EXPECT_EQ(Skf().SKF_OpenApplication(dev, S(longest.c_str()), &app), SAR_OK);
  EXPECT_EQ(Skf().SKF_DisConnectDev(dev), SAR_OK);
  // The container added with the full-length name must open as well.
  Session s = Open("sm2", false);
  EXPECT_NE(OpenCon(s.app, longest.c_str()), nullptr);
  Close(s);
}

// The store itself refuses to write a name the driver would not read back.
TEST_F(SoftkeyToolTest, StoreRefusesToWriteAnEmptyApplicationName) {
  // The single application is default-constructed, so its name is empty. Create must throw
  // SkfError with SAR_NAMELENERR and leave no d1 in the store.
  softkey::Device d;
  d.name = "d1";
  d.apps.emplace_back();
  try {
    softkey::Store(dir_).Create(d);
    ADD_FAILURE() << "created";
  } catch (const softkey::SkfError &e) {
    EXPECT_EQ(e.code(), SAR_NAMELENERR);
  }
  EXPECT_FALSE(softkey::Store(dir_).Exists("d1"));
}

// InChild: fn in a child that, when unprivileged and the tests run as root,
// runs as nobody, since mode bits do not stop root.
int InChild(bool unprivileged, const std::string &dir, const std::function<int()> &fn) {
  pid_t pid = fork();
  if (pid == 0) {
    if (unprivileged && geteuid() == 0 &&
        (chmod(dir.c_str(), 0777) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
      _exit(100);
    _exit(fn());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One way to break the device file. `make` damages the file at the given path and reports success;
// `reason` is the text both the tool and the driver trace must show next to the path.
// `unprivileged` runs the checks as nobody, and `name` is the test-name suffix.
struct BadDeviceFile {
  const char *name;
  std::function<bool(const std::string &path)> make;
  const char *reason;
  bool unprivileged;
};

class BadDeviceFileTest : public SoftkeyToolTest,
                          public ::testing::WithParamInterface<BadDeviceFile> {};

// The tool's message and the driver's trace say what is wrong with which
// file, rather than that there is no device.
TEST_P(BadDeviceFileTest, IsNamedWithWhatIsWrong) {
  // Both halves run in a child, so the dropped privileges and the trace variable never leak into
  // the test process. The bits of `failed` (1 for the tool, 2 for the driver) show which half
  // failed.
  std::string path = softkey::Store(dir_).DevicePath(kDev);
  ASSERT_TRUE(GetParam().make(path));
  std::string trace = dir_ + "/trace.log";
  std::string reason = GetParam().reason;
  int rc = InChild(GetParam().unprivileged, dir_, [&] {
    int failed = 0;
    ToolRun r = Tool({"--dir", dir_, "list"}, {});
    // Either "path reason" or "path: reason" is accepted as naming the file.
    bool named = r.output.find(path + " " + reason) != std::string::npos ||
                 r.output.find(path + ": " + reason) != std::string::npos;
    if (r.exitCode != 1 || !named) {
      std::fprintf(stderr, "tool exit %d: %s\n", r.exitCode, r.output.c_str());
      failed |= 1;
    }
    // Set before ConnectDev so the driver writes its trace to `trace`. Only the first line is
    // checked, and it must carry a why=" field, the path and the reason.
    setenv("MIROL_SOFTKEY_TRACE", trace.c_str(), 1);
    DEVHANDLE dev = nullptr;
    ULONG rv = Skf().SKF_ConnectDev(S(kDev), &dev);
    std::ifstream in(trace);
    std::string line;
    std::getline(in, line);
    if (rv != SAR_FILEERR || line.find("why=\"") == std::string::npos ||
        line.find(path) == std::string::npos || line.find(reason) == std::string::npos) {
      std::fprintf(stderr, "driver 0x%08X: %s\n", rv, line.c_str());
      failed |= 2;
    }
    return failed;
  });
  EXPECT_EQ(rc, 0);
}

// ModeZero needs the unprivileged child because root ignores mode bits. Directory replaces the
// device file with an empty directory and runs as is.
INSTANTIATE_TEST_SUITE_P(
    Files, BadDeviceFileTest,
    ::testing::Values(BadDeviceFile{"ModeZero",
                                    [](const std::string &p) { return chmod(p.c_str(), 0) == 0; },
                                    "Permission denied", true},
                      BadDeviceFile{"Directory",
                                    [](const std::string &p) {
                                      return unlink(p.c_str()) == 0 && mkdir(p.c_str(), 0700) == 0;
                                    },
                                    "is a directory", false}),
    [](const ::testing::TestParamInfo<BadDeviceFile> &info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace softkey_test
