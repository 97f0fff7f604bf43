// softkey_process_test.cpp: what several processes share: PIN counters, the
// device lock and the files at rest; and the tool working on a token.
#include <fcntl.h>
#include <openssl/core_names.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>

#include "softkey_fixture.h"

namespace softkey_test {
namespace {

// Returns the remaining user PIN tries as an exit code; connection failures give 200 or 201, which
// cannot be mistaken for a count of at most kRetries (10).
int ChildRemaining() {
  DEVHANDLE dev = nullptr;
  HAPPLICATION app = nullptr;
  if (Skf().SKF_ConnectDev(S(kDev), &dev) != SAR_OK ||
      Skf().SKF_OpenApplication(dev, S(kApp), &app) != SAR_OK)
    return 200;
  ULONG max = 0, remain = 0;
  BOOL def = 0;
  if (Skf().SKF_GetPINInfo(app, USER_TYPE, &max, &remain, &def) != SAR_OK) return 201;
  Skf().SKF_DisConnectDev(dev);
  return static_cast<int>(remain);
}

// Returns 0 after count wrong user PINs, 200 if connecting fails, and 202 if any try is not
// refused as incorrect.
int ChildWrongPins(int count) {
  DEVHANDLE dev = nullptr;
  HAPPLICATION app = nullptr;
  if (Skf().SKF_ConnectDev(S(kDev), &dev) != SAR_OK ||
      Skf().SKF_OpenApplication(dev, S(kApp), &app) != SAR_OK)
    return 200;
  for (int i = 0; i < count; ++i) {
    ULONG retry = 0;
    if (Skf().SKF_VerifyPIN(app, USER_TYPE, S("000000"), &retry) != SAR_PIN_INCORRECT) return 202;
  }
  Skf().SKF_DisConnectDev(dev);
  return 0;
}

// Trace of the shared counter: 10 tries, one wrong in the parent gives 9, which the child sees;
// five wrong in a child give 4, which the parent's own open handle then reads, so the count is not
// cached per handle.
TEST_F(SoftkeyTest, WrongPinCounterIsSharedWithOtherProcesses) {
  Session s = Open("sm2", false);
  ULONG retry = 0;
  ASSERT_EQ(Skf().SKF_VerifyPIN(s.app, USER_TYPE, S("wrong!"), &retry), SAR_PIN_INCORRECT);
  EXPECT_EQ(retry, kRetries - 1);
  EXPECT_EQ(InChild(ChildRemaining), static_cast<int>(kRetries - 1));
  EXPECT_EQ(InChild([] { return ChildWrongPins(5); }), 0);
  ULONG max = 0, remain = 0;
  // Starts at 1 so that reading 0 shows the call really wrote the default-PIN flag.
  BOOL def = 1;
  ASSERT_EQ(Skf().SKF_GetPINInfo(s.app, USER_TYPE, &max, &remain, &def), SAR_OK);
  EXPECT_EQ(max, kRetries);
  EXPECT_EQ(remain, 4u);
  EXPECT_EQ(def, 0);
  ASSERT_EQ(Skf().SKF_VerifyPIN(s.app, USER_TYPE, S("wrong!"), &retry), SAR_PIN_INCORRECT);
  EXPECT_EQ(retry, 3u);
  EXPECT_EQ(InChild(ChildRemaining), 3);
  Login(s.app);  // success restores every try, for everyone
  EXPECT_EQ(InChild(ChildRemaining), static_cast<int>(kRetries));
  Close(s);
}

// Three processes with two wrong PINs each make 6, so 10 - 6 = 4 must remain; a lost update would
// leave more.
TEST_F(SoftkeyTest, ConcurrentWrongPinsFromProcessesAreAllCounted) {
  std::vector<pid_t> pids;
  for (int i = 0; i < 3; ++i) {
    pid_t pid = fork();
    if (pid == 0) _exit(ChildWrongPins(2));
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Called directly, not in a child, and read through a fresh connection of this process.
  EXPECT_EQ(ChildRemaining(), static_cast<int>(kRetries - 6));
}

// A change holds its own device's store lock only: while another process
// holds dev0's, a PIN check on dev1 goes through and one on dev0 waits.
TEST_F(SoftkeyTest, ChangesToOneDeviceDoNotWaitForAnother) {
  Provision("dev1");
  // Each call connects, checks the right user PIN on its own thread and gives the result, or
  // SAR_FAIL if the device or application cannot be opened.
  auto verify = [](const char *devName) {
    return std::async(std::launch::async, [devName] {
      DEVHANDLE dev = nullptr;
      HAPPLICATION app = nullptr;
      ULONG retry = 0;
      if (Skf().SKF_ConnectDev(S(devName), &dev) != SAR_OK ||
          Skf().SKF_OpenApplication(dev, S(kApp), &app) != SAR_OK)
        return ULONG{SAR_FAIL};
      const ULONG rv = Skf().SKF_VerifyPIN(app, USER_TYPE, S(kUserPin), &retry);
      Skf().SKF_DisConnectDev(dev);
      return rv;
    });
  };
  // ready carries "lock held" from the child to the parent; release carries "let go" back.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t holder = fork();
  if (holder == 0) {
    // _exit skips this destructor, so the lock stays held until the child process ends.
    softkey::StoreLock lock(dir_, kDev);
    char c = 1;
    if (write(ready[1], &c, 1) != 1 || read(release[0], &c, 1) != 1) _exit(1);
    _exit(0);
  }
  char c = 0;
  // Blocks until the child holds dev0's lock, so both verifies start while it is held.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  auto other = verify("dev1");
  auto same = verify(kDev);
  ASSERT_EQ(other.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(other.get(), SAR_OK);
  // After 300 ms the dev0 check must still be pending behind the lock.
  EXPECT_EQ(same.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  // Lets the holder exit; only then can the dev0 check finish.
  ASSERT_EQ(write(release[1], &c, 1), 1);
  EXPECT_EQ(same.get(), SAR_OK);
  int status = 0;
  waitpid(holder, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

// Maps SKF_LockDev to 0 on success, 1 on a time-out, 2 on any other error, and 200 if connecting
// fails.
int ChildLock(ULONG timeout) {
  DEVHANDLE dev = nullptr;
  if (Skf().SKF_ConnectDev(S(kDev), &dev) != SAR_OK) return 200;
  ULONG rv = Skf().SKF_LockDev(dev, timeout);
  Skf().SKF_DisConnectDev(dev);
  return rv == SAR_OK ? 0 : rv == SAR_TIMEOUTERR ? 1 : 2;
}

TEST_F(SoftkeyTest, DeviceLockExcludesOthersUntilUnlock) {
  DEVHANDLE dev = Connect();
  ASSERT_EQ(Skf().SKF_LockDev(dev, 0), SAR_OK);
  // A second lock from the holding handle succeeds.
  EXPECT_EQ(Skf().SKF_LockDev(dev, 0), SAR_OK);  // the holder may ask again
  // Both an immediate try and a 50 ms wait must time out while the parent holds the lock.
  EXPECT_EQ(InChild([] { return ChildLock(0); }), 1);
  EXPECT_EQ(InChild([] { return ChildLock(50); }), 1);
  DEVHANDLE second = Connect();  // another handle of this process is excluded too
  EXPECT_EQ(Skf().SKF_LockDev(second, 20), SAR_TIMEOUTERR);
  // A waiter with no time-out gets the lock once it is released.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    // Written before LockDev, so the parent's unlock may land before or during the child's wait;
    // either way the child should get the lock.
    ssize_t w = write(ready[1], "r", 1);
    (void)w;
    _exit(ChildLock(
        120000));  // long enough to mean "until unlocked", finite so a fault cannot hang the run
  }
  close(ready[1]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  ASSERT_EQ(Skf().SKF_UnlockDev(dev), SAR_OK);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The child dropped the lock by disconnecting, so the second handle now takes it at once.
  EXPECT_EQ(Skf().SKF_LockDev(second, 0), SAR_OK);
  EXPECT_EQ(InChild([] { return ChildLock(0); }), 1);
  // Disconnecting releases the lock.
  EXPECT_EQ(Skf().SKF_DisConnectDev(second), SAR_OK);
  // Once second is disconnected, a child gets the lock at once, although dev is still connected.
  EXPECT_EQ(InChild([] { return ChildLock(0); }), 0);
  EXPECT_EQ(Skf().SKF_DisConnectDev(dev), SAR_OK);
}

TEST_F(SoftkeyTest, LockOfAProcessThatDiedIsReleased) {
  EXPECT_EQ(InChild([] {
              DEVHANDLE dev = nullptr;
              if (Skf().SKF_ConnectDev(S(kDev), &dev) != SAR_OK) return 200;
              // Returns while holding the lock; the parent must still get it at once after the
              // process is gone.
              return Skf().SKF_LockDev(dev, 0) == SAR_OK ? 0 : 1;  // exits still holding it
            }),
            0);
  DEVHANDLE dev = Connect();
  EXPECT_EQ(Skf().SKF_LockDev(dev, 0), SAR_OK);
  EXPECT_EQ(Skf().SKF_DisConnectDev(dev), SAR_OK);
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Concatenates the bytes of every regular file under dir, subdirectories included, so one search
// covers everything the store keeps.
std::string AllFiles(const std::string &dir) {
  std::string all;
  for (const auto &e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file()) all += ReadFile(e.path().string());
  return all;
}

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

// Secrets: the forms in which a secret could appear in a file.
std::vector<std::string> Forms(const Bytes &b) {
  // Raw bytes, hex as ToHex writes it, and the same hex in capitals.
  std::string hex = softkey::ToHex(b);
  return {std::string(b.begin(), b.end()), hex, Upper(hex)};
}

TEST_F(SoftkeyTest, PrivateKeysAndPinsAreNotStoredInTheClear) {
  using namespace softkey;
  Store store(dir_);
  SecureBytes tokenKey;
  ULONG remain = 0;
  // The correct user PIN yields tokenKey, which unseals every stored private key below.
  ASSERT_EQ(VerifyPin(store, kDev, kApp, USER_TYPE, kUserPin, tokenKey, remain), SAR_OK);
  std::vector<Bytes> secrets = {tokenKey.raw()};
  std::vector<Bytes> publics;
  auto device = store.Load(kDev);
  for (const auto &c : device->FindApp(kApp)->containers) {
    for (bool sign : {true, false}) {
      const KeyPair &kp = sign ? c.sign : c.enc;
      if (!kp.present) continue;
      SecureBytes clear = PrivateKeyBytes(tokenKey, KeyAad(kApp, c.name, sign), kp);
      // The first 32 bytes of each public key serve as a control: they must be found, which proves
      // the search works on these files.
      publics.push_back(Bytes(kp.pub.begin(), kp.pub.begin() + 32));
      // For ECC the unsealed bytes themselves; for RSA the private exponent d and the first prime
      // are taken through OpenSSL's parameter names.
      if (c.type == CONTAINER_TYPE_ECC) {
        secrets.push_back(clear.raw());
      } else {
        PkeyPtr key = OpenPrivateKey(tokenKey, KeyAad(kApp, c.name, sign), kp, c.type);
        for (const char *part : {OSSL_PKEY_PARAM_RSA_D, OSSL_PKEY_PARAM_RSA_FACTOR1}) {
          BIGNUM *bn = nullptr;
          ASSERT_EQ(EVP_PKEY_get_bn_param(key.get(), part, &bn), 1);
          Bytes v(static_cast<std::size_t>(BN_num_bytes(bn)));
          BN_bn2bin(bn, v.data());
          // BN_clear_free wipes the number before freeing it.
          BN_clear_free(bn);
          secrets.push_back(v);
        }
      }
    }
  }
  // 1 token key + 2 SM2 private keys + 4 RSA values (d and a prime for each of the two RSA pairs);
  // the empty container adds none.
  ASSERT_EQ(secrets.size(), 1u + 2 + 4);
  std::string files = AllFiles(dir_);
  for (const auto &p : publics) {  // the search does find what is there
    EXPECT_NE(files.find(ToHex(p)), std::string::npos);
  }
  for (const auto &s : secrets) {
    for (const auto &form : Forms(s)) EXPECT_EQ(files.find(form), std::string::npos);
  }
  // Each PIN is looked for both as text and as hex of its bytes.
  for (const char *pin : {kUserPin, kSoPin}) {
    EXPECT_EQ(files.find(pin), std::string::npos);
    EXPECT_EQ(files.find(ToHex(reinterpret_cast<const BYTE *>(pin), std::strlen(pin))),
              std::string::npos);
  }
}

TEST_F(SoftkeyTest, DamagedTokenFileIsRefusedNotCrashedOn) {
  std::string path = softkey::Store(dir_).DevicePath(kDev);
  std::string text = ReadFile(path);
  // Keeps only the first half of the device file, so it cannot be parsed.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text.substr(0, text.size() / 2);
  DEVHANDLE dev = nullptr;
  EXPECT_EQ(Skf().SKF_ConnectDev(S(kDev), &dev), SAR_FILEERR);
  // A refused connect must leave no handle behind.
  EXPECT_EQ(Skf().openHandles(), 0u);
}

// RunTool: the management tool with the given arguments and extra variables.
int RunTool(const std::vector<std::string> &args,
            const std::vector<std::pair<std::string, std::string>> &env) {
  pid_t pid = fork();
  if (pid == 0) {
    // The tool's output is discarded; the variables are set only in the child, so the test process
    // keeps its own environment.
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    for (const auto &kv : env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
    std::vector<char *> argv = {S(SOFTKEY_TOOL)};
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(SOFTKEY_TOOL, argv.data());
    // Reached only if execv fails, giving 127; a tool killed by a signal gives -1.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(SoftkeyTest, ToolBuildsContainersTheLibraryMustSkip) {
  std::vector<std::pair<std::string, std::string>> pin = {{"MIROL_SOFTKEY_PIN", kUserPin}};
  std::vector<std::string> common = {"--device", kDev, "--app", kApp};
  auto args = [&](std::vector<std::string> more) {
    std::vector<std::string> a = common;
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  // Exit codes the test expects: 0 on success, 5 for a name already used, 2 for a bad type or a
  // PIN on the command line, 3 for a wrong PIN and 4 for an unknown device.
  EXPECT_EQ(RunTool(args({"add-container", "bare", "--type", "none"}), pin), 0);
  EXPECT_EQ(
      RunTool(args({"add-container", "half", "--type", "rsa", "--bits", "1024", "--no-enc-cert"}),
              pin),
      0);
  EXPECT_EQ(RunTool(args({"add-container", "half", "--type", "sm2"}), pin), 5);
  EXPECT_EQ(RunTool(args({"add-container", "x", "--type", "dsa"}), pin), 2);
  EXPECT_EQ(RunTool(args({"add-container", "x", "--type", "sm2", "--pin", "123456"}), {}), 2);
  // This wrong PIN is counted, which is why 9 tries remain further down.
  EXPECT_EQ(
      RunTool(args({"add-container", "x", "--type", "sm2"}), {{"MIROL_SOFTKEY_PIN", "999999"}}), 3);
  Session s = Open("half", false);
  ULONG type = 0;
  ASSERT_EQ(Skf().SKF_GetContainerType(s.con, &type), SAR_OK);
  EXPECT_EQ(type, CONTAINER_TYPE_RSA);
  ULONG len = 0;
  // Cert index 1 is present, 0 is missing because of --no-enc-cert, yet the enc public key can
  // still be exported.
  EXPECT_EQ(Skf().SKF_ExportCertificate(s.con, 1, nullptr, &len), SAR_OK);
  EXPECT_EQ(Skf().SKF_ExportCertificate(s.con, 0, nullptr, &len), SAR_CERTNOTFOUNTERR);
  EXPECT_EQ(Skf().SKF_ExportPublicKey(s.con, 0, nullptr, &len), SAR_OK);
  HCONTAINER bare = OpenCon(s.app, "bare");
  ASSERT_EQ(Skf().SKF_GetContainerType(bare, &type), SAR_OK);
  EXPECT_EQ(type, CONTAINER_TYPE_EMPTY);
  EXPECT_EQ(Skf().SKF_CloseContainer(bare), SAR_OK);
  // The wrong PIN given to the tool counted like any other.
  ULONG max = 0, remain = 0;
  BOOL def = 0;
  ASSERT_EQ(Skf().SKF_GetPINInfo(s.app, USER_TYPE, &max, &remain, &def), SAR_OK);
  EXPECT_EQ(remain, kRetries - 1);
  // unplug / plug through the tool.
  EXPECT_EQ(RunTool({"unplug", kDev}, {}), 0);
  // The tool runs in another process, yet the handle already open here sees the removal and, after
  // plug, works again.
  EXPECT_EQ(Skf().SKF_GetContainerType(s.con, &type), SAR_DEVICE_REMOVED);
  EXPECT_EQ(RunTool({"plug", kDev}, {}), 0);
  EXPECT_EQ(Skf().SKF_GetContainerType(s.con, &type), SAR_OK);
  EXPECT_EQ(RunTool({"unplug", "no-such"}, {}), 4);
  Close(s);
}

TEST_F(SoftkeyTest, ToolChangesAndUnblocksPins) {
  std::vector<std::string> where = {"--device", kDev, "--app", kApp};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> a = where;
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  EXPECT_EQ(RunTool(with({"change-pin"}),
                    {{"MIROL_SOFTKEY_PIN", kUserPin}, {"MIROL_SOFTKEY_NEW_PIN", "abcdef"}}),
            0);
  Session s = Open("sm2", false);
  ULONG retry = 0;
  EXPECT_EQ(Skf().SKF_VerifyPIN(s.app, USER_TYPE, S("abcdef"), &retry), SAR_OK);
  // Written inside dir_, so TearDown removes it with the rest of the token.
  std::string soFile = dir_ + "/so.pin";
  std::ofstream(soFile) << kSoPin << "\n";
  EXPECT_EQ(
      RunTool(with({"unblock", "--so-pin-file", soFile}), {{"MIROL_SOFTKEY_NEW_PIN", "ghijkl"}}),
      0);
  EXPECT_EQ(Skf().SKF_VerifyPIN(s.app, USER_TYPE, S("ghijkl"), &retry), SAR_OK);
  // A two-character new PIN must be refused with exit code 2.
  EXPECT_EQ(RunTool(with({"unblock", "--so-pin-file", soFile}), {{"MIROL_SOFTKEY_NEW_PIN", "ab"}}),
            2);
  Close(s);
}

TEST_F(SoftkeyTest, ToolExportCertSucceedsOnlyWhenTheFileIsWritten) {
  Session s = Open("sm2", false);
  ULONG len = 0;
  // A length query first, then the real read, gives the bytes the tool's output is compared with.
  ASSERT_EQ(Skf().SKF_ExportCertificate(s.con, 1, nullptr, &len), SAR_OK);
  std::vector<BYTE> cert(len);
  ASSERT_EQ(Skf().SKF_ExportCertificate(s.con, 1, cert.data(), &len), SAR_OK);
  Close(s);
  struct Case {
    std::string out;
    int exitCode;
  };
  // /dev/full takes the open and fails the write, as a full disk does.
  const Case cases[] = {{dir_ + "/sign.der", 0}, {"/dev/full", 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.out);
    // The /dev/full case is skipped where that device does not exist.
    if (access(c.out.c_str(), F_OK) != 0 && c.exitCode != 0) continue;
    EXPECT_EQ(
        RunTool({"--device", kDev, "--app", kApp, "export-cert", "sm2", "--der", "--out", c.out},
                {}),
        c.exitCode);
    if (c.exitCode == 0) {
      EXPECT_EQ(ReadFile(c.out), std::string(cert.begin(), cert.begin() + len));
    }
  }
}

}  // namespace
}  // namespace softkey_test
