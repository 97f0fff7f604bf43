/*
 * Backs the fake SKF driver declared in fake_driver.h. Each instance claims a free slot in a
 * global array, and its function table is filled with trampolines compiled for that slot index, so
 * a plain C call through the table finds its object with Instance(index). Dispatch records the
 * call, including the first input text, then checks injected failures by per-function call number.
 * It then runs the `on` behaviour, then the `model` behaviour, and otherwise answers not
 * supported. The model lambdas, installed by the constructor, work on `devices` under modelMutex_
 * and hand out handle numbers mapped to device, application and container indices.
 */
#include "fake_driver.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace fake {
namespace {

// Null entries are free. The constructor claims an entry by compare-exchange and the destructor
// clears it. g_sequence is shared by every fake, so `seq` orders calls across drivers.
std::array<std::atomic<FakeDriver *>, FakeDriver::kMaxInstances> g_instances{};
std::atomic<std::uint64_t> g_sequence{0};

// Functions whose first text argument is an input (a name or a PIN), as
// opposed to an output buffer such as a name list.
bool TakesInputText(std::size_t slot) {
  switch (slot) {
    case kSlot_SKF_ConnectDev:
    case kSlot_SKF_GetDevState:
    case kSlot_SKF_SetLabel:
    case kSlot_SKF_ChangePIN:
    case kSlot_SKF_VerifyPIN:
    case kSlot_SKF_UnblockPIN:
    case kSlot_SKF_CreateApplication:
    case kSlot_SKF_DeleteApplication:
    case kSlot_SKF_OpenApplication:
    case kSlot_SKF_CreateFile:
    case kSlot_SKF_DeleteFile:
    case kSlot_SKF_GetFileInfo:
    case kSlot_SKF_ReadFile:
    case kSlot_SKF_WriteFile:
    case kSlot_SKF_CreateContainer:
    case kSlot_SKF_DeleteContainer:
    case kSlot_SKF_OpenContainer:
      return true;
    default:
      return false;
  }
}

// Produces one number per parameter: pointers by address, integers by value, and anything else
// (structures passed by value) as 0.
template <typename T>
std::uintptr_t ArgValue(const T &value) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<std::uintptr_t>(value);
  } else if constexpr (std::is_integral_v<T>) {
    return static_cast<std::uintptr_t>(value);
  } else {
    return 0;  // structures passed by value
  }
}

// Only char * arguments count, and `done` keeps the first non-null one. For example, in
// VerifyPIN(h, type, pin, retries) the PIN is the text recorded.
template <typename T>
void CaptureText(const T &value, std::string &text, bool &done) {
  if constexpr (std::is_same_v<T, char *>) {
    if (!done && value != nullptr) {
      text = value;
      done = true;
    }
  }
}

// Maps a slot index to the Behaviour member and table entry of the same function. One
// specialization is generated for each entry of SKF_FUNCTION_LIST.
template <std::size_t SlotIndex>
struct SlotTraits;
#define FAKE_SLOT_TRAITS(name, params)                               \
  template <>                                                        \
  struct SlotTraits<kSlot_##name> {                                  \
    static auto &Get(Behaviour &b) { return b.name; }                \
    static PFN_##name &Entry(BlkSkfFunListTag &t) { return t.name; } \
  };
SKF_FUNCTION_LIST(FAKE_SLOT_TRAITS)
#undef FAKE_SLOT_TRAITS

// A C function pointer carries no state, so each fake instance has its own
// set of trampolines that find it by index.
template <std::size_t Index, std::size_t SlotIndex, typename Pfn>
struct Trampoline;
// The partial specialization unpacks the function-pointer type, so Call has exactly the driver
// function's parameters. A call that arrives once the index is free aborts, because returning an
// error would hide a use-after-destruction.
template <std::size_t Index, std::size_t SlotIndex, typename... Args>
struct Trampoline<Index, SlotIndex, ULONG(SKF_API *)(Args...)> {
  static ULONG SKF_API Call(Args... args) {
    FakeDriver *fake = FakeDriver::Instance(Index);
    if (fake == nullptr) {
      std::fprintf(stderr, "fake driver: %s called after its fake was destroyed\n",
                   kSkfFunctionNames[SlotIndex]);
      std::abort();
    }
    return fake->template Dispatch<SlotIndex>(args...);
  }
};

// Points every slot of `table` at the trampolines bound to Index.
template <std::size_t Index>
void FillTable(BlkSkfFunListTag &table) {
#define FAKE_FILL_SLOT(name, params) \
  SlotTraits<kSlot_##name>::Entry(table) = &Trampoline<Index, kSlot_##name, PFN_##name>::Call;
  SKF_FUNCTION_LIST(FAKE_FILL_SLOT)
#undef FAKE_FILL_SLOT
}

using Filler = void (*)(BlkSkfFunListTag &);
// Instantiates FillTable once for each index from 0 to kMaxInstances-1, so the constructor can
// pick its filler at run time with kFillers[index].
template <std::size_t... I>
constexpr std::array<Filler, sizeof...(I)> MakeFillers(std::index_sequence<I...>) {
  return {&FillTable<I>...};
}
constexpr auto kFillers = MakeFillers(std::make_index_sequence<FakeDriver::kMaxInstances>{});

// WriteNameList answers a name-list call the way the standard describes it.
ULONG WriteNameList(const std::vector<std::string> &names, LPSTR buf, ULONG *len) {
  std::string list;
  for (const std::string &name : names) list.append(name).push_back('\0');
  list.push_back('\0');
  const auto size = static_cast<ULONG>(list.size());
  if (buf == nullptr) {
    *len = size;
    return SAR_OK;
  }
  if (*len < size) {
    *len = size;
    return SAR_BUFFER_TOO_SMALL;
  }
  std::memcpy(buf, list.data(), size);
  *len = size;
  return SAR_OK;
}

// Same length protocol as WriteNameList, applied to raw bytes.
ULONG WriteBytes(const BYTE *data, ULONG size, BYTE *buf, ULONG *len) {
  if (buf == nullptr) {
    *len = size;
    return SAR_OK;
  }
  if (*len < size) {
    *len = size;
    return SAR_BUFFER_TOO_SMALL;
  }
  std::memcpy(buf, data, size);
  *len = size;
  return SAR_OK;
}

}  // namespace

// Returns "?" for an index past the table instead of reading out of range.
const char *SlotName(std::size_t slot) { return slot < kSlotCount ? kSkfFunctionNames[slot] : "?"; }

// Linear search over the exported names, so a misspelled name passed to Fail throws instead of
// silently injecting nothing.
Slot SlotByName(const std::string &name) {
  for (std::size_t i = 0; i < kSlotCount; ++i) {
    if (name == kSkfFunctionNames[i]) return static_cast<Slot>(i);
  }
  throw std::invalid_argument("no driver function named " + name);
}

// Byte i is seed + 7·i, truncated to 8 bits. With seed 1 the bytes are 1, 8, 15, … and they wrap
// past 255.
std::vector<BYTE> CertBytes(std::size_t size, BYTE seed) {
  std::vector<BYTE> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<BYTE>(seed + i * 7);
  return bytes;
}

// Each certificate gets its own size and seed, so a test can tell the four certificates apart.
std::vector<DeviceModel> DefaultDevices() {
  ContainerModel rsa{"RSA0", CONTAINER_TYPE_RSA, CertBytes(900, 1), CertBytes(910, 2)};
  ContainerModel sm2{"SM20", CONTAINER_TYPE_ECC, CertBytes(500, 3), CertBytes(510, 4)};
  AppModel app;
  app.name = "APP0";
  app.containers = {rsa, sm2};
  return {DeviceModel{"FAKEDEV0", "FAKESN0000000001", {app}}};
}

// Returns null both for an out-of-range index and for a slot whose fake is destroyed.
FakeDriver *FakeDriver::Instance(std::size_t index) {
  return index < kMaxInstances ? g_instances[index].load() : nullptr;
}

// Takes the first free index; when all kMaxInstances are in use it throws before touching any
// shared state. Handles start at (index+1)<<20 (0x100000 for index 0, 0x200000 for index 1), so no
// handle is zero and fakes start in distinct ranges. The table's driverName points into
// driverName_, which lives as long as the table.
FakeDriver::FakeDriver(std::string driverName, ULONG driverFlags)
    : driverName_(std::move(driverName)) {
  std::size_t index = 0;
  for (; index < kMaxInstances; ++index) {
    FakeDriver *expected = nullptr;
    if (g_instances[index].compare_exchange_strong(expected, this)) break;
  }
  if (index == kMaxInstances) throw std::runtime_error("too many fake drivers at once");
  index_ = index;
  nextHandle_ = (index + 1) << 20;
  kFillers[index](table_);
  table_.driverName = driverName_.c_str();
  table_.driverFlags = driverFlags;
  InstallModel();
}

// Frees the index, so any later call through this fake's table aborts in the trampoline.
FakeDriver::~FakeDriver() { g_instances[index_].store(nullptr); }

// Several failures may be set for one function. Injected uses the first matching one in the order
// they were added.
void FakeDriver::Fail(const std::string &fn, ULONG code, unsigned first, unsigned count) {
  std::lock_guard<std::mutex> lock(callsMutex_);
  failures_.emplace(SlotByName(fn), Failure{code, first, count});
}

// Returns a copy taken under the lock, so callers can iterate it while other threads keep
// recording.
std::vector<Call> FakeDriver::Calls() const {
  std::lock_guard<std::mutex> lock(callsMutex_);
  return calls_;
}

std::vector<Call> FakeDriver::CallsOf(const std::string &fn) const {
  std::vector<Call> result;
  for (const Call &call : Calls()) {
    if (call.fn == fn) result.push_back(call);
  }
  return result;
}

std::vector<std::string> FakeDriver::CallNames() const {
  std::vector<std::string> names;
  for (const Call &call : Calls()) names.push_back(call.fn);
  return names;
}

std::size_t FakeDriver::CallCount(const std::string &fn) const { return CallsOf(fn).size(); }

// Clears the record but not callCounts_, so Fail's call numbers keep counting from before the
// clear.
void FakeDriver::ClearCalls() {
  std::lock_guard<std::mutex> lock(callsMutex_);
  calls_.clear();
}

std::size_t FakeDriver::OpenHandles() const {
  std::lock_guard<std::mutex> lock(modelMutex_);
  return handles_.size();
}

// Returns the 1-based number of this call among all calls of the slot on this fake, which is the
// number Fail's ranges refer to.
unsigned FakeDriver::Record(std::size_t slot, std::vector<std::uintptr_t> args, std::string text) {
  std::lock_guard<std::mutex> lock(callsMutex_);
  calls_.push_back(
      Call{g_sequence.fetch_add(1), kSkfFunctionNames[slot], std::move(args), std::move(text)});
  return ++callCounts_[slot];
}

// A count of 0 means the failure never ends. For example, first 2 and count 3 fail calls 2, 3 and
// 4.
bool FakeDriver::Injected(std::size_t slot, unsigned callNumber, ULONG &code) const {
  std::lock_guard<std::mutex> lock(callsMutex_);
  auto range = failures_.equal_range(slot);
  for (auto it = range.first; it != range.second; ++it) {
    const Failure &f = it->second;
    if (callNumber >= f.first && (f.count == 0 || callNumber < f.first + f.count)) {
      code = f.code;
      return true;
    }
  }
  return false;
}

// The fold expression passes each argument to CaptureText in order. An injected failure returns
// before any behaviour runs, so outputs stay untouched. An empty std::function tests false, which
// lets `on` fall through to `model`. No lock is held here; the model lambdas take modelMutex_
// themselves.
template <std::size_t SlotIndex, typename... Args>
ULONG FakeDriver::Dispatch(Args... args) {
  std::string text;
  if (TakesInputText(SlotIndex)) {
    bool done = false;
    (CaptureText(args, text, done), ...);
    (void)done;  // unused when the function takes no text
  }
  const unsigned callNumber = Record(SlotIndex, {ArgValue(args)...}, std::move(text));
  ULONG code = 0;
  if (Injected(SlotIndex, callNumber, code)) return code;
  if (auto &behaviour = SlotTraits<SlotIndex>::Get(on)) return behaviour(args...);
  if (auto &behaviour = SlotTraits<SlotIndex>::Get(model)) return behaviour(args...);
  return SAR_NOTSUPPORTYETERR;
}

// The caller holds modelMutex_. Numbers only increase, so a closed handle is never handed out
// again by this fake.
HANDLE FakeDriver::NewHandle(const HandleInfo &info) {
  const std::uintptr_t value = nextHandle_++;
  handles_[value] = info;
  return reinterpret_cast<HANDLE>(value);
}

// Returns null for an unknown or closed handle and for a handle of another kind. For example, an
// application handle passed to DisConnectDev gives SAR_INVALIDHANDLEERR.
const FakeDriver::HandleInfo *FakeDriver::Find(HANDLE h, Kind kind) const {
  auto it = handles_.find(reinterpret_cast<std::uintptr_t>(h));
  if (it == handles_.end() || it->second.kind != kind) return nullptr;
  return &it->second;
}

// Resolves the container through the indices recorded when it was opened.
ContainerModel *FakeDriver::ContainerOf(HANDLE h) {
  const HandleInfo *info = Find(h, Kind::kContainer);
  if (info == nullptr) return nullptr;
  return &devices[info->dev].apps[info->app].containers[info->container];
}

void FakeDriver::InstallModel() {
  using Lock = std::lock_guard<std::mutex>;

  // Ignores the BOOL argument and lists every device in `devices`.
  model.SKF_EnumDev = [this](BOOL, LPSTR buf, ULONG *len) {
    Lock lock(modelMutex_);
    std::vector<std::string> names;
    for (const DeviceModel &d : devices) names.push_back(d.name);
    return WriteNameList(names, buf, len);
  };
  // Matches the first device with this exact name; an unknown name answers SAR_DEVICE_REMOVED.
  model.SKF_ConnectDev = [this](LPSTR name, DEVHANDLE *phDev) {
    Lock lock(modelMutex_);
    for (std::size_t i = 0; i < devices.size(); ++i) {
      if (devices[i].name == name) {
        *phDev = NewHandle({Kind::kDevice, i});
        return SAR_OK;
      }
    }
    return SAR_DEVICE_REMOVED;
  };
  // Shared by the three close functions. It erases only a handle of the right kind, so closing
  // twice answers SAR_INVALIDHANDLEERR.
  auto closeHandle = [this](HANDLE h, Kind kind) {
    Lock lock(modelMutex_);
    if (Find(h, kind) == nullptr) return SAR_INVALIDHANDLEERR;
    handles_.erase(reinterpret_cast<std::uintptr_t>(h));
    return SAR_OK;
  };
  model.SKF_DisConnectDev = [closeHandle](DEVHANDLE h) { return closeHandle(h, Kind::kDevice); };
  model.SKF_CloseApplication = [closeHandle](HAPPLICATION h) { return closeHandle(h, Kind::kApp); };
  model.SKF_CloseContainer = [closeHandle](HCONTAINER h) {
    return closeHandle(h, Kind::kContainer);
  };
  // Label and SerialNumber are cut to their field sizes, and a value that fills its field gets no
  // terminator from this code.
  model.SKF_GetDevInfo = [this](DEVHANDLE h, DEVINFO *info) {
    Lock lock(modelMutex_);
    const HandleInfo *dev = Find(h, Kind::kDevice);
    if (dev == nullptr) return SAR_INVALIDHANDLEERR;
    const DeviceModel &d = devices[dev->dev];
    info->Version = {1, 0};
    std::strncpy(info->Manufacturer, "mirol fake", sizeof info->Manufacturer);
    std::memcpy(info->Label, d.name.data(), std::min(d.name.size(), sizeof info->Label));
    std::memcpy(info->SerialNumber, d.serial.data(),
                std::min(d.serial.size(), sizeof info->SerialNumber));
    return SAR_OK;
  };
  // LockDev and UnlockDev only check the handle; no lock state is kept.
  auto deviceCall = [this](DEVHANDLE h) {
    Lock lock(modelMutex_);
    return Find(h, Kind::kDevice) ? SAR_OK : SAR_INVALIDHANDLEERR;
  };
  model.SKF_LockDev = [deviceCall](DEVHANDLE h, ULONG) { return deviceCall(h); };
  model.SKF_UnlockDev = [deviceCall](DEVHANDLE h) { return deviceCall(h); };
  model.SKF_EnumApplication = [this](DEVHANDLE h, LPSTR buf, ULONG *len) {
    Lock lock(modelMutex_);
    const HandleInfo *dev = Find(h, Kind::kDevice);
    if (dev == nullptr) return SAR_INVALIDHANDLEERR;
    std::vector<std::string> names;
    for (const AppModel &a : devices[dev->dev].apps) names.push_back(a.name);
    return WriteNameList(names, buf, len);
  };
  model.SKF_OpenApplication = [this](DEVHANDLE h, LPSTR name, HAPPLICATION *phApp) {
    Lock lock(modelMutex_);
    const HandleInfo *dev = Find(h, Kind::kDevice);
    if (dev == nullptr) return SAR_INVALIDHANDLEERR;
    const std::size_t devIndex = dev->dev;
    const auto &apps = devices[devIndex].apps;
    for (std::size_t i = 0; i < apps.size(); ++i) {
      if (apps[i].name == name) {
        *phApp = NewHandle({Kind::kApp, devIndex, i});
        return SAR_OK;
      }
    }
    return SAR_APPLICATION_NOT_EXISTS;
  };
  // The PIN type is ignored, so user and SO queries both report the application's single counter.
  model.SKF_GetPINInfo = [this](HAPPLICATION h, ULONG, ULONG *max, ULONG *remaining,
                                BOOL *isDefault) {
    Lock lock(modelMutex_);
    const HandleInfo *app = Find(h, Kind::kApp);
    if (app == nullptr) return SAR_INVALIDHANDLEERR;
    const AppModel &a = devices[app->dev].apps[app->app];
    *max = a.pinMax;
    *remaining = a.pinRemaining;
    *isDefault = 0;
    return SAR_OK;
  };
  // A right PIN restores the counter to pinMax. A wrong one decrements it, and reaching 0 answers
  // SAR_PIN_LOCKED; for example, remaining 1 plus a wrong PIN gives 0 and locked. The PIN type is
  // ignored and only userPin is compared.
  model.SKF_VerifyPIN = [this](HAPPLICATION h, ULONG, LPSTR pin, ULONG *retries) {
    Lock lock(modelMutex_);
    const HandleInfo *app = Find(h, Kind::kApp);
    if (app == nullptr) return SAR_INVALIDHANDLEERR;
    AppModel &a = devices[app->dev].apps[app->app];
    if (a.pinRemaining == 0) {
      *retries = 0;
      return SAR_PIN_LOCKED;
    }
    if (a.userPin == pin) {
      a.pinRemaining = a.pinMax;
      *retries = a.pinRemaining;
      return SAR_OK;
    }
    *retries = --a.pinRemaining;
    return a.pinRemaining == 0 ? SAR_PIN_LOCKED : SAR_PIN_INCORRECT;
  };
  model.SKF_EnumContainer = [this](HAPPLICATION h, LPSTR buf, ULONG *len) {
    Lock lock(modelMutex_);
    const HandleInfo *app = Find(h, Kind::kApp);
    if (app == nullptr) return SAR_INVALIDHANDLEERR;
    std::vector<std::string> names;
    for (const ContainerModel &c : devices[app->dev].apps[app->app].containers) {
      names.push_back(c.name);
    }
    return WriteNameList(names, buf, len);
  };
  model.SKF_OpenContainer = [this](HAPPLICATION h, LPSTR name, HCONTAINER *phContainer) {
    Lock lock(modelMutex_);
    const HandleInfo *app = Find(h, Kind::kApp);
    if (app == nullptr) return SAR_INVALIDHANDLEERR;
    const HandleInfo where = *app;
    const auto &containers = devices[where.dev].apps[where.app].containers;
    for (std::size_t i = 0; i < containers.size(); ++i) {
      if (containers[i].name == name) {
        *phContainer = NewHandle({Kind::kContainer, where.dev, where.app, i});
        return SAR_OK;
      }
    }
    return 0x0A100011u;  // OBJECT_UNFOUND
  };
  model.SKF_GetContainerType = [this](HCONTAINER h, ULONG *type) {
    Lock lock(modelMutex_);
    const ContainerModel *c = ContainerOf(h);
    if (c == nullptr) return SAR_INVALIDHANDLEERR;
    *type = c->type;
    return SAR_OK;
  };
  // A true `sign` selects the signing certificate and false the encryption one. An empty
  // certificate answers SAR_CERTNOTFOUNTERR.
  model.SKF_ExportCertificate = [this](HCONTAINER h, BOOL sign, BYTE *buf, ULONG *len) {
    Lock lock(modelMutex_);
    const ContainerModel *c = ContainerOf(h);
    if (c == nullptr) return SAR_INVALIDHANDLEERR;
    const std::vector<BYTE> &cert = sign ? c->signCert : c->encCert;
    if (cert.empty()) return SAR_CERTNOTFOUNTERR;
    return WriteBytes(cert.data(), static_cast<ULONG>(cert.size()), buf, len);
  };
  // Seeds 0x11 and 0x22 make the signing and encryption keys differ. Setting the RSA modulus's top
  // bit gives it the full declared length. In the ECC blob only bytes 32..63 of each coordinate
  // are filled, leaving the leading bytes zero. Any other container type answers
  // SAR_KEYNOTFOUNTERR.
  model.SKF_ExportPublicKey = [this](HCONTAINER h, BOOL sign, BYTE *buf, ULONG *len) {
    Lock lock(modelMutex_);
    const ContainerModel *c = ContainerOf(h);
    if (c == nullptr) return SAR_INVALIDHANDLEERR;
    if (!(sign ? c->signKey : c->encKey)) return SAR_KEYNOTFOUNTERR;
    const BYTE seed = sign ? 0x11 : 0x22;
    if (c->type == CONTAINER_TYPE_RSA) {
      RSAPUBLICKEYBLOB blob{};
      blob.AlgID = SGD_RSA;
      blob.BitLen = 2048;
      for (std::size_t i = 0; i < sizeof blob.Modulus; ++i) {
        blob.Modulus[i] = static_cast<BYTE>(seed + i);
      }
      blob.Modulus[0] |= 0x80;
      blob.PublicExponent[1] = 1;  // 65537, big-endian
      blob.PublicExponent[3] = 1;
      return WriteBytes(reinterpret_cast<const BYTE *>(&blob), sizeof blob, buf, len);
    }
    if (c->type == CONTAINER_TYPE_ECC) {
      ECCPUBLICKEYBLOB blob{};
      blob.BitLen = 256;
      for (std::size_t i = 32; i < 64; ++i) {
        blob.XCoordinate[i] = static_cast<BYTE>(seed + i);
        blob.YCoordinate[i] = static_cast<BYTE>(seed + 2 * i);
      }
      return WriteBytes(reinterpret_cast<const BYTE *>(&blob), sizeof blob, buf, len);
    }
    return SAR_KEYNOTFOUNTERR;
  };
  // Accepts any handle without checking it or closing anything.
  model.SKF_CloseHandle = [](HANDLE) { return SAR_OK; };
}

}  // namespace fake
