/*
 * Checks that UTC instants turn into text and back without losing a microsecond, including years
 * that need more than four digits. Tables pair instants with their expected text, and most of
 * those instants are built by one calendar helper. The stamper is tested against the plain
 * formatter instead, over one sequence of times. It keeps state between calls, so the order of
 * that sequence is part of the test.
 */
#include "core/timestamps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/crc32.h"
#include "core/number_text.h"
#include "features/eeg/recording/eeg_csv_sample_rate_comment.h"

namespace sm {
namespace {

using namespace std::chrono;

// Takes a real calendar date within the std::chrono::year range; farther instants are given as raw
// microseconds.
UtcTime at(int y, unsigned m, unsigned d, int hh, int mm, int ss, long long micros) {
  return UtcTime(sys_days{year{y} / month{m} / day{d}}) + hours(hh) + minutes(mm) + seconds(ss) +
         microseconds(micros);
}

// Stored times reach 100,000,000 days either side of 1970, far beyond std::chrono::year.
TEST(TimestampTest, UtcFormsOutsideTheChronoYearRange) {
  // The value -1 guards the rounding: it belongs to the last second of 1969, not to second 0.
  struct Case {
    long long micros;
    const char* fixed;
  } cases[] = {
      {8640000000000000000LL, "+275760-09-13T00:00:00.000000Z"},
      {-8640000000000000000LL, "-271821-04-20T00:00:00.000000Z"},
      {-1, "1969-12-31T23:59:59.999999Z"},
      {253402300800000000LL, "+010000-01-01T00:00:00.000000Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(isoUtcMicroseconds(utcFromMicros(c.micros)), c.fixed);
}

TEST(TimestampTest, StamperWritesTheMicrosecondFormAcrossSecondsAndYears) {
  // The stamper keeps the text of one second: every stamp, forwards, backwards, before 1970 and
  // beyond four-digit years, must still read exactly as isoUtcMicroseconds.
  const long long kMicros[] = {1772356500000000LL,
                               1772356500004000LL,
                               1772356500999999LL,
                               1772356501000000LL,
                               1772356500999999LL,
                               -1,
                               0,
                               -1000001,
                               253402300799999999LL,
                               253402300800000001LL,
                               -8640000000000000000LL,
                               1772356501000000LL};
  // One stamper serves all rows, so each meets the second kept from the row before. The step from
  // -1 to 0 crosses a second: division that truncates towards zero would put both in second 0 and
  // reuse the wrong text.
  IsoUtcMicrosecondsStamper stamper;
  // Starting with text in place shows that append adds to the string and does not overwrite it.
  std::string stamps = "start";
  std::string expected = "start";
  for (long long micros : kMicros) {
    stamper.append(stamps, utcFromMicros(micros));
    stamps += ',';
    expected += isoUtcMicroseconds(utcFromMicros(micros)) + ",";
  }
  EXPECT_EQ(stamps, expected);
}

TEST(TimestampTest, BothUtcForms) {
  struct Case {
    UtcTime time;
    const char* fixed;
    const char* standard;
  } cases[] = {
      {at(2026, 3, 4, 5, 6, 7, 0), "2026-03-04T05:06:07.000000Z", "2026-03-04T05:06:07.000Z"},
      {at(2026, 3, 4, 5, 6, 7, 1), "2026-03-04T05:06:07.000001Z", "2026-03-04T05:06:07.000001Z"},
      {at(2026, 3, 4, 5, 6, 7, 999999), "2026-03-04T05:06:07.999999Z",
       "2026-03-04T05:06:07.999999Z"},
      {at(2026, 3, 4, 5, 6, 7, 123000), "2026-03-04T05:06:07.123000Z", "2026-03-04T05:06:07.123Z"},
      // Across a leap day.
      {at(2024, 2, 28, 23, 59, 59, 999999) + microseconds(1), "2024-02-29T00:00:00.000000Z",
       "2024-02-29T00:00:00.000Z"},
      {at(2024, 2, 29, 23, 59, 59, 500000) + milliseconds(500), "2024-03-01T00:00:00.000000Z",
       "2024-03-01T00:00:00.000Z"},
      {utcFromMicros(0), "1970-01-01T00:00:00.000000Z", "1970-01-01T00:00:00.000Z"},
  };
  // Each text is also parsed back, which ties the parser to both writers.
  for (const auto& c : cases) {
    EXPECT_EQ(isoUtcMicroseconds(c.time), c.fixed);
    EXPECT_EQ(isoUtcStandard(c.time), c.standard);
    EXPECT_EQ(parseIsoTime(c.fixed), c.time) << c.fixed;
    EXPECT_EQ(parseIsoTime(c.standard), c.time) << c.standard;
  }
}

// The offset is subtracted to reach UTC, and digits past the sixth are dropped. Impossible fields
// such as month 13 or hour 25 give no value instead of rolling over.
TEST(TimestampTest, ParsesOffsetsAndRejectsNonsense) {
  EXPECT_EQ(parseIsoTime("2026-03-04T07:06:07.5+02:00"), at(2026, 3, 4, 5, 6, 7, 500000));
  EXPECT_EQ(parseIsoTime("2026-03-04T05:06:07.1234567Z"), at(2026, 3, 4, 5, 6, 7, 123456));
  for (const char* bad : {"", "2026-13-01T00:00:00Z", "2026-02-30", "2026-03-04T05:06:07Zjunk",
                          "yesterday", "2026-03-04T25:00:00Z"}) {
    EXPECT_FALSE(parseIsoTime(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace sm
