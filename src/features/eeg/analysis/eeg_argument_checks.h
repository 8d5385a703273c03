// Argument checks shared by the filter designs and the Welch profile. Each throws an
// ArgumentError that names the offending argument and carries a fixed English message.
#pragma once

#include <string>

namespace sm {

// Throws "<name>: must be finite and greater than 0" for an infinite, NaN or non-positive value.
void requirePositiveFinite(const std::string& name, double value);

// Requires a usable sample rate ("sampleRateHz"), then a frequency that is finite, above 0 and
// below the Nyquist frequency ("<name>: must be finite, greater than 0, and below Nyquist").
void validateFilterFrequency(const std::string& name, double frequencyHz, double sampleRateHz);

}  // namespace sm
