// The review screen as the EEG screens open it: the recording folder from the settings store,
// the running recording from the device controller's session controller.
#pragma once

#include <QWidget>

#include "ui/shell/eeg_screen_routes.h"

namespace sm {

QWidget* makeEegReviewScreen(const EegScreenArgs& args, QWidget* context);

}  // namespace sm
