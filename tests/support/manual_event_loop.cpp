/*
 * Runs queued work on a virtual clock that moves only when a test advances it. Microtasks are
 * drained after each task or timer, tasks go before due timers, and timers wait in a map sorted by
 * due time and then by start order. Work from other threads sits in its own mutex-guarded queue
 * until the loop thread picks it up.
 */
#include "support/manual_event_loop.h"

#include <algorithm>

namespace sm::testing {

// setCurrent() hands back the loop it replaces, so nested loops must be destroyed in reverse order
// of construction.
ManualEventLoop::ManualEventLoop()
    : previous_(EventLoop::setCurrent(this)),
      // 2026-01-05T09:00:00Z: a fixed wall clock keeps file names and timestamps reproducible.
      utcBase_(UtcTime(std::chrono::seconds(1767603600))) {}

ManualEventLoop::~ManualEventLoop() {
  // Release queued work while this loop is still current (closures may complete promises).
  closeInbox();
  microtasks_.clear();
  tasks_.clear();
  timers_.clear();
  EventLoop::setCurrent(previous_);
}

void ManualEventLoop::post(Task task) {
  assertLoopThread("post");
  tasks_.push_back(std::move(task));
}

void ManualEventLoop::postMicrotask(Task task) {
  assertLoopThread("postMicrotask");
  microtasks_.push_back(std::move(task));
}

TimerHandle ManualEventLoop::startTimer(Micros delay, Task task) {
  return addTimer(std::max<std::int64_t>(0, delay.count()), std::move(task), 0);
}

TimerHandle ManualEventLoop::startPeriodic(Micros interval, Task task) {
  // At least 1 microsecond, because addTimer() takes interval 0 as one-shot.
  const auto period = std::max<std::int64_t>(1, interval.count());
  return addTimer(period, std::move(task), period);
}

TimerHandle ManualEventLoop::addTimer(std::int64_t delay, Task task, std::int64_t interval) {
  assertLoopThread("a timer start");
  auto state = std::make_shared<detail::TimerState>();
  // The sequence number keeps keys unique and lets timers with equal due times fire in start
  // order. The handle shares the state, so a cancelled entry stays in the map until it is reached.
  timers_.emplace(TimerKey{now_ + delay, sequence_++},
                  TimerEntry{state, std::move(task), interval});
  return TimerHandle(state);
}

void ManualEventLoop::postFromAnyThread(Task task) {
  std::lock_guard lock(crossThreadMutex_);
  crossThread_.push_back(std::move(task));
}

void ManualEventLoop::drainMicrotasks() {
  // The queue is checked again after each run, so microtasks queued by microtasks belong to the
  // same drain.
  while (!microtasks_.empty()) {
    Task task = std::move(microtasks_.front());
    microtasks_.pop_front();
    task();
  }
}

bool ManualEventLoop::runOneTask() {
  // Cross-thread work is taken one item at a time, once the loop's own tasks have run out. The
  // lock ends before the task runs, so the task may itself call postFromAnyThread().
  if (tasks_.empty()) {
    std::lock_guard lock(crossThreadMutex_);
    if (crossThread_.empty()) return false;
    tasks_.push_back(std::move(crossThread_.front()));
    crossThread_.pop_front();
  }
  Task task = std::move(tasks_.front());
  tasks_.pop_front();
  task();
  drainMicrotasks();
  return true;
}

bool ManualEventLoop::fireOneDueTimer() {
  while (!timers_.empty()) {
    auto it = timers_.begin();
    if (it->first.first > now_) return false;
    TimerEntry entry = std::move(it->second);
    // The next tick counts from this due time, not from now_, so a periodic timer does not drift.
    const auto due = it->first.first;
    timers_.erase(it);
    if (!entry.state->active) continue;
    if (entry.interval > 0) {
      // Re-arm first so that the tick may cancel its own timer.
      timers_.emplace(TimerKey{due + entry.interval, sequence_++},
                      TimerEntry{entry.state, entry.task, entry.interval});
    } else {
      // Cleared before the callback, which therefore already sees its own handle as inactive.
      entry.state->active = false;
    }
    entry.task();
    drainMicrotasks();
    return true;
  }
  return false;
}

void ManualEventLoop::runPendingWork() {
  runUntilIdle();
}

void ManualEventLoop::runUntilIdle() {
  drainMicrotasks();
  // A task that keeps reposting itself would keep this from returning.
  while (runOneTask() || fireOneDueTimer()) {
  }
}

// Stops at each due time on the way: from 0 with a 10 us periodic timer and target 25, ticks run
// at 10 and 20, and the clock ends at 25.
void ManualEventLoop::advanceTo(std::int64_t target) {
  runUntilIdle();
  while (!timers_.empty()) {
    auto it = timers_.begin();
    if (!it->second.state->active) {
      timers_.erase(it);
      continue;
    }
    if (it->first.first > target) break;
    now_ = std::max(now_, it->first.first);
    runUntilIdle();
  }
  // A target in the past runs what is due but never turns the clock back.
  now_ = std::max(now_, target);
  runUntilIdle();
}

void ManualEventLoop::advanceBy(Micros duration) {
  advanceTo(now_ + duration.count());
}

std::int64_t ManualEventLoop::runUntilNoTimers(Micros limit) {
  const auto end = now_ + limit.count();
  runUntilIdle();
  // A periodic timer that is never cancelled ends only at the limit.
  while (activeTimerCount() > 0 && now_ < end) {
    auto it = timers_.begin();
    if (!it->second.state->active) {
      timers_.erase(it);
      continue;
    }
    advanceTo(std::min(end, it->first.first));
  }
  return now_;
}

std::size_t ManualEventLoop::activeTimerCount() const {
  return static_cast<std::size_t>(
      std::count_if(timers_.begin(), timers_.end(),
                    [](const auto& entry) { return entry.second.state->active; }));
}

bool ManualEventLoop::hasPendingWork() const {
  std::lock_guard lock(crossThreadMutex_);
  // Timers are not counted, not even due ones.
  return !tasks_.empty() || !microtasks_.empty() || !crossThread_.empty();
}

}  // namespace sm::testing
