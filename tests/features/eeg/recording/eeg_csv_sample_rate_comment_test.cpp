/*
 * Checks the sample-rate comment line of an EEG CSV both ways, from rate to text and from text to
 * rate, including lines that must yield no rate.
 */
#include "features/eeg/recording/eeg_csv_sample_rate_comment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/crc32.h"
#include "core/number_text.h"
#include "core/timestamps.h"

namespace sm {
namespace {

using namespace std::chrono;

TEST(CsvSampleRateLineTest, WritesAndParses) {
  EXPECT_EQ(eegCsvSampleRateComment(250), "# sample_rate=250;");
  EXPECT_EQ(eegCsvSampleRateComment(250.5), "# sample_rate=250.5;");
  EXPECT_EQ(parseEegCsvSampleRateComment("# sample_rate=250;"), 250.0);
  EXPECT_EQ(parseEegCsvSampleRateComment("# sample_rate=250.5;"), 250.5);
  // Reading is looser than writing: spaces around the number and a missing semicolon are accepted.
  EXPECT_EQ(parseEegCsvSampleRateComment("# sample_rate= 250 ;"), 250.0);
  EXPECT_EQ(parseEegCsvSampleRateComment("# sample_rate=50"), 50.0);
  // A rate must be finite and above zero, and the leading "# " is required.
  for (const char* bad : {"# sample_rate=0;", "# sample_rate=fast;", "# sample_rate=-1;",
                          "sample_rate=250;", "# sample_rate=Infinity;", "# sample_rate=;"}) {
    EXPECT_FALSE(parseEegCsvSampleRateComment(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace sm
