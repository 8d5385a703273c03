/*
 * Finds the process a console; only a newly allocated one has the C output streams reopened on it,
 * before the engine's streams follow.
 */
#include "debug_console.h"

#include <windows.h>
// After windows.h, which the system headers below build on.
#include <io.h>

#include <cstdio>
#include <iostream>

#include "engine_layer.h"

namespace sm::host {

void attachDebugConsole() {
  // Fails when the process already has a console.
  if (AllocConsole() == 0) return;
  FILE* unused = nullptr;
  if (freopen_s(&unused, "CONOUT$", "w", stdout) != 0) _dup2(_fileno(stdout), 1);
  if (freopen_s(&unused, "CONOUT$", "w", stderr) != 0) _dup2(_fileno(stdout), 2);
  std::ios::sync_with_stdio();
  engineResyncOutputStreams();
}

void connectDiagnosticConsole() {
  if (AttachConsole(ATTACH_PARENT_PROCESS) == 0 && IsDebuggerPresent() != 0) {
    attachDebugConsole();
  }
}

}  // namespace sm::host
