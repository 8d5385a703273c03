// Channel presets in one JSON collection file, "Sermelique/eeg/presets/channel_presets.json"
// under the user's documents folder.
//
// Every operation reads the file afresh (another repository may have written it), so nothing is
// cached but the folder, which is resolved once on first use (a failed resolution is kept and
// fails every later operation). The file is replaced through "channel_presets.json.tmp", with
// the old file moved to ".bak" during the swap: a crash at any moment leaves either the old or
// the new collection readable, and the next read restores a lone ".bak" or deletes a stale one.
// A damaged file is never overwritten: saving reads first and fails before writing.
//
// File work runs on the I/O executor; operations are chained so they never overlap. The
// repository may be destroyed with operations in flight: they finish on their own.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "features/eeg/configuration/eeg_channel_preset_repository.h"

namespace sm {

class FileEegChannelPresetRepository final : public EegChannelPresetRepository {
 public:
  static constexpr const char* kFileName = "channel_presets.json";

  // Without a lookup, the documents folder of KnownFolders::current() is used.
  explicit FileEegChannelPresetRepository(
      std::function<std::filesystem::path()> documentsDirectory = {});
  FileEegChannelPresetRepository(const FileEegChannelPresetRepository&) = delete;
  FileEegChannelPresetRepository& operator=(const FileEegChannelPresetRepository&) = delete;

  Future<std::vector<EegChannelPreset>> listPresets() override;
  Future<std::optional<EegChannelPreset>> loadPreset(const std::string& name) override;
  Future<void> savePreset(const EegChannelPreset& preset) override;

  // documents / "Sermelique" / "eeg" / "presets".
  static std::filesystem::path presetsFolder(const std::filesystem::path& documentsDirectory);

 private:
  struct State;
  template <class T>
  Future<T> enqueue(std::function<T(const std::filesystem::path& folder)> operation);

  std::shared_ptr<State> state_;
};

// The presets of a collection file's text, in file order. Throws FormatError for a document that
// is no collection (the first problem found) or that holds two presets of one storage key.
std::vector<EegChannelPreset> decodeEegChannelPresetCollection(std::string_view text);

}  // namespace sm
