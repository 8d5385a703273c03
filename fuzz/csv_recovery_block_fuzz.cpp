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
    std::int64_t lines = 0;
    for (const char c : block) lines += c == '\n' ? 1 : 0;
    // An accepted block is whole rows, each ending in a line feed; missing rows are among them.
    if (block.empty() || block.back() != '\n') std::abort();
    if (counts.rows < 1 || counts.rows > lines) std::abort();
    if (counts.missingRows < 0 || counts.missingRows > counts.rows) std::abort();
  } catch (const FormatError&) {
  }
  return 0;
}
