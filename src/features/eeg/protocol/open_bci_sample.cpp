/*
 * Builds samples from separate values and derives corrected copies. make() checks the two optional
 * counters before narrowing them, while withMicrovolts() replaces the voltages and preserves the
 * earliest ones as raw values.
 */
#include "features/eeg/protocol/open_bci_sample.h"

#include "core/errors.h"

namespace sm {

OpenBciSample OpenBciSample::make(int sampleNumber, const EegChannelCounts& counts,
                                  const EegChannelValues& microvolts, const OpenBciAuxBytes& aux,
                                  int stopByte, std::optional<long long> deviceSampleIndex,
                                  std::optional<long long> firmwareDropCount,
                                  std::optional<EegChannelValues> rawMicrovolts) {
  // The parameters are wider than the fields so that the range can be tested first: 4294967296
  // would otherwise wrap to 0. An absent value skips the test and stays absent.
  if (deviceSampleIndex && (*deviceSampleIndex < 0 || *deviceSampleIndex > 4294967295LL)) {
    throw ArgumentError::withValue("deviceSampleIndex", "must fit in an unsigned 32-bit integer",
                                   std::to_string(*deviceSampleIndex));
  }
  if (firmwareDropCount && (*firmwareDropCount < 0 || *firmwareDropCount > 65535)) {
    throw ArgumentError::withValue("firmwareDropCount", "must fit in an unsigned 16-bit integer",
                                   std::to_string(*firmwareDropCount));
  }
  OpenBciSample sample;
  sample.sampleNumber = sampleNumber;
  sample.eegCounts = counts;
  sample.eegMicrovolts = microvolts;
  sample.eegRawMicrovolts = rawMicrovolts;
  sample.auxBytes = aux;
  sample.stopByte = stopByte;
  if (deviceSampleIndex) sample.deviceSampleIndex = static_cast<std::uint32_t>(*deviceSampleIndex);
  if (firmwareDropCount) sample.firmwareDropCount = static_cast<std::uint16_t>(*firmwareDropCount);
  return sample;
}

OpenBciSample OpenBciSample::withMicrovolts(const EegChannelValues& microvolts) const {
  OpenBciSample copy = *this;
  // Raw values are set only once, so repeated processing keeps the first input: 10 changed to 8
  // and then to 7 still has raw 10.
  if (!copy.eegRawMicrovolts) copy.eegRawMicrovolts = eegMicrovolts;
  copy.eegMicrovolts = microvolts;
  return copy;
}

}  // namespace sm
