// A channel layout saved under a name. Presets never carry a session lock: the constructor
// stores the configuration's unlocked snapshot. Names are kept trimmed; two names that differ
// only in letter case or surrounding blanks share one storage key, so they name one preset.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/event_loop.h"
#include "core/json.h"
#include "features/eeg/configuration/eeg_channel_configuration.h"

namespace sm {

class EegChannelPreset {
 public:
  // Trims the name (blank: ArgumentError on "name"); updatedAtUtc before createdAtUtc is an
  // ArgumentError on "updatedAtUtc".
  EegChannelPreset(const EegChannelConfiguration& configuration, UtcTime createdAtUtc,
                   std::string_view name, UtcTime updatedAtUtc);

  // The trimmed name, or the ArgumentError of a blank one.
  static std::string normalizeName(std::string_view name);
  // The normalized name in lower case.
  static std::string storageKeyForName(std::string_view name);
  // FormatError for a malformed preset; validation failures become FormatErrors with the
  // argument error's message.
  static EegChannelPreset fromJson(const Json& json);

  const std::string& name() const { return name_; }
  const EegChannelConfiguration& configuration() const { return configuration_; }
  UtcTime createdAtUtc() const { return createdAtUtc_; }
  UtcTime updatedAtUtc() const { return updatedAtUtc_; }
  std::string storageKey() const { return storageKeyForName(name_); }

  Json toJson() const;
  std::size_t hash() const;

  bool operator==(const EegChannelPreset&) const = default;

 private:
  std::string name_;
  EegChannelConfiguration configuration_;
  UtcTime createdAtUtc_;
  UtcTime updatedAtUtc_;
};

// Preset order: by lower-cased name, ties broken by the name itself (upper case first).
bool eegChannelPresetLess(const EegChannelPreset& a, const EegChannelPreset& b);

}  // namespace sm

template <>
struct std::hash<sm::EegChannelPreset> {
  std::size_t operator()(const sm::EegChannelPreset& value) const { return value.hash(); }
};
