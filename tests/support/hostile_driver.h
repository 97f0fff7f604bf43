// HostileDriver: a driver for tests and fuzzers whose every output can be
// made to lie. It answers each SKF function the library calls (a fake key
// "HDEV0" / application "HAPP0" / containers "HRSA0" and "HSM20" by
// default) and asks a Script, call by call, for the result code, the
// lengths it writes back, the bytes of name lists, certificates and
// DEVINFO, and the values inside blobs (container type, BitLen,
// CipherLen, remaining PIN tries, handles).
//
// It never writes past the capacity it was given (a driver that does is
// beyond any library's help); everything else is the Script's to choose.
// It keeps count of the handles it hands out and records each close of a
// handle that is not open, and each call on such a handle, as a violation.
//
// Built on fake::FakeDriver: calls are recorded there and `table()` is the
// record to put in a driver list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fake_driver.h"

namespace hostile {

using fake::Slot;

// Len: how a reported length relates to the capacity the driver was given
// (for a size query: to the honest size).
enum class Len { kHonest, kZero, kOne, kCapacity, kCapacityPlusOne, kMax };
const char *LenName(Len len);
ULONG ApplyLen(Len len, ULONG base, ULONG honest);

// Script: where the driver's outputs come from. The defaults are honest.
class Script {
 public:
  virtual ~Script() = default;
  // Result: the code a call returns before doing anything (0: go on).
  virtual ULONG Result(Slot) { return SAR_OK; }
  // QueryLength: the size a call without a buffer reports.
  virtual ULONG QueryLength(Slot, ULONG honest) { return honest; }
  // FetchLength: the length a call with a buffer of `capacity` reports.
  virtual ULONG FetchLength(Slot, ULONG capacity, ULONG honest) {
    return honest <= capacity ? honest : capacity;
  }
  // Value: a number inside an output (type, BitLen, CipherLen, tries, a
  // handle's low bits: 0 gives a null handle).
  virtual ULONG Value(Slot, ULONG honest) { return honest; }
  // Bytes: may replace the bytes of a name list, certificate or DEVINFO.
  virtual void Bytes(Slot, std::vector<BYTE> &) {}
};

// TableScript: fixed answers per function, for table-driven tests.
class TableScript : public Script {
 public:
  std::map<Slot, ULONG> result;
  std::map<Slot, Len> query;
  std::map<Slot, Len> fetch;
  std::map<Slot, ULONG> value;
  std::map<Slot, std::vector<BYTE>> bytes;

  ULONG Result(Slot s) override;
  ULONG QueryLength(Slot s, ULONG honest) override;
  ULONG FetchLength(Slot s, ULONG capacity, ULONG honest) override;
  ULONG Value(Slot s, ULONG honest) override;
  void Bytes(Slot s, std::vector<BYTE> &content) override;
};

// StreamScript: every answer is drawn from a byte stream (a fuzzer's
// input); when the stream runs dry the answers are honest. Thread-safe.
class StreamScript : public Script {
 public:
  StreamScript(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
  ULONG Result(Slot s) override;
  ULONG QueryLength(Slot s, ULONG honest) override;
  ULONG FetchLength(Slot s, ULONG capacity, ULONG honest) override;
  ULONG Value(Slot s, ULONG honest) override;
  void Bytes(Slot s, std::vector<BYTE> &content) override;

  // Take: the next byte, or `fallback` once the stream is spent.
  std::uint8_t Take(std::uint8_t fallback = 0);
  ULONG Take32();

 private:
  Len TakeLen();
  std::mutex mutex_;
  const std::uint8_t *data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

class HostileDriver {
 public:
  explicit HostileDriver(Script &script, const std::string &driverName = "libhostile_skf.so",
                         ULONG driverFlags = DRIVER_FLAGS_SKFEX);
  HostileDriver(const HostileDriver &) = delete;
  HostileDriver &operator=(const HostileDriver &) = delete;

  BlkSkfFunListTag *table() { return fake_.table(); }
  fake::FakeDriver &fake() { return fake_; }

  // The honest key: its device names, application, containers (name and
  // type) and serial number.
  std::vector<std::string> deviceNames{"HDEV0"};
  std::vector<std::string> appNames{"HAPP0"};
  std::vector<std::pair<std::string, ULONG>> containers{{"HRSA0", CONTAINER_TYPE_RSA},
                                                        {"HSM20", CONTAINER_TYPE_ECC}};
  std::string serial = "HOSTILESN0000001";
  std::size_t certSize = 600;
  // openLimit: handles (of any kind) this driver hands out in its life;
  // past it every open fails with SAR_NO_ROOM. Bounds the work of one
  // fuzz input, whose lists may name thousands of keys.
  std::size_t openLimit = static_cast<std::size_t>(-1);

  std::size_t OpenHandles() const;
  std::vector<std::string> Violations() const;

 private:
  enum Kind : std::uintptr_t { kDevice = 1, kApp = 2, kContainer = 3, kHash = 4 };
  void Install();
  // Open: a new handle of `kind` in *out (null when the script says so);
  // SAR_NO_ROOM past openLimit.
  ULONG Open(Slot slot, Kind kind, HANDLE *out);
  ULONG Close(HANDLE h, Kind kind, const char *function);
  // Use: records a violation when `h` is a handle of ours that is closed.
  void Use(HANDLE h, const char *function);
  ULONG ContainerTypeOf(HANDLE h) const;
  ULONG WriteList(Slot slot, const std::vector<std::string> &names, LPSTR buf, ULONG *len);
  ULONG WriteBytes(Slot slot, std::vector<BYTE> content, BYTE *buf, ULONG *len);

  Script &script_;
  fake::FakeDriver fake_;
  mutable std::mutex mutex_;
  std::uintptr_t next_ = 1;
  std::size_t opened_ = 0;
  std::set<std::uintptr_t> open_;
  std::map<std::uintptr_t, ULONG> containerTypes_;
  std::vector<std::string> violations_;
};

}  // namespace hostile
