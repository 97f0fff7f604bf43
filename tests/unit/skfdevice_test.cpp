// The key object model against the fake driver: opening, closing order,
// failed closes on standard error, error texts, lock and container queries.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_driver.h"
#include "model/keymodel.h"
#include "model_peer.h"

namespace {

using fake::FakeDriver;

// Filters the fake's call log to the three close functions, keeping their order.
std::vector<std::string> CloseCalls(const FakeDriver &fake) {
  std::vector<std::string> closes;
  for (const std::string &fn : fake.CallNames()) {
    if (fn == "SKF_CloseContainer" || fn == "SKF_CloseApplication" || fn == "SKF_DisConnectDev") {
      closes.push_back(fn);
    }
  }
  return closes;
}

// Key: a fake key with shortcuts to open the object chain.
struct Key {
  // Each call makes a fresh device object and a new connection to FAKEDEV0.
  std::shared_ptr<SKFDevice> Device() {
    auto device = std::make_shared<SKFDevice>("FAKEDEV0", fake_.table());
    device->Connect();
    return device;
  }
  // The device and application are temporaries here, so only the returned container keeps them
  // alive.
  std::shared_ptr<SKFContainer> Container(const std::string &name = "SM20") {
    return Device()->OpenApplication("APP0")->OpenContainer(name);
  }

  FakeDriver fake_;
};

class KeyTest : public testing::Test, public Key {};

// Every driver failure of the object model, with its whole text.
struct ErrorCase {
  const char *label;
  const char *fn;
  // 1 for the first call of fn, 2 for the second, which is how the size query and the list call of
  // one listing are told apart.
  unsigned callNumber;  // which call of fn fails
  ULONG code;
  void (*act)(Key &key, BlkSkfFunListTag *table);
  const char *text;
};

// Texts follow "<call> failed,(libfake_skf.so 0x<code in lowercase hex>)<name>"; 0xFFFFFFFF, which
// has no name, reads "undefined error code".
const ErrorCase kErrorCases[] = {
    {"ConnectDev", "SKF_ConnectDev", 1, 0x0A000023,
     [](Key &, BlkSkfFunListTag *t) { std::make_shared<SKFDevice>("FAKEDEV0", t)->Connect(); },
     "ConnectDev failed,(libfake_skf.so 0xa000023)DEVICE_REMOVED"},
    {"EnumApplicationSize", "SKF_EnumApplication", 1, 0x0A000005,
     [](Key &k, BlkSkfFunListTag *) { k.Device()->EnumAppName(); },
     "EnumApplication get namelist length failed,(libfake_skf.so 0xa000005)INVALIDHANDLEERR"},
    {"EnumApplicationList", "SKF_EnumApplication", 2, 0x0A000020,
     [](Key &k, BlkSkfFunListTag *) { k.Device()->EnumAppName(); },
     "EnumApplication failed,(libfake_skf.so 0xa000020)BUFFER_TOO_SMALL"},
    {"OpenApplication", "SKF_OpenApplication", 1, 0x0A00002E,
     [](Key &k, BlkSkfFunListTag *) { k.Device()->OpenApplication("APP0"); },
     "OpenApplication failed,(libfake_skf.so 0xa00002e)APPLICATION_NOT_EXISTS"},
    {"EnumContainerSize", "SKF_EnumContainer", 1, 0x0A000001,
     [](Key &k, BlkSkfFunListTag *) { k.Device()->OpenApplication("APP0")->EnumContainerName(); },
     "EnumContainer get namelist length failed,(libfake_skf.so 0xa000001)FAIL"},
    {"EnumContainerList", "SKF_EnumContainer", 2, 0x0A000002,
     [](Key &k, BlkSkfFunListTag *) { k.Device()->OpenApplication("APP0")->EnumContainerName(); },
     "EnumContainer failed,(libfake_skf.so 0xa000002)UNKNOWNERR"},
    {"OpenContainer", "SKF_OpenContainer", 1, 0x0A100011,
     [](Key &k, BlkSkfFunListTag *) { k.Container(); },
     "OpenContainer failed,(libfake_skf.so 0xa100011)OBJECT_UNFOUND"},
    {"LockDev", "SKF_LockDev", 1, 0x0A00000F,
     [](Key &k, BlkSkfFunListTag *) { k.Device()->LockDev(1000); },
     "LockDev failed,(libfake_skf.so 0xa00000f)TIMEOUTERR"},
    {"UnlockDev", "SKF_UnlockDev", 1, 0xFFFFFFFF,
     [](Key &k, BlkSkfFunListTag *) { k.Device()->UnlockDev(); },
     "UnlockDev failed,(libfake_skf.so 0xffffffff)undefined error code"},
    {"GetContainerType", "SKF_GetContainerType", 1, 0x0A100012,
     [](Key &k, BlkSkfFunListTag *) { k.Container()->ContainerType(); },
     "SKF_GetContainerType failed,(libfake_skf.so 0xa100012)CONTAINER_UNFOUND"},
    {"ExportPublicKey", "SKF_ExportPublicKey", 1, 0x0A00001B,
     [](Key &k, BlkSkfFunListTag *) {
       // A null buffer with length 0 is the length-query form of the export.
       ULONG len = 0;
       k.Container()->ExportPublicKey(true, nullptr, len);
     },
     "SKF_ExportPublicKey failed,(libfake_skf.so 0xa00001b)KEYNOTFOUNTERR"},
    {"EnumDev", "SKF_EnumDev", 1, 0x0A100009,
     [](Key &, BlkSkfFunListTag *t) { SKFDevice::EnumDeviceName({t}); },
     "EnumDev failed,(libfake_skf.so 0xa100009)DRIVER_UNFOUND"},
};

class ObjectModelErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(ObjectModelErrorTest, RaisesWholeText) {
  const ErrorCase &c = GetParam();
  Key runner;
  runner.fake_.Fail(c.fn, c.code, c.callNumber, 1);
  try {
    c.act(runner, runner.fake_.table());
    FAIL() << "no exception";
  } catch (const SKFException &e) {
    // The code is compared as a signed 32-bit value, so 0xFFFFFFFF must come back as -1.
    EXPECT_EQ(std::string(e.what()), c.text);
    EXPECT_EQ(e.errorCode, static_cast<std::int32_t>(c.code));
  }
  // Whatever was opened before the failing call, such as the device and application behind a
  // failed container open, must be closed again.
  EXPECT_EQ(runner.fake_.OpenHandles(), 0u) << "everything opened is closed again";
}

INSTANTIATE_TEST_SUITE_P(Calls, ObjectModelErrorTest, testing::ValuesIn(kErrorCases),
                         [](const auto &info) { return std::string(info.param.label); });

TEST_F(KeyTest, OnlyContainerReleasedClosesContainerApplicationDevice) {
  // The container holds the whole chain, so dropping it alone closes container, application and
  // device in that order.
  std::shared_ptr<SKFContainer> container = Container();
  EXPECT_TRUE(CloseCalls(fake_).empty());  // the chain is held by the container
  container.reset();
  EXPECT_EQ(CloseCalls(fake_),
            (std::vector<std::string>{"SKF_CloseContainer", "SKF_CloseApplication",
                                      "SKF_DisConnectDev"}));
  EXPECT_EQ(fake_.OpenHandles(), 0u);
}

TEST_F(KeyTest, ApplicationStaysOpenUntilItsLastContainerGoes) {
  auto app = Device()->OpenApplication("APP0");
  auto rsa = app->OpenContainer("RSA0");
  auto sm2 = app->OpenContainer("SM20");
  // The application survives its own reset because SM20 still holds it; only RSA0's container
  // closes until SM20 goes too.
  app.reset();
  rsa.reset();
  EXPECT_EQ(CloseCalls(fake_), std::vector<std::string>{"SKF_CloseContainer"});
  sm2.reset();
  EXPECT_EQ(CloseCalls(fake_),
            (std::vector<std::string>{"SKF_CloseContainer", "SKF_CloseContainer",
                                      "SKF_CloseApplication", "SKF_DisConnectDev"}));
}

// Two opens of one container give two objects with distinct handles, each closed once, in the
// order they are released.
TEST_F(KeyTest, SameContainerOpenedTwiceHasTwoHandles) {
  auto app = Device()->OpenApplication("APP0");
  auto first = app->OpenContainer("SM20");
  auto second = app->OpenContainer("SM20");
  EXPECT_NE(first, second);
  EXPECT_NE(ModelPeer::hContainer(*first), ModelPeer::hContainer(*second));
  // Handles are taken before the resets, after which the objects are gone.
  const auto firstHandle = reinterpret_cast<std::uintptr_t>(ModelPeer::hContainer(*first));
  const auto secondHandle = reinterpret_cast<std::uintptr_t>(ModelPeer::hContainer(*second));
  second.reset();
  first.reset();
  const auto closes = fake_.CallsOf("SKF_CloseContainer");
  ASSERT_EQ(closes.size(), 2u);
  EXPECT_EQ(closes[0].args[0], secondHandle);
  EXPECT_EQ(closes[1].args[0], firstHandle);
}

// Each open passes its name and its parent's handle, and the whole chain shares the fake's
// function table.
TEST_F(KeyTest, OpenPassesNamesAndHandles) {
  auto container = Container("RSA0");
  EXPECT_EQ(fake_.CallsOf("SKF_ConnectDev")[0].text, "FAKEDEV0");
  EXPECT_EQ(fake_.CallsOf("SKF_OpenApplication")[0].text, "APP0");
  EXPECT_EQ(fake_.CallsOf("SKF_OpenApplication")[0].args[0],
            reinterpret_cast<std::uintptr_t>(ModelPeer::hDev(*container->application()->device())));
  EXPECT_EQ(fake_.CallsOf("SKF_OpenContainer")[0].text, "RSA0");
  EXPECT_EQ(fake_.CallsOf("SKF_OpenContainer")[0].args[0],
            reinterpret_cast<std::uintptr_t>(ModelPeer::hApp(*container->application())));
  EXPECT_EQ(container->name(), "RSA0");
  EXPECT_EQ(container->application()->name(), "APP0");
  EXPECT_EQ(container->application()->device()->name(), "FAKEDEV0");
  EXPECT_EQ(ModelPeer::funList(*container), fake_.table());
  EXPECT_EQ(ModelPeer::funList(*container->application()), fake_.table());
}

// APP1 is added with no containers; APP0's RSA0 and SM20 come from the fake's default model,
// listed in its order.
TEST_F(KeyTest, ListsApplicationsAndContainersInDriverOrder) {
  fake_.devices[0].apps.push_back({"APP1", {}});
  auto device = Device();
  EXPECT_EQ(device->EnumAppName(), (std::vector<std::string>{"APP0", "APP1"}));
  EXPECT_EQ(device->OpenApplication("APP0")->EnumContainerName(),
            (std::vector<std::string>{"RSA0", "SM20"}));
  EXPECT_TRUE(device->OpenApplication("APP1")->EnumContainerName().empty());
}

// A second Connect on a connected device must not call the driver again.
TEST_F(KeyTest, ConnectOnConnectedDeviceMakesNoCall) {
  auto device = Device();
  device->Connect();
  EXPECT_EQ(fake_.CallCount("SKF_ConnectDev"), 1u);
}

// A device that was never connected makes no driver call at all, not even a disconnect.
TEST_F(KeyTest, DeviceNeverConnectedIsDestroyedWithoutDisconnect) {
  std::make_shared<SKFDevice>("FAKEDEV0", fake_.table());
  EXPECT_TRUE(fake_.Calls().empty());
}

// The driver writes 0x77 and still fails; the device must keep a null handle, so nothing is
// disconnected and nothing is written to standard error.
TEST_F(KeyTest, FailedConnectKeepsNoHandle) {
  // A driver that writes a handle and still reports failure.
  fake_.on.SKF_ConnectDev = [](LPSTR, DEVHANDLE *phDev) {
    *phDev = reinterpret_cast<DEVHANDLE>(0x77);
    return SAR_FAIL;
  };
  testing::internal::CaptureStderr();
  {
    auto device = std::make_shared<SKFDevice>("FAKEDEV0", fake_.table());
    EXPECT_THROW(device->Connect(), SKFException);
    EXPECT_EQ(ModelPeer::hDev(*device), nullptr);
    EXPECT_THROW(device->Connect(), SKFException);  // asks the driver again
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Only the two connect attempts; no disconnect is made for the handle the driver wrote.
  EXPECT_EQ(fake_.CallNames(), (std::vector<std::string>{"SKF_ConnectDev", "SKF_ConnectDev"}));
}

// A failed close: one line on standard error; the parents are closed all
// the same.
struct CloseFailureCase {
  const char *label;
  const char *fn;
  bool throwForeign;  // the driver call throws something that is no std::exception
  // The exact line expected on standard error, newline included.
  const char *line;
};

const CloseFailureCase kCloseFailureCases[] = {
    {"Container", "SKF_CloseContainer", false,
     "SKFContainer dis-construct exceptio:CloseContainer failed,(libfake_skf.so "
     "0xa000005)INVALIDHANDLEERR\n"},
    {"Application", "SKF_CloseApplication", false,
     "SKFApplication dis-construct exception:CloseApplication failed,(libfake_skf.so "
     "0xa000005)INVALIDHANDLEERR\n"},
    {"Device", "SKF_DisConnectDev", false,
     "SKFDevice dis-construct disconnect exception:DisconnectDev failed,(libfake_skf.so "
     "0xa000005)INVALIDHANDLEERR\n"},
    {"ContainerForeign", "SKF_CloseContainer", true, "SKFContainer dis-construct exception\n"},
    {"ApplicationForeign", "SKF_CloseApplication", true,
     "SKFApplication dis-construct exception\n"},
    {"DeviceForeign", "SKF_DisConnectDev", true, "SKFDevice dis-construct disconnect exception\n"},
};

class CloseFailure : public testing::TestWithParam<CloseFailureCase> {};

TEST_P(CloseFailure, WritesOneLineAndReleasesParents) {
  const CloseFailureCase &c = GetParam();
  FakeDriver fake;
  // Throws an int, which is no std::exception, so the foreign-exception line is printed.
  auto throwForeign = [](HANDLE) -> ULONG { throw 42; };
  if (c.throwForeign) {
    const std::string fn = c.fn;
    if (fn == "SKF_CloseContainer") fake.on.SKF_CloseContainer = throwForeign;
    if (fn == "SKF_CloseApplication") fake.on.SKF_CloseApplication = throwForeign;
    if (fn == "SKF_DisConnectDev") fake.on.SKF_DisConnectDev = throwForeign;
  } else {
    fake.Fail(c.fn, SAR_INVALIDHANDLEERR);
  }
  auto device = std::make_shared<SKFDevice>("FAKEDEV0", fake.table());
  device->Connect();
  auto container = device->OpenApplication("APP0")->OpenContainer("SM20");
  // The device's own pointer is dropped; the chain now lives only through the container.
  device.reset();

  // Captures standard error only while the chain is torn down.
  testing::internal::CaptureStderr();
  container.reset();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
  // A failed close still lets the application and the device be closed after it.
  EXPECT_EQ(CloseCalls(fake),
            (std::vector<std::string>{"SKF_CloseContainer", "SKF_CloseApplication",
                                      "SKF_DisConnectDev"}));
}

INSTANTIATE_TEST_SUITE_P(Closes, CloseFailure, testing::ValuesIn(kCloseFailureCases),
                         [](const auto &info) { return std::string(info.param.label); });

// A driver that reports success without writing the handle: the object
// holds handle 0 and is destroyed without a close call for it.
struct SilentOpenCase {
  const char *label;
  const char *closeFn;
  // Opens one object and returns it as an untyped owner together with the handle it stored.
  std::pair<std::shared_ptr<void>, HANDLE> (*open)(Key &key);
};

const SilentOpenCase kSilentOpenCases[] = {
    {"ConnectDev", "SKF_DisConnectDev",
     [](Key &k) -> std::pair<std::shared_ptr<void>, HANDLE> {
       // Reports success but never writes the handle.
       k.fake_.on.SKF_ConnectDev = [](LPSTR, DEVHANDLE *) { return SAR_OK; };
       auto device = std::make_shared<SKFDevice>("FAKEDEV0", k.fake_.table());
       device->Connect();
       return {device, ModelPeer::hDev(*device)};
     }},
    {"OpenApplication", "SKF_CloseApplication",
     [](Key &k) -> std::pair<std::shared_ptr<void>, HANDLE> {
       k.fake_.on.SKF_OpenApplication = [](DEVHANDLE, LPSTR, HAPPLICATION *) { return SAR_OK; };
       auto app = k.Device()->OpenApplication("APP0");
       return {app, ModelPeer::hApp(*app)};
     }},
    {"OpenContainer", "SKF_CloseContainer",
     [](Key &k) -> std::pair<std::shared_ptr<void>, HANDLE> {
       k.fake_.on.SKF_OpenContainer = [](HAPPLICATION, LPSTR, HCONTAINER *) { return SAR_OK; };
       auto container = k.Container();
       return {container, ModelPeer::hContainer(*container)};
     }},
};

class SilentOpen : public testing::TestWithParam<SilentOpenCase> {};

TEST_P(SilentOpen, HandleStaysZeroAndIsNeverClosed) {
  const SilentOpenCase &c = GetParam();
  Key key;
  auto opened = c.open(key);
  EXPECT_EQ(opened.second, nullptr);
  opened.first.reset();
  // After the owner is released, no close is made for the null handle.
  EXPECT_EQ(key.fake_.CallCount(c.closeFn), 0u);
}

INSTANTIATE_TEST_SUITE_P(Calls, SilentOpen, testing::ValuesIn(kSilentOpenCases),
                         [](const auto &info) { return std::string(info.param.label); });

TEST_F(KeyTest, ContainerTypeOfDriverWritingNoTypeIsZero) {
  // The driver reports success without writing a type; the result must be 0.
  fake_.on.SKF_GetContainerType = [](HCONTAINER, ULONG *) { return SAR_OK; };
  EXPECT_EQ(Container()->ContainerType(), 0u);
}

TEST_F(KeyTest, AddWeakSubDropsDestroyedApplicationsKeepingOrder) {
  auto device = Device();
  auto first = device->OpenApplication("APP0");
  auto second = device->OpenApplication("APP0");
  auto third = device->OpenApplication("APP0");
  first.reset();
  second.reset();
  // Opening the fourth application drops the expired weak entries for the first two, leaving third
  // then fourth.
  auto fourth = device->OpenApplication("APP0");
  ASSERT_EQ(ModelPeer::weakSubs(*device).size(), 2u);
  EXPECT_EQ(ModelPeer::weakSubs(*device).front().lock(), third);
  EXPECT_EQ(ModelPeer::weakSubs(*device).back().lock(), fourth);
}

TEST_F(KeyTest, ApplicationAddWeakSubDropsDestroyedContainers) {
  auto app = Device()->OpenApplication("APP0");
  auto a = app->OpenContainer("RSA0");
  auto b = app->OpenContainer("SM20");
  a.reset();
  b.reset();
  // Opening c drops the two expired containers, leaving only c.
  auto c = app->OpenContainer("SM20");
  ASSERT_EQ(ModelPeer::weakSubs(*app).size(), 1u);
  EXPECT_EQ(ModelPeer::weakSubs(*app).front().lock(), c);
}

TEST_F(KeyTest, FailedOpenLeavesParentUnchanged) {
  auto device = Device();
  auto app = device->OpenApplication("APP0");
  fake_.Fail("SKF_OpenApplication", SAR_FAIL);
  fake_.Fail("SKF_OpenContainer", SAR_FAIL);
  // Failed opens must add no weak entry to the parent: the device keeps its one application and
  // the application stays without containers.
  EXPECT_THROW(device->OpenApplication("APP0"), SKFException);
  EXPECT_THROW(app->OpenContainer("SM20"), SKFException);
  EXPECT_EQ(ModelPeer::weakSubs(*device).size(), 1u);
  EXPECT_TRUE(ModelPeer::weakSubs(*app).empty());
}

TEST_F(KeyTest, LockDevPassesTimeoutUnchanged) {
  auto device = Device();
  // 0xFFFFFFFF must reach the driver as is, together with the device's handle.
  device->LockDev(0xFFFFFFFF);
  device->UnlockDev();
  const auto lock = fake_.CallsOf("SKF_LockDev");
  ASSERT_EQ(lock.size(), 1u);
  EXPECT_EQ(lock[0].args[0], reinterpret_cast<std::uintptr_t>(ModelPeer::hDev(*device)));
  EXPECT_EQ(lock[0].args[1], 0xFFFFFFFFu);
  EXPECT_EQ(fake_.CallsOf("SKF_UnlockDev")[0].args[0],
            reinterpret_cast<std::uintptr_t>(ModelPeer::hDev(*device)));
}

class ContainerTypeTest : public KeyTest, public testing::WithParamInterface<ULONG> {};

TEST_P(ContainerTypeTest, KnownTypesAreReturnedAndAskedEveryTime) {
  // containers[1] is SM20 in the fake's default model.
  fake_.devices[0].apps[0].containers[1].type = GetParam();
  auto container = Container("SM20");
  EXPECT_EQ(container->ContainerType(), GetParam());
  EXPECT_EQ(container->ContainerType(), GetParam());
  // Two queries make two driver calls, so the type is not cached.
  EXPECT_EQ(fake_.CallCount("SKF_GetContainerType"), 2u);
}

// Types 0, 1 and 2 are the known ones and are returned as given.
INSTANTIATE_TEST_SUITE_P(Types, ContainerTypeTest, testing::Values(0u, 1u, 2u));

class UnknownContainerType : public KeyTest, public testing::WithParamInterface<ULONG> {};

TEST_P(UnknownContainerType, Raises) {
  fake_.devices[0].apps[0].containers[1].type = GetParam();
  auto container = Container("SM20");
  try {
    container->ContainerType();
    FAIL() << "no exception";
  } catch (const SKFException &e) {
    EXPECT_STREQ(e.what(), "unknow container type");
    EXPECT_EQ(e.errorCode, 0);
  }
}

// 3 and 0xFFFFFFFF are unknown and raise the fixed text with error code 0.
INSTANTIATE_TEST_SUITE_P(Types, UnknownContainerType, testing::Values(3u, 0xFFFFFFFFu));

TEST_F(KeyTest, ExportPublicKeyPassesFlagAndKeepsDriverLength) {
  // The fake writes 123 whatever capacity it is given; the caller's len must come back as 123.
  fake_.on.SKF_ExportPublicKey = [](HCONTAINER, BOOL, BYTE *, ULONG *len) {
    *len = 123;
    return SAR_OK;
  };
  auto container = Container();
  BYTE blob[132] = {};
  for (bool sign : {true, false}) {
    ULONG len = sizeof blob;
    container->ExportPublicKey(sign, blob, len);
    EXPECT_EQ(len, 123u);
  }
  const auto calls = fake_.CallsOf("SKF_ExportPublicKey");
  ASSERT_EQ(calls.size(), 2u);
  // The sign flag reaches the driver as 1 for true and 0 for false, and the caller's buffer
  // pointer is passed unchanged.
  EXPECT_EQ(calls[0].args[1], 1u);
  EXPECT_EQ(calls[1].args[1], 0u);
  EXPECT_EQ(calls[0].args[2], reinterpret_cast<std::uintptr_t>(blob));
}

TEST_F(KeyTest, ExportPublicKeyOfModelKeys) {
  auto rsa = Container("RSA0");
  RSAPUBLICKEYBLOB rsaBlob{};
  ULONG len = sizeof rsaBlob;
  rsa->ExportPublicKey(true, reinterpret_cast<BYTE *>(&rsaBlob), len);
  // The model's RSA key exports 268 bytes with BitLen 2048, and its SM2 key 132 bytes with BitLen
  // 256.
  EXPECT_EQ(len, 268u);
  EXPECT_EQ(rsaBlob.BitLen, 2048u);
  auto sm2 = Container("SM20");
  ECCPUBLICKEYBLOB eccBlob{};
  len = sizeof eccBlob;
  sm2->ExportPublicKey(false, reinterpret_cast<BYTE *>(&eccBlob), len);
  EXPECT_EQ(len, 132u);
  EXPECT_EQ(eccBlob.BitLen, 256u);
}

}  // namespace
