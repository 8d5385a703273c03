/*
 * Holds the current settings in memory and mirrors them to a JSON file, with file access handed to
 * the I/O executor. Every change passes through edit(), which normalises it and either queues a
 * write or, during a load, keeps the change function for later. finishLoad() replays the kept
 * functions over the value read and saves the result in one write. Failures of reading and writing
 * are caught in the coroutines and end in lastError_.
 */
#include "features/settings/sm_settings_store.h"

#include "core/errors.h"
#include "core/executor.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/known_folders.h"
#include "core/service_registry.h"
#include "core/timestamps.h"

namespace sm {

namespace {

constexpr const char* kFileName = "settings.json";
constexpr const char* kKind = "sermelique.settings";
constexpr int kSchemaVersion = 1;

// The file's content: the "settings" object when the document is an object (anything else
// there gives the defaults); none when there is no file.
std::optional<SmSettings> readSettingsFile(const std::filesystem::path& path) {
  const std::optional<std::string> bytes = tryReadFileBytes(path);
  if (!bytes) return std::nullopt;
  const Json document = decodeSettingsJson(*bytes);
  // Rethrown at the co_await in load(), so it becomes lastError_ and the value in memory stays.
  if (!document.is_object()) throw FormatError("settings file is not a JSON object");
  const auto settings = document.find("settings");
  return SmSettings::fromJson(settings != document.end() && settings->is_object() ? *settings
                                                                                  : Json::object());
}

std::string documentText(const SmSettings& settings, UtcTime savedAt) {
  Json document = Json::object();
  document["kind"] = kKind;
  document["schemaVersion"] = kSchemaVersion;
  document["savedAtUtc"] = isoUtcStandard(savedAt);
  document["settings"] = settings.toJson();
  return toPrettyJson(document);
}

}  // namespace

std::optional<std::string> SmSettingsStore::lastErrorText() const {
  if (!lastError_) return std::nullopt;
  return errorText(lastError_);
}

Subscription SmSettingsStore::listen(std::function<void()> listener) {
  // The bool in the stream carries no information and is dropped here.
  return changes_.listen([listener = std::move(listener)](const bool&) { listener(); });
}

Future<std::filesystem::path> SmSettingsStore::defaultSettingsFile() {
  try {
    return Future<std::filesystem::path>::ready(KnownFolders::current().documentsDirectory() /
                                                kProductName / kFileName);
  } catch (...) {
    // A folder lookup that throws becomes a failed future, so load() and write() meet it at their
    // co_await inside the try block.
    return Future<std::filesystem::path>::failed(std::current_exception());
  }
}

Future<std::filesystem::path> SmSettingsStore::file() {
  if (!file_) file_ = defaultSettingsFile();
  return *file_;
}

// Locals stay outside the handlers and the coroutine returns after them (GCC 12 mishandles
// co_await and co_return inside a catch block).
Future<void> SmSettingsStore::load() {
  // Keeps the store alive while the coroutine is suspended.
  auto self = shared_from_this();
  // Raised before the first co_await, so an edit() made during the read takes the deferred path.
  ++loadsInFlight_;
  std::optional<SmSettings> loaded;
  std::exception_ptr failure;
  try {
    auto path = file();
    const std::filesystem::path resolved = co_await path;
    auto reading = runOffLoop(Executors::io(), [resolved] { return readSettingsFile(resolved); });
    loaded = co_await reading;
  } catch (...) {
    failure = std::current_exception();
  }
  // Lowered before finishLoad(), which replays edits only at zero: of two overlapping loads, the
  // first to end finds 1 and leaves them to the second.
  --loadsInFlight_;
  finishLoad(loaded, failure);
}

void SmSettingsStore::finishLoad(const std::optional<SmSettings>& loaded,
                                 std::exception_ptr error) {
  if (error) {
    lastError_ = error;
  } else {
    if (loaded) value_ = *loaded;
    lastError_ = nullptr;
  }
  if (loadsInFlight_ == 0 && pendingWrite_) {
    // The edits made during the load, on top of what it read.
    SmSettings edited = value_;
    // If the file holds notch 50 and warning level 30, and an edit set the notch to 0 meanwhile,
    // the result is notch 0 with warning level 30, not the default 20.
    for (const Change& change : pendingChanges_) edited = change(edited).normalized();
    pendingChanges_.clear();
    Promise<void> done = std::move(*pendingWrite_);
    // Emptied so that edits during a later load get a new promise.
    pendingWrite_.reset();
    value_ = edited;
    auto writing = enqueueWrite(edited);
    writing.onComplete([done]() mutable { done.complete(); });
  }
  notify();
}

Future<void> SmSettingsStore::update(const SmSettings& settings) {
  // Ignores the current value, so an update() during a load replaces everything the file held.
  return edit([next = settings.normalized()](const SmSettings&) { return next; });
}

Future<void> SmSettingsStore::edit(Change change) {
  // During a load the change runs here on the shown value and again in finishLoad() on the loaded
  // one, so its result must depend on its argument alone.
  const SmSettings next = change(value_).normalized();
  if (loadsInFlight_ > 0) {
    // Shown at once; written once the load has ended, on top of the loaded value.
    pendingChanges_.push_back(std::move(change));
    if (!pendingWrite_) pendingWrite_.emplace();
    Future<void> saved = pendingWrite_->future();
    // The change was kept even if it alters nothing here, since the loaded value may differ from
    // the shown one.
    if (next != value_) {
      value_ = next;
      notify();
    }
    return saved;
  }
  if (next == value_) return Future<void>::ready();
  value_ = next;
  notify();
  return enqueueWrite(next);
}

Future<void> SmSettingsStore::enqueueWrite(SmSettings settings) {
  auto self = shared_from_this();
  return writes_.enqueue([self, settings = std::move(settings)] { return self->write(settings); });
}

Future<void> SmSettingsStore::write(SmSettings settings) {
  auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    auto path = file();
    const std::filesystem::path resolved = co_await path;
    // The text and its time are made on the event loop, before the task goes to the executor.
    auto writing = runOffLoop(
        Executors::io(), [resolved, text = documentText(settings, EventLoop::current().utcNow())] {
          std::filesystem::create_directories(resolved.parent_path());
          writeFileAtomically(resolved, text);
        });
    co_await writing;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Stored, not rethrown: the returned future completes normally, and callers learn of the
    // failure from lastError().
    lastError_ = failure;
    notify();
  } else if (lastError_) {
    lastError_ = nullptr;
    notify();
  }
}

std::shared_ptr<SmSettingsStore> smSettingsStoreOf(std::shared_ptr<SmSettingsStore> given) {
  if (given) return given;
  auto& registry = ServiceRegistry::instance();
  if (auto existing = registry.find<SmSettingsStore>()) return existing;
  auto store = std::make_shared<SmSettingsStore>();
  registry.put(store);
  // Not awaited: the caller gets the store holding defaults and hears through listen() when the
  // load has ended.
  store->load();
  return store;
}

}  // namespace sm
