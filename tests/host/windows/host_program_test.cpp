// The real program entry, started as a child process over the recording test engine, and the
// program's resources.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

#include "host_fixture.h"

namespace sm::host::testing {
namespace {

// A hung probe fails the test instead of the run.
constexpr DWORD kProbeTimeoutMs = 60000;

// Expects the probe beside the test program. Without a backslash in the path, npos + 1 wraps to 0
// and the bare file name remains.
std::wstring probePath() {
  std::wstring path = programPath();
  return path.substr(0, path.find_last_of(L'\\') + 1) + L"sermelique_host_probe.exe";
}

// The process id keeps test programs running at the same time apart. A second call with the same
// name in one process returns the existing folder with its contents.
std::wstring freshFolder(const wchar_t* name) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  std::wstring folder = std::wstring(temp) + name + L"-" + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

struct ProbeRun {
  DWORD exitCode = 0;
  std::vector<std::string> record;

  // Returns what follows the prefix, in file order: "argument 61" gives "61" for the prefix
  // "argument ". A line equal to the prefix gives an empty string, so an empty argument still
  // counts as one entry.
  std::vector<std::string> linesStartingWith(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& line : record) {
      if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
    }
    return found;
  }
};

// Starts the probe in a working folder with or without the "data" folder of the application.
ProbeRun runProbe(const std::wstring& arguments, bool withData) {
  const std::wstring folder = freshFolder(withData ? L"host-with-data" : L"host-without-data");
  if (withData) {
    CreateDirectoryW((folder + L"\\data").c_str(), nullptr);
    // The test engine looks only for the file's existence, so the text in it does not matter.
    std::ofstream((folder + L"\\data\\app.so").c_str()) << "application";
  }
  const std::wstring recordFile = folder + L"\\record.txt";
  // The probe appends to its record, so lines from an earlier run in this folder would mix with
  // the new ones.
  DeleteFileW(recordFile.c_str());
  // The child gets this setting by inheritance, as CreateProcessW is given no environment of its
  // own. It is cleared again right after the start.
  SetEnvironmentVariableW(L"SERMELIQUE_TEST_ENGINE_RECORD", recordFile.c_str());

  // The arguments follow the closing quote directly, so a nonempty argument text must begin with a
  // space.
  std::wstring commandLine = L"\"" + probePath() + L"\"" + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  ProbeRun run;
  // CreateProcessW may write to the command line, hence the mutable buffer. The working folder is
  // what makes the application's data present or absent for the probe.
  const BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0,
                                      nullptr, folder.c_str(), &startup, &process);
  SetEnvironmentVariableW(L"SERMELIQUE_TEST_ENGINE_RECORD", nullptr);
  EXPECT_TRUE(started) << "cannot start the probe program";
  if (!started) return run;
  // After a timeout the exit code read below is STILL_ACTIVE (259), which fails the callers'
  // checks as well.
  EXPECT_EQ(WaitForSingleObject(process.hProcess, kProbeTimeoutMs), WAIT_OBJECT_0);
  GetExitCodeProcess(process.hProcess, &run.exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);

  // The record is read after the wait, when an ended probe can add no more lines.
  std::ifstream in(recordFile.c_str());
  for (std::string line; std::getline(in, line);) run.record.push_back(line);
  return run;
}

// Hex keeps the record plain ASCII, one line per argument. For example, "x y" is 78 20 79, and
// U+C138 is ec 84 b8 in UTF-8.
struct ArgumentsCase {
  const char* name;
  const wchar_t* commandLine;         // after the program's name
  std::vector<std::string> expected;  // hex of each argument's UTF-8
};
// Makes a failure message show the case's name instead of the bytes of the struct.
void PrintTo(const ArgumentsCase& c, std::ostream* out) {
  *out << c.name;
}

class HostProgramArgumentsTest : public ::testing::TestWithParam<ArgumentsCase> {};

// The exit code 0 covers the whole way out: the view gets its posted message once the loop runs,
// records the visible windows and posts WM_CLOSE to the host window, which ends the loop.
TEST_P(HostProgramArgumentsTest, TheEngineGetsTheArgumentsAsUtf8AndClosingReturnsZero) {
  const ProbeRun run = runProbe(GetParam().commandLine, true);
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(run.linesStartingWith("argument "), GetParam().expected);
  // The host never shows its window; the application does.
  EXPECT_EQ(run.linesStartingWith("visible-windows "), std::vector<std::string>{"0"});
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, HostProgramArgumentsTest,
    ::testing::Values(ArgumentsCase{"None", L"", {}}, ArgumentsCase{"AAndB", L" a b", {"61", "62"}},
                      ArgumentsCase{"QuotedWithSpace", L" \"x y\" \uC138", {"782079", "ec84b8"}},
                      // An unpaired surrogate reaches the application as an empty argument.
                      ArgumentsCase{"UnpairedSurrogate", L" \xD800 c", {"", "63"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HostProgramTest, WithoutTheDataFolderItEndsWithOneAndShowsNoWindow) {
  const ProbeRun run = runProbe(L" a", false);
  EXPECT_EQ(run.exitCode, 1u);
  // The line has nothing after the prefix, so one match appears as one empty string.
  EXPECT_EQ(run.linesStartingWith("no-view"), std::vector<std::string>{""});
  EXPECT_EQ(run.linesStartingWith("visible-windows "), std::vector<std::string>{"0"});
}

// Looks a name up in the string table 040904e4: language 0x0409 and code page 0x04e4, which is
// 1252. The value points into info, so it is copied on return. A missing or empty entry gives "?",
// which differs from all the texts expected below.
std::wstring versionText(const std::vector<char>& info, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring query = std::wstring(L"\\StringFileInfo\\040904e4\\") + name;
  if (!VerQueryValueW(info.data(), query.c_str(), &value, &length) || length == 0) return L"?";
  return static_cast<const wchar_t*>(value);
}

TEST(HostProgramTest, TheVersionResourceReadsBack) {
  const std::wstring path = probePath();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The pointer returned leads into info, which must stay alive while the fields are read.
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(1, 2));
  EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(10, 0));
  EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(1, 2));
  EXPECT_EQ(fixed->dwProductVersionLS, MAKELONG(10, 0));

  struct {
    WORD language;
    WORD codePage;
  }* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translation), &length));
  // The value is a list of language and code page pairs; this checks the first one, which must
  // match the string table's name used in versionText.
  EXPECT_EQ(translation->language, 0x409);
  EXPECT_EQ(translation->codePage, 1252);

  EXPECT_EQ(versionText(info, L"CompanyName"), L"Pelmor");
  EXPECT_EQ(versionText(info, L"FileDescription"), L"Sermelique");
  EXPECT_EQ(versionText(info, L"InternalName"), L"Sermelique");
  EXPECT_EQ(versionText(info, L"ProductName"), L"Sermelique");
  EXPECT_EQ(versionText(info, L"OriginalFilename"), L"Sermelique.exe");
  EXPECT_EQ(versionText(info, L"FileVersion"), L"2.1.0+10");
  EXPECT_EQ(versionText(info, L"ProductVersion"), L"2.1.0+10");
}

TEST(HostProgramTest, TheProgramCarriesItsIconAndDpiAwareManifest) {
  // Loading as a data file gives access to the resources without running the program.
  HMODULE program = LoadLibraryExW(probePath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(program, nullptr);
  EXPECT_NE(FindResourceW(program, MAKEINTRESOURCEW(101), RT_GROUP_ICON), nullptr);
  HRSRC manifest = FindResourceW(program, MAKEINTRESOURCEW(1), RT_MANIFEST);
  ASSERT_NE(manifest, nullptr);
  const char* text = static_cast<const char*>(LockResource(LoadResource(program, manifest)));
  // Resource data carries no terminator, so the length comes from SizeofResource. The copy does
  // not depend on the module staying loaded.
  const std::string body(text, SizeofResource(program, manifest));
  EXPECT_NE(body.find("<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/"
                      "WindowsSettings\">PerMonitorV2</dpiAwareness>"),
            std::string::npos);
  EXPECT_NE(body.find("level=\"asInvoker\" uiAccess=\"false\""), std::string::npos);
  for (const char* system : {"8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a",     // 10
                             "1f676c76-80e1-4239-95bb-83d0f6d0da78",     // 8.1
                             "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38",     // 8
                             "35138b9a-5d96-4fbd-8e2d-a2440225f93a"}) {  // 7
    EXPECT_NE(body.find(system), std::string::npos) << system;
  }
  FreeLibrary(program);
}

}  // namespace
}  // namespace sm::host::testing
