// The scalp topography: one frequency band's relative power, interpolated over the unit head
// circle of the 10-20 top view from the electrodes assigned to the channels. Unusable electrodes
// are excluded with a stated reason; too few or too narrowly spread electrodes give an
// unavailable result with a stated reason, never an error. The valid sites are triangulated
// (Delaunay) and a ring of 64 points just outside the head, each the mean of its three nearest
// electrodes, carries the map from the outermost electrodes to the head's edge; inside the
// electrodes' hull the map is linear between electrodes. The engine keeps nothing between calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/eeg/analysis/eeg_frequency_band.h"
#include "features/eeg/model/eeg_electrode_position.h"
#include "features/eeg/topography/eeg_standard_1020_montage.h"

namespace sm {

// The algorithm's identity and constants, as recorded with a session.
inline constexpr std::string_view kEegTopographyAlgorithmVersion =
    "sermelique-delaunay-linear-head-mean-border-v2";
inline constexpr int kEegTopographyBorderPointCount = 64;
inline constexpr int kEegTopographyBorderNeighbourCount = 3;
inline constexpr double kEegTopographyBorderRadius = 1.06;  // head radii
inline constexpr int kEegTopographyMinimumValidSensorCount = 4;
inline constexpr int kEegTopographyGridSize = 64;  // columns and rows

// One electrode as the screen sees it.
struct EegTopographySensorInput {
  EegElectrodePosition position = EegElectrodePosition::cz;
  std::optional<double> value;  // relative band power, percent
  bool isBad = false;
  std::optional<std::string> exclusionReason;  // blank counts as none

  bool operator==(const EegTopographySensorInput&) const = default;
};

// The outcome for one input; exclusionReason is none exactly when the sensor is used.
struct EegTopographySensor {
  EegElectrodePosition position = EegElectrodePosition::cz;
  EegTopViewCoordinate coordinate;
  std::optional<double> value;
  bool isBad = false;
  bool isUsedForInterpolation = false;
  std::optional<std::string> exclusionReason;

  bool operator==(const EegTopographySensor&) const = default;
};

// Row-major, 64 x 64: entry row * 64 + column holds the value at x = 2 column / 63 - 1,
// y = 1 - 2 row / 63 (row 0 is the front edge), none outside the head circle.
class EegTopographyGrid {
 public:
  // Throws ArgumentError ("values.length") unless there are exactly 4096 values.
  explicit EegTopographyGrid(std::vector<std::optional<double>> values);

  int width() const { return kEegTopographyGridSize; }
  int height() const { return kEegTopographyGridSize; }
  const std::vector<std::optional<double>>& values() const { return values_; }
  // Throws RangeError ("row", "column") outside 0..63.
  std::optional<double> valueAt(int row, int column) const;

  bool operator==(const EegTopographyGrid&) const = default;

 private:
  std::vector<std::optional<double>> values_;
};

struct EegTopographyUnavailableReason {
  std::string message;

  bool operator==(const EegTopographyUnavailableReason&) const = default;
};

// Exactly one of grid and unavailableReason is present.
struct EegTopographyResult {
  EegFrequencyBand band;
  std::vector<EegTopographySensor> sensors;  // in input order
  std::optional<EegTopographyGrid> grid;
  std::optional<EegTopographyUnavailableReason> unavailableReason;

  std::vector<EegTopographySensor> validSensors() const;
  std::vector<EegTopographySensor> excludedSensors() const;

  bool operator==(const EegTopographyResult&) const = default;
};

class EegTopographyEngine {
 public:
  // Over the standard montage's top-view coordinates.
  EegTopographyEngine();
  // Throws ArgumentError for an empty map ("coordinates") or a coordinate that is not finite or
  // lies outside -1..+1 ("coordinates[<cap label>]").
  explicit EegTopographyEngine(EegTopViewCoordinateMap coordinates);

  const EegTopViewCoordinateMap& coordinates() const { return coordinates_; }
  int gridWidth() const { return kEegTopographyGridSize; }
  int gridHeight() const { return kEegTopographyGridSize; }

  // Throws ArgumentError for an invalid band ("band"), a repeated position or a position
  // without a coordinate; every data condition gives an unavailable result instead.
  EegTopographyResult compute(const EegFrequencyBand& band,
                              const std::vector<EegTopographySensorInput>& inputs) const;

 private:
  EegTopViewCoordinateMap coordinates_;
};

}  // namespace sm
