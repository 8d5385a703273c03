// The prepare screen's two dialogs. The channel picker asks which of the eight channels is wired
// to a site: every option shows the channel's use (free, this site, another site in use), the
// preselected one is outlined, the digit keys 1-8 of the main row choose at once, and Cancel or a
// tap on the barrier answers none. The preset name dialog asks a name (untrimmed: the caller
// trims), Enter or Save answers the text, Cancel or the barrier none.
#pragma once

#include <QString>
#include <optional>

#include "core/future.h"
#include "features/eeg/configuration/eeg_channel_configuration.h"

class QWidget;

namespace sm {

Future<std::optional<EegPhysicalChannel>> showPrepareChannelPicker(
    QWidget* context, const EegChannelAssignmentList& assignments, EegElectrodePosition site,
    std::optional<EegPhysicalChannel> preselected);

Future<std::optional<QString>> showPresetNameDialog(QWidget* context, const QString& initialName);

}  // namespace sm
