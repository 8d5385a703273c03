// The marker journal that sits beside a legacy raw recording (raw path + ".events.jsonl"): one
// JSON object per line; a line counts when its "kind" is "eventMarker", its "timelineIndex" a
// number and its "label" a string. Anything else on a line is skipped, so a journal cut by a
// crash still yields every marker written before it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace sm {

// Labels by marker-timeline index, each index's labels in file order.
using EegLegacyMarkerMap = std::map<std::int64_t, std::vector<std::string>>;

std::filesystem::path eegLegacyMarkerJournalFile(const std::filesystem::path& rawFile);

// Throws FormatError when the text is not valid UTF-8.
EegLegacyMarkerMap parseEegLegacyMarkerJournal(std::string_view text);

// No journal file means no markers. File-system errors pass through.
EegLegacyMarkerMap readEegLegacyMarkerJournal(const std::filesystem::path& rawFile);

}  // namespace sm
