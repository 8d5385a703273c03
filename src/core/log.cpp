/*
 * Routes lines to one mutex-guarded sink, or to stderr when it is empty.
 */
#include "core/log.h"

#include <cstdio>
#include <mutex>

namespace sm {

namespace {
std::mutex gLogMutex;
LogSink gSink;
}  // namespace

void logLine(const std::string& line) {
  LogSink sink;
  {
    std::lock_guard lock(gLogMutex);
    // The copy is called unlocked, so a sink may itself call logLine or setLogSink without
    // deadlock.
    sink = gSink;
  }
  if (sink) {
    sink(line);
    return;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

LogSink setLogSink(LogSink sink) {
  std::lock_guard lock(gLogMutex);
  LogSink previous = std::move(gSink);
  gSink = std::move(sink);
  return previous;
}

}  // namespace sm
