// Text at the host's edge: the program's command line as the UTF-8 entry arguments of the
// application. Conversion is strict: text that is not valid UTF-16 (an unpaired surrogate) is
// never passed on half converted.
#pragma once

#include <string>
#include <vector>

namespace sm::host {

// UTF-8 of a zero-terminated UTF-16 text; the empty string for none and when the text is not
// valid UTF-16.
std::string utf8FromWide(const wchar_t* text);

// The process's command-line arguments after the program name, each as UTF-8, split with the
// shell's rules; empty when the command line cannot be split.
std::vector<std::string> commandLineArguments();

}  // namespace sm::host
