// The Windows debug build's check that a key is connected before its device
// handle goes to a driver call. A driver that reports a successful
// SKF_ConnectDev without writing a handle leaves hDev_ at 0; every checked
// call must then raise our own error (reaching Java as a RuntimeException,
// never an abort of the VM), and the driver function must not be called.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "fake_driver.h"
#include "fake_jvm.h"
#include "hostile_support.h"
#include "model/keymodel.h"
#include "model_peer.h"

namespace {

class HandleNotWritten {
 public:
  HandleNotWritten() {
    app_ = hostile::OpenKey(fake_.table(), "FAKEDEV0", "APP0");
    device_ = app_->device();
    rsa_ = jvm_.NewContainer(app_->OpenContainer("RSA0"));
    sm2_ = jvm_.NewContainer(app_->OpenContainer("SM20"));
    // What such a driver leaves behind; the real handle is given back at
    // the end so that the key is disconnected as usual.
    handle_ = ModelPeer::hDev(*device_);
    ModelPeer::hDev(*device_) = nullptr;
    fake_.ClearCalls();
  }
  ~HandleNotWritten() {
    ModelPeer::hDev(*device_) = handle_;
    for (jobject object : {rsa_, sm2_}) {
      Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_ReleaseCppObjPtr(jvm_.env(), nullptr,
                                                                        jvm_.CppObjPtr(object));
    }
  }

  fake::FakeDriver fake_;
  fakejni::FakeJvm jvm_;
  std::shared_ptr<SKFApplication> app_;
  std::shared_ptr<SKFDevice> device_;
  DEVHANDLE handle_ = nullptr;
  jobject rsa_ = nullptr;
  jobject sm2_ = nullptr;
};

// ErrorOf: the text an object-model step raises, or "" when it succeeds.
std::string ErrorOf(const std::function<void()> &step) {
  try {
    step();
  } catch (const SKFException &e) {
    return e.what();
  }
  return "";
}

// JavaErrorOf: the message of the RuntimeException a native left pending;
// "" when none or another class is pending.
std::string JavaErrorOf(HandleNotWritten &f) {
  const std::string pending = f.jvm_.TakeException().value_or("");
  const std::string prefix = "java.lang.RuntimeException: ";
  return pending.rfind(prefix, 0) == 0 ? pending.substr(prefix.size()) : "";
}

struct CheckedCall {
  const char *name;
  const char *driverFunction;  // must not be reached
  std::function<std::string(HandleNotWritten &)> run;
};

const std::vector<BYTE> k32(32, 0x5A);

const CheckedCall kCheckedCalls[] = {
    {"EnumAppName", "SKF_EnumApplication",
     [](HandleNotWritten &f) { return ErrorOf([&] { f.device_->EnumAppName(); }); }},
    {"OpenApplication", "SKF_OpenApplication",
     [](HandleNotWritten &f) { return ErrorOf([&] { f.device_->OpenApplication("APP0"); }); }},
    {"ECCEncryptBlob", "SKF_ExtECCEncrypt",
     [](HandleNotWritten &f) {
       ECCPUBLICKEYBLOB pub{};
       std::vector<BYTE> blob(ECCCIPHERBLOB_HEAD + 32, 0);
       return ErrorOf([&] {
         f.device_->ECCEncrypt(&pub, k32.data(), 32,
                               reinterpret_cast<ECCCIPHERBLOB *>(blob.data()));
       });
     }},
    {"nativeSerialNumber", "SKF_GetDevInfo",
     [](HandleNotWritten &f) {
       EXPECT_EQ(Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeSerialNumber(f.jvm_.env(),
                                                                                     f.rsa_),
                 nullptr);
       return JavaErrorOf(f);
     }},
    {"nativeVerifyRSA", "SKF_RSAVerify",
     [](HandleNotWritten &f) {
       EXPECT_FALSE(Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeVerify(
           f.jvm_.env(), f.rsa_, f.jvm_.Bytes(k32), f.jvm_.Bytes(std::vector<BYTE>(256, 1))));
       return JavaErrorOf(f);
     }},
    {"nativeVerifySM2", "SKF_ExtECCVerify",
     [](HandleNotWritten &f) {
       EXPECT_FALSE(Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeVerify(
           f.jvm_.env(), f.sm2_, f.jvm_.Bytes(k32), f.jvm_.Bytes(std::vector<BYTE>(64, 1))));
       return JavaErrorOf(f);
     }},
    {"nativeEncryptRSA", "SKF_ExtRSAPubKeyOperation",
     [](HandleNotWritten &f) {
       EXPECT_EQ(Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeEncrypt(
                     f.jvm_.env(), f.rsa_, JNI_TRUE, f.jvm_.Bytes(k32)),
                 nullptr);
       return JavaErrorOf(f);
     }},
    {"nativeEncryptSM2", "SKF_ExtECCEncrypt",
     [](HandleNotWritten &f) {
       EXPECT_EQ(Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_nativeEncrypt(
                     f.jvm_.env(), f.sm2_, JNI_TRUE, f.jvm_.Bytes(k32)),
                 nullptr);
       return JavaErrorOf(f);
     }},
};

void PrintTo(const CheckedCall &call, std::ostream *os) { *os << call.name; }

class ConnectedCheck : public testing::TestWithParam<CheckedCall> {};

TEST_P(ConnectedCheck, RaisesInsteadOfPassingANullHandle) {
#ifdef NDEBUG
  GTEST_SKIP() << "the check is made by debug builds only";
#endif
  HandleNotWritten f;
  const std::string text = GetParam().run(f);
  EXPECT_EQ(text.rfind("Assertion failed: ", 0), 0u) << text;
  EXPECT_NE(text.find("hDev_, file "), std::string::npos) << text;
  EXPECT_NE(text.find(", line "), std::string::npos) << text;
  EXPECT_TRUE(f.fake_.CallsOf(GetParam().driverFunction).empty());
  EXPECT_EQ(f.jvm_.Pinned(), 0);
}

INSTANTIATE_TEST_SUITE_P(Calls, ConnectedCheck, testing::ValuesIn(kCheckedCalls),
                         [](const testing::TestParamInfo<CheckedCall> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
