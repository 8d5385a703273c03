// Runs a clean-up when its scope ends, however it ends: a return, a throw, or the destruction of
// a suspended coroutine frame that holds it (abandoned work). Whatever a coroutine holds across
// a co_await is released through an owner like this one in its frame, never by a statement after
// the await, which a destroyed frame skips. The clean-up must not throw.
#pragma once

#include <utility>

namespace sm {

template <class Fn>
class ScopeExit {
 public:
  explicit ScopeExit(Fn fn) : fn_(std::move(fn)) {}
  ~ScopeExit() {
    if (armed_) fn_();
  }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

  // The scope ended the way that needs no clean-up.
  void dismiss() { armed_ = false; }

 private:
  Fn fn_;
  bool armed_ = true;
};

}  // namespace sm
