// Conversion of a complete legacy raw recording into a CSV recording with the streaming CSV's
// columns, row text and side file (schema version 9).
//
// The raw file is streamed chunk by chunk and every chunk validated on the way; rows are built
// one device sample at a time on the same logical grid the live writer uses (inserted rows for
// missing samples, duplicates and late samples skipped) and written in blocks of about 262,144
// characters, so memory does not grow with the recording's length. Researcher markers come from
// the legacy marker journal beside the raw file. The CSV is written to output + ".partial" and
// renamed into place only when everything succeeded; on failure no partial output is left and
// the raw file is never changed.
#pragma once

#include <cstdint>
#include <filesystem>

namespace sm {

inline constexpr std::int64_t kEegCsvExportSchemaVersion = 9;
// A single index step or reconnect pause may insert at most this many rows.
inline constexpr std::int64_t kEegCsvExportMaximumInsertedRows = 1000000;
inline constexpr std::size_t kEegCsvExportBlockCharacters = 262144;

struct EegCsvExportResult {
  std::filesystem::path file;    // the renamed CSV
  std::int64_t sampleCount = 0;  // real rows written
};

class EegCsvExporter {
 public:
  // Throws ArgumentError ("outputFile": "destination already exists", "temporary destination
  // already exists"; "rawFile": "source does not exist"), EegRawFormatException, FormatError for
  // unusable metadata or an oversized gap, and file-system errors.
  static EegCsvExportResult exportFile(const std::filesystem::path& rawFile,
                                       const std::filesystem::path& outputFile);
};

}  // namespace sm
