#include "host_text.h"

#include <windows.h>
// After windows.h, which the system headers below build on.
#include <shellapi.h>

namespace sm::host {

std::string utf8FromWide(const wchar_t* text) {
  if (text == nullptr) return {};
  // The size asked for includes the terminating zero; a failed call answers 0 and so gives -1.
  const int length =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0, nullptr, nullptr) -
      1;
  if (length <= 0) return {};
  std::string utf8(static_cast<std::size_t>(length), '\0');
  const int written =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, static_cast<int>(wcslen(text)),
                          utf8.data(), length, nullptr, nullptr);
  if (written == 0) return {};
  return utf8;
}

std::vector<std::string> commandLineArguments() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr) return {};
  std::vector<std::string> utf8;
  for (int i = 1; i < count; ++i) utf8.push_back(utf8FromWide(arguments[i]));
  LocalFree(arguments);
  return utf8;
}

}  // namespace sm::host
