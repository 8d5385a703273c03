// The first line of the EEG and PPG CSV files: "# sample_rate=<rate>;", the rate written as an
// integer when whole, else as the shortest decimal that reads back as the same number.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sm {

std::string eegCsvSampleRateComment(double sampleRateHz);
// The rate of a "# sample_rate=" line when it is a finite number above 0.
std::optional<double> parseEegCsvSampleRateComment(std::string_view line);

}  // namespace sm
