// The host's console for diagnostic output. A windowed program has none of its own: started from
// a console it writes to that one; started under a debugger without one it gets a fresh console.
#pragma once

namespace sm::host {

// Allocates a console for the process and points standard output and standard error at it. A
// console that cannot be allocated, or streams that cannot be reopened, are left as they are.
void attachDebugConsole();

// Attaches to the parent process's console; when there is none and a debugger is attached, gives
// the process a console of its own.
void connectDiagnosticConsole();

}  // namespace sm::host
