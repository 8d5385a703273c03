// The 19 electrode sites of the 10-20 system that the application supports, each with the label
// printed on the cap and its current 10-20 label (four sites were renamed: T3/T7, T4/T8, T5/P7,
// T6/P8). Labels are looked up trimmed and case-insensitively by either name.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace sm {

enum class EegElectrodePosition {
  fp1,
  fp2,
  f7,
  f8,
  f3,
  f4,
  fz,
  t3,
  t4,
  c3,
  c4,
  cz,
  t5,
  t6,
  p3,
  p4,
  pz,
  o1,
  o2
};

inline constexpr std::array<EegElectrodePosition, 19> kEegElectrodePositions = {
    EegElectrodePosition::fp1, EegElectrodePosition::fp2, EegElectrodePosition::f7,
    EegElectrodePosition::f8,  EegElectrodePosition::f3,  EegElectrodePosition::f4,
    EegElectrodePosition::fz,  EegElectrodePosition::t3,  EegElectrodePosition::t4,
    EegElectrodePosition::c3,  EegElectrodePosition::c4,  EegElectrodePosition::cz,
    EegElectrodePosition::t5,  EegElectrodePosition::t6,  EegElectrodePosition::p3,
    EegElectrodePosition::p4,  EegElectrodePosition::pz,  EegElectrodePosition::o1,
    EegElectrodePosition::o2};

std::string_view capLabel(EegElectrodePosition position);
std::string_view normalizedLabel(EegElectrodePosition position);
// The normalized label when it differs from the cap label, else empty.
std::vector<std::string> aliasLabels(EegElectrodePosition position);
// The site whose cap or normalized label matches the trimmed, upper-cased label; none for an
// empty or unknown label.
std::optional<EegElectrodePosition> tryEegElectrodePositionFromLabel(std::string_view label);
// {"capLabel", "normalizedLabel", "aliases"}.
Json eegElectrodePositionToJson(EegElectrodePosition position);

}  // namespace sm
