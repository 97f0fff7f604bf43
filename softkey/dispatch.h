// dispatch.h: the one wrapper every exported SKF function runs through. It
// waits as the latency model says (MIROL_SOFTKEY_LATENCY), applies injected
// faults (MIROL_SOFTKEY_FAULTS), turns exceptions into
// result codes and appends a trace line (MIROL_SOFTKEY_TRACE) that shows
// handles, flags, lengths and names but never a PIN, key or data byte.
#pragma once

#include <cstdlib>
#include <new>
#include <string>
#include <tuple>
#include <utility>

#include "crypto.h"
#include "latency.h"
#include "skf/skftypes.h"
#include "store.h"

namespace softkey {

// FaultFor: true and the code to return when a fault is injected into this
// call of the function named.
bool FaultFor(const char *function, ULONG &code);
// TraceEnabled / TraceWrite: the trace file named by MIROL_SOFTKEY_TRACE.
bool TraceEnabled();
void TraceWrite(const std::string &line);

// Trace formatting of one argument, chosen by its C type.
void TraceArg(std::string &line, const char *fn, const std::string &name, void *v);
void TraceArg(std::string &line, const char *fn, const std::string &name, void **v);
void TraceArg(std::string &line, const char *fn, const std::string &name, char *v);
void TraceArg(std::string &line, const char *fn, const std::string &name, ULONG v);
void TraceArg(std::string &line, const char *fn, const std::string &name, BOOL v);
void TraceArg(std::string &line, const char *fn, const std::string &name, ULONG *v);
void TraceArg(std::string &line, const char *fn, const std::string &name, BOOL *v);
void TraceArg(std::string &line, const char *fn, const std::string &name,
              const BLOCKCIPHERPARAM &v);
void TraceArgPointer(std::string &line, const std::string &name, const void *v);
template <typename T>
void TraceArg(std::string &line, const char *, const std::string &name, T *v) {
  TraceArgPointer(line, name, v);
}

// SplitArgNames: "(a, b, c)" -> {"a", "b", "c"}.
std::vector<std::string> SplitArgNames(const char *list);
// TraceFinish: the result, why it failed when an error said so (a file
// that cannot be read, and which), the open handles and the pid.
void TraceFinish(std::string &line, ULONG rv, const std::string &why);

template <typename Tuple, std::size_t... I>
void TraceArgs(std::string &line, const char *fn, const std::vector<std::string> &names,
               const Tuple &args, std::index_sequence<I...>) {
  (void)line, (void)fn, (void)names, (void)args;  // unused when there are no arguments
  (TraceArg(line, fn, I < names.size() ? names[I] : std::string("?"), std::get<I>(args)), ...);
}

template <typename Tuple, std::size_t... I>
LatencyCall LatencyOf(const std::vector<std::string> &names, const Tuple &args,
                      std::index_sequence<I...>) {
  LatencyCall c;
  (void)names, (void)args;  // unused when there are no arguments
  (LatencyNote(c, I < names.size() ? names[I] : std::string(), std::get<I>(args)), ...);
  return c;
}

template <typename Call, typename... Args>
ULONG Dispatch(const char *fn, const char *argNames, Call call, std::tuple<Args &...> args) {
  ULONG rv = SAR_OK;
  std::string why;
  // The latency model waits first, outside every lock, as a key would
  // before answering; the environment check keeps it free when off.
  if (const char *model = std::getenv("MIROL_SOFTKEY_LATENCY"); model != nullptr && *model != '\0')
    LatencyWait(LatencyNanos(fn, LatencyOf(SplitArgNames(argNames), args,
                                           std::index_sequence_for<Args...>{})));
  if (!FaultFor(fn, rv)) {
    try {
      rv = call();
    } catch (const SkfError &e) {
      rv = e.code();
      why = e.what();
    } catch (const CryptoError &e) {
      rv = SAR_FAIL;
      why = e.what();
    } catch (const std::bad_alloc &) {
      rv = SAR_MEMORYERR;
    } catch (...) {
      rv = SAR_UNKNOWNERR;
    }
  }
  if (TraceEnabled()) {
    try {
      std::string line = fn;
      TraceArgs(line, fn, SplitArgNames(argNames), args, std::index_sequence_for<Args...>{});
      TraceFinish(line, rv, why);
      TraceWrite(line);
    } catch (...) {
      // Tracing must never change a result.
    }
  }
  return rv;
}

}  // namespace softkey
