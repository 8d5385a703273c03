/*
 * Turns the text of a marker journal into a map from timeline index to labels. The reader derives
 * the journal's path from the raw path, returns an empty map when that file is absent, and
 * otherwise hands its bytes to the parser. The parser checks the encoding of the whole text first,
 * then takes the lines one by one and drops those it cannot use.
 */
#include "features/eeg/recording/raw/eeg_legacy_marker_journal.h"

#include <algorithm>
#include <cmath>

#include "core/errors.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/unicode_space.h"
#include "core/utf8.h"
#include "features/eeg/recording/eeg_streaming_csv_writer_rows.h"

namespace sm {

namespace {

// Marker indexes beyond this can never be reached by a sample; clamping keeps the conversion of
// a hostile number defined.
constexpr double kMaximumMarkerIndex = 9.0e18;

}  // namespace

std::filesystem::path eegLegacyMarkerJournalFile(const std::filesystem::path& rawFile) {
  return withSuffix(rawFile, ".events.jsonl");
}

EegLegacyMarkerMap parseEegLegacyMarkerJournal(std::string_view text) {
  // Checked over the whole text before the first line is parsed, so one bad byte rejects the
  // journal, whereas a line of bad JSON is merely skipped.
  if (const auto bad = firstInvalidUtf8Offset(text)) {
    throw FormatError("Invalid UTF-8 byte (at offset " + std::to_string(*bad) + ")");
  }
  EegLegacyMarkerMap markers;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trimUnicodeSpace(text.substr(start, end - start));
    // The last line sets start to size + 1, which ends the loop even when no newline closes the
    // text.
    start = end + 1;
    if (line.empty()) continue;
    Json entry;
    try {
      entry = decodeJson(line);
    } catch (const FormatError&) {
      continue;
    }
    if (!entry.is_object()) continue;
    const auto kind = entry.find("kind");
    const auto index = entry.find("timelineIndex");
    const auto label = entry.find("label");
    if (kind == entry.end() || !kind->is_string() || kind->get<std::string>() != "eventMarker")
      continue;
    if (index == entry.end() || !index->is_number()) continue;
    if (label == entry.end() || !label->is_string()) continue;
    std::string cleaned = eegCsvSingleLineLabel(label->get<std::string>());
    if (cleaned.empty()) continue;
    // Fractions drop toward zero, so 12.9 is filed under 12.
    const double number =
        std::clamp(std::trunc(index->get<double>()), -kMaximumMarkerIndex, kMaximumMarkerIndex);
    markers[static_cast<std::int64_t>(number)].push_back(std::move(cleaned));
  }
  return markers;
}

EegLegacyMarkerMap readEegLegacyMarkerJournal(const std::filesystem::path& rawFile) {
  const std::filesystem::path journal = eegLegacyMarkerJournalFile(rawFile);
  if (!std::filesystem::exists(journal)) return {};
  return parseEegLegacyMarkerJournal(readFileBytes(journal));
}

}  // namespace sm
