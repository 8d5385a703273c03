// Any text as a stored channel configuration or channel preset: decoding raises a FormatError
// (or, for the two validation failures, an ArgumentError) and nothing else, and whatever
// decodes reads back equal from its own JSON form.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/errors.h"
#include "core/json.h"
#include "features/eeg/configuration/eeg_channel_preset.h"

using namespace sm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto json = parseJson(std::string(reinterpret_cast<const char*>(data), size));
  if (!json) return 0;
  try {
    const auto configuration = EegChannelConfiguration::fromJson(*json);
    if (!(EegChannelConfiguration::fromJson(configuration.toJson()) == configuration)) std::abort();
  } catch (const FormatError&) {
  } catch (const ArgumentError&) {
  }
  try {
    const auto preset = EegChannelPreset::fromJson(*json);
    if (!(EegChannelPreset::fromJson(preset.toJson()) == preset)) std::abort();
  } catch (const FormatError&) {
  }
  return 0;
}
