/*
 * Turns a stage into text by using its enum value as an index into a name table; the long form
 * puts the type name in front of the same entry.
 */
#include "features/eeg/controller/eeg_ble_stage.h"

#include <array>

namespace sm {

namespace {
// Must follow the enum's order: ready has the value 5 and so takes the sixth entry. A missing
// entry would still compile and leave an empty name at the end.
constexpr std::array<std::string_view, kEegBleStageCount> kStageNames = {
    "idle",      "scanning", "connecting",    "discovering",  "subscribing", "ready", "starting",
    "streaming", "stopping", "disconnecting", "reconnecting", "stalled",     "error",
};
}  // namespace

std::string_view eegBleStageName(EegBleStage stage) {
  const auto index = static_cast<std::size_t>(stage);
  // A value outside the enum, even a negative one, which becomes a huge index, gives "unknown"
  // instead of reading past the table.
  return index < kStageNames.size() ? kStageNames[index] : std::string_view("unknown");
}

std::string eegBleStageText(EegBleStage stage) {
  return "EegBleStage." + std::string(eegBleStageName(stage));
}

}  // namespace sm
