/*
 * Turns a finished topography result into a saved figure: it colours the head surface pixel by
 * pixel, builds the file names and the JSON description, and writes PNG and JSON as a pair.
 * Colouring takes a grid sample, falls back to nearby sensors where the grid has none, and maps
 * the value through the viridis stops. Saving checks the result, finds the folder, then moves to
 * the I/O executor, where names are reserved before content is written. The PNG bytes come from
 * the caller, so drawing has to be finished before saving starts. No state is kept between calls;
 * concurrent exports meet only in the file system, where exclusive creation keeps them apart.
 */
#include "features/eeg/topography/eeg_topography_publication_figure.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>

#include "core/errors.h"
#include "core/executor.h"
#include "core/file_io.h"
#include "core/number_text.h"
#include "core/timestamps.h"
#include "features/eeg/model/eeg_electrode_position.h"
#include "features/eeg/recording/eeg_recording_folder.h"
#include "features/eeg/topography/eeg_standard_1020_montage.h"

namespace sm {

namespace fs = std::filesystem;

namespace {

// Evenly spaced stops, so stop i stands for t = i / 9. eegViridisColor has the 9 written into its
// scaling and its index limits; adding or removing a stop means changing both there.
constexpr std::array<std::uint32_t, 10> kViridisStops = {
    0xFF440154, 0xFF482878, 0xFF3E4989, 0xFF31688E, 0xFF26828E,
    0xFF1F9E89, 0xFF35B779, 0xFF6DCD59, 0xFFB4DE2C, 0xFFFDE725};

constexpr const char* kUnavailableMessage =
    "A publication figure requires an available topography result.";
constexpr const char* kNoFreeNameMessage =
    "Could not reserve a unique publication-figure filename.";

// Shift 16 picks red, 8 green and 0 blue; the result lies in 0..1.
double channelOf(std::uint32_t colour, int shift) {
  return static_cast<double>((colour >> shift) & 0xFFU) / 255.0;
}

// Inverse of channelOf: the clamp keeps the rounded value within 0..255, so it cannot spill into
// the neighbouring channel once shifted. For example 1.0 with shift 8 gives 0x0000FF00.
std::uint32_t componentOf(double fraction, int shift) {
  const auto value = static_cast<std::uint32_t>(std::lround(std::clamp(fraction, 0.0, 1.0) * 255));
  return value << shift;
}

// Swallows every exception because it runs during cleanup, where a second error would replace the
// one being reported. Callers ignore the result, so a file that cannot be removed stays behind
// silently.
bool removeIfPresent(const fs::path& path) {
  try {
    return fileSystem().remove(path);
  } catch (...) {
    return false;
  }
}

// Makes a band key usable in a file name, working byte by byte on ASCII: " Alpha / Low " becomes
// "alpha_low". An underscore already in the key is kept and ends the run, so "a _b" gives "a__b".
// A blank key gives an empty string.
std::string normalizedBandKey(std::string_view key) {
  std::string out;
  bool inRun = false;
  for (const char c : trimBlanks(key)) {
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    const bool kept = (lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9') ||
                      lower == '_' || lower == '-';
    if (kept) {
      out += lower;
      inRun = false;
    } else if (!inRun) {
      out += '_';
      inRun = true;
    }
  }
  return out;
}

Json sensorMetadata(const EegTopographySensor& sensor) {
  Json out = Json::object();
  out["capLabel"] = std::string(capLabel(sensor.position));
  out["normalizedLabel"] = std::string(normalizedLabel(sensor.position));
  out["coordinate"] = Json{{"x", sensor.coordinate.x}, {"y", sensor.coordinate.y}};
  // JSON has no NaN or infinity, so a missing and a non-finite value are both written as null.
  out["relativePowerPercent"] =
      sensor.value && std::isfinite(*sensor.value) ? Json(*sensor.value) : Json(nullptr);
  out["isBad"] = sensor.isBad;
  out["isUsedForInterpolation"] = sensor.isUsedForInterpolation;
  out["exclusionReason"] = sensor.exclusionReason ? Json(*sensor.exclusionReason) : Json(nullptr);
  return out;
}

Json sensorList(const std::vector<EegTopographySensor>& sensors) {
  Json out = Json::array();
  for (const auto& sensor : sensors) out.push_back(sensorMetadata(sensor));
  return out;
}

// Creates the file exclusively and closes it at once: the name is then taken.
void createEmpty(const fs::path& path) {
  auto file = fileSystem().openForWriting(path, FileOpenMode::createNew);
  file->close();
}

}  // namespace

std::uint32_t eegViridisColor(double t) {
  // NaN is caught first because clamp would pass it through and converting it to int is undefined.
  // It then takes the colour of the first stop.
  const double u = (std::isnan(t) ? 0.0 : std::clamp(t, 0.0, 1.0)) * 9.0;
  const int low = std::clamp(static_cast<int>(std::floor(u)), 0, 9);
  const int high = std::clamp(static_cast<int>(std::ceil(u)), 0, 9);
  // Position between the two stops. For t = 0.5, u is 4.5, so stops 4 and 5 mix half and half:
  // green 130 and 158 give 144. On an exact stop low equals high and f is 0, which returns the
  // stop itself.
  const double f = u - low;
  std::uint32_t out = 0xFF000000U;
  for (const int shift : {16, 8, 0}) {
    const double a = channelOf(kViridisStops[low], shift);
    const double b = channelOf(kViridisStops[high], shift);
    out |= componentOf(a + (b - a) * f, shift);
  }
  return out;
}

std::optional<double> sampleEegTopographyGrid(const EegTopographyGrid& grid, double x, double y) {
  const int last = kEegTopographyGridSize - 1;
  const double gx = (x + 1.0) / 2.0 * last;
  // Rows run downwards while y points to the front of the head, hence the flip: y = 1 falls on row
  // 0 and y = -1 on the last row.
  const double gy = (1.0 - y) / 2.0 * last;
  const int c0 = std::clamp(static_cast<int>(std::floor(gx)), 0, last);
  const int c1 = std::clamp(static_cast<int>(std::ceil(gx)), 0, last);
  const int r0 = std::clamp(static_cast<int>(std::floor(gy)), 0, last);
  const int r1 = std::clamp(static_cast<int>(std::ceil(gy)), 0, last);
  // Distance past the lower node, in grid steps. On a node's exact column or row it is 0, so the
  // doubled neighbour gets weight 0 and is skipped below.
  const double fx = gx - c0;
  const double fy = gy - r0;
  const std::array<std::pair<double, std::optional<double>>, 4> nodes = {{
      {(1 - fx) * (1 - fy), grid.valueAt(r0, c0)},
      {fx * (1 - fy), grid.valueAt(r0, c1)},
      {(1 - fx) * fy, grid.valueAt(r1, c0)},
      {fx * fy, grid.valueAt(r1, c1)},
  }};
  double weighted = 0.0;
  double weights = 0.0;
  for (const auto& [weight, value] : nodes) {
    if (!value || !std::isfinite(*value) || weight <= 0.0) continue;
    weighted += weight * *value;
    weights += weight;
  }
  if (weights <= 0.0) return std::nullopt;
  // Dividing by the weights actually used keeps the level right beside missing nodes. With one
  // node of weight 0.25 absent and the others all 8, the sum is 6 and 6 / 0.75 is again 8.
  return weighted / weights;
}

std::optional<double> meanOfNearestEegSensors(const std::vector<EegTopographySensor>& sensors,
                                              double x, double y) {
  struct Near {
    double distance;
    std::string_view label;
    double value;
  };
  std::vector<Near> near;
  for (const auto& sensor : sensors) {
    if (!sensor.isUsedForInterpolation || !sensor.value || !std::isfinite(*sensor.value)) continue;
    // Squared distances sort in the same order as real ones, so no root is needed.
    const double dx = sensor.coordinate.x - x;
    const double dy = sensor.coordinate.y - y;
    near.push_back({dx * dx + dy * dy, capLabel(sensor.position), *sensor.value});
  }
  if (near.empty()) return std::nullopt;
  std::sort(near.begin(), near.end(), [](const Near& a, const Near& b) {
    // The label tie-break makes the choice independent of the order of the sensor list: std::sort
    // is not stable, and mirrored electrodes can be equally far from a point on the midline.
    return a.distance != b.distance ? a.distance < b.distance : a.label < b.label;
  });
  const std::size_t count = std::min<std::size_t>(3, near.size());
  double sum = 0.0;
  for (std::size_t i = 0; i < count; ++i) sum += near[i].value;
  return sum / static_cast<double>(count);
}

std::vector<std::uint8_t> eegTopographyFigureSurface(const EegTopographyResult& result,
                                                     const EegTopographyColorRange& range,
                                                     int size) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size) * size * 4, 0);
  // Without a grid the zero-filled, fully transparent surface is returned. A size of 1 would make
  // the step below divide by zero.
  if (!result.grid || size < 2) return pixels;
  const double span = range.maximum() - range.minimum();
  // Dividing by size - 1 puts the first and last pixel centres exactly on -1 and 1, so the circle
  // touches the image edges.
  const double step = 2.0 / (size - 1);
  for (int row = 0; row < size; ++row) {
    const double y = 1.0 - row * step;
    for (int column = 0; column < size; ++column) {
      const double x = column * step - 1.0;
      if (x * x + y * y > 1.0) continue;
      auto value = sampleEegTopographyGrid(*result.grid, x, y);
      // Grid nodes can be empty near the rim of the head; the sensor mean fills those pixels
      // instead of leaving holes inside the circle.
      if (!value) value = meanOfNearestEegSensors(result.sensors, x, y);
      if (!value) continue;
      // Values outside the range are not rejected: the colour function clamps them to the first or
      // last stop.
      const std::uint32_t colour = eegViridisColor((*value - range.minimum()) / span);
      std::uint8_t* pixel = &pixels[(static_cast<std::size_t>(row) * size + column) * 4];
      pixel[0] = static_cast<std::uint8_t>((colour >> 16) & 0xFFU);
      pixel[1] = static_cast<std::uint8_t>((colour >> 8) & 0xFFU);
      pixel[2] = static_cast<std::uint8_t>(colour & 0xFFU);
      pixel[3] = 0xFF;
    }
  }
  return pixels;
}

std::string eegTopographyFigureTick(double value, double span) {
  // The range's span decides, not the value, so all ticks of one bar share a precision: span 0.5
  // gives two decimals, 40 gives one, 100 gives none.
  const int decimals = span < 1.0 ? 2 : (span < 100.0 ? 1 : 0);
  return formatFixed(value, decimals);
}

std::string eegTopographyFigureFrequency(double hertz) {
  return formatFixed(hertz, 1);
}

std::string eegTopographyFigureBaseName(std::string_view bandKey, UtcTime time) {
  // "2024-03-05T14:07:09.042000Z": the digits are read from their fixed places.
  const std::string iso = isoUtcMicroseconds(time);
  std::string stamp;
  for (const std::size_t at : {0, 1, 2, 3, 5, 6, 8, 9}) stamp += iso[at];
  stamp += 'T';
  // Places 20 to 22 are the milliseconds; the microseconds after them are cut off, not rounded.
  // The example time becomes 20240305T140709042Z. Exports within the same millisecond get the same
  // name and rely on the numbered candidates.
  for (const std::size_t at : {11, 12, 14, 15, 17, 18, 20, 21, 22}) stamp += iso[at];
  stamp += 'Z';
  return "eeg_topography_" + normalizedBandKey(bandKey) + "_" + stamp;
}

Json eegTopographyFigureMetadata(const EegTopographyResult& result,
                                 const EegTopographyColorRange& range, UtcTime generatedAt,
                                 const std::string& pngName, const std::string& metadataName) {
  const auto used = result.validSensors();
  const auto excluded = result.excludedSensors();
  // The fallback size matters only to direct callers, since the writing path has already refused a
  // result without a grid.
  const int gridWidth = result.grid ? result.grid->width() : kEegTopographyGridSize;
  const int gridHeight = result.grid ? result.grid->height() : kEegTopographyGridSize;

  Json out = Json::object();
  out["schemaVersion"] = std::string(kEegTopographyFigureSchemaVersion);
  out["generatedAtUtc"] = isoUtcStandard(generatedAt);
  out["files"] = Json{{"png", pngName}, {"metadata", metadataName}};
  out["figure"] = Json{{"title", std::string(kEegTopographyFigureTitle)},
                       {"isPreview", false},
                       {"watermark", nullptr},
                       {"background", "#FFFFFF"},
                       {"resolution", Json{{"widthPixels", kEegTopographyFigureSize},
                                           {"heightPixels", kEegTopographyFigureSize},
                                           {"suggestedDpi", kEegTopographyFigureDpi}}}};
  out["measure"] = Json{{"name", "relative band power"}, {"unit", "percent"}};
  out["band"] = Json{{"key", result.band.key},
                     {"label", result.band.label},
                     {"lowerHz", result.band.lowerHz},
                     {"upperHz", result.band.upperHz},
                     {"includeUpper", result.band.includeUpper}};
  // Mode, colour map and tick count are fixed text here, as are the method names below. They are
  // not read from the drawing or the engine, so a change there has to be repeated here.
  out["colorRange"] =
      Json{{"minimum", range.minimum()}, {"maximum", range.maximum()}, {"unit", "percent"},
           {"mode", "stableAuto"},       {"colormap", "Viridis"},      {"tickCount", 5}};
  out["topography"] =
      Json{{"algorithmVersion", std::string(kEegTopographyAlgorithmVersion)},
           {"interpolation", Json{{"method", "Delaunay piecewise-linear"}}},
           {"extrapolation", Json{{"method", "head mean-border"},
                                  {"boundaryPointCount", kEegTopographyBorderPointCount},
                                  {"nearestSensorCount", kEegTopographyBorderNeighbourCount},
                                  {"boundaryRadius", kEegTopographyBorderRadius}}},
           {"mask", "normalized unit head circle"},
           {"sourceGridResolution", Json{{"width", gridWidth}, {"height", gridHeight}}}};
  out["montage"] =
      Json{{"version", std::string(kEegMontageVersion)},
           {"sourceUrl", std::string(kEegMontageCoordinateSourceUrl)},
           {"projection", std::string(kEegTopViewProjectionVersion)},
           {"coordinateConvention",
            Json{{"positiveX", "subject right"}, {"positiveY", "anterior"}, {"view", "top"}}}};
  out["sensors"] = Json{{"usedCount", static_cast<int>(used.size())},
                        {"excludedCount", static_cast<int>(excluded.size())},
                        {"used", sensorList(used)},
                        {"excluded", sensorList(excluded)}};
  return out;
}

EegTopographyFigureFiles reserveEegTopographyFigureFiles(const fs::path& folder,
                                                         const std::string& baseName) {
  auto& files = fileSystem();
  for (int i = 1; i <= kEegTopographyFigureMaxCandidates; ++i) {
    const std::string stem = i == 1 ? baseName : baseName + "_" + std::to_string(i);
    EegTopographyFigureFiles pair{folder / (stem + ".png"), folder / (stem + ".json")};
    // Only a shortcut past names already in use. Another process may take a name right after this
    // test, so the exclusive creation below is what decides.
    if (files.exists(pair.png) || files.exists(pair.metadata)) continue;
    try {
      createEmpty(pair.png);
    } catch (const FileSystemError&) {
      if (files.exists(pair.png)) continue;  // taken by another export meanwhile
      throw;
    }
    try {
      createEmpty(pair.metadata);
    } catch (const FileSystemError&) {
      // The PNG name goes back first, whether the loop then moves on or throws; otherwise each
      // lost race would leave an empty PNG behind.
      removeIfPresent(pair.png);
      if (files.exists(pair.metadata)) continue;
      throw;
    }
    return pair;
  }
  throw FileSystemError(kNoFreeNameMessage, folder, EEXIST);
}

void requireAvailableEegTopography(const EegTopographyResult& result) {
  // Both conditions are tested because a result may carry a grid together with a reason not to use
  // it.
  if (!result.grid || result.unavailableReason) throw StateError(kUnavailableMessage);
}

EegTopographyFigureFiles writeEegTopographyPublicationFigure(const fs::path& folder,
                                                             const EegTopographyResult& result,
                                                             const EegTopographyColorRange& range,
                                                             UtcTime generatedAt,
                                                             const std::string& pngBytes) {
  requireAvailableEegTopography(result);
  fileSystem().createDirectories(folder);
  // Stays outside the try block: a failed reservation cleans up after itself, and there is no pair
  // yet to remove. The folder has to exist by now, since the names are created inside it.
  auto pair = reserveEegTopographyFigureFiles(
      folder, eegTopographyFigureBaseName(result.band.key, generatedAt));
  try {
    // Built after the reservation because the description names both files, including a suffix
    // such as "_2" that is known only now.
    const Json metadata =
        eegTopographyFigureMetadata(result, range, generatedAt, pair.png.filename().string(),
                                    pair.metadata.filename().string());
    writeFileAtomically(pair.png, pngBytes);
    // Written last, so a description with content appears only once its PNG is in place.
    writeFileAtomically(pair.metadata, toPrettyJson(metadata));
  } catch (...) {
    removeIfPresent(pair.png);
    removeIfPresent(pair.metadata);
    try {
      // Tries to make the removals durable. Its own failure is ignored so that the rethrow below
      // still reports the original error.
      fileSystem().syncDirectory(folder);
    } catch (...) {
    }
    throw;
  }
  return pair;
}

Future<EegTopographyFigureFiles> saveEegTopographyPublicationFigure(EegTopographyResult result,
                                                                    EegTopographyColorRange range,
                                                                    UtcTime generatedAt,
                                                                    std::string pngBytes) {
  // Checked before the first suspension, so an unusable result never gets as far as the folder
  // lookup. The writer checks again because it can also be called directly.
  requireAvailableEegTopography(result);
  auto resolving = defaultEegRecordingDirectory();
  const fs::path recordings = co_await resolving;
  const fs::path folder = recordings / "figures";
  // The lambda owns its data: result and PNG bytes are moved in and the rest copied, so the I/O
  // thread does not depend on this coroutine's variables.
  auto writing = runOffLoop(Executors::io(), [folder, result = std::move(result), range,
                                              generatedAt, pngBytes = std::move(pngBytes)] {
    return writeEegTopographyPublicationFigure(folder, result, range, generatedAt, pngBytes);
  });
  co_return co_await writing;
}

}  // namespace sm
