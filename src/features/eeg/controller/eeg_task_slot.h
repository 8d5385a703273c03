// EegTaskSlot: the slot of one single-flight task of the EEG device controller's units. It holds
// the running future until the task completes, or until the task can never complete (abandoned
// work releases its slot, so the next caller starts afresh). Runs on the current event loop.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "core/call_outcome.h"
#include "core/future.h"

namespace sm {

template <class T>
class EegTaskSlot {
 public:
  EegTaskSlot() = default;
  EegTaskSlot(const EegTaskSlot&) = delete;
  EegTaskSlot& operator=(const EegTaskSlot&) = delete;

  // The running task, or none.
  const std::optional<Future<T>>& task() const { return task_; }
  bool isHeld() const { return task_.has_value(); }

  // Holds the task until it settles; `alsoRelease` runs when this task leaves the slot.
  Future<T> hold(Future<T> task, std::function<void()> alsoRelease = nullptr) {
    if (task.isDone()) return task;
    task_ = task;
    std::weak_ptr<bool> alive = alive_;
    releaseWhenSettled(task, [this, alive, task, alsoRelease] {
      if (alive.expired()) return;
      if (task_ && *task_ == task) {
        task_.reset();
        if (alsoRelease) alsoRelease();
      }
    });
    return task;
  }

 private:
  std::optional<Future<T>> task_;
  // Declared last so it goes first: a release that fires while the slot is destroyed sees it
  // gone and leaves the slot alone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace sm
