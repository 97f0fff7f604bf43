/*
 * Watches keys being inserted and removed with one Worker thread per driver. Each thread's Loop
 * either blocks in SKF_WaitForDevEvent or compares SKF_EnumDev answers against its baseline set,
 * and pushes KeyEvents into the queue of the run's Shared, from which Next takes them. Start
 * builds a fresh Shared and takes the baselines before any thread starts. Stop marks Shared
 * stopping, empties the queue, wakes waiters, repeats each driver's cancellation, then joins the
 * thread or detaches it after stopGrace. Threads hold shared_ptrs to their Worker and Shared, so a
 * detached thread outlives the watcher's references. lifecycle_ orders Start and Stop;
 * sharedMutex_ guards only the pointer.
 */
#include "model/keywatcher.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "model/skfnamelist.h"
#include "skf/skfexception.h"

namespace keyevents {

namespace {

constexpr ULONG kDeviceListSize = 4096;
constexpr ULONG kNoDeviceUpTo = 3;  // as SKFDevice::EnumDeviceName reads the list
// A device name longer than this from SKF_WaitForDevEvent is not believed.
constexpr ULONG kMaxNameLen = 4096;
constexpr std::chrono::milliseconds kCancelRepeat{20};

// Uses wall-clock time, not steady time, because events carry epoch milliseconds.
std::int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// len goes in as the buffer's capacity and comes back as the driver's length. SplitNameList gets
// both values. The set drops duplicate names.
std::set<std::string> PresentDevices(BlkSkfFunListTag *driver) {
  std::vector<char> buffer(kDeviceListSize, '\0');
  ULONG len = kDeviceListSize;
  const ULONG r = driver->SKF_EnumDev(1, buffer.data(), &len);
  if (r != SAR_OK)
    throw SKFException(driver->driverName, static_cast<std::int32_t>(r), "EnumDev failed");
  std::vector<std::string> names = SplitNameList(buffer.data(), buffer.size(), len, kNoDeviceUpTo);
  return std::set<std::string>(names.begin(), names.end());
}

// Shared: what one run (Start to Stop) of the threads shares with Next. A
// new run gets a new one, so a thread left behind by Stop only ever sees
// its own, stopped, run.
struct KeyWatcher::Shared {
  std::mutex mutex;
  std::condition_variable eventReady;  // Next waits here
  std::condition_variable stopped;     // the threads' pauses end here
  std::deque<KeyEvent> queue;
  bool stopping = false;
  // A limit of 0 means the queue is unbounded (Push checks limit > 0).
  std::size_t limit;

  explicit Shared(std::size_t queueLimit) : limit(queueLimit) {}

  bool Stopping() {
    std::lock_guard<std::mutex> lock(mutex);
    return stopping;
  }

  void Push(KeyEvent event) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (stopping) return;
      // With a limit of 1024, the 1025th pending event pushes out the oldest. Events arriving
      // after stopping are dropped.
      if (limit > 0 && queue.size() >= limit) queue.pop_front();
      queue.push_back(std::move(event));
    }
    eventReady.notify_all();
  }

  // Pause: sleeps up to `d`; false when the run is stopping.
  bool Pause(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lock(mutex);
    // wait_for with a predicate returns the predicate, so a full sleep returns true and a wake by
    // Stop returns false.
    return !stopped.wait_for(lock, d, [this] { return stopping; });
  }
};

struct KeyWatcher::Worker {
  BlkSkfFunListTag *driver;
  std::set<std::string> baseline;  // present keys, for polling
  // Atomic because SourceOf reads it from another thread while Loop writes it.
  std::atomic<int> source{static_cast<int>(Source::kDriver)};

  std::mutex mutex;
  std::condition_variable exitedCv;
  bool exited = false;
  std::thread thread;

  explicit Worker(BlkSkfFunListTag *d) : driver(d) {}

  // Both shared_ptrs are taken by value, so a thread that Stop detaches still keeps its Worker and
  // Shared alive. exited is set under the mutex so that Stop's wait sees it.
  static void Run(std::shared_ptr<Worker> self, std::shared_ptr<Shared> shared,
                  WatcherOptions options) {
    self->Loop(*shared, options);
    {
      std::lock_guard<std::mutex> lock(self->mutex);
      self->exited = true;
    }
    self->exitedCv.notify_all();
  }

  void Loop(Shared &shared, const WatcherOptions &options) {
    // The driver route needs both slots, because Stop can end a blocked wait only through
    // SKF_CancelWaitForDevEvent.
    bool useDriver =
        driver->SKF_WaitForDevEvent != nullptr && driver->SKF_CancelWaitForDevEvent != nullptr;
    if (!useDriver) source = static_cast<int>(Source::kPolling);
    std::vector<char> name(256, '\0');
    while (!shared.Stopping()) {
      try {
        if (useDriver) {
          // Once WaitOnce returns false, this thread polls for the rest of the run and never goes
          // back to the driver.
          useDriver = WaitOnce(shared, options, name);
          if (!useDriver) source = static_cast<int>(Source::kPolling);
        } else {
          PollOnce(shared);
          shared.Pause(options.pollInterval);
        }
      } catch (...) {
        // A failing driver or a full memory: try again after a pause.
        shared.Pause(options.pollInterval);
      }
    }
  }

  // WaitOnce: one call of SKF_WaitForDevEvent, no lock held. False when the
  // driver has no events to give and polling must take over.
  bool WaitOnce(Shared &shared, const WatcherOptions &options, std::vector<char> &name) {
    // The buffer is zeroed so that strnlen finds a terminator even if the driver writes less than
    // len.
    std::fill(name.begin(), name.end(), '\0');
    ULONG len = static_cast<ULONG>(name.size());
    ULONG event = 0;
    const ULONG r = driver->SKF_WaitForDevEvent(name.data(), &len, &event);
    // Checked before r: a wait ended by Stop's cancellation produces no event and no pause.
    if (shared.Stopping()) return true;
    if (r == SAR_NOTSUPPORTYETERR) return false;
    // Example: with a 256-byte buffer and len 300, the buffer grows to 300 and the next call asks
    // again. A len of 5000 exceeds kMaxNameLen and falls through to the pause.
    if (r == SAR_BUFFER_TOO_SMALL && len > name.size() && len <= kMaxNameLen) {
      name.resize(len);
      return true;  // the driver keeps the event for the larger buffer
    }
    if (r == SAR_OK && (event == kDevInserted || event == kDevRemoved)) {
      // The length is bounded by both len and the buffer size, so a missing terminator or an
      // inflated len cannot read past the buffer. An empty name pushes nothing.
      const std::size_t n = strnlen(name.data(), std::min<std::size_t>(len, name.size()));
      if (n > 0) {
        std::string device(name.data(), n);
        // Driver events also update baseline, so that after a fallback to polling the first poll
        // does not report the same change again.
        if (event == kDevInserted) {
          baseline.insert(device);
        } else {
          baseline.erase(device);
        }
        shared.Push({std::move(device), event, Source::kDriver, NowMillis(), driver->driverName});
        return true;
      }
    }
    // No event: a pause, so that a driver answering at once costs no CPU.
    shared.Pause(options.pollInterval);
    return true;
  }

  // Example: baseline {A, B} and present {B, C} give "A removed" and then "C inserted", both with
  // the same timestamp.
  void PollOnce(Shared &shared) {
    std::set<std::string> now = PresentDevices(driver);
    const std::int64_t at = NowMillis();
    for (const std::string &gone : baseline) {
      if (now.count(gone) == 0)
        shared.Push({gone, kDevRemoved, Source::kPolling, at, driver->driverName});
    }
    for (const std::string &come : now) {
      if (baseline.count(come) == 0)
        shared.Push({come, kDevInserted, Source::kPolling, at, driver->driverName});
    }
    // If PresentDevices throws, this line is never reached, and the old baseline is compared again
    // at the next poll.
    baseline = std::move(now);
  }
};

KeyWatcher::KeyWatcher(std::vector<BlkSkfFunListTag *> drivers, WatcherOptions options)
    : drivers_(std::move(drivers)), options_(options) {}

KeyWatcher::~KeyWatcher() { Stop(); }

void KeyWatcher::Start() {
  std::lock_guard<std::mutex> lifecycle(lifecycle_);
  {
    std::lock_guard<std::mutex> lock(sharedMutex_);
    // The check happens under lifecycle_, so two concurrent Starts create only one run.
    if (shared_) return;
  }
  auto shared = std::make_shared<Shared>(options_.queueLimit);
  std::vector<std::shared_ptr<Worker>> workers;
  for (BlkSkfFunListTag *driver : drivers_) {
    auto worker = std::make_shared<Worker>(driver);
    try {
      worker->baseline = PresentDevices(driver);
    } catch (const SKFException &) {
      // No baseline: every key is news at the first successful poll.
    }
    workers.push_back(std::move(worker));
  }
  {
    std::lock_guard<std::mutex> lock(sharedMutex_);
    // shared_ is published before any thread starts, so the failure path's StopLocked can find it
    // and stop the threads already started.
    shared_ = shared;
  }
  for (auto &worker : workers) {
    try {
      worker->thread = std::thread(Worker::Run, worker, shared, options_);
    } catch (...) {
      // Only workers whose thread was actually created are kept for StopLocked to join. The
      // exception then reaches the caller with the watcher stopped.
      workers_ = std::move(workers);
      workers_.erase(std::remove_if(workers_.begin(), workers_.end(),
                                    [](const auto &w) { return !w->thread.joinable(); }),
                     workers_.end());
      StopLocked();
      throw;
    }
  }
  workers_ = std::move(workers);
}

void KeyWatcher::Stop() {
  std::lock_guard<std::mutex> lifecycle(lifecycle_);
  StopLocked();
}

// The caller holds lifecycle_.
void KeyWatcher::StopLocked() {
  std::shared_ptr<Shared> shared;
  {
    std::lock_guard<std::mutex> lock(sharedMutex_);
    shared = shared_;
  }
  if (!shared) return;
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->stopping = true;
    // Pending events are discarded, so Next returns false from now on even if events were queued.
    shared->queue.clear();
  }
  shared->eventReady.notify_all();
  shared->stopped.notify_all();
  for (auto &worker : workers_) {
    // Each worker gets its own deadline, so Stop can take up to stopGrace times the number of
    // drivers, for example 3 × 2000 ms = 6000 ms.
    const auto deadline = std::chrono::steady_clock::now() + options_.stopGrace;
    std::unique_lock<std::mutex> lock(worker->mutex);
    while (!worker->exited && std::chrono::steady_clock::now() < deadline) {
      if (worker->driver->SKF_CancelWaitForDevEvent != nullptr) {
        // The worker's mutex is released during the driver call so that Run can set exited in the
        // meantime.
        lock.unlock();
        worker->driver->SKF_CancelWaitForDevEvent();
        lock.lock();
      }
      worker->exitedCv.wait_for(lock, kCancelRepeat, [&] { return worker->exited; });
    }
    const bool exited = worker->exited;
    lock.unlock();
    if (exited) {
      worker->thread.join();
    } else {
      worker->thread.detach();  // it holds its own references to what it uses
    }
  }
  workers_.clear();
  std::lock_guard<std::mutex> lock(sharedMutex_);
  // shared_ is reset last, so Running stays true until every thread has been joined or detached.
  shared_.reset();
}

bool KeyWatcher::Running() const {
  std::lock_guard<std::mutex> lock(sharedMutex_);
  return shared_ != nullptr;
}

bool KeyWatcher::Next(KeyEvent &out, std::chrono::milliseconds timeout) {
  std::shared_ptr<Shared> shared;
  {
    std::lock_guard<std::mutex> lock(sharedMutex_);
    shared = shared_;
  }
  if (!shared) return false;
  // Next waits on the run's own mutex without holding sharedMutex_, so Stop can reach and wake it.
  std::unique_lock<std::mutex> lock(shared->mutex);
  if (!shared->eventReady.wait_for(lock, timeout,
                                   [&] { return shared->stopping || !shared->queue.empty(); }))
    return false;
  if (shared->stopping) return false;
  out = std::move(shared->queue.front());
  shared->queue.pop_front();
  return true;
}

Source KeyWatcher::SourceOf(std::size_t driverIndex) {
  std::lock_guard<std::mutex> lifecycle(lifecycle_);
  // An index past workers_ answers kDriver, and so does any index while the watcher is stopped,
  // since workers_ is then empty.
  if (driverIndex >= workers_.size()) return Source::kDriver;
  return static_cast<Source>(workers_[driverIndex]->source.load());
}

}  // namespace keyevents
