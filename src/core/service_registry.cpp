/*
 * Entries leave the map before their close hooks run, so a hook that calls back into the registry
 * no longer finds the entry being closed.
 */
#include "core/service_registry.h"

namespace sm {

ServiceRegistry& ServiceRegistry::instance() {
  static ServiceRegistry registry;
  return registry;
}

ServiceRegistry::Entry ServiceRegistry::take(std::type_index type) {
  auto it = entries_.find(type);
  if (it == entries_.end()) return {};
  Entry entry = std::move(it->second);
  entries_.erase(it);
  return entry;
}

void ServiceRegistry::runClose(Entry& entry) {
  if (entry.service && entry.close) entry.close();
}

void ServiceRegistry::clear() {
  // Hooks run over a local map, so one that registers or removes services cannot disturb this
  // loop.
  auto entries = std::move(entries_);
  entries_.clear();
  for (auto& [type, entry] : entries) runClose(entry);
}

}  // namespace sm
