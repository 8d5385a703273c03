// The recordings of the recording folder, as the review screen lists them, and the actions on
// one of them: delete, convert a legacy raw recording to CSV, recover an interrupted recording.
//
// EegRecordingCatalog keeps no state between calls: every scan lists and reads the folder afresh
// on the I/O executor. A recording whose side file, manifest, journal or data cannot be read (or
// that vanished since the listing) becomes an entry with an issue; only a folder that cannot be
// resolved or listed fails the scan. CSV files are never read whole here (their side file, or at
// most their first and last 256 KiB); finished raw recordings with a usable manifest and a clean
// terminator are listed from the manifest alone.
//
// Delete, export and recover act only on a recording that lies directly in the recording folder
// and whose name is a recording's name: an entry made up elsewhere cannot reach outside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/event_loop.h"
#include "core/future.h"
#include "core/json.h"
#include "features/eeg/recording/raw/eeg_csv_exporter.h"
#include "features/eeg/recording/raw/eeg_raw_format.h"

namespace sm {

enum class EegRecordingCatalogStatus { complete, incomplete, corrupt };

// "EegRecordingCatalogStatus.complete".
std::string eegRecordingCatalogStatusText(EegRecordingCatalogStatus status);

// A recording's side file or manifest as read.
struct EegRecordingManifestSummary {
  // The raw recording's manifest, or the CSV itself for CSV entries; none without a manifest.
  std::optional<std::filesystem::path> file;
  bool exists = false;
  std::optional<Json> data;  // the JSON object read (for a CSV: metadata with the summary over it)
  std::optional<std::string> error;

  // "sessionId" trimmed when it is non-empty text.
  std::optional<std::string> sessionId() const;
  // "startedAtUtc" when it parses as an ISO-8601 time.
  std::optional<UtcTime> startedAtUtc() const;
  // "durationMicroseconds" when a finite number that is not negative, truncated.
  std::optional<std::int64_t> durationMicroseconds() const;

  bool operator==(const EegRecordingManifestSummary&) const = default;
};

struct EegRecordingCatalogEntry {
  std::filesystem::path file;
  EegRecordingCatalogStatus status = EegRecordingCatalogStatus::corrupt;
  std::optional<EegRawHeader> rawHeader;
  std::optional<EegRawReadIssue> issue;
  EegRecordingManifestSummary manifest;
  std::string sessionId;
  UtcTime startedAtUtc{};
  std::int64_t sampleCount = 0;
  std::int64_t validByteLength = 0;
  std::map<int, std::string> channelLabels;  // channel number 1..8 to electrode label
  std::optional<std::int64_t> durationMicroseconds;
  bool finalized = false;

  bool isCsv() const;
  bool isPartial() const;
  bool canExportCsv() const;
  bool canRecover() const;

  bool operator==(const EegRecordingCatalogEntry&) const = default;
};

// Whether a folder entry's name makes it a recording: ".eegraw" and ".eegraw.partial" (exact
// case), ".csv" and ".csv.partial" (any case) except band-power files ("_band.csv").
bool isEegRecordingPath(const std::filesystem::path& path);
// The file name without a final ".partial" and then ".csv" (any case) or ".eegraw" (exact).
std::string eegRecordingBaseName(const std::filesystem::path& path);

class EegRecordingCatalog {
 public:
  using FolderProvider = std::function<Future<std::filesystem::path>()>;

  explicit EegRecordingCatalog(FolderProvider folderProvider);

  // Awaits the provider and creates the folder with its parents when missing.
  Future<std::filesystem::path> resolveDirectory();
  // The entries, latest start first; equal times by path, descending.
  Future<std::vector<EegRecordingCatalogEntry>> scan();
  // Deletes the recording and its side file, journal and band-power file; the first failure ends
  // it and leaves the later files in place.
  Future<void> remove(EegRecordingCatalogEntry entry);
  // Converts a finished raw recording into base.csv, or base_2.csv, base_3.csv ... when taken.
  Future<EegCsvExportResult> exportCsv(EegRecordingCatalogEntry entry);
  // Recovers a partial recording into a new file beside it; returns that file's entry.
  Future<EegRecordingCatalogEntry> recover(EegRecordingCatalogEntry entry);

  // The same work in the calling thread, for a folder already resolved (tools, tests, benches).
  static std::vector<EegRecordingCatalogEntry> scanSync(const std::filesystem::path& folder);
  static EegRecordingCatalogEntry inspectSync(const std::filesystem::path& file);
  static void removeSync(const std::filesystem::path& folder,
                         const EegRecordingCatalogEntry& entry);
  static EegCsvExportResult exportCsvSync(const std::filesystem::path& folder,
                                          const EegRecordingCatalogEntry& entry);
  static EegRecordingCatalogEntry recoverSync(const std::filesystem::path& folder,
                                              const EegRecordingCatalogEntry& entry,
                                              UtcTime recoveredAt);

 private:
  FolderProvider folderProvider_;
};

}  // namespace sm
