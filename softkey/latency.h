// latency.h: the latency model (MIROL_SOFTKEY_LATENCY). A real USB key
// takes milliseconds per call, tens to hundreds per private-key operation
// and moves data at kilobytes per second; the software token takes
// microseconds. The model makes each call wait (sleeping, so waiting keys
// cost no CPU and calls on different devices overlap) as long as a key
// would, so that benchmarks measure what users of real keys feel.
#pragma once

#include <cstdint>
#include <string>

#include "skf/skftypes.h"

namespace softkey {

// LatencyCall: what the model needs to know of one call.
struct LatencyCall {
  std::uint64_t bytesIn = 0;  // data sent to the key (hash input, plaintext, blocks)
  bool lengthQuery = false;   // a null output buffer: the key does no private-key work
};

// LatencyNote: collects LatencyCall from one argument, by its name.
void LatencyNote(LatencyCall &c, const std::string &name, ULONG v);
void LatencyNotePointer(LatencyCall &c, const std::string &name, const void *v);
template <typename T>
void LatencyNote(LatencyCall &c, const std::string &name, T *v) {
  LatencyNotePointer(c, name, v);
}
template <typename T>
void LatencyNote(LatencyCall &, const std::string &, const T &) {}

// LatencyNanos: the time the model gives this call of function fn; 0 when
// the variable is unset or says nothing that applies.
std::uint64_t LatencyNanos(const char *fn, const LatencyCall &c);
// LatencyWait: sleeps that long. Called outside every lock of the token.
void LatencyWait(std::uint64_t nanos);

}  // namespace softkey
