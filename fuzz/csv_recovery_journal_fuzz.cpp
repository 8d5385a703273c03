// Any bytes as a checkpoint journal, as a CSV side file (the two JSON documents recovery reads
// from a crashed recording) and as a checkpointed CSV block of each schema version, whose check
// reads ahead many bytes at a time and must stay inside the block. The journal reader never throws:
// it keeps the lines that follow on from each other, and each kept line reads back equal from its
// own journal form. The side-file reader raises FormatError and nothing else, and what it returns
// can be copied and written again (deep nesting is refused before anything recurses over it).
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "core/errors.h"
#include "core/json.h"
#include "features/eeg/recording/eeg_csv_checkpoint.h"
#include "features/eeg/recording/eeg_csv_recovery.h"
#include "features/eeg/recording/eeg_csv_session_sidecar.h"

using namespace sm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto prefix = parseEegCsvCheckpointPrefix(text, std::numeric_limits<std::uint64_t>::max());
  const EegCsvCheckpointRecord* previous = nullptr;
  for (std::size_t i = 0; i < prefix.records.size(); ++i) {
    const auto& record = prefix.records[i];
    if (!record.followsOn(previous, i, std::numeric_limits<std::uint64_t>::max())) std::abort();
    const std::string line = record.toJsonLine();
    if (!(EegCsvCheckpointRecord::fromJson(decodeJson(line)) == record)) std::abort();
    previous = &record;
  }

  try {
    const EegCsvSessionSidecar sidecar = parseEegCsvSessionSidecar(text);
    const EegCsvSessionSidecar copy = sidecar;
    const std::string written = eegCsvSessionSidecarJson(copy.metadata, {.summary = copy.summary});
    if (!(parseEegCsvSessionSidecar(written).metadata == sidecar.metadata)) std::abort();
  } catch (const FormatError&) {
  }

  for (const std::int64_t schema : {1, 3, 8, 10}) {
    try {
      const auto counts = inspectEegCsvBlock(text, schema);
      if (counts.rows < 1 || counts.missingRows < 0 || counts.missingRows > counts.rows)
        std::abort();
    } catch (const FormatError&) {
    }
  }
  return 0;
}
