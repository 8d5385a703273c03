// Type-keyed registry of process-wide services (the device controllers, the settings store,
// the locale controller). One instance per type. Registering a service runs its initialise hook
// (a service that derives from InitializableService gets onInit() once it is findable); removing
// it runs its close hook (a service that derives from ClosableService gets onClose()).
#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <typeindex>
#include <unordered_map>

namespace sm {

class ClosableService {
 public:
  virtual ~ClosableService() = default;
  virtual void onClose() = 0;
};

class InitializableService {
 public:
  virtual ~InitializableService() = default;
  virtual void onInit() = 0;
};

class ServiceRegistry {
 public:
  static ServiceRegistry& instance();

  template <class T>
  void put(std::shared_ptr<T> service) {
    auto previous = take(typeid(T));
    entries_[typeid(T)] = Entry{service, closeHookFor(service)};
    runClose(previous);
    if constexpr (std::is_base_of_v<InitializableService, T>) {
      if (service) static_cast<InitializableService&>(*service).onInit();
    }
  }

  template <class T>
  std::shared_ptr<T> find() const {
    auto it = entries_.find(typeid(T));
    if (it == entries_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second.service);
  }

  template <class T>
  bool has() const {
    return entries_.count(typeid(T)) != 0;
  }

  // Removes the service of type T (if any) and runs its close hook.
  template <class T>
  bool remove() {
    auto entry = take(typeid(T));
    const bool removed = entry.service != nullptr;
    runClose(entry);
    return removed;
  }

  // Removes it only when the registered service is this very object.
  template <class T>
  bool removeIfSame(const std::shared_ptr<T>& service) {
    auto it = entries_.find(typeid(T));
    if (it == entries_.end() || it->second.service.get() != static_cast<void*>(service.get()))
      return false;
    return remove<T>();
  }

  // Removes every service (tests).
  void clear();

 private:
  struct Entry {
    std::shared_ptr<void> service;
    std::function<void()> close;
  };

  template <class T>
  static std::function<void()> closeHookFor(const std::shared_ptr<T>& service) {
    if constexpr (std::is_base_of_v<ClosableService, T>) {
      std::weak_ptr<T> weak = service;
      return [weak] {
        if (auto s = weak.lock()) static_cast<ClosableService&>(*s).onClose();
      };
    } else {
      return {};
    }
  }

  Entry take(std::type_index type);
  static void runClose(Entry& entry);

  std::unordered_map<std::type_index, Entry> entries_;
};

}  // namespace sm
