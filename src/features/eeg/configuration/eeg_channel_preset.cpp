/*
 * Builds a preset from checked parts, turns it into JSON and back, and defines its storage key,
 * hash and sort order. Decoding ends in the same constructor that callers use, so a loaded preset
 * has passed the same name and time checks as a new one. The trimmed name keeps its letter case
 * for display, while its lower-cased form serves as key and first sort criterion.
 */
#include "features/eeg/configuration/eeg_channel_preset.h"

#include <algorithm>

#include "core/errors.h"
#include "core/hash_combine.h"
#include "core/number_text.h"
#include "core/timestamps.h"

namespace sm {

namespace {

constexpr std::string_view kPresetKind = "sermelique.eeg.channel-preset";

// Changes A to Z and leaves other bytes alone, so the result does not depend on the locale and
// UTF-8 text stays intact. Names differing in the case of an accented letter therefore keep
// separate keys.
std::string lowerAscii(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return lower;
}

// An absent key yields a shared null, so callers treat it like an explicit null. Otherwise the
// reference points into the object, which must outlive it.
const Json& member(const Json& object, const char* key) {
  static const Json kNull = nullptr;
  const auto found = object.find(key);
  return found == object.end() ? kNull : *found;
}

// Accepts 1 and 1.0, but not true or the text "1".
bool isOne(const Json& value) {
  if (value.is_number_unsigned()) return value.get<unsigned long long>() == 1;
  if (value.is_number_integer()) return value.get<long long>() == 1;
  if (value.is_number_float()) return value.get<double>() == 1.0;
  return false;
}

UtcTime parsePresetTime(const std::string& text) {
  const auto time = parseIsoTime(text);
  if (!time) throw FormatError("Invalid date format");
  return *time;
}

}  // namespace

EegChannelPreset::EegChannelPreset(const EegChannelConfiguration& configuration,
                                   UtcTime createdAtUtc, std::string_view name,
                                   UtcTime updatedAtUtc)
    : name_(normalizeName(name)),
      configuration_(configuration.toPresetSnapshot()),
      createdAtUtc_(createdAtUtc),
      updatedAtUtc_(updatedAtUtc) {
  // Equal times pass. The name was normalized first, in the initializers, so a blank name is
  // reported ahead of bad times.
  if (updatedAtUtc_ < createdAtUtc_) {
    throw ArgumentError::withValue("updatedAtUtc", "must not be before createdAtUtc",
                                   isoUtcStandard(updatedAtUtc_));
  }
}

std::string EegChannelPreset::normalizeName(std::string_view name) {
  const std::string_view trimmed = trimBlanks(name);
  if (trimmed.empty()) {
    throw ArgumentError::withValue("name", "must not be empty", quotedValue(std::string(name)));
  }
  return std::string(trimmed);
}

std::string EegChannelPreset::storageKeyForName(std::string_view name) {
  return lowerAscii(normalizeName(name));
}

Json EegChannelPreset::toJson() const {
  Json json = Json::object();
  json["schemaVersion"] = 1;
  json["kind"] = kPresetKind;
  json["name"] = name_;
  json["createdAtUtc"] = isoUtcStandard(createdAtUtc_);
  json["updatedAtUtc"] = isoUtcStandard(updatedAtUtc_);
  json["configuration"] = configuration_.toJson();
  return json;
}

EegChannelPreset EegChannelPreset::fromJson(const Json& json) {
  // The version is checked before the other members, so a document with version 2 is reported as
  // unsupported even if its remaining layout differs.
  const Json& schemaVersion = member(json, "schemaVersion");
  if (!isOne(schemaVersion)) {
    throw FormatError("Unsupported EEG channel preset schema: " + jsonDisplayText(schemaVersion));
  }
  const Json& kind = member(json, "kind");
  if (!kind.is_string() || kind.get<std::string>() != kPresetKind) {
    throw FormatError("Invalid EEG channel preset metadata kind: " + jsonDisplayText(kind));
  }
  const Json& name = member(json, "name");
  const Json& created = member(json, "createdAtUtc");
  const Json& updated = member(json, "updatedAtUtc");
  const Json& configuration = member(json, "configuration");
  if (!name.is_string() || !created.is_string() || !updated.is_string() ||
      !configuration.is_object()) {
    throw FormatError("Malformed EEG channel preset metadata.");
  }
  // JSON object keys are always text here, so the configuration needs no key check.
  try {
    // The first failure decides the error: configuration, creation time, update time, then the
    // constructor's name and time order checks.
    const auto decoded = EegChannelConfiguration::fromJson(configuration);
    const UtcTime createdAtUtc = parsePresetTime(created.get<std::string>());
    const UtcTime updatedAtUtc = parsePresetTime(updated.get<std::string>());
    return EegChannelPreset(decoded, createdAtUtc, name.get<std::string>(), updatedAtUtc);
  } catch (const ArgumentError& error) {
    throw FormatError(error.message());
  }
}

std::size_t EegChannelPreset::hash() const {
  const auto combine = [](std::size_t seed, std::size_t value) {
    hashCombine(seed, value);
    return seed;
  };
  // Covers the same four fields as the defaulted comparison, so equal presets hash equally.
  std::size_t seed = std::hash<std::string>{}(name_);
  seed = combine(seed, configuration_.hash());
  seed = combine(seed, std::hash<long long>{}(createdAtUtc_.time_since_epoch().count()));
  return combine(seed, std::hash<long long>{}(updatedAtUtc_.time_since_epoch().count()));
}

// "alpha" sorts before "Beta", although a plain byte comparison would reverse them.
bool eegChannelPresetLess(const EegChannelPreset& a, const EegChannelPreset& b) {
  const std::string lowerA = lowerAscii(a.name());
  const std::string lowerB = lowerAscii(b.name());
  if (lowerA != lowerB) return lowerA < lowerB;
  return a.name() < b.name();
}

}  // namespace sm
