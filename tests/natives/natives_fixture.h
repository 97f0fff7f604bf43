// NativesTest: the natives on the fake VM (fake_jvm.h) against the fake
// driver's key (fake_driver.h: device FAKEDEV0, application APP0,
// containers RSA0 and SM20). After each test no driver handle may be open,
// no array or string pinned, and no JNI call made with an exception
// pending.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_driver.h"
#include "fake_jvm.h"
#include "hostile_support.h"

#define NATIVE(name) Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_##name

class NativesTest : public testing::Test {
 protected:
  void TearDown() override {
    for (jlong handle : handles) NATIVE(ReleaseCppObjPtr)(jvm.env(), jvm.ContainerClass(), handle);
    EXPECT_EQ(fake.OpenHandles(), 0u) << "a driver handle was left open";
    EXPECT_EQ(jvm.PinnedArrays(), 0) << "an array was left pinned";
    EXPECT_EQ(jvm.PinnedStrings(), 0) << "a string was left pinned";
    for (const std::string &v : jvm.Violations()) ADD_FAILURE() << v;
  }

  // Container: a Java object holding a handle to container `name` of the
  // fake key; NoHandle: one whose cppObjPtr is 0.
  jobject Container(const std::string &name) {
    auto device = std::make_shared<SKFDevice>("FAKEDEV0", fake.table());
    device->Connect();
    jobject self = jvm.NewContainer(device->OpenApplication("APP0")->OpenContainer(name));
    handles.push_back(jvm.CppObjPtr(self));
    return self;
  }
  jobject NoHandle() { return jvm.NewContainer(nullptr); }

  fake::FakeDriver fake;  // outlives every object opened on it
  hostile::LoadedDrivers drivers{{fake.table()}};
  fakejni::FakeJvm jvm;
  std::vector<jlong> handles;  // released after the test
};
