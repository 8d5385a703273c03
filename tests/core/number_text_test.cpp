#include "core/number_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/crc32.h"
#include "core/timestamps.h"
#include "features/eeg/recording/eeg_csv_sample_rate_comment.h"

namespace sm {
namespace {

using namespace std::chrono;

// A small seeded source of 64-bit values, so that the random cases come out the same on every run.
struct XorShift {
  std::uint64_t state;
  std::uint64_t operator()() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
};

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
  EXPECT_EQ(formatFixed(-0.0000000001, 9), "-0.000000000");
  EXPECT_EQ(formatFixed(2.5, 0), "2");
}

// The fixed-decimal text is the correctly rounded one std::to_chars gives (ties to even), byte for
// byte, for every decimal count the recordings use, at the edges of the fast path and over a
// sweep of the magnitudes recordings hold.
std::string toCharsFixed(double value, int decimals) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  if (std::fabs(value) >= 1e21) return formatShortest(value);
  char buffer[512];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return std::string(buffer, result.ptr);
}

TEST(NumberTextTest, FixedDecimalsMatchToCharsAtTheEdgesAndOverARandomSweep) {
  const double edges[] = {0.0,
                          -0.0,
                          0.5,
                          1.5,
                          2.5,
                          0.125,
                          0.0000000005,
                          0.0000000015,
                          -0.0000000005,
                          1.0000000005,
                          0.1,
                          0.7,
                          999999.9999999995,
                          187500.0,
                          -187500.0,
                          1125899906842623.75,
                          1125899906842624.0,
                          -1125899906842624.5,
                          4503599627370497.0,
                          1e20,
                          1e21,
                          std::numeric_limits<double>::min(),
                          std::numeric_limits<double>::denorm_min(),
                          -std::numeric_limits<double>::denorm_min(),
                          std::numeric_limits<double>::max(),
                          std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(),
                          std::nextafter(0.0000000005, 1.0),
                          std::nextafter(0.0000000005, 0.0)};
  for (int decimals = 0; decimals <= 12; ++decimals) {
    for (double value : edges) {
      ASSERT_EQ(formatFixed(value, decimals), toCharsFixed(value, decimals))
          << "value " << formatShortest(value) << ", " << decimals << " decimals";
    }
  }
  XorShift next{0x9E3779B97F4A7C15ull};
  for (int i = 0; i < 200000; ++i) {
    const int decimals = static_cast<int>(next() % 10);
    const double magnitude = std::ldexp(1.0, static_cast<int>(next() % 80) - 40);
    const double fraction = static_cast<double>(next() >> 11) / 9007199254740992.0;
    double value = (next() & 1 ? -1.0 : 1.0) * magnitude * fraction;
    if (i % 4 == 0) {
      // Values that sit on or next to a rounding tie of this decimal count.
      const double unit = std::pow(10.0, -decimals);
      value = (std::floor(value / unit) + 0.5) * unit;
      if (i % 8 == 0) value = std::nextafter(value, next() & 1 ? 1e300 : -1e300);
    }
    ASSERT_EQ(formatFixed(value, decimals), toCharsFixed(value, decimals))
        << "value " << formatShortest(value) << ", " << decimals << " decimals";
  }
  std::string out = "x";
  appendFixed(out, -3.25, 1);
  EXPECT_EQ(out, "x-3.2");
}

// The row encoders write in place: putFixed gives appendFixed's bytes and returns their end, for
// exact rounding ties of every decimal count (odd / 2^(decimals + 1) is always one, with integer
// parts up to 2^40 so both parities of the last digit come up), for values at the magnitudes where
// the one-integer path hands over to the general one, and for the named forms.
TEST(NumberTextTest, PutFixedWritesTheAppendedTextAtTiesAndAcrossTheFastRangeEdges) {
  XorShift next{0xD1B54A32D192ED03ull};
  const auto check = [](double value, int decimals) {
    char buffer[kFixedTextRoom + 1];
    buffer[kFixedTextRoom] = '#';
    const char* end = putFixed(buffer, value, decimals);
    const std::string expected = toCharsFixed(value, decimals);
    ASSERT_EQ(std::string(static_cast<const char*>(buffer), end), expected)
        << "value " << formatShortest(value) << ", " << decimals << " decimals";
    ASSERT_EQ(buffer[kFixedTextRoom], '#') << "wrote past its room";
    std::string appended;
    appendFixed(appended, value, decimals);
    ASSERT_EQ(appended, expected);
  };
  for (int decimals = 0; decimals <= 9; ++decimals) {
    for (int i = 0; i < 20000; ++i) {
      const auto odd = static_cast<double>(((next() >> 24) | 1) >> (next() % 40));
      const double tie = std::ldexp(odd, -(decimals + 1));
      check(next() & 1 ? -tie : tie, decimals);
      check(std::nextafter(tie, 0.0), decimals);
      check(std::nextafter(tie, 1e300), decimals);
    }
    // 2^(63 - b) with 10^decimals <= 2^b, and 2^64 / 10^decimals, on both sides.
    const double limits[] = {std::ldexp(1.0, 63 - static_cast<int>(std::ceil(decimals * 3.32193))),
                             18446744073709551616.0 / std::pow(10.0, decimals)};
    for (double limit : limits) {
      for (double value : {limit, std::nextafter(limit, 0.0), std::nextafter(limit, 1e300),
                           limit / 2, limit * 2}) {
        check(value, decimals);
        check(-value, decimals);
      }
    }
    for (double value :
         {0.0, -0.0, std::numeric_limits<double>::quiet_NaN(),
          std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), -1e21,
          9.999999999999999e20, -std::numeric_limits<double>::max(),
          std::numeric_limits<double>::denorm_min(), 0.9999999999, -0.99999999995}) {
      check(value, decimals);
    }
  }
}

// The recordings' channel columns take nine decimals and the motion columns fewer: a million
// values over every binary exponent of the in-place path's range, both signs, with every fourth
// one on or next to a rounding tie, give std::to_chars's bytes.
TEST(NumberTextTest, PutFixedMatchesToCharsOverAMillionValuesOfTheRecordingsRange) {
  XorShift next{0x2545F4914F6CDD1Dull};
  char buffer[kFixedTextRoom];
  for (int i = 0; i < 1000000; ++i) {
    const int decimals = i % 2 == 0 ? 9 : static_cast<int>(next() % 10);
    const double magnitude = std::ldexp(1.0, static_cast<int>(next() % 100) - 66);
    const double fraction = static_cast<double>(next() >> 11) / 9007199254740992.0;
    double value = (next() & 1 ? -1.0 : 1.0) * magnitude * fraction;
    if (i % 4 == 1) {
      const double unit = std::pow(10.0, -decimals);
      value = (std::floor(value / unit) + 0.5) * unit;
      if (i % 8 == 1) value = std::nextafter(value, next() & 1 ? 1e300 : -1e300);
    }
    const char* end = putFixed(buffer, value, decimals);
    ASSERT_EQ(std::string(static_cast<const char*>(buffer), end), toCharsFixed(value, decimals))
        << "value " << formatShortest(value) << ", " << decimals << " decimals";
  }
}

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
  EXPECT_FALSE(parseInteger("99999999999999999999").has_value());
}

}  // namespace
}  // namespace sm
