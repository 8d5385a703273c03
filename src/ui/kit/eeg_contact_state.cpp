/*
 * Reduces a channel's quality status to the contact state shown by the UI, by way of
 * estimateElectrodeContact.
 */
#include "ui/kit/eeg_contact_state.h"

namespace sm {

SmContactState contactStateOf(const EegChannelQuality* quality) {
  if (quality == nullptr) return SmContactState::waiting;
  switch (estimateElectrodeContact(quality->status)) {
    case EegElectrodeContactEstimate::waiting:
      return SmContactState::waiting;
    case EegElectrodeContactEstimate::stable:
      return SmContactState::stable;
    case EegElectrodeContactEstimate::unstable:
      return SmContactState::unstable;
    case EegElectrodeContactEstimate::checkElectrode:
      return SmContactState::check;
  }
  // An estimate that matches no case reads as waiting, the same as a channel without quality.
  return SmContactState::waiting;
}

}  // namespace sm
