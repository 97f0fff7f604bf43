// Handles above 2 GiB on 32-bit Windows. A large-address-aware process (as
// a 32-bit JVM is on 64-bit Windows) can get addresses at or above
// 0x80000000; Java keeps them in a signed jlong, sign-extended. The handle
// must survive the trip to Java and back, and a native must find its
// container through it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>

#include "fake_driver.h"
#include "fake_jvm.h"
#include "hostile_support.h"
#include "jni/jniframe.h"

// high_address_alloc.cpp: VirtualAlloc with MEM_TOP_DOWN, and its release.
void *AllocateTopDown(std::size_t size);
void FreeTopDown(void *block);

namespace {

TEST(HighAddress, HandleAbove2GiBTravelsThroughJava) {
  static_assert(sizeof(void *) == 4, "for the 32-bit build");
  void *high = AllocateTopDown(65536);
  ASSERT_NE(high, nullptr);
  if (reinterpret_cast<std::uintptr_t>(high) < 0x80000000u) {
    FreeTopDown(high);
    GTEST_SKIP() << "no address above 2 GiB here (" << high << "): not large-address-aware?";
  }

  fake::FakeDriver fake;
  fakejni::FakeJvm jvm;
  auto app = hostile::OpenKey(fake.table(), "FAKEDEV0", "APP0");
  auto *handle = new (high) ContainerHandle{app->OpenContainer("SM20")};
  std::printf("handle at %p\n", static_cast<void *>(handle));

  jlong value = HandleToJava(handle);
  EXPECT_LT(value, 0) << "sign-extended, as Java keeps a 32-bit address";
  EXPECT_EQ(value, static_cast<jlong>(static_cast<std::int32_t>(
                       reinterpret_cast<std::uintptr_t>(high))));
  EXPECT_EQ(HandleFromJava(value), handle);

  // A native reads cppObjPtr and must land on this handle's container.
  jobject self = jvm.NewContainer(nullptr);
  JNIEnv *env = jvm.env();
  env->SetLongField(self, env->GetFieldID(env->GetObjectClass(self), "cppObjPtr", "J"), value);
  jstring name = Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeContainerNmae(env, self);
  EXPECT_EQ(jvm.TakeException(), std::nullopt);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(jvm.StringOf(name), "FAKEDEV0:APP0:SM20");

  handle->~ContainerHandle();
  FreeTopDown(high);
}

}  // namespace
