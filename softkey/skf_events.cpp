// skf_events.cpp: SKF_WaitForDevEvent and SKF_CancelWaitForDevEvent. The
// token directory is what processes share: `mirol-softkey plug`, `unplug`
// and `add-device` change files there, so a waiting call watches the
// directory with inotify and compares the present devices with the last
// ones it knew. A waiting call sleeps in poll(2) and uses no CPU.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "params.h"
#include "skf_functions.h"
#include "store.h"

namespace softkey {
namespace impl {
namespace {

constexpr ULONG kInserted = 1;
constexpr ULONG kRemoved = 2;

// Waiter: one waiting call's cancellation pipe.
struct Waiter {
  int pipe[2] = {-1, -1};
  bool cancelled = false;
};

// Events: the process's view of the token directory. Allocated once and
// never destroyed, so that a call still waiting while the process exits
// never meets a destroyed mutex.
struct Events {
  std::mutex mutex;
  std::string dir;                                    // whose devices `known` holds
  std::set<std::string> known;                        // present devices last seen
  std::deque<std::pair<std::string, ULONG>> pending;  // oldest first
  std::set<Waiter *> waiters;

  // Refresh (mutex held) queues what changed since `known`: removals
  // first, each group in name order. A new directory starts a new
  // baseline without events.
  void Refresh(const std::string &now) {
    std::vector<std::string> names = Store(now).DeviceNames(true);
    std::set<std::string> present(names.begin(), names.end());
    if (now != dir) {
      dir = now;
      known = std::move(present);
      pending.clear();
      return;
    }
    for (const std::string &n : known)
      if (present.count(n) == 0) pending.emplace_back(n, kRemoved);
    for (const std::string &n : present)
      if (known.count(n) == 0) pending.emplace_back(n, kInserted);
    known = std::move(present);
  }
};

Events &State() {
  static Events *events = new Events();
  return *events;
}

// The baseline is taken when the driver is loaded, so that a change made
// between loading and the first wait is reported by that wait.
[[maybe_unused]] const bool kBaselineAtLoad = [] {
  try {
    Events &e = State();
    std::lock_guard<std::mutex> lock(e.mutex);
    e.Refresh(TokenDir());
  } catch (...) {
    // No baseline yet: the first wait takes it.
  }
  return true;
}();

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Registration: a waiter in State().waiters for the length of one call.
class Registration {
 public:
  explicit Registration(Waiter &w) : w_(w) {
    if (::pipe2(w_.pipe, O_CLOEXEC | O_NONBLOCK) != 0)
      throw SkfError(SAR_FAIL, "cannot make the cancellation pipe");
    std::lock_guard<std::mutex> lock(State().mutex);
    State().waiters.insert(&w_);
  }
  ~Registration() {
    {
      std::lock_guard<std::mutex> lock(State().mutex);
      State().waiters.erase(&w_);
    }
    ::close(w_.pipe[0]);
    ::close(w_.pipe[1]);
  }
  Registration(const Registration &) = delete;
  Registration &operator=(const Registration &) = delete;

 private:
  Waiter &w_;
};

void Drain(int fd) {
  char buf[4096];
  while (::read(fd, buf, sizeof buf) > 0) {
  }
}

}  // namespace

ULONG SKF_WaitForDevEvent(LPSTR szDevName, ULONG *pulDevNameLen, ULONG *pulEvent) {
  Need(pulDevNameLen != nullptr && pulEvent != nullptr);
  const std::string dir = TokenDir();
  Waiter waiter;
  Registration registration(waiter);  // from here on a cancellation reaches this call
  // The watch exists before the directory is read, so no change between
  // the reading and the sleep goes unnoticed.
  Fd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (watch.get() < 0) return SAR_FAIL;
  if (::inotify_add_watch(watch.get(), dir.c_str(),
                          IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_CLOSE_WRITE |
                              IN_ATTRIB | IN_ONLYDIR) < 0)
    return SAR_FILEERR;  // no token directory
  Events &e = State();
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(e.mutex);
      e.Refresh(dir);  // even a cancelled call leaves the baseline taken
      if (waiter.cancelled) return SAR_NOT_EVENTERR;
      if (!e.pending.empty()) {
        const auto &[name, event] = e.pending.front();
        const ULONG need = static_cast<ULONG>(name.size() + 1);
        *pulEvent = event;
        if (szDevName == nullptr) {  // a length query: the event stays queued
          *pulDevNameLen = need;
          return SAR_OK;
        }
        if (*pulDevNameLen < need) {
          *pulDevNameLen = need;
          return SAR_BUFFER_TOO_SMALL;
        }
        std::memcpy(szDevName, name.c_str(), need);
        *pulDevNameLen = need;
        e.pending.pop_front();
        return SAR_OK;
      }
    }
    struct pollfd fds[2] = {{watch.get(), POLLIN, 0}, {waiter.pipe[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return SAR_FAIL;
    Drain(watch.get());
  }
}

ULONG SKF_CancelWaitForDevEvent() {
  Events &e = State();
  std::lock_guard<std::mutex> lock(e.mutex);
  for (Waiter *w : e.waiters) {
    w->cancelled = true;
    const char one = 1;
    ssize_t n = ::write(w->pipe[1], &one, 1);
    (void)n;  // a full pipe is already readable
  }
  return SAR_OK;
}

}  // namespace impl
}  // namespace softkey
