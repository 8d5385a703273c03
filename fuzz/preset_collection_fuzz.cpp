// Any text as the channel presets file: decoding gives presets with distinct storage keys or
// raises its FormatError, nothing else, and every decoded preset reads back equal from its JSON.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "core/errors.h"
#include "features/eeg/configuration/file_eeg_channel_preset_repository.h"

using namespace sm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto presets = decodeEegChannelPresetCollection(text);
    std::set<std::string> keys;
    for (const auto& preset : presets) {
      if (!keys.insert(preset.storageKey()).second) std::abort();
      if (!(EegChannelPreset::fromJson(preset.toJson()) == preset)) std::abort();
    }
  } catch (const FormatError&) {
  }
  return 0;
}
