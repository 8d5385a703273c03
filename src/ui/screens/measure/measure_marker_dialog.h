// The marker dialog of the measure screen: quick labels (buttons with their number), a typed
// label, Cancel and Add. A digit key 1..n (main row, no modifier) picks the quick label of that
// number — but only while nothing is typed: once the text field holds text, digits are part of
// the label, so "Trial 2" is recorded as typed. Escape, Cancel and a tap outside answer none; a
// blank typed label keeps the dialog open with its error.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "core/event_loop.h"
#include "core/future.h"

class QWidget;

namespace sm {

Future<std::optional<QString>> showMeasureMarkerDialog(QWidget* context,
                                                       const std::vector<std::string>& quickLabels,
                                                       const QString& subtitle);

// "Ref HH:MM:SS · Sample n", or "Ref HH:MM:SS · —" before any sample.
QString measureMarkerReference(Micros elapsed, std::optional<std::uint32_t> latestSample,
                               bool korean);
// Whole hours padded to two digits at least: 75 min 7 s reads 01:15:07.
QString formatMarkerElapsed(Micros elapsed);

}  // namespace sm
