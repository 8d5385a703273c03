// The debug log: one line per event, most of them "Unable to <action>: <error>". There are no
// levels and no log file. Tests may install a sink to capture lines.
#pragma once

#include <functional>
#include <string>

namespace sm {

void logLine(const std::string& line);

using LogSink = std::function<void(const std::string&)>;
// Replaces the sink (stderr by default); returns the previous one. An empty sink restores stderr.
LogSink setLogSink(LogSink sink);

}  // namespace sm
