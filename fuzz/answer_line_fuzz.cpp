// Any text as an answer line of the command protocol: each parser returns a value or raises its
// FormatError, nothing else; a parsed device-info line survives its JSON form.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/errors.h"
#include "features/eeg/protocol/eeg_device_protocol.h"

using namespace sm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  try {
    const EegDeviceInfo info = EegDeviceInfo::parse(line);
    (void)info.matchesSupportedAcquisitionProfile();
    (void)toCompactJson(info.toJson());
    if (info.activeChannelMask < 1 || info.activeChannelMask > 255) std::abort();
    EegDeviceNegotiation negotiation{EegProtocolMode::negotiated, info.activeChannelMask,
                                     info.activeChannelMask, info, std::string(line)};
    (void)toCompactJson(negotiation.toJson());
  } catch (const FormatError&) {
  }
  try {
    const auto response = EegChannelMaskResponse::parse(line);
    if (response.accepted && (!response.mask || *response.mask < 1 || *response.mask > 255)) {
      std::abort();
    }
  } catch (const FormatError&) {
  }
  try {
    (void)EegGracefulStopResponse::parse(line);
  } catch (const FormatError&) {
  }
  (void)parseStartErrorCode(line);
  (void)isPrintableAnswerLine(line);
  (void)EegDeviceProfile::isPreferredDevice(line);
  return 0;
}
