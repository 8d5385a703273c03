/*
 * Writes the sample-rate line without its newline and reads it back leniently: blanks around the
 * number and a missing final semicolon are accepted, so "# sample_rate= 250" yields 250.
 */
#include "features/eeg/recording/eeg_csv_sample_rate_comment.h"

#include <cmath>

#include "core/number_text.h"

namespace sm {

namespace {
constexpr std::string_view kPrefix = "# sample_rate=";
}

std::string eegCsvSampleRateComment(double sampleRateHz) {
  return std::string(kPrefix) + formatReal(sampleRateHz) + ";";
}

std::optional<double> parseEegCsvSampleRateComment(std::string_view line) {
  if (line.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::string_view rest = trimBlanks(line.substr(kPrefix.size()));
  if (!rest.empty() && rest.back() == ';') rest.remove_suffix(1);
  const auto rate = parseDecimal(trimBlanks(rest));
  // NaN fails isfinite, so callers can divide by whatever rate is returned.
  if (!rate || !std::isfinite(*rate) || *rate <= 0) return std::nullopt;
  return rate;
}

}  // namespace sm
