// The decoded EEG sample and the batch in which samples travel through the system.
//
// One OpenBciSample is one 33-byte headset frame: the 8-bit sample number, eight signed 24-bit
// counts and their microvolts, the six aux bytes, the stop byte and, in the headset's own
// dialect, the 32-bit device sample index and the 16-bit firmware drop count. Samples are plain
// values; filtered or re-referenced copies are made with withMicrovolts(). Consumers that need
// the unfiltered values read rawOrFilteredMicrovolts().
//
// One EegSampleBatch holds every sample completed by one notification payload, with the
// payload's receive time on the device controller's monotonic clock.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace sm {

inline constexpr int kEegChannelCount = 8;
using EegChannelCounts = std::array<std::int32_t, kEegChannelCount>;
using EegChannelValues = std::array<double, kEegChannelCount>;
using OpenBciAuxBytes = std::array<std::uint8_t, 6>;

// Frame dialects: the generic one (any stop byte 0xC0..0xCF, opaque aux bytes) and the
// headset's own (stop byte 0xC1, aux bytes carry the sample index and the drop count).
enum class OpenBciPacketProtocol { legacyOpaqueAux, sermeliqueV1 };

// count x 4.5 / 24 / 8388607 x 1 000 000, evaluated in exactly this order.
inline double openBciCountToMicrovolts(std::int32_t count) {
  return static_cast<double>(count) * 4.5 / 24.0 / 8388607.0 * 1000000.0;
}

struct OpenBciSample {
  int sampleNumber = 0;  // 0..255
  EegChannelCounts eegCounts{};
  EegChannelValues eegMicrovolts{};
  std::optional<EegChannelValues> eegRawMicrovolts;  // unfiltered values of a filtered copy
  OpenBciAuxBytes auxBytes{};
  int stopByte = 0xC0;
  std::optional<std::uint32_t> deviceSampleIndex;  // headset dialect only
  std::optional<std::uint16_t> firmwareDropCount;  // headset dialect only

  // Validating constructor for values that come from outside the decoder (files, tests):
  // rejects an index outside 0..2^32-1 ("deviceSampleIndex") and a drop count outside
  // 0..65535 ("firmwareDropCount") with argument errors.
  static OpenBciSample make(int sampleNumber, const EegChannelCounts& counts,
                            const EegChannelValues& microvolts, const OpenBciAuxBytes& aux,
                            int stopByte, std::optional<long long> deviceSampleIndex,
                            std::optional<long long> firmwareDropCount,
                            std::optional<EegChannelValues> rawMicrovolts = std::nullopt);

  // A copy with other microvolts; the unfiltered values are kept (an existing raw value wins,
  // else the current microvolts become the raw ones).
  OpenBciSample withMicrovolts(const EegChannelValues& microvolts) const;

  const EegChannelValues& rawOrFilteredMicrovolts() const {
    return eegRawMicrovolts ? *eegRawMicrovolts : eegMicrovolts;
  }

  bool operator==(const OpenBciSample&) const = default;
};

struct EegSampleBatch {
  std::vector<OpenBciSample> samples;
  std::int64_t receivedAtMicroseconds = 0;
  bool startsNewSegment = false;  // first batch after a stream start or restart

  bool operator==(const EegSampleBatch&) const = default;
};

}  // namespace sm
