// Which electrode site each physical channel carries, optionally locked to one recording.
//
// A configuration is an immutable, validated value: one to eight channels, no site on two
// channels, and a session id and lock time that are both present or both absent. Every way of
// building one (constructor, fromLabels, lockForSession, fromJson) runs the same validation and
// raises ArgumentError (RangeError for a channel number) with fixed texts; fromJson raises
// FormatError for a malformed document. Entries always iterate in ascending channel number.
// The session controller locks a configuration to its session; presets keep unlocked copies.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/event_loop.h"
#include "core/json.h"
#include "features/eeg/model/eeg_electrode_position.h"
#include "features/eeg/model/eeg_physical_channel.h"

namespace sm {

// Assignments as given by a caller, in the caller's order. A channel that appears again
// replaces its earlier site in place, as in an insertion-ordered map.
using EegChannelAssignmentList = std::vector<std::pair<EegPhysicalChannel, EegElectrodePosition>>;

class EegChannelConfiguration {
 public:
  // An unlocked configuration.
  explicit EegChannelConfiguration(const EegChannelAssignmentList& assignments);

  // Labels by channel number, looked up in the list's order: a number outside 1..8 is the
  // RangeError on "number", an unknown label an ArgumentError on "label".
  static EegChannelConfiguration fromLabels(
      const std::vector<std::pair<long long, std::string>>& labels);
  // CH1 Fp1, CH2 Fp2, CH3 C3, CH4 C4, CH5 P3, CH6 P4, CH7 O1, CH8 O2.
  static EegChannelConfiguration defaultMontage();
  static EegChannelConfiguration fromJson(const Json& json);

  const std::map<EegPhysicalChannel, EegElectrodePosition>& assignments() const {
    return assignments_;
  }
  const std::optional<std::string>& sessionId() const { return sessionId_; }
  const std::optional<UtcTime>& lockedAtUtc() const { return lockedAtUtc_; }
  bool isLocked() const { return sessionId_.has_value(); }

  std::vector<EegPhysicalChannel> activeChannels() const;
  int activeChannelCount() const { return static_cast<int>(assignments_.size()); }
  int activeChannelMask() const;

  // A copy locked to the trimmed id at the given time. Already locked for the same id: this
  // configuration unchanged (first lock time kept); for another id: StateError.
  EegChannelConfiguration lockForSession(const std::string& sessionId, UtcTime time) const;
  // This configuration without its lock.
  EegChannelConfiguration toPresetSnapshot() const;

  Json toJson() const;
  // "EegChannelConfiguration(CH1→Fp1, CH8→O2, session: <id>)"
  std::string toString() const;
  std::size_t hash() const;

  bool operator==(const EegChannelConfiguration&) const = default;

 private:
  EegChannelConfiguration(const EegChannelAssignmentList& assignments,
                          std::optional<std::string> sessionId, std::optional<UtcTime> lockedAtUtc);

  std::map<EegPhysicalChannel, EegElectrodePosition> assignments_;
  std::optional<std::string> sessionId_;
  std::optional<UtcTime> lockedAtUtc_;
};

}  // namespace sm

template <>
struct std::hash<sm::EegChannelConfiguration> {
  std::size_t operator()(const sm::EegChannelConfiguration& value) const { return value.hash(); }
};
