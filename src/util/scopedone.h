// ScopeDone: a scope guard. Runs its callable once when it leaves scope,
// normally or through an exception. Never copied or handed on. The callable
// must not raise: the guard may run while another exception propagates.
#pragma once

#include <functional>
#include <utility>

class ScopeDone {
 public:
  explicit ScopeDone(std::function<void()> done) : done_(std::move(done)) {}
  ~ScopeDone() {
    if (done_) done_();
  }
  ScopeDone(const ScopeDone &) = delete;
  ScopeDone &operator=(const ScopeDone &) = delete;

 private:
  std::function<void()> done_;
};
