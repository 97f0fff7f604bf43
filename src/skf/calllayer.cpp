/*
 * Wraps a driver's function record so that its calls can be traced to a file and serialized per
 * driver or per key. InstallCallLayer saves the record's real function pointers in a Layer,
 * publishes the Layer at a free index of a fixed table, and points every non-null entry of the
 * record at Wrapper<index, slot>::Call; RemoveCallLayer puts the saved pointers back. Each wrapper
 * finds its Layer through the index built into its type, takes the locks Layer::Enter picks, calls
 * the real function and records returned or closed handles through Layer::After. It then releases
 * the locks and only afterwards formats and writes one trace line. CurrentCallLayerSettings reads
 * the trace path and serialization mode that decide whether a layer is installed at all.
 */
#include "skf/calllayer.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>  // std::shared_lock
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "skf/platform.h"
#include "skf/settings.h"
#include "skf/skfexception.h"

// The match is exact and case-sensitive. For an unknown text `mode` is left unchanged and false is
// returned.
bool ParseSerializeMode(const std::string &text, SerializeMode &mode) {
  if (text == "none") {
    mode = SerializeMode::kNone;
  } else if (text == "device") {
    mode = SerializeMode::kDevice;
  } else if (text == "driver") {
    mode = SerializeMode::kDriver;
  } else {
    return false;
  }
  return true;
}

const char *SerializeModeName(SerializeMode mode) {
  switch (mode) {
    case SerializeMode::kNone:
      return "none";
    case SerializeMode::kDevice:
      return "device";
    case SerializeMode::kDriver:
      return "driver";
  }
  // Reached only for a value outside the enum, such as a cast integer.
  return "?";
}

CallLayerSettings CurrentCallLayerSettings() {
  CallLayerSettings result;
  result.traceFile = settings::Get(settings::kTrace);
  const std::string mode = settings::Get(settings::kSerialize);
  // An empty setting leaves result.serialize as CallLayerSettings initialises it. An unknown value
  // raises an error naming both the setting and its environment variable.
  if (!mode.empty() && !ParseSerializeMode(mode, result.serialize)) {
    throw SKFException(std::string(settings::kSerialize) + " / " +
                       settings::EnvironmentName(settings::kSerialize) + ": unknown value '" +
                       mode + "' (none, device or driver)");
  }
  return result;
}

namespace {

// ---- Trace output -------------------------------------------------------

// TraceSink: one open trace file, shared by every record that writes to it.
// Lines are flushed one by one so that a crash keeps the calls before it.
class TraceSink {
 public:
  explicit TraceSink(std::FILE *file) : file_(file) {}
  // The mutex keeps lines from different threads whole. TraceSink never closes its file.
  void Write(const std::string &line) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::fputs(line.c_str(), file_);
    std::fflush(file_);
  }

 private:
  std::mutex mutex_;
  std::FILE *file_;
};

TraceSink *OpenTraceSink(const std::string &path) {
  // Both are heap objects that are never deleted, so no exit-time destructor runs on them.
  static auto *sinks = new std::map<std::string, std::unique_ptr<TraceSink>>();
  static auto *mutex = new std::mutex();
  std::lock_guard<std::mutex> lock(*mutex);
  auto it = sinks->find(path);
  // There is one sink per path. Drivers traced to the same file share one FILE and one mutex, so
  // their lines never interleave mid-line.
  if (it != sinks->end()) return it->second.get();
  // Binary: lines end in "\n" on every platform.
  std::FILE *file = std::fopen(path.c_str(), "ab");
  if (file == nullptr) {
    std::fprintf(stderr, "mirol: cannot open the trace file %s; not tracing\n", path.c_str());
    // The null entry is remembered. A later install with the same path returns null at the find
    // above, without calling fopen or printing again.
    sinks->emplace(path, nullptr);  // said once
    return nullptr;
  }
  return sinks->emplace(path, std::make_unique<TraceSink>(file)).first->second.get();
}

// The parameter names of every slot, read from the function list itself.
const std::vector<std::string> &ParamNames(std::size_t slot) {
  // Built once, on first use, from each function's parameter text as the function-list macro
  // stringises it.
  static const auto *names = [] {
    static const char *const kParams[kSkfSlotCount] = {
#define SKF_PARAM_TEXT(name, params) #params,
        SKF_FUNCTION_LIST(SKF_PARAM_TEXT)
#undef SKF_PARAM_TEXT
    };
    auto *all = new std::vector<std::vector<std::string>>(kSkfSlotCount);
    for (std::size_t i = 0; i < kSkfSlotCount; ++i) {
      std::string current, last;
      for (const char *p = kParams[i]; *p != '\0'; ++p) {
        const char c = *p;
        // Each ',' or ')' ends a parameter and keeps the last identifier seen. Spaces and '*' only
        // restart the current one, so "(ULONG *pulLen)" yields "pulLen".
        if (c == ',' || c == ')') {
          if (!last.empty()) (*all)[i].push_back(last);
          current.clear();
          last.clear();
        } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                   c == '_') {
          current += c;
          last = current;
        } else {
          current.clear();
        }
      }
    }
    return all;
  }();
  return (*names)[slot];
}

bool ContainsPin(const std::string &name) {
  // The search is case-insensitive because | 0x20 folds ASCII capitals. Any parameter name
  // containing p, i, n in a row matches, wherever it appears.
  for (std::size_t i = 0; i + 3 <= name.size(); ++i) {
    if ((name[i] | 0x20) == 'p' && (name[i + 1] | 0x20) == 'i' && (name[i + 2] | 0x20) == 'n')
      return true;
  }
  return false;
}

bool EndsWith(const std::string &s, const char *suffix) {
  const std::string t(suffix);
  // Compares the tail only when it is long enough, so the subtraction cannot wrap.
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// Slots whose text parameter is a buffer the driver fills, not a name.
bool TextIsOutput(std::size_t slot) {
  // The text parameters of these slots are buffers the driver fills, such as name lists.
  // AppendArgs prints them as addresses, not as names.
  return slot == kSlot_SKF_EnumDev || slot == kSlot_SKF_EnumApplication ||
         slot == kSlot_SKF_EnumContainer || slot == kSlot_SKF_EnumFiles ||
         slot == kSlot_SKF_WaitForDevEvent;
}

// Arg: one argument, reduced to what the trace may show of it.
enum class Kind {
  kUnsigned,
  kSigned,
  kText,
  kBytes,
  kUnsignedOut,
  kSignedOut,
  kHandle,
  kHandleOut,
  kPointer,
  kCipherParam
};
// number carries value arguments; pointer carries pointer arguments, whose targets are read only
// when the line is formatted, after the call.
struct Arg {
  Kind kind = Kind::kPointer;
  std::uint64_t number = 0;
  const void *pointer = nullptr;
};

Arg MakeArg(ULONG v) { return {Kind::kUnsigned, v, nullptr}; }
Arg MakeArg(BOOL v) {
  // The value is sign-extended through int64 so that %PRId64 prints a negative BOOL as negative.
  return {Kind::kSigned, static_cast<std::uint64_t>(static_cast<std::int64_t>(v)), nullptr};
}
Arg MakeArg(char *p) { return {Kind::kText, 0, p}; }
Arg MakeArg(BYTE *p) { return {Kind::kBytes, 0, p}; }
Arg MakeArg(ULONG *p) { return {Kind::kUnsignedOut, 0, p}; }
Arg MakeArg(BOOL *p) { return {Kind::kSignedOut, 0, p}; }
// A void* argument is taken as a handle, and a void** argument as a place the driver writes a
// handle into.
Arg MakeArg(void *p) { return {Kind::kHandle, 0, p}; }
Arg MakeArg(void **p) { return {Kind::kHandleOut, 0, p}; }
Arg MakeArg(const BLOCKCIPHERPARAM &param) {
  // For example, IVLen 16 and PaddingType 1 are packed as 16 << 32 | 1, and AppendArgs splits them
  // again with a shift and a mask.
  return {Kind::kCipherParam, (std::uint64_t{param.IVLen} << 32) | param.PaddingType, nullptr};
}
template <typename T>
Arg MakeArg(T *p) {
  return {Kind::kPointer, 0, p};
}

void AppendPointer(std::string &out, const void *p) {
  if (p == nullptr) {
    out += "null";
    return;
  }
  // "%p" differs between C libraries (no 0x on Windows); one form for both.
  char text[32];
  // The address is cast to uintptr_t and printed with PRIxPTR, so every platform gets the same
  // "0x" form.
  std::snprintf(text, sizeof text, "0x%" PRIxPTR, reinterpret_cast<std::uintptr_t>(p));
  out += text;
}

void AppendNumber(std::string &out, const char *format, std::uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  out += text;
}

// AppendName writes a name quoted, at most 128 bytes of it, with bytes
// outside printable ASCII escaped so that one call stays one line.
void AppendName(std::string &out, const char *text) {
  if (text == nullptr) {
    out += "null";
    return;
  }
  out += '"';
  std::size_t n = 0;
  for (; text[n] != '\0' && n < 128; ++n) {
    const auto c = static_cast<unsigned char>(text[n]);
    if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
      // For example, a tab becomes \x09 and a double quote \x22.
      AppendNumber(out, "\\x%02" PRIx64, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  if (text[n] != '\0') out += "...";
  out += '"';
}

// AppendArgs: the generic printer. Numbers as numbers (algorithm
// identifiers in hex), handles and structures as addresses, names as text;
// PIN texts as *** and data buffers as their length only, so that no PIN,
// plaintext or key material reaches the file. Values a call returns through
// a pointer are shown after the call in brackets.
void AppendArgs(std::string &out, std::size_t slot, const Arg *args, std::size_t count) {
  const std::vector<std::string> &names = ParamNames(slot);
  for (std::size_t i = 0; i < count; ++i) {
    // Falls back to argN when the parameter text gave fewer names than the call has arguments.
    const std::string name = i < names.size() ? names[i] : "arg" + std::to_string(i);
    if (i > 0) out += ", ";
    out += name;
    out += '=';
    const Arg &a = args[i];
    switch (a.kind) {
      case Kind::kUnsigned:
        // Only a parameter whose name contains "Alg" prints in hex, so an algorithm identifier
        // reads as 0x... and every other number reads in decimal.
        AppendNumber(out, name.find("Alg") != std::string::npos ? "0x%" PRIx64 : "%" PRIu64,
                     a.number);
        break;
      case Kind::kSigned:
        AppendNumber(out, "%" PRId64, a.number);
        break;
      case Kind::kText:
        if (ContainsPin(name)) {
          out += a.pointer ? "***" : "null";
        } else if (TextIsOutput(slot)) {
          AppendPointer(out, a.pointer);
        } else {
          AppendName(out, static_cast<const char *>(a.pointer));
        }
        break;
      case Kind::kBytes:
        if (a.pointer == nullptr) {
          out += "null";
        } else if (i + 1 < count && args[i + 1].kind == Kind::kUnsigned && i + 1 < names.size() &&
                   (EndsWith(names[i + 1], "Len") || EndsWith(names[i + 1], "Size"))) {
          AppendNumber(out, "<%" PRIu64 " bytes>", args[i + 1].number);
        } else {
          out += "<buffer>";
        }
        break;
      case Kind::kUnsignedOut:
        AppendPointer(out, a.pointer);
        // The pointed value is read after the call, so it shows what the driver left there.
        if (a.pointer) AppendNumber(out, "[%" PRIu64 "]", *static_cast<const ULONG *>(a.pointer));
        break;
      case Kind::kSignedOut:
        AppendPointer(out, a.pointer);
        if (a.pointer)
          AppendNumber(out, "[%" PRId64 "]",
                       static_cast<std::uint64_t>(
                           static_cast<std::int64_t>(*static_cast<const BOOL *>(a.pointer))));
        break;
      case Kind::kHandle:
        AppendPointer(out, a.pointer);
        break;
      case Kind::kHandleOut:
        AppendPointer(out, a.pointer);
        if (a.pointer) {
          out += '[';
          AppendPointer(out, *static_cast<void *const *>(a.pointer));
          out += ']';
        }
        break;
      case Kind::kPointer:
        AppendPointer(out, a.pointer);
        break;
      case Kind::kCipherParam:
        AppendNumber(out, "{IVLen=%" PRIu64, a.number >> 32);
        AppendNumber(out, ", PaddingType=%" PRIu64 "}", a.number & 0xffffffffu);
        break;
    }
  }
}

// Each line holds a UTC timestamp with microseconds, the thread id, the driver name, the call with
// its arguments, the result in eight hex digits with its error name, and the call's duration in
// microseconds.
std::string TraceLine(const char *driverName, std::size_t slot, const Arg *args, std::size_t count,
                      ULONG result, std::chrono::system_clock::time_point when,
                      std::chrono::steady_clock::duration took) {
  std::string line;
  line.reserve(256);
  const auto sinceEpoch =
      std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
  // For example, 1500000 microseconds since the epoch gives 1 second and a fraction of 500000. If
  // UtcTime fails, the stamp stays "?".
  const std::time_t seconds = static_cast<std::time_t>(sinceEpoch / 1000000);
  std::tm tm{};
  char stamp[64] = "?";
  if (platform::UtcTime(seconds, tm)) {
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(sinceEpoch % 1000000));
  }
  line += stamp;
  AppendNumber(line, " thread=%" PRIu64, platform::ThreadId());
  line += " driver=";
  line += driverName ? driverName : "?";
  line += ' ';
  line += kSkfFunctionNames[slot];
  line += '(';
  AppendArgs(line, slot, args, count);
  AppendNumber(line, ") = 0x%08" PRIX64, result);
  line += ' ';
  line += GetErrorCodeName(static_cast<std::int32_t>(result));
  AppendNumber(line, " %" PRIu64 "us\n",
               static_cast<std::uint64_t>(
                   std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
  return line;
}

// ---- Serialization --------------------------------------------------------

bool NeverSerialized(std::size_t slot) {
  // These calls take no lock. A wait for a device event, or for the device lock, can block for
  // long. Holding the driver lock alone through such a wait would keep CancelWaitForDevEvent from
  // running.
  return slot == kSlot_SKF_WaitForDevEvent || slot == kSlot_SKF_CancelWaitForDevEvent ||
         slot == kSlot_SKF_LockDev;
}
bool NamesDevice(std::size_t slot) {
  // These calls name their key by text rather than by handle, so Enter looks up the key's mutex by
  // name.
  return slot == kSlot_SKF_ConnectDev || slot == kSlot_SKF_GetDevState;
}
bool ClosesHandle(std::size_t slot) {
  // After a successful close, After drops the closed handle from byHandle.
  return slot == kSlot_SKF_DisConnectDev || slot == kSlot_SKF_CloseApplication ||
         slot == kSlot_SKF_CloseContainer || slot == kSlot_SKF_CloseHandle;
}

// A key's mutex. The layer owns every one until it goes (keys are few and
// their names come back), so calls hold plain pointers: no reference count
// is touched per call.
using DeviceMutex = std::mutex *;

// Guard: the locks one call holds, released before its trace line is written.
struct Guard {
  std::unique_lock<platform::SharedMutex> alone;
  std::shared_lock<platform::SharedMutex> shared;
  DeviceMutex device = nullptr;
  std::unique_lock<std::mutex> deviceLock;

  // Locks are released in the reverse of the order Enter took them: the key's mutex, then the
  // shared lock, then the exclusive lock.
  void Release() {
    if (deviceLock.owns_lock()) deviceLock.unlock();
    if (shared.owns_lock()) shared.unlock();
    if (alone.owns_lock()) alone.unlock();
  }
};

// Layer: the state behind one record's wrappers.
struct Layer {
  const char *driverName = nullptr;
  void *real[kSkfSlotCount] = {};
  TraceSink *trace = nullptr;
  SerializeMode mode = SerializeMode::kNone;

  // kDriver: every call holds `driver` alone. kDevice: a call on a known key
  // holds it shared plus that key's mutex; any other call holds it alone.
  platform::SharedMutex driver;
  std::mutex mapMutex;
  std::map<std::string, std::unique_ptr<std::mutex>> byName;
  std::unordered_map<const void *, DeviceMutex> byHandle;

  // A name seen for the first time gets a new mutex, kept for the Layer's life. The same name
  // therefore always yields the same pointer, and that pointer stays valid.
  DeviceMutex DeviceOfName(const char *name) {
    if (name == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(mapMutex);
    std::unique_ptr<std::mutex> &m = byName[name];
    if (!m) m = std::make_unique<std::mutex>();
    return m.get();
  }
  DeviceMutex DeviceOfHandle(const void *handle) {
    // A null or unmapped handle gives null, and Enter then runs the call with the driver lock held
    // alone.
    if (handle == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(mapMutex);
    auto it = byHandle.find(handle);
    return it == byHandle.end() ? nullptr : it->second;
  }

  void Enter(Guard &guard, std::size_t slot, const void *handle, const char *name) {
    // In mode kNone, and for the never-serialized slots, the call runs with no lock held.
    if (mode == SerializeMode::kNone || NeverSerialized(slot)) return;
    if (mode == SerializeMode::kDevice) {
      try {
        guard.device = NamesDevice(slot) ? DeviceOfName(name) : DeviceOfHandle(handle);
      } catch (...) {
        guard.device = nullptr;  // no memory for the map: the call runs alone instead
      }
    }
    // The driver lock is always taken before the key's mutex. Calls on different keys run at the
    // same time, calls on one key queue, and a call with no known key excludes all others.
    if (guard.device) {
      guard.shared = std::shared_lock<platform::SharedMutex>(driver);
      guard.deviceLock = std::unique_lock<std::mutex>(*guard.device);
    } else {
      guard.alone = std::unique_lock<platform::SharedMutex>(driver);
    }
  }

  // After a successful call: handles it returned belong to the same key;
  // a closed handle is forgotten.
  void After(const Guard &guard, std::size_t slot, const void *handle, void *const *outs,
             std::size_t outCount) {
    if (mode != SerializeMode::kDevice) return;
    // A close is recorded even when the call had no known key, so the handle's entry is dropped
    // either way.
    const bool closes = ClosesHandle(slot) && handle != nullptr;
    bool returnsHandle = false;
    for (std::size_t i = 0; i < outCount; ++i) returnsHandle = returnsHandle || outs[i] != nullptr;
    // For example, ConnectDev finds its key by name and maps the returned handle. OpenApplication
    // on that handle then finds the same mutex and maps the application handle too, so containers
    // opened later inherit the key as well.
    if (!closes && !(guard.device && returnsHandle)) return;  // most calls: nothing to record
    try {
      std::lock_guard<std::mutex> lock(mapMutex);
      if (closes) byHandle.erase(handle);
      if (!guard.device) return;
      for (std::size_t i = 0; i < outCount; ++i) {
        if (outs[i] != nullptr) byHandle[outs[i]] = guard.device;
      }
    } catch (...) {
      // An unmapped handle is served alone: slower, never unsafe.
    }
  }
};

std::mutex &LayersMutex() {
  static auto *mutex = new std::mutex();
  return *mutex;
}
// Wrappers read g_layers without a lock. g_layerRecords is read and written only under
// LayersMutex.
std::atomic<Layer *> g_layers[kMaxLayeredRecords];
BlkSkfFunListTag *g_layerRecords[kMaxLayeredRecords];

template <typename... Args>
const void *FirstHandle(Args...) {
  return nullptr;
}
template <typename... Rest>
const void *FirstHandle(void *first, Rest...) {
  return first;
}
template <typename... Args>
const char *FirstText(Args...) {
  return nullptr;
}
template <typename... Rest>
const char *FirstText(char *first, Rest...) {
  return first;
}

template <typename T>
void *OutHandle(T) {
  return nullptr;
}
// The handle is read after the call and only on success, so it is the value the driver wrote.
inline void *OutHandle(void **p) { return p ? *p : nullptr; }

template <std::size_t I, std::size_t S, typename Pfn>
struct Wrapper;

template <std::size_t I, std::size_t S, typename... Args>
struct Wrapper<I, S, ULONG(SKF_API *)(Args...)> {
  static ULONG SKF_API Call(Args... args) {
    Layer &layer = *g_layers[I].load(std::memory_order_acquire);
    const auto real = reinterpret_cast<ULONG(SKF_API *)(Args...)>(layer.real[S]);
    const void *handle = FirstHandle(args...);
    Guard guard;
    layer.Enter(guard, S, handle, FirstText(args...));
    // The clocks are read only for a trace line: they cost more than the
    // rest of an untraced call.
    const bool traced = layer.trace != nullptr;
    std::chrono::system_clock::time_point when;
    std::chrono::steady_clock::time_point start;
    if (traced) {
      when = std::chrono::system_clock::now();
      start = std::chrono::steady_clock::now();
    }
    // The real function runs with the locks held, and only this call sits between the clock reads.
    const ULONG result = real(args...);
    std::chrono::steady_clock::duration took{};
    if (traced) took = std::chrono::steady_clock::now() - start;
    // After runs only on success. Handles from failed calls are never mapped, and a failed close
    // keeps its entry.
    if (result == SAR_OK) {
      // The trailing nullptr gives functions without arguments a valid array; the count passed to
      // After excludes it. The same holds for `list` below.
      void *const outs[] = {OutHandle(args)..., nullptr};
      layer.After(guard, S, handle, outs, sizeof...(Args));
    }
    // The locks are released before formatting and writing, so trace I/O never lengthens the
    // serialized section.
    guard.Release();
    if (traced) {
      try {
        const Arg list[] = {MakeArg(args)..., Arg{}};
        layer.trace->Write(
            TraceLine(layer.driverName, S, list, sizeof...(Args), result, when, took));
      } catch (...) {
        // The driver's answer matters more than its trace line.
      }
    }
    return result;
  }
};

template <std::size_t I>
void PointAtWrappers(BlkSkfFunListTag &record) {
// Only non-null entries are redirected, so a function the driver lacks stays null.
#define SKF_POINT_SLOT(name, params) \
  if (record.name) record.name = &Wrapper<I, kSlot_##name, PFN_##name>::Call;
  SKF_FUNCTION_LIST(SKF_POINT_SLOT)
#undef SKF_POINT_SLOT
}

using Pointer = void (*)(BlkSkfFunListTag &);
template <std::size_t... I>
constexpr std::array<Pointer, sizeof...(I)> MakePointers(std::index_sequence<I...>) {
  return {&PointAtWrappers<I>...};
}
// One PointAtWrappers is made for each table index, so kMaxLayeredRecords limits how many records
// can carry a layer at once.
constexpr auto kPointers = MakePointers(std::make_index_sequence<kMaxLayeredRecords>());

}  // namespace

bool InstallCallLayer(BlkSkfFunListTag &record, const CallLayerSettings &settings) {
  // If neither tracing nor serialization is asked for, the record is left untouched.
  if (settings.traceFile.empty() && settings.serialize == SerializeMode::kNone) return false;
  auto layer = std::make_unique<Layer>();
  layer->driverName = record.driverName;
  layer->mode = settings.serialize;
  if (!settings.traceFile.empty()) layer->trace = OpenTraceSink(settings.traceFile);
  // If the trace file could not be opened and no serialization is asked for, nothing is installed.
  if (layer->trace == nullptr && layer->mode == SerializeMode::kNone) return false;
#define SKF_KEEP_REAL(name, params) \
  layer->real[kSlot_##name] = reinterpret_cast<void *>(record.name);
  // Every slot's pointer is saved, nulls included, so RemoveCallLayer restores the record exactly.
  SKF_FUNCTION_LIST(SKF_KEEP_REAL)
#undef SKF_KEEP_REAL

  std::lock_guard<std::mutex> lock(LayersMutex());
  for (std::size_t i = 0; i < kMaxLayeredRecords; ++i) {
    if (g_layerRecords[i] != nullptr) continue;
    g_layerRecords[i] = &record;
    // The Layer is published before the record's entries are switched, so any wrapper that runs
    // finds its Layer.
    g_layers[i].store(layer.release(), std::memory_order_release);
    kPointers[i](record);
    return true;
  }
  // The table is full: the Layer is freed on return and the record keeps its real functions.
  std::fprintf(stderr, "mirol: %s runs without trace or serialization (more than %zu drivers)\n",
               record.driverName ? record.driverName : "?", kMaxLayeredRecords);
  return false;
}

void RemoveCallLayer(BlkSkfFunListTag &record) {
  std::lock_guard<std::mutex> lock(LayersMutex());
  for (std::size_t i = 0; i < kMaxLayeredRecords; ++i) {
    if (g_layerRecords[i] != &record) continue;
    // The Layer is taken out of the table and deleted on return, after the saved pointers are
    // written back. A record without a layer is left as it is.
    std::unique_ptr<Layer> layer(g_layers[i].exchange(nullptr));
#define SKF_RESTORE_REAL(name, params) \
  record.name = reinterpret_cast<PFN_##name>(layer->real[kSlot_##name]);
    SKF_FUNCTION_LIST(SKF_RESTORE_REAL)
#undef SKF_RESTORE_REAL
    g_layerRecords[i] = nullptr;
    return;
  }
}
