// softkey_fixture.h: loads the software token driver with dlopen, resolves
// every SKF function through its PFN_ type, and gives each test a fresh
// token directory provisioned through the token core (SM2, RSA-1024 and an
// empty container; PINs below).
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "crypto.h"
#include "skf/skftypes.h"
#include "store.h"
#include "token.h"

namespace softkey_test {

using softkey::Bytes;

// Holds one function pointer per entry of SKF_FUNCTION_LIST, each typed by its PFN_ alias, plus
// the driver's open-handle count that the tests expect to read 0 after a refused connect; every
// slot stays null until Skf() fills it.
struct Driver {
// The X-macro passes (name, params) for each function; only the name is used, both as the member
// name and to pick the PFN_ type.
#define SOFTKEY_TEST_SLOT(name, params) PFN_##name name = nullptr;
  SKF_FUNCTION_LIST(SOFTKEY_TEST_SLOT)
#undef SOFTKEY_TEST_SLOT
  ULONG (*openHandles)() = nullptr;
};

// Skf: the loaded driver, shared by every test of the process.
inline const Driver &Skf() {
  // The function-local static is built once, on the first call, and the initialisation is
  // thread-safe; every later test and every forked child shares that same table.
  static Driver d = [] {
    Driver r;
    // RTLD_NOW resolves the library's symbols while loading, so a missing dependency fails here
    // rather than at some later call.
    void *lib = dlopen(SOFTKEY_DRIVER, RTLD_NOW);
    if (lib == nullptr) {
      // A non-fatal failure that leaves every slot null; the SKF_EnumDev check in SetUp then stops
      // each test.
      ADD_FAILURE() << dlerror();
      return r;
    }
// The library handle is never closed, so the pointers stay valid for the process; dlsym gives null
// for any name the library does not export.
#define SOFTKEY_TEST_LOAD(name, params) r.name = reinterpret_cast<PFN_##name>(dlsym(lib, #name));
    SKF_FUNCTION_LIST(SOFTKEY_TEST_LOAD)
#undef SOFTKEY_TEST_LOAD
    r.openHandles = reinterpret_cast<ULONG (*)()>(dlsym(lib, "mirol_softkey_open_handles"));
    return r;
  }();
  return d;
}

// InChild: fn in a forked process; its exit code, or -1 when it did not exit.
inline int InChild(const std::function<int()> &fn) {
  // The child leaves through _exit, so atexit handlers and the parent's test state are not run
  // twice; the exit status keeps only 8 bits, so fn must return 0..255, and a child killed by a
  // signal yields -1.
  pid_t pid = fork();
  if (pid == 0) _exit(fn());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

constexpr char kDev[] = "dev0";
constexpr char kApp[] = "APP";
constexpr char kUserPin[] = "123456";
constexpr char kSoPin[] = "12345678";
// Provision passes this as both retry limits, so a fresh application reports 10 remaining tries
// for the user and SO PINs.
constexpr ULONG kRetries = 10;

// Only casts away const so literals fit the SKF prototypes that take char *.
inline char *S(const char *s) { return const_cast<char *>(s); }

class SoftkeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Skf().SKF_EnumDev, nullptr);
    // mkdtemp rewrites the trailing XXXXXX in place, so the template is copied into a writable,
    // zero-terminated buffer.
    std::string tmpl = ::testing::TempDir() + "softkey-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    dir_ = buf.data();
    // Set before Provision, so the store and the driver see this test's directory; forked children
    // and the tool inherit it.
    setenv("MIROL_SOFTKEY_DIR", dir_.c_str(), 1);
    setenv("MIROL_SOFTKEY_PBKDF2_ITER", "1000", 1);
    // Cleared in both SetUp and TearDown, so a setting made by one test never reaches the next.
    unsetenv("MIROL_SOFTKEY_FAULTS");
    unsetenv("MIROL_SOFTKEY_TRACE");
    Provision(kDev);
  }

  void TearDown() override {
    unsetenv("MIROL_SOFTKEY_FAULTS");
    unsetenv("MIROL_SOFTKEY_TRACE");
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing during TearDown.
    std::filesystem::remove_all(dir_, ec);
  }

  // Provision: a device with one application and containers sm2, rsa, empty.
  void Provision(const std::string &dev) {
    using namespace softkey;
    Device d;
    d.name = dev;
    d.serial = "SERIAL-" + dev;
    d.label = dev;
    SecureBytes tokenKey;
    // NewApplication fills tokenKey, and each container must be sealed with that same key or the
    // driver could not open it.
    Application app = NewApplication(kApp, kUserPin, kSoPin, kRetries, kRetries, 1000, &tokenKey);
    app.containers.push_back(MakeContainer("sm2", CONTAINER_TYPE_ECC, tokenKey));
    app.containers.push_back(MakeContainer("rsa", CONTAINER_TYPE_RSA, tokenKey));
    Container empty;
    empty.name = "empty";
    app.containers.push_back(empty);
    d.apps.push_back(app);
    Store(dir_).Create(d);
  }

  static softkey::Container MakeContainer(const std::string &name, ULONG type,
                                          const softkey::SecureBytes &tokenKey) {
    using namespace softkey;
    Container c;
    c.name = name;
    c.type = type;
    // Builds the sign pair first, then the enc pair; each gets a fresh key, sealed under tokenKey
    // with an AAD naming the application, the container and the usage.
    for (bool sign : {true, false}) {
      PkeyPtr key = type == CONTAINER_TYPE_ECC ? Sm2Generate() : RsaGenerate(1024);
      KeyPair kp = SealKeyPair(tokenKey, KeyAad(kApp, name, sign), key.get(), type);
      kp.cert = SelfSignedCert(key.get(), type == CONTAINER_TYPE_ECC, name, sign);
      (sign ? c.sign : c.enc) = kp;
    }
    return c;
  }

  DEVHANDLE Connect(const char *dev = kDev) {
    DEVHANDLE h = nullptr;
    // EXPECT rather than ASSERT, so a failure is recorded and the caller gets a null handle
    // instead of an early return.
    EXPECT_EQ(Skf().SKF_ConnectDev(S(dev), &h), SAR_OK);
    return h;
  }
  HAPPLICATION OpenApp(DEVHANDLE hDev) {
    HAPPLICATION h = nullptr;
    EXPECT_EQ(Skf().SKF_OpenApplication(hDev, S(kApp), &h), SAR_OK);
    return h;
  }
  HCONTAINER OpenCon(HAPPLICATION hApp, const char *name) {
    HCONTAINER h = nullptr;
    EXPECT_EQ(Skf().SKF_OpenContainer(hApp, S(name), &h), SAR_OK);
    return h;
  }
  void Login(HAPPLICATION hApp) {
    ULONG retry = 0;
    ASSERT_EQ(Skf().SKF_VerifyPIN(hApp, USER_TYPE, S(kUserPin), &retry), SAR_OK);
  }

  // Session: device, application (logged in when asked) and one container.
  struct Session {
    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;
    HCONTAINER con = nullptr;
  };
  // Opens in the order device, application, login, container; Close releases them in reverse.
  Session Open(const char *container, bool login = true) {
    Session s;
    s.dev = Connect();
    s.app = OpenApp(s.dev);
    if (login) Login(s.app);
    s.con = OpenCon(s.app, container);
    return s;
  }
  void Close(const Session &s) {
    EXPECT_EQ(Skf().SKF_CloseContainer(s.con), SAR_OK);
    EXPECT_EQ(Skf().SKF_CloseApplication(s.app), SAR_OK);
    EXPECT_EQ(Skf().SKF_DisConnectDev(s.dev), SAR_OK);
  }

  ECCPUBLICKEYBLOB EccPub(HCONTAINER con, bool sign) {
    ECCPUBLICKEYBLOB blob{};
    ULONG len = sizeof blob;
    EXPECT_EQ(Skf().SKF_ExportPublicKey(con, sign, reinterpret_cast<BYTE *>(&blob), &len), SAR_OK);
    EXPECT_EQ(len, sizeof blob);
    return blob;
  }
  RSAPUBLICKEYBLOB RsaPub(HCONTAINER con, bool sign) {
    RSAPUBLICKEYBLOB blob{};
    ULONG len = sizeof blob;
    EXPECT_EQ(Skf().SKF_ExportPublicKey(con, sign, reinterpret_cast<BYTE *>(&blob), &len), SAR_OK);
    EXPECT_EQ(len, sizeof blob);
    return blob;
  }

  std::string dir_;
};

}  // namespace softkey_test
