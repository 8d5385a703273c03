// Where channel presets are stored. Operations of one repository run one at a time, in call
// order; each completes its future with the result or the error it met.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/future.h"
#include "features/eeg/configuration/eeg_channel_preset.h"

namespace sm {

class EegChannelPresetRepository {
 public:
  virtual ~EegChannelPresetRepository() = default;

  // Every stored preset, in preset order.
  virtual Future<std::vector<EegChannelPreset>> listPresets() = 0;
  // The preset stored under the name's storage key, or none; a blank name fails the future.
  virtual Future<std::optional<EegChannelPreset>> loadPreset(const std::string& name) = 0;
  // Inserts the preset or replaces the one under the same storage key, and writes the file.
  virtual Future<void> savePreset(const EegChannelPreset& preset) = 0;
};

}  // namespace sm
