// Name-list walks of the device, application and container listings, driven
// through the object model with a driver that writes exactly the bytes and
// length of each case. Reads beyond the buffer show up under ASan.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fake_driver.h"
#include "model/keymodel.h"

namespace {

using Names = std::vector<std::string>;

// One scripted SKF_EnumDev answer and the names the walk must produce from it; bytes may run past
// the reported length, so the test shows whether the walk trusts the length or the content.
struct DeviceListCase {
  const char *label;
  std::string bytes;  // what the driver writes from offset 0
  ULONG length;       // what it reports
  Names expected;
};

// Building the string with an explicit length keeps the embedded zero bytes; constructing from the
// literal alone would stop at the first zero.
std::string Bytes(const char *s, std::size_t n) { return std::string(s, n); }

// The reported length decides the result, not a double zero: the same "AB\0C\0\0" gives no name
// for lengths 0 to 3, and six zero bytes reported as 6 give five empty names instead of stopping
// at once.
const DeviceListCase kDeviceListCases[] = {
    {"len0", Bytes("AB\0C\0\0", 6), 0, {}},
    {"len1", Bytes("AB\0C\0\0", 6), 1, {}},
    {"len2", Bytes("AB\0C\0\0", 6), 2, {}},
    {"len3", Bytes("AB\0C\0\0", 6), 3, {}},
    {"twoNamesLen5", Bytes("A\0B\0\0", 5), 5, {"A", "B"}},
    {"twoNamesLen4", Bytes("A\0B\0\0", 5), 4, {"A", "B"}},
    {"oneNameLen4", Bytes("AB\0\0", 4), 4, {"AB"}},
    {"allZeroLen6", Bytes("\0\0\0\0\0\0", 6), 6, {"", "", "", "", ""}},
};

class DeviceListWalk : public testing::TestWithParam<DeviceListCase> {};

TEST_P(DeviceListWalk, TakesNamesByReportedLength) {
  const DeviceListCase &c = GetParam();
  fake::FakeDriver fake;
  // Copies every byte of the row whatever length is reported, so bytes beyond that length are
  // really present for the walk to ignore; rows are at most 6 bytes, far below the 4096-byte
  // buffer offered.
  fake.on.SKF_EnumDev = [&](BOOL, LPSTR buf, ULONG *len) {
    std::memcpy(buf, c.bytes.data(), c.bytes.size());
    *len = c.length;
    return SAR_OK;
  };
  // Each name comes back paired with the function table that listed it, checked below against the
  // single table passed in.
  const DeviceNameList devices = SKFDevice::EnumDeviceName({fake.table()});
  Names names;
  for (const auto &d : devices) {
    names.push_back(d.first);
    EXPECT_EQ(d.second, fake.table());
  }
  EXPECT_EQ(names, c.expected);
  // Devices are listed with one call and no size query, unlike applications and containers.
  EXPECT_EQ(fake.CallCount("SKF_EnumDev"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceListWalk, testing::ValuesIn(kDeviceListCases),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(DeviceListWalk, LengthAboveBufferStopsAtItsEnd) {
  fake::FakeDriver fake;
  ULONG offered = 0;
  bool zeroed = true;
  // present must be 1; the loop below checks that every byte offered arrives zeroed, so bytes the
  // driver leaves alone read as terminators.
  fake.on.SKF_EnumDev = [&](BOOL present, LPSTR buf, ULONG *len) {
    EXPECT_EQ(present, 1);
    offered = *len;
    for (ULONG i = 0; i < offered; ++i) zeroed = zeroed && buf[i] == 0;
    std::memcpy(buf, "A\0B\0", 4);
    *len = 5000;
    return SAR_OK;
  };
  const DeviceNameList devices = SKFDevice::EnumDeviceName({fake.table()});
  EXPECT_EQ(offered, 4096u);
  EXPECT_TRUE(zeroed);
  // A, B, then one empty name per remaining byte: offsets 4 to 4095.
  ASSERT_EQ(devices.size(), 2u + (4096u - 4u));
  EXPECT_EQ(devices[0].first, "A");
  EXPECT_EQ(devices[1].first, "B");
  EXPECT_EQ(devices.back().first, "");
}

TEST(DeviceListWalk, BufferWithoutAnyZeroEndsAtItsEnd) {
  fake::FakeDriver fake;
  fake.on.SKF_EnumDev = [&](BOOL, LPSTR buf, ULONG *len) {
    // Fills the whole capacity offered with no zero at all; the walk must end the single name at
    // the buffer's end, giving 4096 'x' characters.
    std::memset(buf, 'x', *len);
    *len = 4096;
    return SAR_OK;
  };
  const DeviceNameList devices = SKFDevice::EnumDeviceName({fake.table()});
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].first, std::string(4096, 'x'));
}

// Applications and containers: a size query, then the list.
struct TwoCallCase {
  const char *label;
  ULONG sizeReported;  // answer to the size query
  std::string bytes;   // written into our buffer (never more than it holds)
  ULONG length;        // reported by the second call
  Names expected;
  // How often the listing function is called: 1 means the size answer alone ended the walk, 2
  // means a list call followed.
  std::size_t calls;
};

// Reported sizes of 0, 1 and 2 end the walk after the query. For lengthAboveBuffer the length 100
// is cut to the 4-byte buffer, so "A\0\0\0" gives A and then one empty name for each of the two
// zeros after A's terminator.
const TwoCallCase kTwoCallCases[] = {
    {"size0", 0, "", 0, {}, 1},
    {"size1", 1, "", 0, {}, 1},
    {"size2", 2, Bytes("A\0", 2), 2, {}, 1},
    {"oneName", 3, Bytes("A\0\0", 3), 3, {"A"}, 2},
    {"twoNames", 5, Bytes("A\0B\0\0", 5), 5, {"A", "B"}, 2},
    {"secondCallLen1", 5, Bytes("A\0B\0\0", 5), 1, {}, 2},
    {"secondCallLen0", 5, Bytes("A\0B\0\0", 5), 0, {}, 2},
    {"finalZeroNotCounted", 4, Bytes("AB\0C", 4), 4, {"AB"}, 2},
    {"noFinalZero", 3, "ABC", 3, {"ABC"}, 2},
    {"lastNameWithoutZero", 5, Bytes("A\0BCD", 5), 5, {"A", "BCD"}, 2},
    {"lengthAboveBuffer", 4, Bytes("A\0\0\0", 4), 100, {"A", "", ""}, 2},
    {"lengthAboveBufferNoZero", 3, "ABC", 0xFFFFFFFF, {"ABC"}, 2},
};

// Chooses which of the two listings the same script answers.
enum class Lister { kApplications, kContainers };

class TwoCallWalk : public testing::TestWithParam<std::tuple<Lister, TwoCallCase>> {};

TEST_P(TwoCallWalk, SizeQueryThenBoundedWalk) {
  const Lister lister = std::get<0>(GetParam());
  const TwoCallCase &c = std::get<1>(GetParam());
  fake::FakeDriver fake;
  ULONG capacity = 0;
  // A null buffer is the size query and must arrive with *len 0; any other call is the list call,
  // whose offered capacity is recorded and never overfilled.
  auto script = [&](HANDLE, LPSTR buf, ULONG *len) {
    if (buf == nullptr) {
      EXPECT_EQ(*len, 0u);
      *len = c.sizeReported;
      return SAR_OK;
    }
    capacity = *len;
    std::memcpy(buf, c.bytes.data(), std::min<std::size_t>(c.bytes.size(), *len));
    *len = c.length;
    return SAR_OK;
  };
  const char *fn = lister == Lister::kApplications ? "SKF_EnumApplication" : "SKF_EnumContainer";
  Names names;
  auto device = std::make_shared<SKFDevice>("FAKEDEV0", fake.table());
  // The device has to be connected before it can list or open applications.
  device->Connect();
  if (lister == Lister::kApplications) {
    fake.on.SKF_EnumApplication = script;
    names = device->EnumAppName();
  } else {
    fake.on.SKF_EnumContainer = script;
    // Containers are listed through APP0 opened on the device, so both the application open and
    // the listing go through the fake.
    names = device->OpenApplication("APP0")->EnumContainerName();
  }
  EXPECT_EQ(names, c.expected);
  EXPECT_EQ(fake.CallCount(fn), c.calls);
  if (c.calls == 2) {
    EXPECT_EQ(capacity, c.sizeReported);  // a buffer of exactly that size
  }
}

// Every row runs against both listers, and the names get an App_ or Container_ prefix so the two
// runs stay distinct.
INSTANTIATE_TEST_SUITE_P(
    Cases, TwoCallWalk,
    testing::Combine(testing::Values(Lister::kApplications, Lister::kContainers),
                     testing::ValuesIn(kTwoCallCases)),
    [](const auto &info) {
      return std::string(std::get<0>(info.param) == Lister::kApplications ? "App_" : "Container_") +
             std::get<1>(info.param).label;
    });

}  // namespace
