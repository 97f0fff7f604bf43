// latency.cpp: the latency model: parsing MIROL_SOFTKEY_LATENCY and the
// time of one call.
#include "latency.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace softkey {
namespace {

// Parsed form of the spec string. Every field starts at zero, so a key the spec leaves out adds no
// time.
struct Model {
  std::uint64_t call = 0;  // ns per call
  // Extra nanoseconds per private-key or PIN operation. LatencyNanos adds one of them, chosen by
  // function name, and only when the call is not a length query.
  std::uint64_t signSm2 = 0, signRsa = 0, verifySm2 = 0, verifyRsa = 0;
  std::uint64_t decryptSm2 = 0, decryptRsa = 0, pin = 0;
  // Transfer rate in bytes per second. Each byte counted in LatencyCall::bytesIn adds 1e9 /
  // bytesPerSecond nanoseconds.
  double bytesPerSecond = 0;  // 0: data moves for free
};

// Duration: "40ms", "500us", "1.5s", "0"; false when malformed.
bool ParseDuration(const std::string &v, std::uint64_t &ns) {
  // strtod sets end and errno. A string with no leading number leaves end at its start and is
  // refused.
  char *end = nullptr;
  errno = 0;
  double x = std::strtod(v.c_str(), &end);
  // !(x >= 0) refuses both negative numbers and NaN. The cap applies to the number before its unit
  // is scaled.
  if (end == v.c_str() || errno != 0 || !(x >= 0) || x > 3600e9) return false;
  // Whatever follows the number must be exactly a unit. For example, "40ms" gives x = 40 and unit
  // "ms", while "40 ms" only works because Parse has already removed the spaces.
  std::string unit(end);
  double scale = 0;
  if (unit == "ns") scale = 1;
  else if (unit == "us") scale = 1e3;
  else if (unit == "ms") scale = 1e6;
  else if (unit == "s") scale = 1e9;
  else if (unit.empty() && x == 0) scale = 1;
  else return false;
  // The product is truncated toward zero. "1.5us" gives 1.5 * 1e3 = 1500 ns.
  ns = static_cast<std::uint64_t>(x * scale);
  return true;
}

// Rate: "12kB/s", "1.5MB/s", "900B/s" (decimal units, as links are rated).
bool ParseRate(const std::string &v, double &bps) {
  char *end = nullptr;
  errno = 0;
  double x = std::strtod(v.c_str(), &end);
  // The rate must be strictly positive. "0B/s" is refused, so bytesPerSecond keeps its earlier
  // value, and 0 still means data moves for free.
  if (end == v.c_str() || errno != 0 || !(x > 0)) return false;
  std::string unit(end);
  // The units are decimal, not binary. "12kB/s" gives 12 * 1e3 = 12000 bytes per second.
  if (unit == "B/s") bps = x;
  else if (unit == "kB/s") bps = x * 1e3;
  else if (unit == "MB/s") bps = x * 1e6;
  else return false;
  return true;
}

// Parse: "key=value,..."; unknown keys and malformed values are skipped,
// like the fault list, so a typo slows nothing down rather than failing.
Model Parse(const std::string &spec) {
  Model m;
  std::size_t pos = 0;
  while (pos < spec.size()) {
    // Each comma-separated item is handled on its own. When no comma remains, the rest of the
    // string is the last item, and pos jumps to the end.
    std::size_t comma = spec.find(',', pos);
    std::string item = spec.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    pos = comma == std::string::npos ? spec.size() : comma + 1;
    // Spaces and tabs are dropped anywhere in an item, so "sign.sm2 = 40 ms" reads as
    // "sign.sm2=40ms".
    std::string compact;
    for (char ch : item)
      if (ch != ' ' && ch != '\t') compact.push_back(ch);
    std::size_t eq = compact.find('=');
    // Items without '=' are skipped, and so are empty items such as the one after a trailing
    // comma.
    if (eq == std::string::npos) continue;
    std::string key = compact.substr(0, eq), value = compact.substr(eq + 1);
    std::uint64_t *slot = nullptr;
    if (key == "call") slot = &m.call;
    else if (key == "sign.sm2") slot = &m.signSm2;
    else if (key == "sign.rsa") slot = &m.signRsa;
    else if (key == "verify.sm2") slot = &m.verifySm2;
    else if (key == "verify.rsa") slot = &m.verifyRsa;
    else if (key == "decrypt.sm2") slot = &m.decryptSm2;
    else if (key == "decrypt.rsa") slot = &m.decryptRsa;
    else if (key == "pin") slot = &m.pin;
    // A value that fails to parse leaves the slot unchanged. When a key repeats, the last valid
    // value wins: "pin=10ms,pin=x" keeps 10 ms, and "pin=10ms,pin=20ms" gives 20 ms.
    if (slot != nullptr) {
      std::uint64_t ns = 0;
      if (ParseDuration(value, ns)) *slot = ns;
    } else if (key == "rate") {
      double bps = 0;
      if (ParseRate(value, bps)) m.bytesPerSecond = bps;
    }
  }
  return m;
}

// g_spec holds the last spec string parsed, and g_model holds its result. Both are read and
// written only under g_mutex.
std::mutex g_mutex;  // guards the cache below; never held while waiting
std::string g_spec;
Model g_model;

Model Current() {
  // The variable is read again on every call, so changing it while the process runs takes effect
  // on the next call.
  const char *env = std::getenv("MIROL_SOFTKEY_LATENCY");
  std::lock_guard<std::mutex> lock(g_mutex);
  std::string spec = env != nullptr ? env : "";
  // The string is reparsed only when it differs from the cached one. An unchanged spec costs one
  // string comparison under the lock.
  if (spec != g_spec) {
    g_spec = spec;
    g_model = Parse(spec);
  }
  // The model is returned by value, so the caller keeps using it after the lock is released.
  return g_model;
}

bool Is(const char *fn, const char *name) { return std::strcmp(fn, name) == 0; }

}  // namespace

void LatencyNote(LatencyCall &c, const std::string &name, ULONG v) {
  // Each length argument with one of these names adds to bytesIn. A call with both a data length
  // and an input length counts both.
  if (name == "ulDataLen" || name == "ulPlainTextLen" || name == "ulInputLen" ||
      name == "ulEncryptedLen")
    c.bytesIn += v;
}

void LatencyNotePointer(LatencyCall &c, const std::string &name, const void *v) {
  // A null output pointer under one of these names marks the call as a length query, which skips
  // the per-operation cost.
  if (v == nullptr && (name == "pbSignature" || name == "pbOutput" || name == "pbPlainText"))
    c.lengthQuery = true;
}

std::uint64_t LatencyNanos(const char *fn, const LatencyCall &c) {
  const char *env = std::getenv("MIROL_SOFTKEY_LATENCY");
  // Without this early return, Current() would take g_mutex on every call even when no model is
  // set.
  if (env == nullptr || *env == '\0') return 0;  // the default: no model, no lock
  Model m = Current();
  std::uint64_t ns = m.call;
  // A length query pays only the base call cost plus any transfer time.
  if (!c.lengthQuery) {
    if (Is(fn, "SKF_ECCSignData")) ns += m.signSm2;
    else if (Is(fn, "SKF_RSASignData")) ns += m.signRsa;
    else if (Is(fn, "SKF_ECCVerify") || Is(fn, "SKF_ExtECCVerify")) ns += m.verifySm2;
    else if (Is(fn, "SKF_RSAVerify")) ns += m.verifyRsa;
    else if (Is(fn, "SKF_ECCDecrypt") || Is(fn, "SKFEX_ECCDecrypt")) ns += m.decryptSm2;
    else if (Is(fn, "SKF_RSADecrypt") || Is(fn, "SKFEX_RSADecrypt")) ns += m.decryptRsa;
    else if (Is(fn, "SKF_VerifyPIN")) ns += m.pin;
  }
  // Transfer time is added even to length queries when bytes were noted. For example, bytesIn =
  // 12000 at rate=12kB/s adds 12000 / 12000 * 1e9 = 1e9 ns, one second.
  if (m.bytesPerSecond > 0 && c.bytesIn > 0)
    ns += static_cast<std::uint64_t>(static_cast<double>(c.bytesIn) / m.bytesPerSecond * 1e9);
  return ns;
}

void LatencyWait(std::uint64_t nanos) {
  // A zero duration skips the sleep_for call entirely.
  if (nanos > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(nanos));
}

}  // namespace softkey
