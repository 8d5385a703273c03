// The shared 10-20 montage: the 19 supported sites with their head coordinates in millimetres
// (MNE's standard_1020.elc at one fixed revision) and their top-view positions inside the unit
// head circle, from an azimuthal equidistant projection around the vertex scaled so that the
// outermost site (F8) lies on the circle. Everything that draws electrodes on a head reads these
// positions; the derived values are computed once per process and never change.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "features/eeg/model/eeg_electrode_position.h"

namespace sm {

// Head frame: x toward the subject's right, y anterior (toward the nose), z up.
struct EegCartesianCoordinateMm {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;

  // The angle between the site and the vertex (the z axis); 0 at the origin.
  double polarAngleRadians() const;

  bool operator==(const EegCartesianCoordinateMm&) const = default;
};

struct EegStandard1020Site {
  EegElectrodePosition position = EegElectrodePosition::cz;
  std::vector<std::string> labels;  // cap label first, then the current 10-20 label if it differs
  EegCartesianCoordinateMm coordinateMm;

  bool operator==(const EegStandard1020Site&) const = default;
};

// In units of the head radius: x toward the subject's right, y toward the front.
struct EegTopViewCoordinate {
  double x = 0.0;
  double y = 0.0;

  bool operator==(const EegTopViewCoordinate&) const = default;
};

// Keyed by position, so iteration follows the site order fp1, fp2, f7, ... o2.
using EegTopViewCoordinateMap = std::map<EegElectrodePosition, EegTopViewCoordinate>;

const std::map<EegElectrodePosition, EegStandard1020Site>& eegStandard1020Sites();

// The largest polar angle over the 19 sites (F8's, about 1.71025 rad).
double eegStandard1020TopViewNormalizationAngleRadians();

const EegTopViewCoordinateMap& eegStandard1020TopViewCoordinates();

// The smallest distance between two sites' top-view positions (about 0.34439, P3 to Pz); the
// screens size their electrode rings with it.
double eegStandard1020MinimumTopViewSpacing();

// The same measure over any coordinate map: 1 when it is not finite (fewer than two sites).
double minimumEegTopViewSpacing(const EegTopViewCoordinateMap& coordinates);

EegTopViewCoordinate projectEegStandard1020TopView(const EegCartesianCoordinateMm& coordinate);

// Identification of the montage and the projection, stored with recordings and figure exports.
inline constexpr std::string_view kEegMontageVersion =
    "mne-standard_1020.elc@c6de8abc07912c5e08662e2bdc30b8fa9f2ce13f-v1";
inline constexpr std::string_view kEegMontageCoordinateSourceUrl =
    "https://github.com/mne-tools/mne-python/blob/c6de8abc07912c5e08662e2bdc30b8fa9f2ce13f/mne/"
    "channels/data/montages/standard_1020.elc";
inline constexpr std::string_view kEegTopViewProjectionVersion =
    "sermelique-mne-azimuthal-equidistant-unit-radius-v2";

}  // namespace sm
