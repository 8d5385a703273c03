// The EEG device controller's stage: what it is doing with the headset right now. The screens
// derive their labels from the member; the declaration order is fixed (screens and logs rely on
// it). The text form is "EegBleStage." followed by the member name.
#pragma once

#include <string>
#include <string_view>

namespace sm {

enum class EegBleStage {
  idle,           // not scanning and without a link, nothing running
  scanning,       // scanning for headsets
  connecting,     // a try of the connect procedure
  discovering,    // tuning the link and discovering services
  subscribing,    // enabling the UART TX notifications and attaching the service link
  ready,          // connected and prepared, no stream
  starting,       // starting the stream, waiting for the first accepted sample
  streaming,      // receiving accepted samples
  stopping,       // stopping the stream
  disconnecting,  // closing the link
  reconnecting,   // in an automatic recovery
  stalled,        // no notification for a while during starting or streaming
  error,          // an operation failed; the error message says why
};

inline constexpr int kEegBleStageCount = 13;

// The member name alone ("ready").
std::string_view eegBleStageName(EegBleStage stage);
// "EegBleStage.ready".
std::string eegBleStageText(EegBleStage stage);

}  // namespace sm
