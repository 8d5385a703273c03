/*
 * Ties each electrode site to its two names and finds the site again from either one. A fixed
 * table indexed by the enum value feeds the two label functions; the alias list, the JSON form and
 * the lookup map are all built from those two. The map and each query go through the same key
 * function, so they cannot disagree on trimming or case.
 */
#include "features/eeg/model/eeg_electrode_position.h"

#include <algorithm>
#include <unordered_map>

#include "core/number_text.h"

namespace sm {

namespace {

struct Labels {
  std::string_view cap;
  std::string_view normalized;
};

// Rows must stand in the order of the EegElectrodePosition enumerators, since the enum value is
// the row index: t3 is 7 and row 7 is T3/T7.
constexpr std::array<Labels, 19> kLabels = {{
    {"Fp1", "Fp1"}, {"Fp2", "Fp2"}, {"F7", "F7"}, {"F8", "F8"}, {"F3", "F3"},
    {"F4", "F4"},   {"Fz", "Fz"},   {"T3", "T7"}, {"T4", "T8"}, {"C3", "C3"},
    {"C4", "C4"},   {"Cz", "Cz"},   {"T5", "P7"}, {"T6", "P8"}, {"P3", "P3"},
    {"P4", "P4"},   {"Pz", "Pz"},   {"O1", "O1"}, {"O2", "O2"},
}};

std::string lookupKey(std::string_view label) {
  std::string key(trimBlanks(label));
  std::transform(key.begin(), key.end(), key.begin(), [](char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  });
  return key;
}

// Built once: both labels of every site, trimmed and upper-cased (23 distinct keys).
const std::unordered_map<std::string, EegElectrodePosition>& labelTable() {
  static const auto table = [] {
    std::unordered_map<std::string, EegElectrodePosition> map;
    for (EegElectrodePosition position : kEegElectrodePositions) {
      map.emplace(lookupKey(capLabel(position)), position);
      // For the fifteen sites with equal labels this second emplace finds the key present and
      // changes nothing.
      map.emplace(lookupKey(normalizedLabel(position)), position);
    }
    return map;
  }();
  return table;
}

}  // namespace

std::string_view capLabel(EegElectrodePosition position) {
  return kLabels[static_cast<std::size_t>(position)].cap;
}

std::string_view normalizedLabel(EegElectrodePosition position) {
  return kLabels[static_cast<std::size_t>(position)].normalized;
}

std::vector<std::string> aliasLabels(EegElectrodePosition position) {
  if (capLabel(position) == normalizedLabel(position)) return {};
  return {std::string(normalizedLabel(position))};
}

std::optional<EegElectrodePosition> tryEegElectrodePositionFromLabel(std::string_view label) {
  const std::string key = lookupKey(label);
  // A label of blanks alone ends here.
  if (key.empty()) return std::nullopt;
  const auto& table = labelTable();
  const auto found = table.find(key);
  if (found == table.end()) return std::nullopt;
  return found->second;
}

Json eegElectrodePositionToJson(EegElectrodePosition position) {
  Json json = Json::object();
  json["capLabel"] = capLabel(position);
  json["normalizedLabel"] = normalizedLabel(position);
  json["aliases"] = aliasLabels(position);
  return json;
}

}  // namespace sm
