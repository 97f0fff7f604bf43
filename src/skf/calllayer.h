// The call layer: generated wrappers that stand in the slots of a driver
// record when tracing or serialization is on. Each wrapper writes one trace
// line per call and/or takes the serialization lock, then forwards to the
// driver's own function; call sites are unchanged. When both are off the
// record keeps the driver's own pointers, so the layer costs nothing.
#pragma once

#include <cstddef>
#include <string>

#include "skf/skfdriver.h"

// SerializeMode: how many calls may be inside one driver at once.
//   kNone:   as many as the callers make;
//   kDevice: one at a time per key (its device handle and every handle
//            opened under it); calls that name no key (SKF_EnumDev, or a
//            handle we never saw) run alone in the driver;
//   kDriver: one at a time per driver library.
// SKF_WaitForDevEvent, SKF_CancelWaitForDevEvent and SKF_LockDev are never
// serialized: they wait for the user, an event or another process, and
// holding the lock meanwhile would stop every other caller.
enum class SerializeMode { kNone, kDevice, kDriver };

// kDevice by default: the faults of drivers that are not thread-safe come
// from two calls sharing one key's channel or session state, or from the
// device list changing under a call, and kDevice keeps both out; calls on
// different keys still run side by side, which parallel signing on several
// keys needs.
constexpr SerializeMode kDefaultSerializeMode = SerializeMode::kDevice;

// ParseSerializeMode accepts "none", "device" and "driver".
bool ParseSerializeMode(const std::string &text, SerializeMode &mode);
const char *SerializeModeName(SerializeMode mode);

struct CallLayerSettings {
  std::string traceFile;  // empty: no trace
  SerializeMode serialize = kDefaultSerializeMode;
};

// CurrentCallLayerSettings reads mirol.trace / MIROL_TRACE and
// mirol.serialize / MIROL_SERIALIZE. Raises SKFException for an unknown
// serialization mode rather than guessing one.
CallLayerSettings CurrentCallLayerSettings();

// At most this many records carry the layer at once (a wrapper is a
// function without context, so each record needs its own set).
constexpr std::size_t kMaxLayeredRecords = 16;

// InstallCallLayer points every filled slot of `record` at its wrapper.
// False, with the record unchanged, when the settings ask for nothing or
// every set of wrappers is taken. A trace file that cannot be opened is
// reported on standard error once and not written.
bool InstallCallLayer(BlkSkfFunListTag &record, const CallLayerSettings &settings);

// RemoveCallLayer puts the driver's own functions back and frees the set of
// wrappers; no call may be running through them. For tests and for a
// record that failed to register.
void RemoveCallLayer(BlkSkfFunListTag &record);
