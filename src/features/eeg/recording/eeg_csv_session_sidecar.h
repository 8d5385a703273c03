// The JSON side file that sits beside a CSV recording (P + ".session.json") and the
// "csvTimeline" metadata stored in it.
//
// The side file is one compact JSON object: "kind", "csvSchemaVersion", "metadata" and, once a
// recording is finished or recovered, "summary". It is always replaced whole through a ".tmp"
// file that is flushed to disk before the rename, so a reader sees the old or the new document,
// never a torn one. The EEG writer, CSV recovery, the raw-to-CSV export, the catalog, the
// timeline and the PPG recording all use these functions; the PPG recording passes its own kind
// and schema version.
//
// The synchronous forms do blocking file work; the asynchronous ones run it on the I/O executor
// and complete on the calling loop.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/future.h"
#include "core/json.h"

namespace sm {

inline constexpr const char* kEegCsvSessionSidecarKind = "sermelique.eeg.csv.session";
inline constexpr int kEegCsvSchemaVersion = 10;
// Larger side files are refused unread: no recording's metadata comes near this.
inline constexpr std::uintmax_t kEegCsvSessionSidecarMaxBytes = 4194304;

// The read form of a side file. Members that are missing or of the wrong type read as 0 and
// empty objects.
struct EegCsvSessionSidecar {
  std::int64_t csvSchemaVersion = 0;
  Json metadata = Json::object();
  Json summary = Json::object();

  bool operator==(const EegCsvSessionSidecar&) const = default;
};

// The named values of a side-file write; the defaults are those of the EEG recording.
struct EegCsvSessionSidecarOptions {
  std::string kind = kEegCsvSessionSidecarKind;
  std::int64_t schemaVersion = kEegCsvSchemaVersion;
  std::optional<Json> summary;
};

// P + ".session.json".
std::filesystem::path eegCsvSessionSidecarFile(const std::filesystem::path& csvFile);

// The side-file object: "kind", "csvSchemaVersion", "metadata" and, when given, "summary".
Json eegCsvSessionSidecarDocument(const Json& metadata,
                                  const EegCsvSessionSidecarOptions& options = {});
// Its compact JSON text.
std::string eegCsvSessionSidecarJson(const Json& metadata,
                                     const EegCsvSessionSidecarOptions& options = {});

// Replaces the side file of csvFile through its ".tmp"; returns the side file. File-system
// failures throw FileSystemError and leave any previous side file untouched.
std::filesystem::path writeEegCsvSessionSidecarSync(
    const std::filesystem::path& csvFile, const Json& metadata,
    const EegCsvSessionSidecarOptions& options = {});
// The read form of a side file's text. Throws the JSON decoder's FormatError for a malformed or
// too deeply nested document, or "session sidecar root must be a JSON object".
EegCsvSessionSidecar parseEegCsvSessionSidecar(std::string_view text);
// nullopt when csvFile has no side file. Throws FormatError "session sidecar exceeds 4194304
// bytes", the JSON decoder's FormatError for a malformed document, or "session sidecar root
// must be a JSON object".
std::optional<EegCsvSessionSidecar> readEegCsvSessionSidecarSync(
    const std::filesystem::path& csvFile);

Future<std::filesystem::path> writeEegCsvSessionSidecar(std::filesystem::path csvFile,
                                                        Json metadata,
                                                        EegCsvSessionSidecarOptions options = {});
Future<std::optional<EegCsvSessionSidecar>> readEegCsvSessionSidecar(std::filesystem::path csvFile);

// The "csvTimeline" map of a CSV's metadata: how rows sit on the device-index grid, with the
// row interval round(1 000 000 / rate) microseconds given in milliseconds.
Json eegCsvTimelineMetadata(double sampleRateHz);

}  // namespace sm
