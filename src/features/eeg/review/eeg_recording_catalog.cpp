/*
 * Lists the EEG recordings of a folder and deletes, exports or recovers them. A CSV is described
 * from its side file or its comment lines; a raw file from its manifest when that and the
 * terminator suffice, otherwise from a full scan. A file whose inspection throws still gets an
 * entry, with the failure as its issue. The coroutine methods resolve the folder and run the
 * blocking work on the I/O executor. Entries are snapshots that may be out of date, so the actions
 * check the path again and recovery inspects the file afresh.
 */
#include "features/eeg/review/eeg_recording_catalog.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/executor.h"
#include "core/file_io.h"
#include "core/timestamps.h"
#include "core/unicode_space.h"
#include "core/utf8.h"
#include "features/eeg/recording/eeg_band_power_csv_writer.h"
#include "features/eeg/recording/eeg_csv_checkpoint.h"
#include "features/eeg/recording/eeg_csv_recovery.h"
#include "features/eeg/recording/eeg_csv_session_sidecar.h"
#include "features/eeg/recording/raw/eeg_raw_reader.h"
#include "features/eeg/recording/raw/eeg_raw_recovery.h"

namespace sm {

namespace fs = std::filesystem;

namespace {

// A CSV's metadata and summary comment lines are looked for only this far from either end.
constexpr std::uint64_t kCommentWindowBytes = 262144;
// The two size messages in readRawManifest spell out this number and must change with it.
constexpr std::uint64_t kRawManifestMaxBytes = 4194304;
constexpr std::string_view kMetadataPrefix = "# metadata_json=";
constexpr std::string_view kSummaryPrefix = "# session_summary_json=";
constexpr std::string_view kCsvMetadataError = "CSV metadata could not be read: ";
constexpr std::string_view kInspectError = "unable to inspect recording: ";

// Only A to Z change, so UTF-8 bytes and the length stay as they are. eegRecordingBaseName depends
// on that: it tests the lowered copy and cuts the original.
std::string lowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// substr stops at the end of the text, so a text shorter than the prefix simply compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string pathText(const fs::path& path) {
  return path.string();
}

bool isCsvPath(const fs::path& path) {
  const std::string lower = lowerAscii(pathText(path));
  return endsWith(lower, ".csv") || endsWith(lower, ".csv.partial");
}

// Both kinds of separator count on every platform. A path that ends in a separator yields an empty
// name.
std::string lastComponent(const std::string& text) {
  const auto at = text.find_last_of("/\\");
  return at == std::string::npos ? text : text.substr(at + 1);
}

// The order matters: rec.eegraw.partial first becomes rec.eegraw and then rec. The endings are
// matched in lower case only.
std::string rawBaseName(const fs::path& path) {
  std::string name = lastComponent(pathText(path));
  if (endsWith(name, ".partial")) name.resize(name.size() - 8);
  if (endsWith(name, ".eegraw")) name.resize(name.size() - 7);
  return name;
}

std::string textOf(const std::exception& error) {
  if (const auto* known = dynamic_cast<const Error*>(&error)) return known->text();
  return error.what();
}

// Returns null for a missing key and for a value that is not an object, so callers can look up
// without checking first. The pointer refers into the object and is valid only while that lives
// unchanged.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A blank string counts as absent, which lets callers move on to their next source with value_or.
std::optional<std::string> trimmedText(const Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  const std::string_view trimmed = trimUnicodeSpace(value->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<UtcTime> isoTime(const Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  return parseIsoTime(value->get_ref<const std::string&>());
}

// A finite number, truncated toward zero into the integer range.
std::optional<std::int64_t> truncatedNumber(const Json* value) {
  if (!value) return std::nullopt;
  const auto number = jsonNumber(*value);
  if (!number) return std::nullopt;
  // Integers skip the double, which is exact only up to 2^53 and would round larger values.
  if (value->is_number_integer()) return value->get<std::int64_t>();
  // Casting a double outside the 64-bit range is undefined, so the value is first held just inside
  // it. 12.9 becomes 12 and -12.9 becomes -12.
  const double clamped = std::clamp(std::trunc(*number), -9.2e18, 9.2e18);
  return static_cast<std::int64_t>(clamped);
}

// Channel number to electrode label from a channel configuration's "assignments".
std::map<int, std::string> channelMapping(const Json* configuration) {
  std::map<int, std::string> labels;
  const Json* assignments = configuration ? member(*configuration, "assignments") : nullptr;
  if (!assignments || !assignments->is_array()) return labels;
  for (const Json& assignment : *assignments) {
    if (!assignment.is_object()) continue;
    const Json* numberValue = member(assignment, "channelNumber");
    const auto number = numberValue ? jsonInteger(*numberValue) : std::nullopt;
    // Channels are numbered from 1 to 8, in line with the eight counts of a sample record; other
    // numbers are skipped and do not fail the whole mapping.
    if (!number || *number < 1 || *number > 8) continue;
    auto label = trimmedText(member(assignment, "electrodeCapLabel"));
    if (!label) label = trimmedText(member(assignment, "normalizedElectrodeLabel"));
    // When two assignments name the same channel, the later one with a label wins.
    if (label) labels[static_cast<int>(*number)] = *label;
  }
  return labels;
}

// Gives back fewer bytes when the file ends early, so a caller may ask for a window larger than
// the file. The loop is needed because a single read may deliver only part of the request.
std::string readRange(const fs::path& file, std::uint64_t offset, std::uint64_t length) {
  const auto input = fileSystem().openForReading(file);
  input->seek(offset);
  std::string bytes(static_cast<std::size_t>(length), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const std::size_t count = input->read(bytes.data() + got, bytes.size() - got);
    if (count == 0) break;
    got += count;
  }
  bytes.resize(got);
  return bytes;
}

// The lines of a text, split at LF, CRLF and lone CR.
template <class Fn>
void forEachLine(std::string_view text, Fn&& fn) {
  // fn returns false to stop early. An empty text produces no call, and a line break at the very
  // end adds no empty last line.
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find_first_of("\r\n", start);
    if (!fn(text.substr(start,
                        end == std::string_view::npos ? std::string_view::npos : end - start)))
      return;
    if (end == std::string_view::npos) return;
    start = end + 1;
    // Steps over the LF of a CRLF pair. In "a\r\nb" the CR is at index 1 and the next line starts
    // at 3; starting at 2 would report an empty line in between.
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
}

// A missing metadata without an error means the file simply has none. The summary is an object
// even when nothing was found, so lookups and the later merge need no extra test.
struct CsvDocuments {
  std::optional<Json> metadata;
  Json summary = Json::object();
  std::optional<std::string> error;
};

// The metadata and summary comment lines of a CSV without a side file.
void readCommentDocuments(const fs::path& file, std::uint64_t size, CsvDocuments& documents) {
  const std::string head = decodeUtf8Lossy(readRange(file, 0, kCommentWindowBytes));
  forEachLine(head, [&](std::string_view line) {
    // Only the comment block at the top counts: the first line without "#" ends the search. If the
    // block holds several metadata objects, the last one is kept.
    if (!startsWith(line, "#")) return false;
    if (startsWith(line, kMetadataPrefix)) {
      Json metadata = decodeJson(line.substr(kMetadataPrefix.size()));
      if (metadata.is_object()) documents.metadata = std::move(metadata);
    }
    return true;
  });
  // Without metadata the end of the file is not read, and the summary stays empty.
  if (!documents.metadata) return;
  // A file of 1,000,000 bytes is read from offset 737,856; one no larger than the window is read
  // from 0. The window may open inside a multi-byte character, which the lossy decoding tolerates.
  const std::uint64_t tailStart = size > kCommentWindowBytes ? size - kCommentWindowBytes : 0;
  const std::string tail = decodeUtf8Lossy(readRange(file, tailStart, kCommentWindowBytes));
  // The last summary line wins. The view points into tail, so tail has to outlive it.
  std::optional<std::string_view> last;
  forEachLine(tail, [&](std::string_view line) {
    if (startsWith(line, kSummaryPrefix)) last = line.substr(kSummaryPrefix.size());
    return true;
  });
  if (last) {
    Json summary = decodeJson(*last);
    if (summary.is_object()) documents.summary = std::move(summary);
  }
}

CsvDocuments readCsvDocuments(const fs::path& file, std::uint64_t size) {
  CsvDocuments documents;
  try {
    // An existing side file settles both documents, and the comment lines are then not consulted.
    if (auto sidecar = readEegCsvSessionSidecarSync(file)) {
      documents.metadata = std::move(sidecar->metadata);
      documents.summary = std::move(sidecar->summary);
    } else {
      readCommentDocuments(file, size, documents);
    }
  } catch (const std::exception& error) {
    documents.error = std::string(kCsvMetadataError) + textOf(error);
    // A summary is dropped on failure, but metadata decoded before the exception stays and can
    // still supply the session id and start time.
    documents.summary = Json::object();
  }
  return documents;
}

// The metadata's key when present there, else the summary's.
const Json* metadataOrSummary(const Json& metadata, const Json& summary, const char* key) {
  if (const Json* value = member(metadata, key)) return value;
  return member(summary, key);
}

// Prefers the count of received samples. Otherwise it takes the written count, from which schema 1
// has inserted samples subtracted: 1,000 written with 40 inserted gives 960, while schema 2 keeps
// 1,000. A missing or non-numeric schema version counts as 1.
std::int64_t csvSampleCount(const Json& metadata, const Json& summary,
                            const std::optional<EegCsvRecoveryCandidate>& quick) {
  const Json* diagnostics = member(summary, "writerDiagnostics");
  if (diagnostics && diagnostics->is_object()) {
    if (const auto received = truncatedNumber(member(*diagnostics, "writtenReceivedSampleCount")))
      return *received;
    if (const auto written = truncatedNumber(member(*diagnostics, "writtenSampleCount"))) {
      const Json* schemaValue = member(metadata, "csvSchemaVersion");
      const double schema = schemaValue ? jsonNumber(*schemaValue).value_or(1.0) : 1.0;
      if (schema > 1) return *written;
      const std::int64_t inserted =
          truncatedNumber(member(*diagnostics, "insertedMissingSampleCount")).value_or(0);
      // Keeps the result between 0 and the written count: 10 written with 25 inserted gives 0, and
      // a negative insert count cannot raise it. The inner max keeps the upper bound from falling
      // below the lower one, which std::clamp requires.
      return std::clamp<std::int64_t>(*written - inserted, 0, std::max<std::int64_t>(0, *written));
    }
  }
  // Without usable diagnostics a partial file falls back on its quick recovery inspection, and a
  // finished file reports 0.
  return quick ? quick->totalSampleCount : 0;
}

// Describes a CSV from its documents and file attributes instead of counting its rows. Only a
// partial file gets the additional recovery inspection.
EegRecordingCatalogEntry inspectCsv(const fs::path& file, const FileAttributes& attributes) {
  CsvDocuments documents = readCsvDocuments(file, attributes.size);
  const Json metadata = documents.metadata.value_or(Json::object());
  const Json& summary = documents.summary;

  EegRecordingCatalogEntry entry;
  entry.file = file;
  // isPartial() goes by entry.file, so the path has to be set before this call.
  const bool partial = entry.isPartial();
  std::optional<EegCsvRecoveryCandidate> quick;
  if (partial) quick = EegStreamingCsvRecovery::inspectQuickSync(file);

  // A partial file stays incomplete even if its documents could not be read. The error still
  // appears as the issue, and canRecover() does not look at the status.
  if (partial) {
    entry.status = EegRecordingCatalogStatus::incomplete;
  } else {
    entry.status =
        documents.error ? EegRecordingCatalogStatus::corrupt : EegRecordingCatalogStatus::complete;
  }
  // CSV problems share the issue type of the raw format; the offset 0 is no real position here.
  if (documents.error)
    entry.issue = EegRawReadIssue{EegRawReadErrorCode::invalidMetadata, *documents.error, 0};

  entry.sampleCount = csvSampleCount(metadata, summary, quick);
  entry.validByteLength =
      quick ? quick->validByteLength : static_cast<std::int64_t>(attributes.size);
  entry.sessionId = trimmedText(metadataOrSummary(metadata, summary, "sessionId"))
                        .value_or(eegRecordingBaseName(file));
  entry.startedAtUtc = isoTime(metadataOrSummary(metadata, summary, "startedAtUtc"))
                           .value_or(attributes.modifiedAtUtc);
  entry.durationMicroseconds = truncatedNumber(member(summary, "durationMicroseconds"));
  entry.channelLabels = channelMapping(member(metadata, "channelConfiguration"));
  // Complete and finalized differ for a CSV: a file without a summary can be complete and yet not
  // finalized.
  entry.finalized = !partial && !summary.empty();

  Json merged = metadata;
  // On a key both documents hold, the summary's value replaces the metadata's in the merged
  // manifest, the reverse of metadataOrSummary.
  for (const auto& [key, value] : summary.items()) merged[key] = value;
  // A CSV acts as its own manifest, which is why removeSync accepts the recording's path as a
  // manifest path.
  entry.manifest.file = file;
  entry.manifest.exists = !merged.empty();
  if (!merged.empty()) entry.manifest.data = std::move(merged);
  entry.manifest.error = documents.error;
  return entry;
}

// Reports a failed read through the error field so the recording can still be scanned. A manifest
// that is present but oversized or malformed has exists set and data empty.
EegRecordingManifestSummary readRawManifest(const fs::path& file) {
  EegRecordingManifestSummary manifest;
  const fs::path path = eegCsvSessionSidecarFile(file);
  try {
    if (!fileSystem().exists(path)) return manifest;
    manifest.file = path;
    manifest.exists = true;
    if (fileSystem().attributes(path).size > kRawManifestMaxBytes) {
      manifest.error = "manifest exceeds 4194304 bytes";
      return manifest;
    }
    const std::string text = readFileBytes(path);
    // The size is tested again on the bytes actually read, because the file may have grown since
    // its attributes were taken.
    if (text.size() > kRawManifestMaxBytes) {
      manifest.error = "manifest exceeds 4194304 bytes";
      return manifest;
    }
    Json root = decodeJson(text);
    if (!root.is_object()) {
      // The error object is built only for its text, so this message has the same form as one
      // caught below.
      manifest.error = FormatError("manifest root must be a JSON object").text();
      return manifest;
    }
    manifest.data = std::move(root);
  } catch (const std::exception& error) {
    manifest.error = textOf(error);
  }
  return manifest;
}

bool endsWithCleanTerminator(const fs::path& file, std::uint64_t size) {
  // The sizes are unsigned: without this test, a 5-byte file would wrap around to a huge offset.
  if (size < kEegRawFrameBytes) return false;
  return readRange(file, size - kEegRawFrameBytes, kEegRawFrameBytes) ==
         EegRawCodec::encodeTerminator();
}

// Takes one of two routes. The short one believes the manifest and reads only the file's last 12
// bytes; the long one scans the whole image and uses the manifest to fill gaps.
EegRecordingCatalogEntry inspectRaw(const fs::path& file, const FileAttributes& attributes) {
  EegRecordingCatalogEntry entry;
  entry.file = file;
  entry.manifest = readRawManifest(file);
  const bool partial = entry.isPartial();
  // Replaces an absent document so the lookups below need no null test. It must live as long as
  // the references bound to it.
  const Json empty = Json::object();
  const Json& manifestData = entry.manifest.data ? *entry.manifest.data : empty;

  const Json* diagnostics = member(manifestData, "writerDiagnostics");
  const auto written = diagnostics && diagnostics->is_object()
                           ? truncatedNumber(member(*diagnostics, "writtenSampleCount"))
                           : std::nullopt;
  // All conditions are needed for the short route: a final name, a readable manifest with a
  // written sample count, and the terminator at the end. Complete then rests on these alone; no
  // chunk is decoded, and rawHeader stays unset.
  if (!partial && entry.manifest.exists && entry.manifest.data && !entry.manifest.error &&
      written && endsWithCleanTerminator(file, attributes.size)) {
    entry.status = EegRecordingCatalogStatus::complete;
    entry.finalized = true;
    entry.sampleCount = *written;
    // The terminator is left out to agree with what a scan reports for a complete file: 10,000
    // bytes give 9,988.
    entry.validByteLength = static_cast<std::int64_t>(attributes.size - kEegRawFrameBytes);
    entry.durationMicroseconds = truncatedNumber(member(manifestData, "durationMicroseconds"));
    entry.sessionId = entry.manifest.sessionId().value_or(rawBaseName(file));
    entry.startedAtUtc = entry.manifest.startedAtUtc().value_or(attributes.modifiedAtUtc);
    entry.channelLabels = channelMapping(member(manifestData, "channelConfiguration"));
    return entry;
  }

  EegRawScanResult scan;
  try {
    scan = EegRawReader::inspect(file);
  } catch (const std::exception& error) {
    // A file that could not be read is treated like a scan that found no header, which leads to
    // the corrupt status below.
    scan = EegRawScanResult{};
    scan.issue = EegRawReadIssue{EegRawReadErrorCode::invalidMetadata,
                                 std::string(kInspectError) + textOf(error), 0};
  }
  // A partial name rules out complete even when the content ends in a valid terminator; such a
  // file remains a case for recovery.
  const bool complete = scan.complete && !scan.issue && !partial;
  if (complete) {
    entry.status = EegRecordingCatalogStatus::complete;
  } else if (partial && scan.header && scan.validByteLength > 0) {
    entry.status = EegRecordingCatalogStatus::incomplete;
  } else {
    // Includes a finished file with a damaged chunk. Its valid prefix is still reported, but
    // canRecover() refuses it because the name is not partial.
    entry.status = EegRecordingCatalogStatus::corrupt;
  }

  const Json& headerMetadata = scan.header ? scan.header->metadata : empty;
  const Json* configuration = member(headerMetadata, "channelConfiguration");
  entry.channelLabels =
      channelMapping(configuration ? configuration : member(manifestData, "channelConfiguration"));
  // A scale object, when there is one, is the only place searched for the rate; the top-level key
  // serves headers without it.
  const Json* scale = member(headerMetadata, "scale");
  const Json* rateValue = scale && scale->is_object() ? member(*scale, "sampleRateHz")
                                                      : member(headerMetadata, "sampleRateHz");
  // 0 when the header names no usable rate.
  const double rate = rateValue ? std::max(0.0, jsonNumber(*rateValue).value_or(0.0)) : 0.0;
  const std::int64_t samples = scan.sampleCount();
  // The duration comes from the first source that can give one: the manifest, then samples over
  // rate, then batch arrival times. 1,000 samples at 250 Hz make 4,000,000 microseconds.
  if (const auto duration = entry.manifest.durationMicroseconds()) {
    entry.durationMicroseconds = duration;
  } else if (rate > 0 && samples > 0) {
    entry.durationMicroseconds =
        static_cast<std::int64_t>(std::round(static_cast<double>(samples) / rate * 1000000.0));
  } else if (scan.batches.size() >= 2) {
    // The span runs from the first arrival to the last, so it takes two batches. If the clock
    // values run backwards, the duration is left unset.
    const std::int64_t span =
        scan.batches.back().receivedAtMicroseconds - scan.batches.front().receivedAtMicroseconds;
    if (span >= 0) entry.durationMicroseconds = span;
  }

  // The header's id goes first, then the manifest's, then the file name without its endings.
  entry.sessionId = trimmedText(member(headerMetadata, "sessionId"))
                        .value_or(entry.manifest.sessionId().value_or(rawBaseName(file)));
  if (scan.header) {
    entry.startedAtUtc = scan.header->createdAtUtc;
  } else {
    entry.startedAtUtc = entry.manifest.startedAtUtc().value_or(attributes.modifiedAtUtc);
  }
  entry.sampleCount = samples;
  entry.validByteLength = scan.validByteLength;
  entry.finalized = complete;
  // canRecover() needs this header for a raw partial file.
  entry.rawHeader = scan.header;
  entry.issue = scan.issue;
  return entry;
}

// An entry for a file whose inspection failed: the failure is its issue, and the listing goes on.
EegRecordingCatalogEntry failedEntry(const fs::path& file, const std::exception& error) {
  EegRecordingCatalogEntry entry;
  entry.file = file;
  // Follows the normal inspection: a partial CSV is incomplete whatever went wrong, and a raw file
  // without a readable header is corrupt.
  entry.status = isCsvPath(file) && entry.isPartial() ? EegRecordingCatalogStatus::incomplete
                                                      : EegRecordingCatalogStatus::corrupt;
  entry.issue = EegRawReadIssue{EegRawReadErrorCode::invalidMetadata,
                                std::string(kInspectError) + textOf(error), 0};
  entry.sessionId = eegRecordingBaseName(file);
  try {
    entry.startedAtUtc = fileSystem().attributes(file).modifiedAtUtc;
  } catch (const std::exception&) {
    // Gone or unreadable: sorted after every recording with a known time.
  }
  return entry;
}

// Used by both scan() and scanSync(), so the two treat a failing file alike.
EegRecordingCatalogEntry inspectListed(const fs::path& file) {
  try {
    return EegRecordingCatalog::inspectSync(file);
  } catch (const std::exception& error) {
    return failedEntry(file, error);
  }
}

void sortEntries(std::vector<EegRecordingCatalogEntry>& entries) {
  // Newest first. Equal start times are ordered by path, because std::sort does not keep the order
  // of equal elements and the list could otherwise differ between runs.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    if (a.startedAtUtc != b.startedAtUtc) return a.startedAtUtc > b.startedAtUtc;
    return pathText(a.file) > pathText(b.file);
  });
}

std::vector<fs::path> listRecordings(const fs::path& folder) {
  std::vector<fs::path> files;
  // A directory named like a recording is left out.
  for (const auto& entry : fileSystem().listDirectory(folder))
    if (entry.kind == FileKind::regular && isEegRecordingPath(entry.path))
      files.push_back(entry.path);
  return files;
}

fs::path normalFolder(const fs::path& folder) {
  fs::path normal = folder.lexically_normal();
  // A trailing separator leaves an empty file name: "/data/eeg/" is reduced to "/data/eeg" to
  // match the parent path of a file in it. The root is kept, as it has nothing to strip.
  if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path())
    normal = normal.parent_path();
  return normal;
}

// The actions reach only files that lie directly in the recording folder under a recording's
// name; an entry is plain data a caller could have made up.
void requireRecordingInFolder(const fs::path& folder, const fs::path& file) {
  // Resolves ".." in the text before comparing, so "/data/eeg/../x.csv" counts as "/data/x.csv"
  // and is refused for the folder "/data/eeg".
  const fs::path normal = file.lexically_normal();
  const std::string name = pathText(normal.filename());
  if (!normal.has_filename() || name == "." || name == ".." || !isEegRecordingPath(normal) ||
      normal.parent_path() != normalFolder(folder))
    throw ArgumentError("entry", "the recording is not a recording of the recording folder");
}

}  // namespace

std::string eegRecordingCatalogStatusText(EegRecordingCatalogStatus status) {
  switch (status) {
    case EegRecordingCatalogStatus::complete:
      return "EegRecordingCatalogStatus.complete";
    case EegRecordingCatalogStatus::incomplete:
      return "EegRecordingCatalogStatus.incomplete";
    // Leaves the switch so that the function returns a text on every path.
    case EegRecordingCatalogStatus::corrupt:
      break;
  }
  return "EegRecordingCatalogStatus.corrupt";
}

std::optional<std::string> EegRecordingManifestSummary::sessionId() const {
  return data ? trimmedText(member(*data, "sessionId")) : std::nullopt;
}

std::optional<UtcTime> EegRecordingManifestSummary::startedAtUtc() const {
  return data ? isoTime(member(*data, "startedAtUtc")) : std::nullopt;
}

std::optional<std::int64_t> EegRecordingManifestSummary::durationMicroseconds() const {
  if (!data) return std::nullopt;
  const auto duration = truncatedNumber(member(*data, "durationMicroseconds"));
  // A negative duration counts as absent, which lets inspectRaw compute one from the samples.
  if (!duration || *duration < 0) return std::nullopt;
  return duration;
}

bool EegRecordingCatalogEntry::isCsv() const {
  return isCsvPath(file);
}

bool EegRecordingCatalogEntry::isPartial() const {
  // Raw endings must be in lower case while CSV endings may be in any case. isEegRecordingPath and
  // the base name functions follow the same rule and have to stay in step.
  return endsWith(pathText(file), ".eegraw.partial") ||
         endsWith(lowerAscii(pathText(file)), ".csv.partial");
}

bool EegRecordingCatalogEntry::canExportCsv() const {
  return !isCsv() && status == EegRecordingCatalogStatus::complete && !isPartial() && finalized;
}

bool EegRecordingCatalogEntry::canRecover() const {
  if (!isPartial() || validByteLength <= 0) return false;
  // Mirrors what recovery itself demands: counted samples for a CSV, a valid header for a raw
  // file.
  return isCsv() ? sampleCount > 0 : rawHeader.has_value();
}

bool isEegRecordingPath(const fs::path& path) {
  const std::string text = pathText(path);
  if (endsWith(text, ".eegraw") || endsWith(text, ".eegraw.partial")) return true;
  // Band power files are CSVs too but belong to a recording, so they are not listed as one.
  return isCsvPath(path) && !isEegBandPowerPath(path);
}

std::string eegRecordingBaseName(const fs::path& path) {
  if (!isCsvPath(path)) return rawBaseName(path);
  std::string name = lastComponent(pathText(path));
  // ".partial" goes before ".csv", and the case is ignored: Rec.CSV.PARTIAL becomes Rec.
  if (endsWith(lowerAscii(name), ".partial")) name.resize(name.size() - 8);
  if (endsWith(lowerAscii(name), ".csv")) name.resize(name.size() - 4);
  return name;
}

EegRecordingCatalog::EegRecordingCatalog(FolderProvider folderProvider)
    : folderProvider_(std::move(folderProvider)) {}

// Asks the provider on every call, so a changed folder takes effect with the next action. Creating
// the folder first lets a listing work before anything has been recorded.
Future<fs::path> EegRecordingCatalog::resolveDirectory() {
  Future<fs::path> providing = folderProvider_();
  const fs::path folder = co_await providing;
  Future<void> creating =
      runOffLoop(Executors::io(), [folder] { fileSystem().createDirectories(folder); });
  co_await creating;
  co_return folder;
}

// One I/O job for the listing and one per recording, so a long raw scan never holds the
// executor for the whole folder.
Future<std::vector<EegRecordingCatalogEntry>> EegRecordingCatalog::scan() {
  Future<fs::path> resolving = resolveDirectory();
  const fs::path folder = co_await resolving;
  Future<std::vector<fs::path>> listing =
      runOffLoop(Executors::io(), [folder] { return listRecordings(folder); });
  const std::vector<fs::path> files = co_await listing;
  std::vector<EegRecordingCatalogEntry> entries;
  entries.reserve(files.size());
  for (const auto& file : files) {
    // Each inspection is awaited before the next is queued, so one scan has at most one file in
    // work at a time.
    Future<EegRecordingCatalogEntry> inspecting =
        runOffLoop(Executors::io(), [file] { return inspectListed(file); });
    entries.push_back(co_await inspecting);
  }
  sortEntries(entries);
  co_return entries;
}

// The entry is taken by value because the coroutine may outlive the caller's object; it is then
// moved into the job.
Future<void> EegRecordingCatalog::remove(EegRecordingCatalogEntry entry) {
  Future<fs::path> resolving = resolveDirectory();
  const fs::path folder = co_await resolving;
  Future<void> removing = runOffLoop(
      Executors::io(), [folder, entry = std::move(entry)] { removeSync(folder, entry); });
  co_await removing;
}

Future<EegCsvExportResult> EegRecordingCatalog::exportCsv(EegRecordingCatalogEntry entry) {
  // Refused before the folder is even resolved, as the screen offers it only when allowed.
  if (!entry.canExportCsv())
    throw StateError("CSV export requires a complete finalized EEG recording.");
  Future<fs::path> resolving = resolveDirectory();
  const fs::path folder = co_await resolving;
  Future<EegCsvExportResult> exporting = runOffLoop(
      Executors::io(), [folder, entry = std::move(entry)] { return exportCsvSync(folder, entry); });
  co_return co_await exporting;
}

Future<EegRecordingCatalogEntry> EegRecordingCatalog::recover(EegRecordingCatalogEntry entry) {
  if (!entry.isPartial()) throw StateError("Only a partial EEG recording can be recovered.");
  Future<fs::path> resolving = resolveDirectory();
  const fs::path folder = co_await resolving;
  // The time is read here on the event loop and handed over, so recoverSync needs no loop of its
  // own.
  const UtcTime now = EventLoop::current().utcNow();
  Future<EegRecordingCatalogEntry> recovering = runOffLoop(
      Executors::io(),
      [folder, now, entry = std::move(entry)] { return recoverSync(folder, entry, now); });
  co_return co_await recovering;
}

// Does the same listing and sorting as scan() on the calling thread, for a folder the caller has
// already resolved.
std::vector<EegRecordingCatalogEntry> EegRecordingCatalog::scanSync(const fs::path& folder) {
  std::vector<EegRecordingCatalogEntry> entries;
  for (const auto& file : listRecordings(folder)) entries.push_back(inspectListed(file));
  sortEntries(entries);
  return entries;
}

EegRecordingCatalogEntry EegRecordingCatalog::inspectSync(const fs::path& file) {
  // Read once and passed on, so that size and modification time in an entry stem from the same
  // moment.
  const FileAttributes attributes = fileSystem().attributes(file);
  return isCsvPath(file) ? inspectCsv(file, attributes) : inspectRaw(file, attributes);
}

// Deletes a recording together with the files that belong to it. Both path checks come before the
// first deletion, so a refused entry leaves the folder untouched.
void EegRecordingCatalog::removeSync(const fs::path& folder,
                                     const EegRecordingCatalogEntry& entry) {
  requireRecordingInFolder(folder, entry.file);
  const fs::path sidecar = eegCsvSessionSidecarFile(entry.file);
  std::vector<fs::path> candidates{entry.file};
  if (entry.manifest.file) {
    // The manifest is the recording itself or its side file; anything else is not ours to delete.
    if (*entry.manifest.file != entry.file && *entry.manifest.file != sidecar)
      throw ArgumentError("entry", "the manifest is not the recording's side file");
    candidates.push_back(*entry.manifest.file);
  }
  // The side file is added even if the entry knows no manifest, since one may exist that the entry
  // does not record.
  candidates.push_back(sidecar);
  if (entry.isPartial()) candidates.push_back(eegCsvCheckpointJournalFile(entry.file));
  if (entry.isCsv()) candidates.push_back(eegBandPowerFileFor(entry.file));
  std::set<fs::path> done;
  auto& files = fileSystem();
  for (const auto& candidate : candidates) {
    // The same path can be listed twice: a CSV is its own manifest, and a raw manifest is the side
    // file. The set lets each be handled once.
    if (!done.insert(candidate).second) continue;
    // Files already gone are skipped, so a repeated call after a failure can finish the rest.
    if (files.exists(candidate)) files.remove(candidate);
  }
}

EegCsvExportResult EegRecordingCatalog::exportCsvSync(const fs::path& folder,
                                                      const EegRecordingCatalogEntry& entry) {
  if (!entry.canExportCsv())
    throw StateError("CSV export requires a complete finalized EEG recording.");
  requireRecordingInFolder(folder, entry.file);
  const fs::path recordingFolder = parentFolder(entry.file);
  fileSystem().createDirectories(recordingFolder);
  const std::string base = rawBaseName(entry.file);
  // Tries rec.csv, then rec_2.csv, rec_3.csv and so on until the exporter accepts a name.
  for (std::int64_t number = 1;; ++number) {
    const fs::path target =
        recordingFolder / (base + (number == 1 ? "" : "_" + std::to_string(number)) + ".csv");
    try {
      return EegCsvExporter::exportFile(entry.file, target);
    } catch (const ArgumentError& error) {
      const bool taken =
          fileSystem().exists(target) || fileSystem().exists(eegCsvSessionSidecarFile(target));
      // The next number is tried only if the message says the name is taken and the target or its
      // side file really exists. Other errors must leave the loop, or it would repeat them without
      // end. The test depends on the exporter's wording, which has to change together with it.
      if (error.text().find("destination already exists") == std::string::npos || !taken) throw;
    }
  }
}

// Uses only the path and kind of the entry; lengths and counts come from a new inspection, as the
// file may have changed since it was listed.
EegRecordingCatalogEntry EegRecordingCatalog::recoverSync(const fs::path& folder,
                                                          const EegRecordingCatalogEntry& entry,
                                                          UtcTime recoveredAt) {
  if (!entry.isPartial()) throw StateError("Only a partial EEG recording can be recovered.");
  requireRecordingInFolder(folder, entry.file);
  fs::path recovered;
  if (entry.isCsv()) {
    const auto candidate = EegStreamingCsvRecovery::inspectQuickSync(entry.file);
    // Recovery needs at least one checkpoint with samples behind it; without that there is no
    // prefix worth keeping.
    if (candidate.checkpointCount <= 0 || candidate.totalSampleCount <= 0 ||
        candidate.validByteLength <= 0)
      throw EegCsvRecoveryException("the partial CSV has no checkpointed sample blocks",
                                    candidate.reason);
    recovered = EegStreamingCsvRecovery::recoverSync(candidate, recoveredAt);
  } else {
    const auto scan = EegRawReader::inspect(entry.file);
    if (!scan.header || scan.validByteLength <= 0)
      throw EegRawRecoveryException("the partial file has no CRC-validated recording prefix");
    recovered = EegRawRecoveryScanner::recover({entry.file, scan.header, scan.validByteLength});
  }
  // The new file is inspected like any listed one, so the caller receives an entry for the
  // recovered recording in place of the partial one.
  return inspectSync(recovered);
}

}  // namespace sm
