// FakeDriver: an in-process SKF driver for unit tests. It hands out a
// BlkSkfFunListTag (table()) whose 84 slots all lead back to this object, so
// the object model can be driven without any driver library.
//
// What every call does, in this order:
//   1. It is recorded (Calls(): function name, every argument as a number,
//      the input name or PIN as text, a sequence number shared by all fakes
//      so that the order of calls across drivers can be asserted too).
//   2. A failure injected with Fail() for this call number returns its code
//      at once; outputs are left untouched.
//   3. A behaviour set in `on.<function>` (a std::function with the
//      function's own parameters) runs and its result is returned.
//   4. Otherwise the default `model.<function>` runs: a small sane key built
//      from `devices` (see below). Overrides may call `model.X(...)` to
//      wrap the default, e.g. to sleep or to block before answering.
//   5. Functions the model does not cover return SAR_NOTSUPPORTYETERR:
//      script them with `on`.
//
// The model covers: SKF_EnumDev, SKF_ConnectDev, SKF_DisConnectDev,
// SKF_GetDevInfo (Label = device name, SerialNumber = serial), SKF_LockDev,
// SKF_UnlockDev, SKF_EnumApplication, SKF_OpenApplication,
// SKF_CloseApplication, SKF_GetPINInfo, SKF_VerifyPIN (user PIN, counts
// tries down, 0x0A000024 wrong, 0x0A000025 locked; right PIN resets),
// SKF_EnumContainer, SKF_OpenContainer, SKF_CloseContainer,
// SKF_GetContainerType, SKF_ExportCertificate, SKF_ExportPublicKey (RSA
// blob of 268 bytes or ECC blob of 132 bytes by the container's type; no
// buffer: the length only; short buffer: 0x0A000020) and SKF_CloseHandle.
// Name lists are zero-terminated names followed by one more zero byte; the
// length counts every byte. Handles are checked: a call with a handle that
// this fake did not open, or that is closed, returns 0x0A000005.
//
// Several fakes may exist at once (up to kMaxInstances), each with its own
// table, so tests can put several in a driver list. Calls may come from any
// thread; recording and the model are locked, `on` behaviours run without
// a lock held. Set `on`, `model`, `devices` and failures before the calls
// they should affect. A fake must outlive every object that calls through
// its table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "skf/skfdriver.h"
#include "skf/skftypes.h"

namespace fake {

// Slot: index of each function in BlkSkfFunListTag order (kSlot_SKF_EnumDev…).
using Slot = SkfSlot;
constexpr std::size_t kSlotCount = kSkfSlotCount;

// SlotName returns the exported name of a slot; SlotByName the reverse
// (throws std::invalid_argument for an unknown name).
const char *SlotName(std::size_t slot);
Slot SlotByName(const std::string &name);

template <typename Pfn>
struct PlainSignature;
template <typename... Args>
struct PlainSignature<ULONG(SKF_API *)(Args...)> {
  using type = ULONG(Args...);
};

// Behaviour: one std::function per driver function, same parameters.
#define FAKE_BEHAVIOUR_MEMBER(name, params) std::function<PlainSignature<PFN_##name>::type> name;
struct Behaviour {
  SKF_FUNCTION_LIST(FAKE_BEHAVIOUR_MEMBER)
};
#undef FAKE_BEHAVIOUR_MEMBER

// Call: one recorded call.
struct Call {
  std::uint64_t seq;                 // order across all fakes
  std::string fn;                    // "SKF_LockDev"
  std::vector<std::uintptr_t> args;  // each argument: integers by value, pointers by address
  std::string text;                  // the input name (device, application, container, file) or PIN
};

struct ContainerModel {
  std::string name;
  ULONG type = CONTAINER_TYPE_ECC;  // 0 empty, 1 RSA, 2 SM2 (any value may be set)
  std::vector<BYTE> signCert;       // empty: SKF_ExportCertificate answers 0x0A00001C
  std::vector<BYTE> encCert;
  bool signKey = true;  // false: SKF_ExportPublicKey answers 0x0A00001B
  bool encKey = true;
};

struct AppModel {
  std::string name;
  std::vector<ContainerModel> containers;
  ULONG pinMax = 10;
  ULONG pinRemaining = 10;
  std::string userPin = "12345678";
};

struct DeviceModel {
  std::string name;
  std::string serial;
  std::vector<AppModel> apps;
};

// DefaultDevices: one key "FAKEDEV0" (serial "FAKESN0000000001") with one
// application "APP0" holding an RSA container "RSA0" and an SM2 container
// "SM20", each with both certificates and both key pairs.
std::vector<DeviceModel> DefaultDevices();

// CertBytes: the deterministic certificate bytes the defaults use.
std::vector<BYTE> CertBytes(std::size_t size, BYTE seed);

class FakeDriver {
 public:
  static constexpr std::size_t kMaxInstances = 16;

  explicit FakeDriver(std::string driverName = "libfake_skf.so",
                      ULONG driverFlags = DRIVER_FLAGS_SKFEX);
  ~FakeDriver();
  FakeDriver(const FakeDriver &) = delete;
  FakeDriver &operator=(const FakeDriver &) = delete;

  // table: the driver record to hand to the object model. Slots may be
  // changed (set to null) by a test.
  BlkSkfFunListTag *table() { return &table_; }

  Behaviour on;
  Behaviour model;
  std::vector<DeviceModel> devices = DefaultDevices();

  // Fail makes calls number first .. first+count-1 (1-based, counting every
  // call of `fn` on this fake; count 0: every call from `first` on) return
  // `code`.
  void Fail(const std::string &fn, ULONG code, unsigned first = 1, unsigned count = 0);

  std::vector<Call> Calls() const;
  std::vector<Call> CallsOf(const std::string &fn) const;
  std::vector<std::string> CallNames() const;
  std::size_t CallCount(const std::string &fn) const;
  void ClearCalls();

  // OpenHandles: device, application and container handles open right now.
  std::size_t OpenHandles() const;

  // Dispatch runs one call of `slot` (used by the table's trampolines).
  template <std::size_t SlotIndex, typename... Args>
  ULONG Dispatch(Args... args);

  static FakeDriver *Instance(std::size_t index);

 private:
  enum class Kind { kDevice, kApp, kContainer };
  struct HandleInfo {
    Kind kind;
    std::size_t dev = 0, app = 0, container = 0;
  };
  struct Failure {
    ULONG code;
    unsigned first, count;
  };

  void InstallModel();
  unsigned Record(std::size_t slot, std::vector<std::uintptr_t> args, std::string text);
  bool Injected(std::size_t slot, unsigned callNumber, ULONG &code) const;
  HANDLE NewHandle(const HandleInfo &info);
  const HandleInfo *Find(HANDLE h, Kind kind) const;
  ContainerModel *ContainerOf(HANDLE h);

  std::size_t index_;
  std::string driverName_;
  BlkSkfFunListTag table_{};

  mutable std::mutex callsMutex_;
  std::vector<Call> calls_;
  unsigned callCounts_[kSlotCount] = {};
  std::multimap<std::size_t, Failure> failures_;

  mutable std::mutex modelMutex_;
  std::map<std::uintptr_t, HandleInfo> handles_;
  std::uintptr_t nextHandle_;
};

}  // namespace fake
