// The natives' boundary on paths a real JVM cannot be made to take: JNI
// functions that fail midway, a throwing name(), an object without name(),
// a failing unlock, a non-standard C++ exception. A fake JNIEnv stands in
// for the JVM and the fake driver for the key.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "com_qov_jni_usbkeycontainer_UsbKeyContainer.h"
#include "fake_driver.h"
#include "fake_jni.h"
#include "jni/jniframe.h"
#include "skf/skfdriver.h"

// Pastes the short name onto the JNI export prefix, so tests call the exported natives directly as
// plain C functions.
#define NATIVE(name) Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_##name

namespace {

using fake::FakeDriver;
using fakejni::FakeJni;

// SetUp interns this name, so cls is the same jclass the natives get when they look the class up
// by name.
constexpr char kClass[] = "com/qov/jni/usbkeycontainer/UsbKeyContainer";

// Each test gets a fresh FakeDriver and FakeJni; fake is declared first, so it is built before jni
// and destroyed after it.
class JniBoundaryTest : public testing::Test {
 protected:
  void SetUp() override {
    SKFInit();  // no driver library is on this program's search path
    // Leaves the fake's table as the only driver, so natives that enumerate keys see only the fake
    // key.
    g_skfDriveList.assign(1, fake.table());
    cls = jni.Class(kClass);
  }

  void TearDown() override {
    // Handles the test handed out are released first, so the OpenHandles check below catches only
    // handles the natives themselves leaked.
    for (jlong handle : handles) NATIVE(ReleaseCppObjPtr)(jni.env(), cls, handle);
    g_skfDriveList.clear();
    EXPECT_EQ(fake.OpenHandles(), 0u) << "a driver handle was left open";
    EXPECT_EQ(jni.pinnedArrays, 0);
    EXPECT_EQ(jni.pinnedStrings, 0);
    // Every test therefore also checks that pins are balanced and that no JNI function ran under a
    // pending exception.
    for (const std::string &v : jni.violations) ADD_FAILURE() << v;
  }

  // A Java object holding a handle to container `name` of the fake key.
  jobject Container(const std::string &name) {
    // Opens device, application APP0 and the named container through the real SKF classes on the
    // fake table, then records the wrapped handle so TearDown frees it.
    auto device = std::make_shared<SKFDevice>("FAKEDEV0", fake.table());
    device->Connect();
    auto container = device->OpenApplication("APP0")->OpenContainer(name);
    jlong handle = HandleToJava(new ContainerHandle{container});
    handles.push_back(handle);
    return jni.Instance(cls, handle);
  }

  void AddContainer(const std::string &name) {
    // Copies the first container of the first application, so the added container differs only in
    // name.
    fake::ContainerModel c = fake.devices[0].apps[0].containers[0];
    c.name = name;
    fake.devices[0].apps[0].containers.push_back(c);
  }

  FakeDriver fake;  // outlives every object opened on it
  FakeJni jni;
  jclass cls = nullptr;
  std::vector<jlong> handles;
};

// The parameter is the 1-based AllocObject call that returns null.
class EnumAllocFailureTest : public JniBoundaryTest, public testing::WithParamInterface<int> {};

// Whichever element's allocation fails, the native must describe the VM's error once, throw its
// own OutOfMemory message, delete every local reference and close every driver handle opened so
// far.
TEST_P(EnumAllocFailureTest, HandlesMadeBeforeTheFailureAreReleased) {
  AddContainer("RSA1");
  jni.allocObjectFailsAt = GetParam();
  EXPECT_EQ(NATIVE(nativeEnumContainer)(jni.env(), cls, JNI_FALSE, 0), nullptr);
  EXPECT_EQ(jni.thrown, std::vector<std::string>{"JVM OutOfMemory"});
  EXPECT_EQ(jni.describeCalls, 1) << "the VM's own error is printed, then cleared";
  EXPECT_EQ(jni.liveLocalRefs, 0);
  EXPECT_EQ(fake.OpenHandles(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Element, EnumAllocFailureTest, testing::Values(1, 2, 3));

TEST_F(JniBoundaryTest, EnumerationKeepsHandlesWhenAllGoesWell) {
  jobjectArray array = NATIVE(nativeEnumContainer)(jni.env(), cls, JNI_TRUE, 5);
  ASSERT_NE(array, nullptr);
  const auto &elements = jni.Get(array)->elements;
  ASSERT_EQ(elements.size(), 2u);
  // The returned objects now own their handles, so they go into handles for TearDown to release; a
  // handle closed early would show up there.
  for (jobject o : elements) handles.push_back(jni.Get(o)->cppObjPtr);
  EXPECT_TRUE(jni.thrown.empty());
  EXPECT_EQ(jni.liveLocalRefs, 0);
  EXPECT_EQ(fake.CallCount("SKF_UnlockDev"), 1u);
}

// The missing field reaches Java as the native's own message, and handles already opened are
// closed.
TEST_F(JniBoundaryTest, MissingFieldDuringEnumerationReleasesEverything) {
  jni.noCppObjPtrField = true;
  EXPECT_EQ(NATIVE(nativeEnumContainer)(jni.env(), cls, JNI_FALSE, 0), nullptr);
  EXPECT_EQ(jni.thrown, std::vector<std::string>{"UsbKeyContainer has no long field cppObjPtr"});
  EXPECT_EQ(fake.OpenHandles(), 0u);
}

// Enumeration succeeds but unlock fails, so the unlock error is what Java sees and no handle
// survives.
TEST_F(JniBoundaryTest, FailedUnlockAfterAGoodEnumerationIsReported) {
  fake.Fail("SKF_UnlockDev", SAR_FAIL);
  EXPECT_EQ(NATIVE(nativeEnumContainer)(jni.env(), cls, JNI_TRUE, 0), nullptr);
  EXPECT_EQ(jni.thrown,
            std::vector<std::string>{"UnlockDev failed,(libfake_skf.so 0xa000001)FAIL"});
  EXPECT_EQ(fake.OpenHandles(), 0u);
}

// With both steps failing, Java hears the first error and the unlock error goes to standard error,
// captured here to check its text.
TEST_F(JniBoundaryTest, FailedUnlockAfterAFailedEnumerationGoesToStandardError) {
  fake.Fail("SKF_OpenContainer", SAR_FAIL);
  fake.Fail("SKF_UnlockDev", SAR_FAIL);
  testing::internal::CaptureStderr();
  EXPECT_EQ(NATIVE(nativeEnumContainer)(jni.env(), cls, JNI_TRUE, 0), nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(jni.thrown,
            std::vector<std::string>{"OpenContainer failed,(libfake_skf.so 0xa000001)FAIL"});
  EXPECT_NE(err.find("nativeEnumContainer unlock exception:UnlockDev failed,(libfake_skf.so "
                     "0xa000001)FAIL\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(fake.CallCount("SKF_UnlockDev"), 1u);
}

// The IllegalStateException from name() is described once and replaced by the native's message,
// and the digest is never started.
TEST_F(JniBoundaryTest, ThrowingNameIsAnEnumErrorWithNothingCarriedOn) {
  jni.nameThrows = true;
  jobject self = Container("SM20");
  EXPECT_EQ(NATIVE(nativeDigestHash)(jni.env(), self, jni.Bytes(3), jni.EnumConstant("HASH_SM3")),
            nullptr);
  EXPECT_EQ(jni.thrown, std::vector<std::string>{"Enum param error"});
  EXPECT_EQ(jni.describeCalls, 1);
  EXPECT_EQ(fake.CallCount("SKF_DigestInit"), 0u);
}

// A zero call count proves the native checks the method id before calling through it.
TEST_F(JniBoundaryTest, ObjectWithoutNameNeverCallsThroughANullMethod) {
  jni.noNameMethod = true;
  jobject self = Container("SM20");
  EXPECT_EQ(NATIVE(nativeDigestHash)(jni.env(), self, jni.Bytes(3), jni.EnumConstant("HASH_SM3")),
            nullptr);
  EXPECT_EQ(jni.thrown, std::vector<std::string>{"Enum param error"});
  EXPECT_EQ(jni.callObjectMethodCalls, 0);
}

// The object has no handle, yet each case fails as an unsupported type, so the type is checked
// first; the lowercase name shows the match is case-sensitive.
TEST_F(JniBoundaryTest, UnsupportedNameIsRefusedBeforeTheHandle) {
  jobject self = jni.Instance(cls, 0);
  for (const char *name : {"HASH_SHA384", "hash_sm3"}) {
    jni.thrown.clear();
    jni.pending = false;  // Java took the previous exception
    EXPECT_EQ(NATIVE(nativeDigestHash)(jni.env(), self, jni.Bytes(3), jni.EnumConstant(name)),
              nullptr);
    EXPECT_EQ(jni.thrown, std::vector<std::string>{"Unsupported hash type"});
  }
}

TEST_F(JniBoundaryTest, FailedResultArrayReleasesThePinnedInput) {
  jni.newByteArrayFailsAt = 1;
  // The signing hook succeeds without filling the signature, so the only failure is the result
  // array; TearDown's pinnedArrays check shows the 32-byte input was released.
  fake.on.SKF_ECCSignData = [](HCONTAINER, BYTE *, ULONG, ECCSIGNATUREBLOB *) { return SAR_OK; };
  jobject self = Container("SM20");
  EXPECT_EQ(NATIVE(nativeSign)(jni.env(), self, jni.Bytes(32)), nullptr);
  EXPECT_EQ(jni.thrown, std::vector<std::string>{"JVM OutOfMemory"});
  EXPECT_EQ(fake.CallCount("SKF_ECCSignData"), 1u);
}

TEST_F(JniBoundaryTest, CertificateArrayFailure) {
  jni.newByteArrayFailsAt = 1;
  jobject self = Container("RSA0");
  EXPECT_EQ(NATIVE(nativeExportCert)(jni.env(), self, JNI_TRUE), nullptr);
  EXPECT_EQ(jni.thrown, std::vector<std::string>{"JVM OutOfMemory"});
}

TEST_F(JniBoundaryTest, NonStandardExceptionStopsAtTheBoundary) {
  // An int is not a std::exception, so only a catch-all at the boundary can turn it into a Java
  // exception.
  fake.on.SKF_GetDevInfo = [](DEVHANDLE, DEVINFO *) -> ULONG { throw 42; };
  jobject self = Container("SM20");
  EXPECT_EQ(NATIVE(nativeSerialNumber)(jni.env(), self), nullptr);
  EXPECT_EQ(jni.thrown, std::vector<std::string>{"unknown native exception"});
}

TEST_F(JniBoundaryTest, WithoutRuntimeExceptionClassTheVmErrorStays) {
  jni.noRuntimeExceptionClass = true;
  jobject self = jni.Instance(cls, 0);
  // Without the RuntimeException class the native cannot throw its own error, so the
  // NoClassDefFoundError from FindClass stays pending and the native returns 0.
  EXPECT_EQ(NATIVE(nativeRemmainRetryTimes)(jni.env(), self), 0);
  EXPECT_TRUE(jni.thrown.empty());
  EXPECT_TRUE(jni.pending);
  EXPECT_EQ(jni.pendingText, "NoClassDefFoundError");
  jni.pending = false;
}

// nativeContainerType looks up the enum class and both constants before
// the handle: on an object without a handle, a missing piece is what Java
// hears about.
struct EnumLookupCase {
  // Compared against FindClass and GetStaticFieldID names.
  const char *missing;  // class or static field the VM does not find
  // The message the native is expected to pass to ThrowNew.
  const char *text;
};

class ContainerTypeLookupTest : public JniBoundaryTest,
                                public testing::WithParamInterface<EnumLookupCase> {};

TEST_P(ContainerTypeLookupTest, EnumIsLookedUpBeforeTheHandle) {
  jni.missing = GetParam().missing;
  jobject noHandle = jni.Instance(cls, 0);
  EXPECT_EQ(NATIVE(nativeContainerType)(jni.env(), noHandle), nullptr);
  EXPECT_EQ(jni.thrown, std::vector<std::string>{GetParam().text});
  // The pending text names RuntimeException, so the VM's lookup error was cleared before the
  // native threw.
  EXPECT_EQ(jni.pendingText, std::string("java/lang/RuntimeException: ") + GetParam().text)
      << "the VM's own error is cleared first";
  jni.pending = false;  // Java took it
}

// One case for each lookup step, in order: the enum class, then the RSA constant, then the SM2
// constant.
INSTANTIATE_TEST_SUITE_P(
    Missing, ContainerTypeLookupTest,
    testing::Values(EnumLookupCase{"com/qov/jni/usbkeycontainer/UsbKeyContainer$CONTAINER_TYPE",
                                   "Find UsbKeyContainer$CONTAINER_TYPE fail"},
                    EnumLookupCase{"CONTAINER_RSA", "Get filedId CONTAINER_RSA fail"},
                    EnumLookupCase{"CONTAINER_SM2", "Get filedId CONTAINER_SM2 fail"},
                    EnumLookupCase{"", "UsbKeyContainer handler is null"}));

TEST_F(JniBoundaryTest, PinCharactersAreReleasedOnEveryPath) {
  jobject self = Container("SM20");
  // A null PIN reaches the driver as empty text, and both this path and the missing-handle path
  // below must leave no pinned string.
  EXPECT_EQ(NATIVE(nativeVerifyPin)(jni.env(), self, nullptr), JNI_FALSE);
  EXPECT_TRUE(jni.thrown.empty()) << "a wrong PIN is a plain false";
  EXPECT_EQ(fake.CallsOf("SKF_VerifyPIN").at(0).text, "");
  jobject noHandle = jni.Instance(cls, 0);
  EXPECT_EQ(NATIVE(nativeVerifyPin)(jni.env(), noHandle, nullptr), JNI_FALSE);
  EXPECT_EQ(jni.thrown, std::vector<std::string>{"UsbKeyContainer handler is null"});
}

}  // namespace
