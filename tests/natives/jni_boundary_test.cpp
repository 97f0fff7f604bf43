// The natives' boundary on paths a real JVM cannot be made to take: JNI
// functions that fail midway, a throwing name(), an object without name(),
// a failing unlock, a non-standard C++ exception. The fake VM stands in for
// the JVM and the fake driver for the key.
#include <ostream>
#include <string>
#include <vector>

#include "natives_fixture.h"

namespace {

using Thrown = std::vector<std::string>;

// Adds two helpers to NativesTest, so every test here still gets its TearDown checks: no open
// driver handle, no pinned array or string, and no JNI call made while an exception is pending.
class JniBoundaryTest : public NativesTest {
 protected:
  // Copies the first container of the first application of the first device and appends the copy
  // under `name`, so the fake key lists one more container that behaves like that one. This
  // assumes device 0, app 0 and container 0 exist.
  void AddContainer(const std::string &name) {
    fake::ContainerModel c = fake.devices[0].apps[0].containers[0];
    c.name = name;
    fake.devices[0].apps[0].containers.push_back(c);
  }
  // Passes the container class as the jclass argument and hands `lock` and `timeout` straight to
  // nativeEnumContainer.
  jobjectArray Enumerate(jboolean lock, jint timeout) {
    return NATIVE(nativeEnumContainer)(jvm.env(), jvm.ContainerClass(), lock, timeout);
  }
};

// The parameter is which AllocObject call the fake VM fails, counted from 1.
class EnumAllocFailureTest : public JniBoundaryTest, public testing::WithParamInterface<int> {};

// With RSA1 added, the key holds three containers (RSA0, SM20, RSA1). Failing at call 1, 2 or 3
// hits the first, middle and last element. Each time, every handle already made for earlier
// elements must be closed and no local reference may be left.
TEST_P(EnumAllocFailureTest, HandlesMadeBeforeTheFailureAreReleased) {
  AddContainer("RSA1");
  jvm.faults.allocObjectFailsAt = GetParam();
  EXPECT_EQ(Enumerate(JNI_FALSE, 0), nullptr);
  EXPECT_EQ(jvm.TakeThrown(), Thrown{"JVM OutOfMemory"});
  EXPECT_EQ(jvm.DescribeCalls(), 1) << "the VM's own error is printed, then cleared";
  EXPECT_EQ(jvm.LiveLocalRefs(), 0);
  EXPECT_EQ(fake.OpenHandles(), 0u);
}

// Values 1 to 3 cover each of the three elements.
INSTANTIATE_TEST_SUITE_P(Element, EnumAllocFailureTest, testing::Values(1, 2, 3));

// Without AddContainer the key has two containers, hence two elements. Their cppObjPtr values are
// pushed into `handles` so TearDown releases them. With `lock` true, the device must be unlocked
// exactly once.
TEST_F(JniBoundaryTest, EnumerationKeepsHandlesWhenAllGoesWell) {
  jobjectArray array = Enumerate(JNI_TRUE, 5);
  ASSERT_NE(array, nullptr);
  const std::vector<jobject> elements = jvm.ArrayElements(array);
  ASSERT_EQ(elements.size(), 2u);
  for (jobject o : elements) handles.push_back(jvm.CppObjPtr(o));
  EXPECT_TRUE(jvm.TakeThrown().empty());
  EXPECT_EQ(jvm.LiveLocalRefs(), 0);
  EXPECT_EQ(fake.CallCount("SKF_UnlockDev"), 1u);
}

// The field lookup fails after the containers have been opened, so every handle opened must be
// closed again.
TEST_F(JniBoundaryTest, MissingFieldDuringEnumerationReleasesEverything) {
  jvm.faults.noCppObjPtrField = true;
  EXPECT_EQ(Enumerate(JNI_FALSE, 0), nullptr);
  EXPECT_EQ(jvm.TakeThrown(), Thrown{"UsbKeyContainer has no long field cppObjPtr"});
  EXPECT_EQ(fake.OpenHandles(), 0u);
}

// The enumeration itself succeeds, but a failing unlock still turns the result into null. The
// error text carries the driver library's name and the driver's code.
TEST_F(JniBoundaryTest, FailedUnlockAfterAGoodEnumerationIsReported) {
  fake.Fail("SKF_UnlockDev", SAR_FAIL);
  EXPECT_EQ(Enumerate(JNI_TRUE, 0), nullptr);
  EXPECT_EQ(jvm.TakeThrown(), Thrown{"UnlockDev failed,(libfake_skf.so 0xa000001)FAIL"});
  EXPECT_EQ(fake.OpenHandles(), 0u);
}

// Only one exception can be pending, so the OpenContainer error goes to Java and the unlock error
// is printed to standard error. The unlock is still tried once.
TEST_F(JniBoundaryTest, FailedUnlockAfterAFailedEnumerationGoesToStandardError) {
  fake.Fail("SKF_OpenContainer", SAR_FAIL);
  fake.Fail("SKF_UnlockDev", SAR_FAIL);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Enumerate(JNI_TRUE, 0), nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(jvm.TakeThrown(), Thrown{"OpenContainer failed,(libfake_skf.so 0xa000001)FAIL"});
  EXPECT_NE(err.find("nativeEnumContainer unlock exception:UnlockDev failed,(libfake_skf.so "
                     "0xa000001)FAIL\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(fake.CallCount("SKF_UnlockDev"), 1u);
}

// A hash-type object whose name() throws, or that has no name(): an enum
// error, no call through a null method, nothing sent to the key.
struct NameFault {
  const char *name;
  // Turns on one fault in the fake VM's fault set before the native runs.
  void (*set)(fakejni::FakeJvm::Faults &);
  int nameCalls;  // calls of name() the native may make
};

void PrintTo(const NameFault &f, std::ostream *os) { *os << f.name; }

class NameFaultTest : public JniBoundaryTest, public testing::WithParamInterface<NameFault> {};

// nameCalls is 1 when name() throws and 0 when it is missing, so the native never calls through a
// method ID it failed to get. SKF_DigestInit is never reached.
TEST_P(NameFaultTest, IsAnEnumErrorWithNothingCarriedOn) {
  GetParam().set(jvm.faults);
  jobject self = Container("SM20");
  EXPECT_EQ(
      NATIVE(nativeDigestHash)(jvm.env(), self, jvm.Bytes({1, 2, 3}), jvm.HashType("HASH_SM3")),
      nullptr);
  EXPECT_EQ(jvm.TakeThrown(), Thrown{"Enum param error"});
  EXPECT_EQ(jvm.DescribeCalls(), 1) << "the VM's own error is printed, then cleared";
  EXPECT_EQ(jvm.CallObjectMethodCalls(), GetParam().nameCalls);
  EXPECT_EQ(fake.CallCount("SKF_DigestInit"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Name, NameFaultTest,
    testing::Values(
        NameFault{"Throws", [](fakejni::FakeJvm::Faults &f) { f.nameThrows = true; }, 1},
        NameFault{"Missing", [](fakejni::FakeJvm::Faults &f) { f.noNameMethod = true; }, 0}),
    [](const testing::TestParamInfo<NameFault> &info) { return std::string(info.param.name); });

// The object has no handle, yet the error is about the hash type, so the name is checked first.
// The check is case-sensitive, as "hash_sm3" shows. TakeException clears the pending exception so
// the next pass does not call a native while one is pending.
TEST_F(JniBoundaryTest, UnsupportedNameIsRefusedBeforeTheHandle) {
  jobject self = NoHandle();
  for (const char *name : {"HASH_SHA384", "hash_sm3"}) {
    EXPECT_EQ(NATIVE(nativeDigestHash)(jvm.env(), self, jvm.Bytes({1, 2, 3}), jvm.HashType(name)),
              nullptr);
    EXPECT_EQ(jvm.TakeThrown(), Thrown{"Unsupported hash type"});
    jvm.TakeException();  // Java took it
  }
}

// The fake sign returns SAR_OK, so the native gets as far as building its result array. That first
// NewByteArray call fails, and the pinned input must still be released.
TEST_F(JniBoundaryTest, FailedResultArrayReleasesThePinnedInput) {
  jvm.faults.newByteArrayFailsAt = 1;
  fake.on.SKF_ECCSignData = [](HCONTAINER, BYTE *, ULONG, ECCSIGNATUREBLOB *) { return SAR_OK; };
  jobject self = Container("SM20");
  EXPECT_EQ(NATIVE(nativeSign)(jvm.env(), self, jvm.Bytes(std::vector<std::uint8_t>(32))), nullptr);
  EXPECT_EQ(jvm.TakeThrown(), Thrown{"JVM OutOfMemory"});
  EXPECT_EQ(fake.CallCount("SKF_ECCSignData"), 1u);
}

// The first NewByteArray call, the one for the certificate, fails after the export.
TEST_F(JniBoundaryTest, CertificateArrayFailure) {
  jvm.faults.newByteArrayFailsAt = 1;
  jobject self = Container("RSA0");
  EXPECT_EQ(NATIVE(nativeExportCert)(jvm.env(), self, JNI_TRUE), nullptr);
  EXPECT_EQ(jvm.TakeThrown(), Thrown{"JVM OutOfMemory"});
}

// An int is not a std::exception, yet it still reaches Java as a RuntimeException with this text
// instead of crossing into the JVM.
TEST_F(JniBoundaryTest, NonStandardExceptionStopsAtTheBoundary) {
  fake.on.SKF_GetDevInfo = [](DEVHANDLE, DEVINFO *) -> ULONG { throw 42; };
  jobject self = Container("SM20");
  EXPECT_EQ(NATIVE(nativeSerialNumber)(jvm.env(), self), nullptr);
  EXPECT_EQ(jvm.TakeThrown(), Thrown{"unknown native exception"});
}

// Without the RuntimeException class, nothing more is thrown: the VM's NoClassDefFoundError from
// the lookup stays pending, and the native returns 0.
TEST_F(JniBoundaryTest, WithoutRuntimeExceptionClassTheVmErrorStays) {
  jvm.faults.missing = "java/lang/RuntimeException";
  EXPECT_EQ(NATIVE(nativeRemmainRetryTimes)(jvm.env(), NoHandle()), 0);
  EXPECT_TRUE(jvm.TakeThrown().empty());
  EXPECT_EQ(jvm.TakeException(), "java.lang.NoClassDefFoundError: java/lang/RuntimeException");
}

// nativeContainerType looks up the enum class and both constants before
// the handle: on an object without a handle, a missing piece is what Java
// hears about.
struct EnumLookupCase {
  const char *missing;  // class or static field the VM does not find
  // The expected message of the RuntimeException.
  const char *text;
};

class ContainerTypeLookupTest : public JniBoundaryTest,
                                public testing::WithParamInterface<EnumLookupCase> {};

// Each missing piece must win over the missing handle. The exception left pending is the
// RuntimeException, not the VM's lookup error.
TEST_P(ContainerTypeLookupTest, EnumIsLookedUpBeforeTheHandle) {
  jvm.faults.missing = GetParam().missing;
  EXPECT_EQ(NATIVE(nativeContainerType)(jvm.env(), NoHandle()), nullptr);
  EXPECT_EQ(jvm.TakeThrown(), Thrown{GetParam().text});
  EXPECT_EQ(jvm.TakeException(), std::string("java.lang.RuntimeException: ") + GetParam().text)
      << "the VM's own error is cleared first";
}

// The empty string makes nothing missing, so the lookups pass and the null handle is reported.
INSTANTIATE_TEST_SUITE_P(
    Missing, ContainerTypeLookupTest,
    testing::Values(EnumLookupCase{"com/qov/jni/usbkeycontainer/UsbKeyContainer$CONTAINER_TYPE",
                                   "Find UsbKeyContainer$CONTAINER_TYPE fail"},
                    EnumLookupCase{"CONTAINER_RSA", "Get filedId CONTAINER_RSA fail"},
                    EnumLookupCase{"CONTAINER_SM2", "Get filedId CONTAINER_SM2 fail"},
                    EnumLookupCase{"", "UsbKeyContainer handler is null"}));

// A null PIN reaches the driver as the empty string, and SKF_VerifyPIN is still called.
TEST_F(JniBoundaryTest, NullPinIsTheEmptyOne) {
  jobject self = Container("SM20");
  EXPECT_EQ(NATIVE(nativeVerifyPin)(jvm.env(), self, nullptr), JNI_FALSE);
  EXPECT_TRUE(jvm.TakeThrown().empty()) << "a wrong PIN is a plain false";
  EXPECT_EQ(fake.CallsOf("SKF_VerifyPIN").at(0).text, "");
}

}  // namespace
