// Natives and object-model operations from many threads at once, as Java
// may call them: on one container, on the containers of one key, SKFInit
// and whole enumerations side by side, and one handle released while
// another handle of the same key is in use. The drivers are honest; what is
// checked is our own state: scripts/test-tsan runs these under
// ThreadSanitizer, and every handle must be closed exactly once at the end.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "fake_jvm.h"
#include "hostile_driver.h"
#include "hostile_support.h"

namespace {

using hostile::HostileDriver;
using hostile::TableScript;

constexpr int kThreads = 8;
constexpr int kRounds = 200;

void RunThreads(int n, const std::function<void(int)> &body) {
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) threads.emplace_back(body, i);
  for (auto &t : threads) t.join();
}

void ExpectClean(const HostileDriver &driver) {
  EXPECT_EQ(driver.OpenHandles(), 0u);
  for (const std::string &v : driver.Violations()) ADD_FAILURE() << v;
}

// Calls: the natives one thread cycles through on a container object.
void CallNatives(fakejni::FakeJvm &jvm, jobject self, int round) {
  JNIEnv *env = jvm.env();
  switch (round % 8) {
    case 0:
      Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeContainerType(env, self);
      break;
    case 1:
      Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeSerialNumber(env, self);
      break;
    case 2:
      Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeSign(
          env, self, jvm.Bytes(std::vector<std::uint8_t>(32, 1)));
      break;
    case 3:
      Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeDigestHash(
          env, self, jvm.Bytes(std::vector<std::uint8_t>(32, 2)), jvm.HashType("HASH_SHA256"));
      break;
    case 4:
      Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeEncrypt(
          env, self, JNI_FALSE, jvm.Bytes(std::vector<std::uint8_t>(16, 3)));
      break;
    case 5:
      Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeExportCert(env, self, JNI_TRUE);
      break;
    case 6:
      Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeVerifyPin(env, self,
                                                                       jvm.String("12345678"));
      break;
    default:
      Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeContainerNmae(env, self);
      break;
  }
  // The honest key answers everything; a failure here is a real one.
  auto error = jvm.TakeException();
  EXPECT_FALSE(error.has_value()) << *error;
}

std::vector<jobject> Enumerate(fakejni::FakeJvm &jvm) {
  jobjectArray array = Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeEnumContainer(
      jvm.env(), jvm.ContainerClass(), JNI_FALSE, 0);
  auto error = jvm.TakeException();
  EXPECT_FALSE(error.has_value()) << *error;
  return array ? jvm.ArrayElements(array) : std::vector<jobject>{};
}

void Release(fakejni::FakeJvm &jvm, jobject o) {
  Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_ReleaseCppObjPtr(jvm.env(), jvm.ContainerClass(),
                                                                    jvm.CppObjPtr(o));
}

TEST(Concurrency, ManyThreadsOnOneContainerAndOnContainersOfOneKey) {
  TableScript script;
  HostileDriver driver(script);
  {
    hostile::LoadedDrivers loaded({driver.table()});
    fakejni::FakeJvm jvm;
    const std::vector<jobject> objects = Enumerate(jvm);
    ASSERT_EQ(objects.size(), 2u);
    // Threads 0..3 share container 0; the others alternate between both.
    RunThreads(kThreads, [&](int t) {
      for (int r = 0; r < kRounds; ++r) {
        CallNatives(jvm, objects[t < kThreads / 2 ? 0 : r % 2], r + t);
      }
    });
    for (jobject o : objects) Release(jvm, o);
    EXPECT_EQ(jvm.Pinned(), 0);
  }
  ExpectClean(driver);
}

TEST(Concurrency, SKFInitFromManyThreadsAtOnce) {
  std::atomic<int> failures{0};
  RunThreads(kThreads, [&](int) {
    try {
      SKFInit();
    } catch (const std::exception &) {
      ++failures;
    }
  });
  EXPECT_EQ(failures.load(), 0);
  const auto loaded = g_skfDriveList;
  RunThreads(kThreads, [&](int) { SKFInit(); });
  EXPECT_EQ(g_skfDriveList, loaded);  // loaded once, never again
}

TEST(Concurrency, EnumerationsSideBySideOverTwoDrivers) {
  TableScript script;
  HostileDriver first(script, "libhostile_a.so");
  HostileDriver second(script, "libhostile_b.so");
  {
    hostile::LoadedDrivers loaded({first.table(), second.table()});
    fakejni::FakeJvm jvm;
    RunThreads(kThreads, [&](int) {
      for (int r = 0; r < kRounds / 10; ++r) {
        const std::vector<jobject> objects = Enumerate(jvm);
        EXPECT_EQ(objects.size(), 4u);
        for (jobject o : objects) Release(jvm, o);
      }
    });
  }
  ExpectClean(first);
  ExpectClean(second);
}

TEST(Concurrency, ReleaseOfOneHandleWhileAnotherOfTheKeyIsInUse) {
  TableScript script;
  HostileDriver driver(script);
  {
    hostile::LoadedDrivers loaded({driver.table()});
    fakejni::FakeJvm jvm;
    for (int round = 0; round < 20; ++round) {
      const std::vector<jobject> objects = Enumerate(jvm);
      ASSERT_EQ(objects.size(), 2u);
      std::atomic<bool> released{false};
      std::thread user([&] {
        for (int r = 0; r < 40 || !released.load(); ++r) CallNatives(jvm, objects[0], r);
      });
      // The other container of the same key goes while the first is busy;
      // its application and key must stay open for the first.
      Release(jvm, objects[1]);
      released = true;
      user.join();
      EXPECT_GT(driver.OpenHandles(), 0u);
      // The last handle goes on this thread: container, application, key.
      Release(jvm, objects[0]);
      EXPECT_EQ(driver.OpenHandles(), 0u);
    }
  }
  ExpectClean(driver);
}

TEST(Concurrency, LastReferenceDropsOnAnotherThread) {
  TableScript script;
  HostileDriver driver(script);
  {
    hostile::LoadedDrivers loaded({driver.table()});
    fakejni::FakeJvm jvm;
    for (int round = 0; round < 20; ++round) {
      const std::vector<jobject> objects = Enumerate(jvm);
      ASSERT_EQ(objects.size(), 2u);
      // Both handles released at once on two threads: exactly one of them
      // closes the application and the key.
      RunThreads(2, [&](int t) { Release(jvm, objects[t]); });
      EXPECT_EQ(driver.OpenHandles(), 0u);
    }
  }
  ExpectClean(driver);
}

}  // namespace
