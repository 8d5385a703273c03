#include "core/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/crc32.h"
#include "core/timestamps.h"
#include "features/eeg/recording/eeg_csv_sample_rate_comment.h"

namespace sm {
namespace {

using namespace std::chrono;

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
