// EventStream<T>: synchronous broadcast to the listeners present when an event is emitted.
//
// Delivery walks a snapshot of the listeners, so a listener may subscribe or cancel (itself or
// others) during delivery; a listener cancelled during delivery is not called afterwards. A
// throwing listener is logged and does not stop the others. Subscription cancels on destruction.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/log.h"

namespace sm {

class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  ~Subscription() { cancel(); }
  Subscription(Subscription&& other) noexcept : cancel_(std::move(other.cancel_)) {
    other.cancel_ = nullptr;
  }
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      cancel();
      cancel_ = std::move(other.cancel_);
      other.cancel_ = nullptr;
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

  void cancel() {
    if (auto c = std::move(cancel_)) {
      cancel_ = nullptr;
      c();
    }
  }
  bool isActive() const { return cancel_ != nullptr; }

 private:
  std::function<void()> cancel_;
};

template <class T>
class EventStream {
 public:
  using Listener = std::function<void(const T&)>;

  EventStream() = default;
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;
  ~EventStream() { close(); }

  [[nodiscard]] Subscription listen(Listener listener) {
    if (core_->closed) return Subscription();
    auto entry = std::make_shared<Entry>(Entry{std::move(listener), true});
    core_->add(entry);
    std::weak_ptr<Core> weakCore = core_;
    std::weak_ptr<Entry> weakEntry = entry;
    return Subscription([weakCore, weakEntry] {
      auto e = weakEntry.lock();
      if (!e) return;
      e->active = false;
      if (auto core = weakCore.lock()) core->remove(e.get());
    });
  }

  void emit(const T& value) {
    if (core_->closed) return;
    // The listeners present at this moment. The list is replaced, never changed, when a listener
    // comes or goes, so holding it is the snapshot: no copy per event.
    const std::shared_ptr<const Entries> snapshot = core_->entries;
    for (const auto& entry : *snapshot) {
      if (!entry->active) continue;
      try {
        entry->listener(value);
      } catch (...) {
        logLine("Unable to deliver an event to a listener: " + errorText(std::current_exception()));
      }
    }
  }

  // After close no listener is called and new subscriptions are inert.
  void close() {
    core_->closed = true;
    for (const auto& entry : *core_->entries) entry->active = false;
    core_->entries = std::make_shared<const Entries>();
  }
  bool isClosed() const { return core_->closed; }
  std::size_t listenerCount() const { return core_->entries->size(); }

 private:
  struct Entry {
    Listener listener;
    bool active;
  };
  using Entries = std::vector<std::shared_ptr<Entry>>;
  struct Core {
    std::shared_ptr<const Entries> entries = std::make_shared<const Entries>();
    bool closed = false;
    void add(std::shared_ptr<Entry> entry) {
      auto next = std::make_shared<Entries>(*entries);
      next->push_back(std::move(entry));
      entries = std::move(next);
    }
    void remove(Entry* entry) {
      for (auto it = entries->begin(); it != entries->end(); ++it) {
        if (it->get() == entry) {
          auto next = std::make_shared<Entries>(*entries);
          next->erase(next->begin() + (it - entries->begin()));
          entries = std::move(next);
          return;
        }
      }
    }
  };
  std::shared_ptr<Core> core_ = std::make_shared<Core>();
};

// A value with change notification: listeners hear about a new value only when it differs.
template <class T>
class Observable {
 public:
  explicit Observable(T initial = T{}) : value_(std::move(initial)) {}

  const T& get() const { return value_; }
  const T& operator()() const { return value_; }

  // Returns true when the value changed.
  bool set(T value) {
    if (value == value_) return false;
    value_ = std::move(value);
    changes_.emit(value_);
    return true;
  }

  // Listening does not change the value, so read-only holders may listen too.
  [[nodiscard]] Subscription listen(std::function<void(const T&)> listener) const {
    return changes_.listen(std::move(listener));
  }
  std::size_t listenerCount() const { return changes_.listenerCount(); }

 private:
  T value_;
  mutable EventStream<T> changes_;
};

}  // namespace sm
