// KeyWatcher: keys coming and going, over a list of loaded drivers. One
// thread per driver: it blocks in the driver's SKF_WaitForDevEvent when the
// driver has it, and otherwise (slot missing, or the driver answers
// SAR_NOTSUPPORTYETERR) compares SKF_EnumDev answers every poll interval.
// Events wait in one queue until Next takes them. No JNI here.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "skf/skfdriver.h"

namespace keyevents {

// Event codes of SKF_WaitForDevEvent.
constexpr ULONG kDevInserted = 1;
constexpr ULONG kDevRemoved = 2;

enum class Source { kDriver = 0, kPolling = 1 };

struct KeyEvent {
  std::string device;  // the name as the driver gave it (bytes)
  ULONG kind;          // kDevInserted or kDevRemoved
  Source source;
  std::int64_t epochMillis;  // when the library learnt of it
  std::string driverName;
};

struct WatcherOptions {
  // How often a driver without event functions is asked for its keys.
  std::chrono::milliseconds pollInterval{500};
  // How long Stop waits for a driver's thread after cancelling its wait
  // before leaving it behind, so that a driver that ignores the
  // cancellation cannot hang the caller.
  std::chrono::milliseconds stopGrace{2000};
  // Events kept for Next at most; the oldest go first.
  std::size_t queueLimit = 1024;
};

class KeyWatcher {
 public:
  explicit KeyWatcher(std::vector<BlkSkfFunListTag *> drivers, WatcherOptions options = {});
  ~KeyWatcher();  // Stop()
  KeyWatcher(const KeyWatcher &) = delete;
  KeyWatcher &operator=(const KeyWatcher &) = delete;

  // Start takes each driver's present keys (the polling baseline) on the
  // calling thread, then starts the threads. Idempotent while running; a
  // stopped watcher starts afresh with an empty queue.
  void Start();
  // Stop wakes Next, cancels the drivers' waits (again every 20 ms, since a
  // cancellation that comes before the wait has begun is lost) and joins
  // the threads. Never holds the watcher's lock while it waits.
  void Stop();
  bool Running() const;

  // Next takes the oldest event, waiting up to `timeout`. False on time-out
  // and when the watcher is stopped (at once).
  bool Next(KeyEvent &out, std::chrono::milliseconds timeout);

  // Source a driver's thread uses now (tests); kDriver before the first
  // fallback.
  Source SourceOf(std::size_t driverIndex);

 private:
  struct Shared;
  struct Worker;

  std::vector<BlkSkfFunListTag *> drivers_;
  WatcherOptions options_;
  void StopLocked();

  mutable std::mutex sharedMutex_;  // guards shared_ only, never held while waiting
  std::shared_ptr<Shared> shared_;  // null while stopped
  std::vector<std::shared_ptr<Worker>> workers_;
  std::mutex lifecycle_;  // serialises Start and Stop
};

// PresentDevices: the names one driver lists as present (SKF_EnumDev);
// raises SKFException when it fails.
std::set<std::string> PresentDevices(BlkSkfFunListTag *driver);

}  // namespace keyevents
