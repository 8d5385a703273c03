// Any text as the first line of a CSV: the sample-rate parser gives a finite rate above 0 or
// none, and a rate it gives is written back as a line that parses to the same rate.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "features/eeg/recording/eeg_csv_sample_rate_comment.h"

using namespace sm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto rate = parseEegCsvSampleRateComment(line);
  if (!rate) return 0;
  if (!std::isfinite(*rate) || *rate <= 0) std::abort();
  const auto again = parseEegCsvSampleRateComment(eegCsvSampleRateComment(*rate));
  if (!again || *again != *rate) std::abort();
  return 0;
}
