// Stored text forms: timestamps, number text, CRC-32 and the CSV sample-rate line.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/crc32.h"
#include "core/number_text.h"
#include "core/timestamps.h"
#include "features/eeg/recording/eeg_csv_sample_rate_comment.h"

namespace sm {
namespace {

using namespace std::chrono;

// The date must exist, as sys_days does not check it. The last argument counts microseconds, so
// 500000 means half a second. Years beyond the range of std::chrono::year need utcFromMicros
// instead.
UtcTime at(int y, unsigned m, unsigned d, int hh, int mm, int ss, long long micros) {
  return UtcTime(sys_days{year{y} / month{m} / day{d}}) + hours(hh) + minutes(mm) + seconds(ss) +
         microseconds(micros);
}

// Stored times reach 100,000,000 days either side of 1970, far beyond std::chrono::year.
TEST(TimestampTest, UtcFormsOutsideTheChronoYearRange) {
  // The outer rows are 100,000,000 days of 86,400,000,000 microseconds each. Years that do not fit
  // four digits take a sign and six digits, so the first instant of year 10000 starts with
  // +010000. The value -1 must round down to the previous second and day, not towards zero.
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

// The fixed form keeps six fraction digits, while the standard form drops to three when the
// microseconds are whole milliseconds: 123000 gives .123, but 1 gives .000001.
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
  // Both texts must read back to the same instant, so the shorter form loses nothing.
  for (const auto& c : cases) {
    EXPECT_EQ(isoUtcMicroseconds(c.time), c.fixed);
    EXPECT_EQ(isoUtcStandard(c.time), c.standard);
    EXPECT_EQ(parseIsoTime(c.fixed), c.time) << c.fixed;
    EXPECT_EQ(parseIsoTime(c.standard), c.time) << c.standard;
  }
}

TEST(TimestampTest, ParsesOffsetsAndRejectsNonsense) {
  // 07:06 at two hours ahead is 05:06 UTC, and the fraction .5 means 500000 microseconds, not 5.
  EXPECT_EQ(parseIsoTime("2026-03-04T07:06:07.5+02:00"), at(2026, 3, 4, 5, 6, 7, 500000));
  // The seventh digit is cut off, not rounded: rounding would give 123457.
  EXPECT_EQ(parseIsoTime("2026-03-04T05:06:07.1234567Z"), at(2026, 3, 4, 5, 6, 7, 123456));
  for (const char* bad : {"", "2026-13-01T00:00:00Z", "2026-02-30", "2026-03-04T05:06:07Zjunk",
                          "yesterday", "2026-03-04T25:00:00Z"}) {
    EXPECT_FALSE(parseIsoTime(bad).has_value()) << bad;
  }
}

// The forms differ on whole numbers: 250 becomes 250.000000000, 250.0 and 250. From 1e21 even the
// fixed form uses an exponent, while the last row, about 1.2e20, is still written out. Its fixed
// text shows the exact value of the double, the other two only the digits needed to read the same
// double back. Negative zero keeps its sign except in the real form.
TEST(NumberTextTest, FixedAndShortestForms) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    const char* fixed9;
    const char* shortest;
    const char* real;
  } cases[] = {
      {-0.0, "-0.000000000", "-0.0", "0"},
      {1e21, "1e+21", "1e+21", "1e+21"},
      {-1.5e22, "-1.5e+22", "-1.5e+22", "-1.5e+22"},
      {std::nan(""), "NaN", "NaN", "NaN"},
      {inf, "Infinity", "Infinity", "Infinity"},
      {-inf, "-Infinity", "-Infinity", "-Infinity"},
      {0.1, "0.100000000", "0.1", "0.1"},
      {1234.567, "1234.567000000", "1234.567", "1234.567"},
      {250, "250.000000000", "250.0", "250"},
      {250.5, "250.500000000", "250.5", "250.5"},
      {-12.3456789014, "-12.345678901", "-12.3456789014", "-12.3456789014"},
      {1e-7, "0.000000100", "1e-7", "1e-7"},
      {123456789012345680000.0, "123456789012345683968.000000000", "123456789012345680000.0",
       "123456789012345680000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatFixed(c.value, 9), c.fixed9) << c.shortest;
    EXPECT_EQ(formatShortest(c.value), c.shortest);
    EXPECT_EQ(formatReal(c.value), c.real);
  }
  // Rounds to zero at nine places, yet the minus sign stays.
  EXPECT_EQ(formatFixed(-0.0000000001, 9), "-0.000000000");
  // 2.5 is an exact tie in binary, and it goes to the even digit, not up to 3.
  EXPECT_EQ(formatFixed(2.5, 0), "2");
}

// Outer blanks, a leading plus and a bare leading point are accepted. Infinity and NaN are read
// only in the spelling the formatters write; inf, nan and hexadecimal, which strtod would take,
// are refused.
TEST(NumberTextTest, ParsesDecimalsWithoutTheLocale) {
  EXPECT_EQ(parseDecimal(" 250 "), 250.0);
  EXPECT_EQ(parseDecimal("1e3"), 1000.0);
  EXPECT_EQ(parseDecimal("-0.5"), -0.5);
  EXPECT_EQ(parseDecimal("+.5"), 0.5);
  EXPECT_TRUE(std::isinf(*parseDecimal("-Infinity")));
  EXPECT_TRUE(std::isnan(*parseDecimal("NaN")));
  for (const char* bad : {"", "abc", "1,5", "0x10", "inf", "nan", "1e", "--1", "1 2"}) {
    EXPECT_FALSE(parseDecimal(bad).has_value()) << bad;
  }
  EXPECT_EQ(parseInteger(" -42 "), -42);
  EXPECT_FALSE(parseInteger("1.5").has_value());
  // Twenty digits exceed even an unsigned 64-bit integer, so the result is empty rather than
  // wrapped or clamped.
  EXPECT_FALSE(parseInteger("99999999999999999999").has_value());
}

TEST(Crc32Test, StandardCheckValueAndRunningAccumulation) {
  EXPECT_EQ(hex32(crc32Of("123456789")), "cbf43926");
  EXPECT_EQ(hex32(crc32Of("")), "00000000");
  std::string data;
  for (int i = 0; i < 5000; ++i) data.push_back(static_cast<char>(i * 31));
  Crc32Accumulator running;
  // 5000 bytes make six pieces of 777 and a last one of 338, which substr clips by itself. The odd
  // size makes the pieces start at uneven offsets.
  for (std::size_t offset = 0; offset < data.size(); offset += 777) {
    running.add(std::string_view(data).substr(offset, 777));
  }
  EXPECT_EQ(running.value(), crc32Of(data));
  EXPECT_EQ(hex32(0x0000ABCD), "0000abcd");
}

// The fast (folded) path takes whole 16-byte pieces from 64 bytes on: every length and
// alignment around those edges, and a block-sized run, must agree with the bit-by-bit definition.
TEST(Crc32Test, EveryLengthAndAlignmentMatchesTheBitwiseDefinition) {
  // The reference works one bit at a time, lowest bit first. The term 0u - (crc & 1u) is all ones
  // when the low bit is set and zero otherwise, so it applies the polynomial without a branch.
  // Bytes are read as unsigned char, because a negative char would be sign-extended and disturb
  // the upper bits of the CRC.
  const auto bitwise = [](std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
      crc ^= byte;
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
  };
  std::string data;
  for (int i = 0; i < 40000; ++i) data.push_back(static_cast<char>((i * 2654435761u) >> 13));
  const std::string_view all(data);
  // Sixteen consecutive starts cover each position within a 16-byte block, wherever the string
  // itself lies in memory.
  for (std::size_t offset = 0; offset < 16; ++offset) {
    for (std::size_t length = 0; length <= 200; ++length)
      ASSERT_EQ(crc32Of(all.substr(offset, length)), bitwise(all.substr(offset, length)))
          << offset << " " << length;
  }
  EXPECT_EQ(crc32Of(all.substr(3)), bitwise(all.substr(3)));
  Crc32Accumulator running;
  // 100 is six blocks of 16 and 4 bytes over, so the second add must carry on correctly from a
  // partial block.
  running.add(all.substr(0, 100));
  running.add(all.substr(100));
  EXPECT_EQ(running.value(), bitwise(all));
}

// The reader is looser than the writer: blanks around the number and a missing semicolon pass. A
// rate must be finite and above zero, and the leading # is required.
TEST(CsvSampleRateLineTest, WritesAndParses) {
  EXPECT_EQ(eegCsvSampleRateComment(250), "# sample_rate=250;");
  EXPECT_EQ(eegCsvSampleRateComment(250.5), "# sample_rate=250.5;");
  EXPECT_EQ(parseEegCsvSampleRateComment("# sample_rate=250;"), 250.0);
  EXPECT_EQ(parseEegCsvSampleRateComment("# sample_rate=250.5;"), 250.5);
  EXPECT_EQ(parseEegCsvSampleRateComment("# sample_rate= 250 ;"), 250.0);
  EXPECT_EQ(parseEegCsvSampleRateComment("# sample_rate=50"), 50.0);
  for (const char* bad : {"# sample_rate=0;", "# sample_rate=fast;", "# sample_rate=-1;",
                          "sample_rate=250;", "# sample_rate=Infinity;", "# sample_rate=;"}) {
    EXPECT_FALSE(parseEegCsvSampleRateComment(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace sm
