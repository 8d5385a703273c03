// The publication figure of a scalp topography: a 2400 x 2400 PNG on white, drawn by the screen
// layer, and a JSON description of how it was made (band, colour range, interpolation, montage,
// the sensors used and excluded). This unit holds what needs no drawing library: the viridis
// surface the figure shows inside the head, the tick texts of its colour bar, the file names,
// the description and the writing of the pair.
//
// Both files go to Documents/Sermelique/EEG/figures whatever recording folder the settings name.
// A pair is reserved by creating both names exclusively (so two exports, even from two
// processes, never share one), then each file's content goes through path + ".tmp", is flushed
// and renamed over its reserved name. When anything fails after the reservation both files are
// removed: an export leaves the complete pair or nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/event_loop.h"
#include "core/future.h"
#include "core/json.h"
#include "features/eeg/topography/eeg_topography_color_range.h"
#include "features/eeg/topography/eeg_topography_engine.h"

namespace sm {

inline constexpr int kEegTopographyFigureSize = 2400;         // pixels, square
inline constexpr int kEegTopographyFigureSurfaceSize = 1024;  // pixels of the head surface
inline constexpr int kEegTopographyFigureDpi = 300;
inline constexpr int kEegTopographyFigureMaxCandidates = 9999;
inline constexpr std::string_view kEegTopographyFigureSchemaVersion =
    "sermelique-eeg-topography-publication-figure-v1";
inline constexpr std::string_view kEegTopographyFigureTitle = "EEG Scalp Distribution";

// The colour of t (clamped to 0..1) on the ten-stop viridis map, as 0xAARRGGBB.
std::uint32_t eegViridisColor(double t);

// Bilinear sample of the grid at a top-view point; nodes without a value do not count. None
// when no node with a value and a positive weight surrounds the point.
std::optional<double> sampleEegTopographyGrid(const EegTopographyGrid& grid, double x, double y);

// The mean value of the (up to) three used sensors nearest to a top-view point, ties broken by
// cap label; none without a used sensor that has a finite value.
std::optional<double> meanOfNearestEegSensors(const std::vector<EegTopographySensor>& sensors,
                                              double x, double y);

// The head surface of the figure: size x size RGBA pixels, 8 bits a channel, row 0 at the front.
// Pixels outside the unit head circle, or with neither a grid sample nor a sensor mean, are
// transparent.
std::vector<std::uint8_t> eegTopographyFigureSurface(const EegTopographyResult& result,
                                                     const EegTopographyColorRange& range,
                                                     int size = kEegTopographyFigureSurfaceSize);

// A colour-bar tick: two decimals when the range spans less than 1, one below 100, else none.
std::string eegTopographyFigureTick(double value, double span);

// The band limit as the figure subtitle writes it: one decimal ("8.0").
std::string eegTopographyFigureFrequency(double hertz);

// "eeg_topography_" + band key (trimmed, lower-cased, runs outside [a-z0-9_-] made one "_") +
// "_" + the UTC time as yyyyMMddTHHmmssSSSZ.
std::string eegTopographyFigureBaseName(std::string_view bandKey, UtcTime time);

// The JSON description; keys in their fixed order.
Json eegTopographyFigureMetadata(const EegTopographyResult& result,
                                 const EegTopographyColorRange& range, UtcTime generatedAt,
                                 const std::string& pngName, const std::string& metadataName);

struct EegTopographyFigureFiles {
  std::filesystem::path png;
  std::filesystem::path metadata;
};

// Creates both names of the first free candidate (base, base_2, ... base_9999) exclusively. A
// candidate with either name taken is skipped. Throws the file-system error of a creation that
// failed for another reason (a PNG created for that candidate is removed first), or
// FileSystemError "Could not reserve a unique publication-figure filename." with the folder.
EegTopographyFigureFiles reserveEegTopographyFigureFiles(const std::filesystem::path& folder,
                                                         const std::string& baseName);

// Reserves the pair in the folder (created with its parents) and writes the PNG bytes and the
// description; on a failure after the reservation removes both and rethrows. Synchronous.
// Throws StateError for a result without a grid or with an unavailable reason, before touching
// any file.
EegTopographyFigureFiles writeEegTopographyPublicationFigure(const std::filesystem::path& folder,
                                                             const EegTopographyResult& result,
                                                             const EegTopographyColorRange& range,
                                                             UtcTime generatedAt,
                                                             const std::string& pngBytes);

// writeEegTopographyPublicationFigure into the "figures" folder of the default recording folder,
// on the I/O executor; gives the written pair.
Future<EegTopographyFigureFiles> saveEegTopographyPublicationFigure(EegTopographyResult result,
                                                                    EegTopographyColorRange range,
                                                                    UtcTime generatedAt,
                                                                    std::string pngBytes);

// Throws the StateError above unless the result has a grid and no unavailable reason.
void requireAvailableEegTopography(const EegTopographyResult& result);

}  // namespace sm
