/*
 * Builds, writes and reads the JSON document stored beside a CSV. Writing goes from metadata and
 * options through the document and its compact text to an atomic replacement. Reading checks
 * existence and size before decoding, then picks out three members and tolerates a wrong type in
 * them. The asynchronous forms only move the synchronous ones to the I/O executor, and no state is
 * kept between calls.
 */
#include "features/eeg/recording/eeg_csv_session_sidecar.h"

#include <cmath>
#include <limits>
#include <system_error>

#include "core/errors.h"
#include "core/executor.h"
#include "core/file_io.h"

namespace sm {

namespace fs = std::filesystem;

fs::path eegCsvSessionSidecarFile(const fs::path& csvFile) {
  return withSuffix(csvFile, ".session.json");
}

Json eegCsvSessionSidecarDocument(const Json& metadata,
                                  const EegCsvSessionSidecarOptions& options) {
  Json document = Json::object();
  document["kind"] = options.kind;
  document["csvSchemaVersion"] = options.schemaVersion;
  document["metadata"] = metadata;
  // The key is left out, not written as null, when there is no summary.
  if (options.summary) document["summary"] = *options.summary;
  return document;
}

std::string eegCsvSessionSidecarJson(const Json& metadata,
                                     const EegCsvSessionSidecarOptions& options) {
  return toCompactJson(eegCsvSessionSidecarDocument(metadata, options));
}

fs::path writeEegCsvSessionSidecarSync(const fs::path& csvFile, const Json& metadata,
                                       const EegCsvSessionSidecarOptions& options) {
  fs::path sidecar = eegCsvSessionSidecarFile(csvFile);
  writeFileAtomically(sidecar, eegCsvSessionSidecarJson(metadata, options));
  return sidecar;
}

namespace {

// Reduces any JSON value to a 64-bit version: 10.9 gives 10, 1e30 gives the largest value, and a
// string, boolean or null gives 0.
std::int64_t truncatedSchemaVersion(const Json& value) {
  if (value.is_number_integer()) {
    // An unsigned value also counts as an integer here, and one above the signed maximum would
    // turn negative in the plain conversion below.
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::numeric_limits<std::int64_t>::max();
    return value.get<std::int64_t>();
  }
  if (value.is_number_float()) {
    const double number = std::trunc(value.get<double>());
    // Clamp before converting: an out-of-range double has no defined integer conversion.
    if (!(number > -9.2e18)) return std::numeric_limits<std::int64_t>::min();
    // Both limits sit slightly inside the signed range of about 9.223e18, so the rounding of a
    // double near the edge cannot carry it out of range.
    if (!(number < 9.2e18)) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(number);
  }
  return 0;
}

// Whole microseconds, rounded half away from zero, as the row grid uses them.
std::int64_t sampleIntervalMicroseconds(double sampleRateHz) {
  // 250 Hz gives 4000, and 256 Hz gives 3906 from 3906.25. The rate must be finite and above 0,
  // because llround has no defined result for infinity.
  return std::llround(1000000.0 / sampleRateHz);
}

}  // namespace

EegCsvSessionSidecar parseEegCsvSessionSidecar(std::string_view text) {
  Json root = decodeJson(text);
  if (!root.is_object()) throw FormatError("session sidecar root must be a JSON object");
  EegCsvSessionSidecar result;
  if (const auto it = root.find("csvSchemaVersion"); it != root.end())
    result.csvSchemaVersion = truncatedSchemaVersion(*it);
  // Only this member is moved out of root, so the lookup of the summary below still works.
  if (const auto it = root.find("metadata"); it != root.end() && it->is_object())
    result.metadata = std::move(*it);
  if (const auto it = root.find("summary"); it != root.end() && it->is_object())
    result.summary = std::move(*it);
  return result;
}

std::optional<EegCsvSessionSidecar> readEegCsvSessionSidecarSync(const fs::path& csvFile) {
  const fs::path sidecar = eegCsvSessionSidecarFile(csvFile);
  std::error_code error;
  // A missing file may set the error code as well, so the file type has to be tested before the
  // code.
  const auto status = fs::status(sidecar, error);
  // Only a side file that is known to be absent reads as none: one that cannot even be
  // examined (a symlink loop, an I/O error) must not pass for a recording without metadata.
  if (status.type() == fs::file_type::not_found) return std::nullopt;
  if (error) throw FileSystemError("Cannot read file", sidecar, error.value());
  const auto size = fs::file_size(sidecar, error);
  if (error) throw FileSystemError("Cannot read file", sidecar, error.value());
  if (size > kEegCsvSessionSidecarMaxBytes)
    throw FormatError("session sidecar exceeds 4194304 bytes");
  const std::string text = readFileBytes(sidecar);
  // The file may have grown between the size check and the read.
  if (text.size() > kEegCsvSessionSidecarMaxBytes)
    throw FormatError("session sidecar exceeds 4194304 bytes");
  return parseEegCsvSessionSidecar(text);
}

Future<fs::path> writeEegCsvSessionSidecar(fs::path csvFile, Json metadata,
                                           EegCsvSessionSidecarOptions options) {
  return runOffLoop(Executors::io(), [csvFile = std::move(csvFile), metadata = std::move(metadata),
                                      options = std::move(options)] {
    return writeEegCsvSessionSidecarSync(csvFile, metadata, options);
  });
}

Future<std::optional<EegCsvSessionSidecar>> readEegCsvSessionSidecar(fs::path csvFile) {
  return runOffLoop(Executors::io(), [csvFile = std::move(csvFile)] {
    return readEegCsvSessionSidecarSync(csvFile);
  });
}

Json eegCsvTimelineMetadata(double sampleRateHz) {
  const std::int64_t interval = sampleIntervalMicroseconds(sampleRateHz);
  Json timeline = Json::object();
  timeline["policy"] = "device-index-logical-grid";
  timeline["firstElapsedMilliseconds"] = 0;
  // A whole number of milliseconds stays an integer in the JSON: 250 Hz gives 4, while 256 Hz has
  // 3906 microseconds and gives 3.906.
  if (interval % 1000 == 0) {
    timeline["sampleIntervalMilliseconds"] = interval / 1000;
  } else {
    timeline["sampleIntervalMilliseconds"] = static_cast<double>(interval) / 1000.0;
  }
  timeline["timestampUtcPolicy"] = "startedAtUtc-plus-elapsed_ms";
  timeline["missingSampleRepresentation"] = "linear-interpolation";
  timeline["duplicateSamplePolicy"] = "discard";
  timeline["reorderedSamplePolicy"] = "discard-unless-discontinuity-confirms-counter-reset";
  timeline["receiveTimestampsAffectGrid"] = false;
  return timeline;
}

}  // namespace sm
