/*
 * Keeps the presets in one file that is read whole for each operation and rewritten whole for each
 * save. The public methods hand a closure to enqueue, which waits for its turn on the chain,
 * resolves the folder, runs the closure on the I/O executor and passes the outcome to the caller's
 * future. Reading also repairs what an interrupted save left behind, so even a listing may rename
 * or delete files and has to stay on the chain.
 */
#include "features/eeg/configuration/file_eeg_channel_preset_repository.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <string_view>

#include "core/errors.h"
#include "core/executor.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/known_folders.h"

namespace sm {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCollectionKind = "sermelique.eeg.channel-preset-collection";

using PresetsByKey = std::map<std::string, EegChannelPreset>;

// The main path must stay declared first, because the other two are initialized from it. All three
// files share a folder, so the swap needs nothing but renames within it.
struct CollectionFiles {
  fs::path main;
  fs::path temporary;
  fs::path backup;

  explicit CollectionFiles(const fs::path& folder)
      : main(folder / FileEegChannelPresetRepository::kFileName),
        temporary(withSuffix(main, ".tmp")),
        backup(withSuffix(main, ".bak")) {}
};

bool fileExists(const fs::path& path) {
  return fileSystem().exists(path);
}

void deleteFile(const fs::path& path) {
  fileSystem().remove(path);
}

void createFolder(const fs::path& folder) {
  fileSystem().createDirectories(folder);
}

// The collection and the single preset each have their own copy of this check, so accepting a new
// version in one does not change the other.
bool isOne(const Json& value) {
  if (value.is_number_unsigned()) return value.get<unsigned long long>() == 1;
  if (value.is_number_integer()) return value.get<long long>() == 1;
  if (value.is_number_float()) return value.get<double>() == 1.0;
  return false;
}

PresetsByKey readCollection(const fs::path& folder) {
  const CollectionFiles files(folder);
  const bool hasMain = fileExists(files.main);
  const bool hasBackup = fileExists(files.backup);
  if (!hasMain && hasBackup) {
    // A replacement was interrupted between its two renames: the backup is the collection.
    createFolder(folder);
    renameDurably(files.backup, files.main);
  } else if (hasMain && hasBackup) {
    // With the main file in place the backup is a leftover of a finished swap. Left there, it
    // could later be mistaken for the collection if the main file went missing.
    deleteFile(files.backup);
  }
  // Checked again because the restore above may have created the main file. No file means an empty
  // collection, which lets the first save start from nothing.
  if (!fileExists(files.main)) return {};

  PresetsByKey byKey;
  for (auto& preset : decodeEegChannelPresetCollection(readFileBytes(files.main))) {
    // The key is taken before the preset is moved from; inside the emplace call the order of the
    // two would not be guaranteed.
    std::string key = preset.storageKey();
    byKey.emplace(std::move(key), std::move(preset));
  }
  return byKey;
}

// Used for listing and for writing, so the file holds the presets in the order a listing returns
// them.
std::vector<EegChannelPreset> inPresetOrder(const PresetsByKey& byKey) {
  std::vector<EegChannelPreset> presets;
  presets.reserve(byKey.size());
  for (const auto& entry : byKey) presets.push_back(entry.second);
  std::sort(presets.begin(), presets.end(), eegChannelPresetLess);
  return presets;
}

void writeCollection(const fs::path& folder, const PresetsByKey& byKey) {
  const CollectionFiles files(folder);
  createFolder(folder);
  Json document = Json::object();
  document["schemaVersion"] = 1;
  document["kind"] = kCollectionKind;
  Json presets = Json::array();
  for (const auto& preset : inPresetOrder(byKey)) presets.push_back(preset.toJson());
  document["presets"] = std::move(presets);
  // The full text exists before any preset file is touched, so a failure while encoding leaves the
  // stored collection as it was.
  const std::string text = toPrettyJson(document);

  if (fileExists(files.temporary)) deleteFile(files.temporary);
  {
    // The new content is written, flushed and closed before the first rename. If one of these
    // calls throws, the main file has not been moved yet.
    OutputFile file(files.temporary, OutputFile::Mode::truncate);
    file.write(text);
    file.flush();
    file.close();
  }
  // On a first save there is no old collection to protect, so one rename is enough.
  if (!fileExists(files.main)) {
    renameDurably(files.temporary, files.main);
    return;
  }
  if (fileExists(files.backup)) deleteFile(files.backup);
  // From here until the next rename there is no main file, just the backup: the state
  // readCollection recognizes and restores.
  renameReplacing(files.main, files.backup);
  try {
    // Until the folder is synced a power cut brings back the old main file; the ".bak" goes
    // only once the new main file is durable.
    renameDurably(files.temporary, files.main);
    deleteFile(files.backup);
  } catch (...) {
    // Rolls back just when the new file did not arrive. If the main file is there and, say,
    // deleting the backup failed, the new collection stays and the next read removes the backup.
    // The caller gets the error in both cases.
    if (!fileExists(files.main) && fileExists(files.backup)) {
      renameDurably(files.backup, files.main);
    }
    throw;
  }
}

}  // namespace

std::vector<EegChannelPreset> decodeEegChannelPresetCollection(std::string_view text) {
  Json document;
  try {
    document = decodeJson(text);
  } catch (const FormatError& error) {
    throw FormatError("Invalid EEG preset JSON: " + error.message());
  }
  if (!document.is_object()) throw FormatError("EEG preset collection must be a JSON object.");
  const auto schema = document.find("schemaVersion");
  const auto kind = document.find("kind");
  if (schema == document.end() || !isOne(*schema) || kind == document.end() || !kind->is_string() ||
      kind->get<std::string>() != kCollectionKind) {
    throw FormatError("Unsupported EEG preset collection metadata.");
  }
  const auto presets = document.find("presets");
  if (presets == document.end() || !presets->is_array()) {
    throw FormatError("presets must be a JSON array.");
  }
  std::vector<EegChannelPreset> decoded;
  std::set<std::string> keys;
  for (const Json& element : *presets) {
    if (!element.is_object()) throw FormatError("Every EEG preset must be a JSON object.");
    EegChannelPreset preset = EegChannelPreset::fromJson(element);
    // "Rest" and "rest" share the key "rest", so a file with both is rejected whole instead of
    // silently losing one at the next save.
    if (!keys.insert(preset.storageKey()).second) {
      throw FormatError("Duplicate EEG preset name in storage: " + preset.name());
    }
    decoded.push_back(std::move(preset));
  }
  return decoded;
}

// Shared by the repository and its queued steps, so a step can still use it after the repository
// is destroyed.
struct FileEegChannelPresetRepository::State {
  std::function<fs::path()> documentsDirectory;
  std::optional<fs::path> folder;
  std::exception_ptr folderError;
  OperationChain chain;

  // After the first call exactly one of folder and folderError is set, and later calls repeat that
  // outcome without a new lookup.
  fs::path resolveFolder() {
    if (!folder && !folderError) {
      try {
        folder = presetsFolder(documentsDirectory ? documentsDirectory()
                                                  : KnownFolders::current().documentsDirectory());
      } catch (...) {
        folderError = std::current_exception();
      }
    }
    if (folderError) std::rethrow_exception(folderError);
    return *folder;
  }
};

FileEegChannelPresetRepository::FileEegChannelPresetRepository(
    std::function<fs::path()> documentsDirectory)
    : state_(std::make_shared<State>()) {
  state_->documentsDirectory = std::move(documentsDirectory);
}

fs::path FileEegChannelPresetRepository::presetsFolder(const fs::path& documentsDirectory) {
  return documentsDirectory / "Sermelique" / "eeg" / "presets";
}

// Two futures are at work: the promise carries the result to the caller, while the step's future
// tells the chain when the next operation may start.
template <class T>
Future<T> FileEegChannelPresetRepository::enqueue(
    std::function<T(const fs::path& folder)> operation) {
  auto state = state_;
  Promise<T> promise;
  Future<void> step = state->chain.enqueue([state, operation, promise]() mutable -> Future<void> {
    fs::path folder;
    try {
      folder = state->resolveFolder();
    } catch (...) {
      // The error goes to the caller alone. The step itself ends normally, so the operations
      // queued behind it still get their turn.
      promise.tryFail(std::current_exception());
      return Future<void>::ready();
    }
    // The worker gets its own copies of the operation and the folder and does not touch the shared
    // state.
    Future<T> result =
        runOffLoop(Executors::io(), [operation, folder] { return operation(folder); });
    Promise<void> done;
    result.onComplete([result, promise, done]() mutable {
      // The outcome is forwarded before the step is marked done, so the caller's promise is
      // settled before the chain moves on. A failed operation completes the step too.
      forwardOutcome(result, promise);
      done.tryComplete();
    });
    return done.future();
  });
  // The chain's own bookkeeping runs when the step ends; holding the state until the step's
  // future completes keeps the chain alive for it even when this repository is gone.
  step.onComplete([state] {});
  return promise.future();
}

Future<std::vector<EegChannelPreset>> FileEegChannelPresetRepository::listPresets() {
  return enqueue<std::vector<EegChannelPreset>>(
      [](const fs::path& folder) { return inPresetOrder(readCollection(folder)); });
}

Future<std::optional<EegChannelPreset>> FileEegChannelPresetRepository::loadPreset(
    const std::string& name) {
  // A blank name fails at once, without waiting in the queue or looking up the folder.
  std::string key;
  try {
    key = EegChannelPreset::storageKeyForName(name);
  } catch (...) {
    return Future<std::optional<EegChannelPreset>>::failed(std::current_exception());
  }
  return enqueue<std::optional<EegChannelPreset>>(
      [key](const fs::path& folder) -> std::optional<EegChannelPreset> {
        const PresetsByKey byKey = readCollection(folder);
        const auto found = byKey.find(key);
        if (found == byKey.end()) return std::nullopt;
        return found->second;
      });
}

Future<void> FileEegChannelPresetRepository::savePreset(const EegChannelPreset& preset) {
  // Reading and writing form one chained operation. Were they queued separately, two saves could
  // both read the old collection and the second write would drop the first preset.
  return enqueue<void>([preset](const fs::path& folder) {
    PresetsByKey byKey = readCollection(folder);
    // Saving "REST" over "Rest" leaves one entry, with the new spelling and content.
    byKey.insert_or_assign(preset.storageKey(), preset);
    writeCollection(folder, byKey);
  });
}

}  // namespace sm
