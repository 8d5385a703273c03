// The process's settings: the current SmSettings and the settings file "settings.json" in the
// product folder under the user's documents folder. load() reads the file once; update(), edit()
// and reset() change the value at once and save it in the background, one write after the other,
// each through "settings.json.tmp", a flush and a rename, so the file is always the old or the
// new document. The store never throws to its callers: a read or write problem becomes
// lastError(), which the settings screen shows, and the next successful write clears it.
//
// An edit made while a load is still reading the file is applied on top of the loaded value
// when the load ends (and only then written), so memory and file never disagree and the edit
// is not lost to the value read from disk.
//
// Listeners hear the end of every load, every change of the value, and a write that sets or
// clears lastError(). One store per process: smSettingsStoreOf() finds or creates it.
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/event_stream.h"
#include "core/future.h"
#include "features/settings/sm_settings.h"

namespace sm {

class SmSettingsStore : public std::enable_shared_from_this<SmSettingsStore> {
 public:
  using Change = std::function<SmSettings(const SmSettings&)>;

  SmSettingsStore() = default;
  SmSettingsStore(const SmSettingsStore&) = delete;
  SmSettingsStore& operator=(const SmSettingsStore&) = delete;

  const SmSettings& value() const { return value_; }
  std::exception_ptr lastError() const { return lastError_; }
  // The error's text form, or none.
  std::optional<std::string> lastErrorText() const;

  [[nodiscard]] Subscription listen(std::function<void()> listener);

  // Documents/Sermelique/settings.json (the folder is not created here).
  static Future<std::filesystem::path> defaultSettingsFile();
  // The settings file, resolved once; a failed resolution stays failed.
  Future<std::filesystem::path> file();

  // Never fails: a missing file keeps the value; a bad one sets lastError().
  Future<void> load();
  // Normalises; an equal value does nothing. Completes when this value's write has ended.
  Future<void> update(const SmSettings& settings);
  Future<void> edit(Change change);
  Future<void> reset() { return update(SmSettings::defaults()); }

 private:
  Future<void> enqueueWrite(SmSettings settings);
  Future<void> write(SmSettings settings);
  void finishLoad(const std::optional<SmSettings>& loaded, std::exception_ptr error);
  void notify() { changes_.emit(true); }

  SmSettings value_ = SmSettings::defaults();
  std::exception_ptr lastError_;
  std::optional<Future<std::filesystem::path>> file_;
  OperationChain writes_;
  EventStream<bool> changes_;
  // Loads still reading; edits made meanwhile wait in pendingChanges_ for the loaded value.
  int loadsInFlight_ = 0;
  std::vector<Change> pendingChanges_;
  std::optional<Promise<void>> pendingWrite_;  // completes when the deferred edits are saved
};

// The given store; else the registered one; else a new store, registered for good, whose load
// has been started.
std::shared_ptr<SmSettingsStore> smSettingsStoreOf(std::shared_ptr<SmSettingsStore> given = {});

}  // namespace sm
