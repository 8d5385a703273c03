// Operator-facing sentences about the live lanes, English and Korean side by side; picked in
// its own language by the screen that shows them.
#pragma once

#include "l10n/app_l10n.h"

namespace sm::eeg_waveform_texts {

// Shown when addMarker() made no marker because no sample has been received yet.
inline constexpr LocalizedText kNoSampleForMarker{"No received sample to attach a marker to yet.",
                                                  "마커를 붙일 수신 샘플이 아직 없습니다."};

}  // namespace sm::eeg_waveform_texts
