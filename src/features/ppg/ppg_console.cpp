/*
 * Sends each diagnostic line to an installed sink, or to standard output while none is set.
 */
#include "features/ppg/ppg_console.h"

#include <cstdio>

namespace sm {

namespace {
PpgConsoleSink& installedSink() {
  static PpgConsoleSink sink;
  return sink;
}
}  // namespace

void ppgConsoleLine(const std::string& line) {
  if (const auto& sink = installedSink()) {
    sink(line);
    return;
  }
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

PpgConsoleSink setPpgConsoleSink(PpgConsoleSink sink) {
  PpgConsoleSink previous = std::move(installedSink());
  // Assigning also replaces the moved-from state, which the standard leaves unspecified.
  installedSink() = std::move(sink);
  return previous;
}

}  // namespace sm
