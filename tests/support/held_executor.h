// An executor for the manual loop that runs its jobs inline, or keeps them while it is held so
// a test can act while file work is on its way; release() runs what it kept, in order.
#pragma once

#include <deque>
#include <functional>

#include "core/executor.h"

namespace sm::testing {

class HeldInlineExecutor final : public Executor {
 public:
  void hold() { held_ = true; }
  void release() {
    held_ = false;
    while (!jobs_.empty()) {
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      job();
    }
  }
  std::size_t heldJobCount() const { return jobs_.size(); }

  void execute(std::function<void()> work) override {
    if (held_) {
      jobs_.push_back(std::move(work));
    } else {
      work();
    }
  }

 private:
  bool held_ = false;
  std::deque<std::function<void()>> jobs_;
};

}  // namespace sm::testing
