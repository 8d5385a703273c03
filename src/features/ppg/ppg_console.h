// The PPG path's three diagnostic lines go to the standard output rather than the debug log:
// "File created at: <path>", "HR plus" and "add outlier HR". Tests install a sink to read them.
#pragma once

#include <functional>
#include <string>

namespace sm {

void ppgConsoleLine(const std::string& line);

using PpgConsoleSink = std::function<void(const std::string&)>;
// Replaces the sink (standard output by default); returns the previous one. An empty sink
// restores standard output.
PpgConsoleSink setPpgConsoleSink(PpgConsoleSink sink);

}  // namespace sm
