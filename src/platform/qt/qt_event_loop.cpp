#include "platform/qt/qt_event_loop.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QThread>
#include <QTimerEvent>
#include <algorithm>
#include <chrono>
#include <utility>

#include "core/errors.h"
#include "core/log.h"

namespace sm {

namespace {
const QEvent::Type kDrainEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

int toMilliseconds(Micros duration) {
  const auto ms = (duration.count() + 999) / 1000;  // never fire early
  return static_cast<int>(std::clamp<long long>(ms, 0, 1LL << 30));
}
}  // namespace

QtEventLoop::QtEventLoop() : previous_(EventLoop::setCurrent(this)) {}

QtEventLoop::~QtEventLoop() {
  // Queued work is released while this loop is still whole and current: its closures may hold
  // promises whose release destroys suspended coroutines.
  closeInbox();
  QCoreApplication::removePostedEvents(this);
  {
    // Taken out first: a task released here may start or cancel a timer.
    const auto timers = std::move(timers_);
    timers_.clear();
    for (const auto& [id, timer] : timers) {
      killTimer(id);
      timer.state->onCancel = nullptr;
    }
  }
  microtasks_.clear();
  EventLoop::setCurrent(previous_);
}

QtEventLoop::DrainScope::DrainScope(QtEventLoop& loop)
    : loop_(loop), outer_(std::exchange(loop.drainingLoopLevel_, loop.thread()->loopLevel())) {}

QtEventLoop::DrainScope::~DrainScope() {
  loop_.drainingLoopLevel_ = outer_;
}

bool QtEventLoop::drainComes() const {
  // A modal loop that the current work runs dispatches events of its own (input, QtBluetooth's
  // signals) long before that work drains: their microtasks still need the drain event.
  return drainingLoopLevel_ >= 0 && drainingLoopLevel_ == thread()->loopLevel();
}

void QtEventLoop::runPendingWork() {
  assertLoopThread("runPendingWork");
  const DrainScope scope(*this);
  QCoreApplication::sendPostedEvents(this);
  drainMicrotasks();
}

void QtEventLoop::runTask(const Task& task) {
  const DrainScope scope(*this);
  try {
    task();
  } catch (...) {
    logLine("Unable to run an event-loop task: " + errorText(std::current_exception()));
  }
  drainMicrotasks();
}

void QtEventLoop::drainMicrotasks() {
  while (!microtasks_.empty()) {
    Task task = std::move(microtasks_.front());
    microtasks_.pop_front();
    try {
      task();
    } catch (...) {
      logLine("Unable to run a microtask: " + errorText(std::current_exception()));
    }
  }
}

void QtEventLoop::post(Task task) {
  assertLoopThread("post");
  QMetaObject::invokeMethod(
      this, [this, task = std::move(task)] { runTask(task); }, Qt::QueuedConnection);
}

void QtEventLoop::postMicrotask(Task task) {
  // The microtask queue has no lock: only the loop's thread may touch it.
  assertLoopThread("postMicrotask");
  microtasks_.push_back(std::move(task));
  // Posted from a task, a tick or a drain, the microtask is drained before Qt dispatches
  // anything else: a drain event would only wake the loop to find the queue empty.
  if (!drainPosted_ && !drainComes()) {
    drainPosted_ = true;
    QCoreApplication::postEvent(this, new QEvent(kDrainEvent), Qt::HighEventPriority);
  }
}

bool QtEventLoop::event(QEvent* event) {
  if (event->type() == kDrainEvent) {
    drainPosted_ = false;
    const DrainScope scope(*this);
    drainMicrotasks();
    return true;
  }
  return QObject::event(event);
}

TimerHandle QtEventLoop::addTimer(Micros delay, Task task, bool periodic) {
  assertLoopThread("a timer start");
  auto state = std::make_shared<detail::TimerState>();
  const int id = QObject::startTimer(toMilliseconds(delay), Qt::PreciseTimer);
  if (id == 0) {
    logLine("Unable to start an event-loop timer");
    state->active = false;
    return TimerHandle(state);
  }
  // The map owns the state: a timer whose handle was dropped still fires.
  timers_.emplace(id, Timer{state, std::make_shared<const Task>(std::move(task)), periodic});
  // A handle may be cancelled after the loop (and its timers) have gone.
  state->onCancel = [loop = QPointer<QtEventLoop>(this), id] {
    if (loop) loop->removeTimer(id);
  };
  return TimerHandle(state);
}

void QtEventLoop::removeTimer(int id) {
  if (timers_.erase(id) != 0) killTimer(id);
}

void QtEventLoop::timerEvent(QTimerEvent* event) {
  const auto found = timers_.find(event->timerId());
  if (found == timers_.end()) {
    QObject::timerEvent(event);
    return;
  }
  const Timer timer = found->second;
  if (!timer.state->active) {
    removeTimer(event->timerId());
    return;
  }
  if (!timer.periodic) {
    timer.state->active = false;
    timer.state->onCancel = nullptr;
    removeTimer(event->timerId());
  }
  runTask(*timer.task);
}

TimerHandle QtEventLoop::startTimer(Micros delay, Task task) {
  return addTimer(delay, std::move(task), false);
}

TimerHandle QtEventLoop::startPeriodic(Micros interval, Task task) {
  return addTimer(std::max(interval, Micros(1000)), std::move(task), true);
}

std::int64_t QtEventLoop::monotonicMicros() const {
  return std::chrono::duration_cast<Micros>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

UtcTime QtEventLoop::utcNow() const {
  return std::chrono::floor<Micros>(std::chrono::system_clock::now());
}

void QtEventLoop::postFromAnyThread(Task task) {
  QMetaObject::invokeMethod(
      this, [this, task = std::move(task)] { runTask(task); }, Qt::QueuedConnection);
}

}  // namespace sm
