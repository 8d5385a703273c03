// Any bytes as a checkpointed block of a partial CSV, under any journal schema version (the
// first byte): recovery's block and row checks accept it with consistent counts or refuse it
// with their FormatError, nothing else.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/errors.h"
#include "features/eeg/recording/eeg_csv_recovery.h"

using namespace sm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::int64_t schema = data[0] % 12;  // 0 and 11 are no schema at all
  const std::string_view block(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    const EegCsvBlockCounts counts = inspectEegCsvBlock(block, schema);
    // Line ends as recovery reads them: LF, CRLF or a lone CR.
    std::int64_t lines = 0;
    for (std::size_t i = 0; i < block.size(); ++i) {
      if (block[i] == '\n' || (block[i] == '\r' && (i + 1 == block.size() || block[i + 1] != '\n')))
        ++lines;
    }
    // An accepted block is whole rows, the last ending in a line feed; missing rows are among them.
    if (block.empty() || block.back() != '\n') std::abort();
    if (counts.rows < 1 || counts.rows > lines) std::abort();
    if (counts.missingRows < 0 || counts.missingRows > counts.rows) std::abort();
  } catch (const FormatError&) {
  }
  return 0;
}
