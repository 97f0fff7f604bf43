// The driver loader of the Windows build against real driver DLLs under the
// two built-in names. Every scenario runs in a directory of its own that
// holds a copy of this program and exactly that scenario's DLLs: Windows
// looks for a DLL in the program's directory first, so the directory is the
// set of installed drivers. ctest picks a scenario with --gtest_filter; each
// scenario gets a fresh process, since loading happens once per process.
#include <gtest/gtest.h>
#include <jni.h>

#include <string>
#include <vector>

#include "model/keymodel.h"
#include "skf/platform.h"
#include "skf/skfdriver.h"
#include "skf/skfexception.h"
#include "testdriver.h"

// Our win32/jni_md.h must give the JVM's sizes: Windows is LLP64.
static_assert(sizeof(jint) == 4 && sizeof(jlong) == 8 && sizeof(jbyte) == 1,
              "JNI integer sizes of the Windows JVM");

namespace {

std::vector<std::string> RegisteredNames() {
  std::vector<std::string> names;
  for (const BlkSkfFunListTag *driver : g_skfDriveList) names.push_back(driver->driverName);
  return names;
}

// InitError: the text SKFInit raises, or "" when it succeeds.
std::string InitError() {
  try {
    SKFInit();
  } catch (const SKFException &e) {
    return e.what();
  }
  return "";
}

// A JNI environment that records what the error translation of a native
// does: the class it looks up and the text it raises. Any other JNI call
// finds a null slot and crashes the test.
struct ThrownRecord {
  int describes = 0;
  int clears = 0;
  std::string foundClass;
  std::string thrownText;
  int throws = 0;
};
ThrownRecord g_thrown;
jclass const kRuntimeExceptionClass = reinterpret_cast<jclass>(0x1000);

void JNICALL FakeExceptionDescribe(JNIEnv *) { ++g_thrown.describes; }
void JNICALL FakeExceptionClear(JNIEnv *) { ++g_thrown.clears; }
jclass JNICALL FakeFindClass(JNIEnv *, const char *name) {
  g_thrown.foundClass = name;
  return kRuntimeExceptionClass;
}
jint JNICALL FakeThrowNew(JNIEnv *, jclass cls, const char *text) {
  EXPECT_EQ(cls, kRuntimeExceptionClass);
  g_thrown.thrownText = text;
  ++g_thrown.throws;
  return 0;
}

using EnumContainerFn = jobjectArray(JNICALL *)(JNIEnv *, jclass, jboolean, jint);

// CallEnumContainerInDll loads jni_mirol.dll as a JVM would and calls its
// exported nativeEnumContainer through the recording environment.
jobjectArray CallEnumContainerInDll() {
  void *dll = platform::LoadDriverLibrary("jni_mirol.dll");
  if (dll == nullptr) {
    ADD_FAILURE() << "jni_mirol.dll does not load: " << platform::MissingSymbolText();
    return nullptr;
  }
  auto native = reinterpret_cast<EnumContainerFn>(platform::FindDriverSymbol(
      dll, "Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeEnumContainer"));
  if (native == nullptr) {
    ADD_FAILURE() << "jni_mirol.dll does not export nativeEnumContainer";
    return nullptr;
  }
  JNINativeInterface_ table{};
  table.ExceptionDescribe = FakeExceptionDescribe;
  table.ExceptionClear = FakeExceptionClear;
  table.FindClass = FakeFindClass;
  table.ThrowNew = FakeThrowNew;
  JNIEnv env{};
  env.functions = &table;
  return native(&env, reinterpret_cast<jclass>(0x2000), JNI_FALSE, 0);
}

constexpr char kSecondLacksTransmit[] =
    "Load Library QOV_PLK_TRNB.dll fail, Load Function:SKF_Transmit Failed(0x7f);";

// No driver installed: loading succeeds, now and later, with nothing
// registered.
TEST(WindowsLoader, NoDriverInstalled) {
  EXPECT_EQ(InitError(), "");
  EXPECT_EQ(InitError(), "");
  EXPECT_TRUE(g_skfDriveList.empty());
  EXPECT_TRUE(SKFDevice::EnumDeviceName().empty());
}

// Both built-in drivers present and valid: registered in list order, each
// with the SKFEX decryption pair its flags word asks for, and discovery
// asks both (one task each) and keeps driver order.
TEST(WindowsLoader, BothDriversPresent) {
  ASSERT_EQ(InitError(), "");
  ASSERT_EQ(RegisteredNames(), (std::vector<std::string>{"QOVSKF.dll", "QOV_PLK_TRNB.dll"}));
  for (const BlkSkfFunListTag *driver : g_skfDriveList) {
    EXPECT_EQ(driver->driverFlags, DRIVER_FLAGS_SKFEX) << driver->driverName;
    EXPECT_NE(driver->SKFEX_RSADecrypt, nullptr) << driver->driverName;
    EXPECT_EQ(driver->SKF_RSADecrypt, nullptr) << driver->driverName;
    EXPECT_NE(driver->SKF_Transmit, nullptr) << driver->driverName;
  }
  // Each slot reaches the function of its own name in its own library.
  EXPECT_NE(g_skfDriveList[0]->SKF_EnumDev, g_skfDriveList[1]->SKF_EnumDev);
  EXPECT_EQ(g_skfDriveList[1]->SKF_Transmit(nullptr, nullptr, 0, nullptr, nullptr),
            TestDriverCode("SKF_Transmit"));

  // Discovery asks both drivers, one task each; the test drivers fail
  // SKF_EnumDev, and the first driver's failure is the one raised.
  try {
    SKFDevice::EnumDeviceName();
    ADD_FAILURE() << "EnumDeviceName succeeded although both drivers fail SKF_EnumDev";
  } catch (const SKFException &e) {
    const std::string text = e.what();
    EXPECT_NE(text.find("QOVSKF.dll"), std::string::npos) << text;
    EXPECT_NE(text.find("EnumDev failed"), std::string::npos) << text;
    EXPECT_EQ(text.find("QOV_PLK_TRNB.dll"), std::string::npos) << text;
  }
}

// The first driver absent, the second lacking SKF_Transmit: the loader
// names the second file, the function and the Windows last-error code of a
// missing procedure, and fails the same way on the next attempt.
TEST(WindowsLoader, FirstAbsentSecondLacksTransmit) {
  EXPECT_EQ(InitError(), kSecondLacksTransmit);
  EXPECT_TRUE(g_skfDriveList.empty());
  EXPECT_EQ(InitError(), kSecondLacksTransmit);
  EXPECT_TRUE(g_skfDriveList.empty());
}

// The same scenario as Java sees it: the DLL's nativeEnumContainer returns
// null with a RuntimeException carrying the whole text.
TEST(WindowsLoader, FirstAbsentSecondLacksTransmitReachesJava) {
  EXPECT_EQ(CallEnumContainerInDll(), nullptr);
  EXPECT_EQ(g_thrown.foundClass, "java/lang/RuntimeException");
  EXPECT_EQ(g_thrown.thrownText, kSecondLacksTransmit);
  EXPECT_EQ(g_thrown.throws, 1);
  EXPECT_EQ(g_thrown.clears, 1);
}

// A driver exporting neither decryption pair: under a built-in name (flags
// 65537) it is refused for SKFEX_RSADecrypt; under flags 65538 for
// SKF_RSADecrypt; under any other flags word it loads with all four
// decryption slots empty.
TEST(WindowsLoader, NeitherDecryptionPair) {
  EXPECT_EQ(InitError(),
            "Load Library QOVSKF.dll fail, Load Function:SKFEX_RSADecrypt Failed(0x7f);");

  std::vector<BlkSkfFunListTag *> skf;
  try {
    LoadSkfDriverList({{"QOVSKF.dll", DRIVER_FLAGS_SKF}}, skf);
    ADD_FAILURE() << "a flags-65538 driver without SKF_RSADecrypt loaded";
  } catch (const SKFException &e) {
    EXPECT_STREQ(e.what(),
                 "Load Library QOVSKF.dll fail, Load Function:SKF_RSADecrypt Failed(0x7f);");
  }
  EXPECT_TRUE(skf.empty());

  std::vector<BlkSkfFunListTag *> neither;
  LoadSkfDriverList({{"QOVSKF.dll", 0}}, neither);
  ASSERT_EQ(neither.size(), 1u);
  EXPECT_EQ(neither[0]->SKF_RSADecrypt, nullptr);
  EXPECT_EQ(neither[0]->SKF_ECCDecrypt, nullptr);
  EXPECT_EQ(neither[0]->SKFEX_RSADecrypt, nullptr);
  EXPECT_EQ(neither[0]->SKFEX_ECCDecrypt, nullptr);
  EXPECT_NE(neither[0]->SKF_Transmit, nullptr);
}

}  // namespace
