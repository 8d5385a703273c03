/*
 * Turns a number from 1 to 8 into its channel by a checked cast, as enum values equal channel
 * numbers.
 */
#include "features/eeg/model/eeg_physical_channel.h"

#include "core/errors.h"

namespace sm {

EegPhysicalChannel eegPhysicalChannelFromNumber(long long number) {
  if (number < 1 || number > 8) {
    throw RangeError::range(number, 1, 8, "number", "physical EEG channel must be between 1 and 8");
  }
  return static_cast<EegPhysicalChannel>(number);
}

}  // namespace sm
