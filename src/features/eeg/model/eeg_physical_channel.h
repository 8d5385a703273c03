// The headset's eight physical input channels, CH1 to CH8. Channel n stands for bit n-1 of
// the channel mask sent to the headset.
#pragma once

#include <array>
#include <string>

namespace sm {

enum class EegPhysicalChannel { ch1 = 1, ch2, ch3, ch4, ch5, ch6, ch7, ch8 };

inline constexpr std::array<EegPhysicalChannel, 8> kEegPhysicalChannels = {
    EegPhysicalChannel::ch1, EegPhysicalChannel::ch2, EegPhysicalChannel::ch3,
    EegPhysicalChannel::ch4, EegPhysicalChannel::ch5, EegPhysicalChannel::ch6,
    EegPhysicalChannel::ch7, EegPhysicalChannel::ch8};

inline constexpr int channelNumber(EegPhysicalChannel channel) {
  return static_cast<int>(channel);
}
// 0x01 for CH1 ... 0x80 for CH8.
inline constexpr int activeMaskBit(EegPhysicalChannel channel) {
  return 1 << (channelNumber(channel) - 1);
}
// "CH" + number.
inline std::string channelLabel(EegPhysicalChannel channel) {
  return "CH" + std::to_string(channelNumber(channel));
}

// The channel of a number; outside 1..8 a RangeError on "number".
EegPhysicalChannel eegPhysicalChannelFromNumber(long long number);

}  // namespace sm
