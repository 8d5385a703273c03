/*
 * Holds which electrode position each EEG channel records from, optionally tied to one session,
 * and converts that to and from JSON. Construction from a list, from labels, from JSON or by
 * locking ends in the same validating constructor, so its rules hold however a configuration was
 * made. Locking and unlocking leave the object as it is and return another one. The JSON form
 * repeats facts that follow from the assignments, and reading it back checks each repeated count,
 * mask and label against them.
 */
#include "features/eeg/configuration/eeg_channel_configuration.h"

#include <algorithm>
#include <set>

#include "core/errors.h"
#include "core/hash_combine.h"
#include "core/number_text.h"
#include "core/timestamps.h"

namespace sm {

namespace {

// Written by toJson and demanded by fromJson, so changing it makes configurations stored earlier
// unreadable.
constexpr std::string_view kConfigurationKind = "sermelique.eeg.channel-configuration";

// Insertion-ordered, with a repeated channel replacing its earlier site in place.
EegChannelAssignmentList asOrderedMap(const EegChannelAssignmentList& assignments) {
  // With ch1 at fp1, ch2 at fp2, then ch1 at c3, the result is ch1 at c3 followed by ch2 at fp2.
  EegChannelAssignmentList ordered;
  for (const auto& assignment : assignments) {
    auto existing = std::find_if(ordered.begin(), ordered.end(), [&](const auto& entry) {
      return entry.first == assignment.first;
    });
    if (existing != ordered.end()) {
      existing->second = assignment.second;
    } else {
      ordered.push_back(assignment);
    }
  }
  return ordered;
}

// Numeric equality as JSON numbers compare (2 and 2.0 are equal); false for non-numbers.
bool jsonNumberEquals(const Json& value, long long expected) {
  // Tested first because is_number_integer is also true for unsigned values, and reading a huge
  // one as signed would turn it negative. The cast of expected needs it to be non-negative.
  if (value.is_number_unsigned())
    return value.get<unsigned long long>() == static_cast<unsigned long long>(expected);
  if (value.is_number_integer()) return value.get<long long>() == expected;
  if (value.is_number_float()) return value.get<double>() == static_cast<double>(expected);
  return false;
}

// A missing key, an explicit null and a parent that is no object all give the same null, so
// callers need one type check instead of three. The result refers into the given object or to the
// static null, so the object must outlive it.
const Json& member(const Json& object, const char* key) {
  static const Json kNull = nullptr;
  if (!object.is_object()) return kNull;
  const auto found = object.find(key);
  return found == object.end() ? kNull : *found;
}

}  // namespace

EegChannelConfiguration::EegChannelConfiguration(const EegChannelAssignmentList& assignments)
    : EegChannelConfiguration(assignments, std::nullopt, std::nullopt) {}

// Repeated channels are merged before anything is checked, so the limit of eight counts distinct
// channels and a replaced site no longer matters. For example, ch1 at fp1, ch2 at fp1, then ch1 at
// c3 is accepted, because only ch2 is still at fp1.
EegChannelConfiguration::EegChannelConfiguration(const EegChannelAssignmentList& assignments,
                                                 std::optional<std::string> sessionId,
                                                 std::optional<UtcTime> lockedAtUtc) {
  const EegChannelAssignmentList ordered = asOrderedMap(assignments);
  if (ordered.empty()) {
    throw ArgumentError("assignments", "at least one EEG channel must be assigned");
  }
  if (ordered.size() > 8) {
    throw ArgumentError("assignments.length", "at most eight EEG channels may be assigned");
  }
  std::set<EegElectrodePosition> seen;
  for (const auto& entry : ordered) {
    if (!seen.insert(entry.second).second) {
      throw ArgumentError::withValue(
          "assignments", "an electrode position cannot be assigned to multiple channels",
          quotedValue(std::string(capLabel(entry.second))));
    }
  }
  // Other methods test the session id alone and then read the lock time, as toJson does, so one
  // must never be set without the other.
  if (sessionId.has_value() != lockedAtUtc.has_value()) {
    throw ArgumentError::unnamed(
        "sessionId and lockedAtUtc must either both be set or both be null.");
  }
  // The id is stored trimmed; lockForSession compares its own trimmed argument with it, so blanks
  // around an id do not make it a different session.
  if (sessionId) {
    const std::string trimmed(trimBlanks(*sessionId));
    if (trimmed.empty()) {
      throw ArgumentError::withValue("sessionId", "must not be empty", quotedValue(*sessionId));
    }
    sessionId_ = trimmed;
  }
  lockedAtUtc_ = lockedAtUtc;
  assignments_.insert(ordered.begin(), ordered.end());
}

// Aliases are accepted as well as the main labels. A channel number listed twice is not an error
// here: the constructor keeps the later label, whereas fromJson refuses such input.
EegChannelConfiguration EegChannelConfiguration::fromLabels(
    const std::vector<std::pair<long long, std::string>>& labels) {
  EegChannelAssignmentList assignments;
  for (const auto& [number, label] : labels) {
    const EegPhysicalChannel channel = eegPhysicalChannelFromNumber(number);
    const auto position = tryEegElectrodePositionFromLabel(label);
    if (!position) {
      throw ArgumentError::withValue(
          "label", "must be one of the 19 supported EEG positions or a known alias",
          quotedValue(label));
    }
    assignments.emplace_back(channel, *position);
  }
  return EegChannelConfiguration(assignments);
}

// Uses all eight channels the constructor permits, each at its own position, and starts without a
// session lock.
EegChannelConfiguration EegChannelConfiguration::defaultMontage() {
  using P = EegElectrodePosition;
  using C = EegPhysicalChannel;
  return EegChannelConfiguration(EegChannelAssignmentList{{C::ch1, P::fp1},
                                                          {C::ch2, P::fp2},
                                                          {C::ch3, P::c3},
                                                          {C::ch4, P::c4},
                                                          {C::ch5, P::p3},
                                                          {C::ch6, P::p4},
                                                          {C::ch7, P::o1},
                                                          {C::ch8, P::o2}});
}

std::vector<EegPhysicalChannel> EegChannelConfiguration::activeChannels() const {
  std::vector<EegPhysicalChannel> channels;
  channels.reserve(assignments_.size());
  for (const auto& entry : assignments_) channels.push_back(entry.first);
  return channels;
}

int EegChannelConfiguration::activeChannelMask() const {
  int mask = 0;
  for (const auto& entry : assignments_) mask |= activeMaskBit(entry.first);
  return mask;
}

// Locking again for the same session returns an unchanged copy, so the first lock time stays and
// the new time is ignored. A different session is a StateError; toPresetSnapshot gives an unlocked
// copy that can be locked afresh. A blank id is refused even when a lock already exists.
EegChannelConfiguration EegChannelConfiguration::lockForSession(const std::string& sessionId,
                                                                UtcTime time) const {
  const std::string trimmed(trimBlanks(sessionId));
  if (trimmed.empty()) {
    throw ArgumentError::withValue("sessionId", "must not be empty", quotedValue(sessionId));
  }
  if (sessionId_) {
    if (*sessionId_ == trimmed) return *this;
    throw StateError("This channel configuration is already locked for " + *sessionId_ + ".");
  }
  return EegChannelConfiguration(EegChannelAssignmentList(assignments_.begin(), assignments_.end()),
                                 trimmed, time);
}

// Goes through the constructor without session values, which drops both the id and the lock time
// and keeps the assignments.
EegChannelConfiguration EegChannelConfiguration::toPresetSnapshot() const {
  if (!isLocked()) return *this;
  return EegChannelConfiguration(
      EegChannelAssignmentList(assignments_.begin(), assignments_.end()));
}

// The count, the mask and the labels of each entry are derived from the assignments at the time of
// writing. A field changed or dropped here must be changed in fromJson too, which requires most of
// them.
Json EegChannelConfiguration::toJson() const {
  Json json = Json::object();
  json["schemaVersion"] = 1;
  json["kind"] = kConfigurationKind;
  json["activeChannelCount"] = activeChannelCount();
  json["activeChannelMask"] = activeChannelMask();
  Json assignments = Json::array();
  for (const auto& [channel, position] : assignments_) {
    Json entry = Json::object();
    entry["channelNumber"] = channelNumber(channel);
    entry["channelLabel"] = channelLabel(channel);
    entry["electrodeCapLabel"] = capLabel(position);
    entry["normalizedElectrodeLabel"] = normalizedLabel(position);
    entry["electrodeAliases"] = aliasLabels(position);
    assignments.push_back(std::move(entry));
  }
  json["assignments"] = std::move(assignments);
  if (sessionId_) {
    Json lock = Json::object();
    lock["sessionId"] = *sessionId_;
    lock["lockedAtUtc"] = isoUtcStandard(*lockedAtUtc_);
    json["sessionLock"] = std::move(lock);
  } else {
    // Written as an explicit null; fromJson treats a missing sessionLock the same way.
    json["sessionLock"] = nullptr;
  }
  return json;
}

// Faults in the shape of the JSON give a FormatError, while the constructor's own rules still give
// an ArgumentError: an empty assignments array, or two channels at one position, passes the loop
// and fails there. Input that is not an object fails at the first check, since its schemaVersion
// reads as null.
EegChannelConfiguration EegChannelConfiguration::fromJson(const Json& json) {
  const Json& schemaVersion = member(json, "schemaVersion");
  if (!jsonNumberEquals(schemaVersion, 1)) {
    throw FormatError("Unsupported EEG channel configuration schema: " +
                      jsonDisplayText(schemaVersion));
  }
  const Json& kind = member(json, "kind");
  if (!kind.is_string() || kind.get<std::string>() != kConfigurationKind) {
    throw FormatError("Invalid EEG channel configuration metadata kind: " + jsonDisplayText(kind));
  }
  const Json& assignmentsJson = member(json, "assignments");
  if (!assignmentsJson.is_array()) throw FormatError("assignments must be a JSON array.");

  EegChannelAssignmentList assignments;
  for (const Json& element : assignmentsJson) {
    if (!element.is_object()) throw FormatError("Each assignment must be a JSON object.");
    const Json& numberJson = member(element, "channelNumber");
    // Stricter than the schema version, which may be 1.0: a channel number written as 1.0 is
    // refused.
    if (!numberJson.is_number_integer()) throw FormatError("channelNumber must be an integer.");
    // In the unsigned branch 0 - 1 wraps to the largest value and fails, 1 and 8 become 0 and 7
    // and pass, and 9 becomes 8 and fails. Signed values need both bounds spelled out.
    const bool inRange = numberJson.is_number_unsigned()
                             ? numberJson.get<unsigned long long>() - 1 < 8
                             : numberJson.get<long long>() >= 1 && numberJson.get<long long>() <= 8;
    if (!inRange) throw FormatError("physical EEG channel must be between 1 and 8");
    // The number is taken directly as the enumerator's value, so the range check has to come
    // first.
    const auto channel = static_cast<EegPhysicalChannel>(numberJson.get<long long>());
    const std::string label = channelLabel(channel);
    // Must be caught here, because the constructor would quietly let the later entry replace the
    // earlier one.
    if (std::any_of(assignments.begin(), assignments.end(),
                    [&](const auto& entry) { return entry.first == channel; })) {
      throw FormatError(label + " is assigned more than once.");
    }
    const Json& capJson = member(element, "electrodeCapLabel");
    const Json& normalizedJson = member(element, "normalizedElectrodeLabel");
    if (!capJson.is_string() || !normalizedJson.is_string()) {
      throw FormatError("Electrode cap and normalized labels must be strings.");
    }
    const std::string cap = capJson.get<std::string>();
    const std::string normalized = normalizedJson.get<std::string>();
    const auto position = tryEegElectrodePositionFromLabel(cap);
    // The test for an unknown cap label comes first: two unknown labels both give an empty result
    // and would otherwise compare as equal.
    if (!position || tryEegElectrodePositionFromLabel(normalized) != position) {
      throw FormatError("Electrode labels " + cap + " and " + normalized +
                        " do not identify the same supported position.");
    }
    const Json& aliases = member(element, "electrodeAliases");
    if (!aliases.is_array()) throw FormatError("electrodeAliases must be a JSON array.");
    // Each alias listed must lead to the same position, but the list need not be complete, and an
    // empty one passes.
    for (const Json& alias : aliases) {
      if (!alias.is_string() ||
          tryEegElectrodePositionFromLabel(alias.get<std::string>()) != position) {
        throw FormatError("Invalid alias " + jsonDisplayText(alias) + " for " +
                          std::string(capLabel(*position)) + ".");
      }
    }
    // This label may be absent or null; when present it must match the text derived from the
    // channel number exactly.
    const Json& channelLabelJson = member(element, "channelLabel");
    if (!channelLabelJson.is_null() &&
        !(channelLabelJson.is_string() && channelLabelJson.get<std::string>() == label)) {
      throw FormatError("Channel label " + jsonDisplayText(channelLabelJson) + " does not match " +
                        label + ".");
    }
    assignments.emplace_back(channel, *position);
  }

  std::optional<std::string> sessionId;
  std::optional<UtcTime> lockedAtUtc;
  const Json& lock = member(json, "sessionLock");
  if (!lock.is_null()) {
    if (!lock.is_object()) throw FormatError("sessionLock must be a JSON object.");
    const Json& idJson = member(lock, "sessionId");
    // The type test guards the string read after it. An id of blanks only is refused here, so it
    // gives a FormatError and not the constructor's ArgumentError.
    if (!idJson.is_string() || trimBlanks(idJson.get<std::string>()).empty()) {
      throw FormatError("A locked configuration requires a non-empty sessionId.");
    }
    const Json& timeJson = member(lock, "lockedAtUtc");
    if (!timeJson.is_string()) throw FormatError("A locked configuration requires lockedAtUtc.");
    lockedAtUtc = parseIsoTime(timeJson.get<std::string>());
    if (!lockedAtUtc) throw FormatError("lockedAtUtc must be an ISO-8601 timestamp.");
    sessionId = std::string(trimBlanks(idJson.get<std::string>()));
  }

  // Built before the count and mask are checked, since both are compared with what the finished
  // configuration reports. Neither may be missing: a null equals no number.
  EegChannelConfiguration configuration(assignments, sessionId, lockedAtUtc);

  const Json& count = member(json, "activeChannelCount");
  if (!jsonNumberEquals(count, configuration.activeChannelCount())) {
    throw FormatError("activeChannelCount " + jsonDisplayText(count) +
                      " does not match the assignments.");
  }
  const Json& mask = member(json, "activeChannelMask");
  if (!jsonNumberEquals(mask, configuration.activeChannelMask())) {
    throw FormatError("activeChannelMask " + jsonDisplayText(mask) +
                      " does not match the assignments.");
  }
  return configuration;
}

// The lock time is left out, so two configurations that differ only in it give the same text.
std::string EegChannelConfiguration::toString() const {
  std::string text = "EegChannelConfiguration(";
  bool first = true;
  for (const auto& [channel, position] : assignments_) {
    if (!first) text += ", ";
    first = false;
    text += channelLabel(channel) + "\xE2\x86\x92" + std::string(capLabel(position));
  }
  if (sessionId_) text += ", session: " + *sessionId_;
  return text + ")";
}

// Each step feeds the seed into the next, so the result depends on the order in which the
// assignments are visited. A missing session id and a missing lock time each contribute a fixed
// placeholder, so an unlocked configuration goes through the same number of steps as a locked one
// with the same assignments.
std::size_t EegChannelConfiguration::hash() const {
  const auto combine = [](std::size_t seed, std::size_t value) {
    hashCombine(seed, value);
    return seed;
  };
  std::size_t seed = std::hash<std::string>{}(sessionId_.value_or(std::string("\x01null")));
  seed =
      combine(seed, lockedAtUtc_ ? std::hash<long long>{}(lockedAtUtc_->time_since_epoch().count())
                                 : 0x5bd1e995U);
  seed = combine(seed, assignments_.size());
  for (const auto& [channel, position] : assignments_) {
    seed = combine(seed, static_cast<std::size_t>(channelNumber(channel)));
    seed = combine(seed, static_cast<std::size_t>(position));
  }
  return seed;
}

}  // namespace sm
