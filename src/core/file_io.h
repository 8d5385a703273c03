// File access used by every stored document and recording.
//
// OutputFile writes through an OS file descriptor; flush() means the bytes are on disk
// (fsync / FlushFileBuffers), not only handed to the OS. writeFileAtomically() replaces a
// document through path + ".tmp": write, flush, rename over the old file; on any failure the
// ".tmp" is removed and the old file is untouched.
//
// A process-wide fault hook lets tests simulate a full disk or a failing device at the lowest
// layer: it is called before every write and flush and may throw.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"

namespace sm {

// "FileSystemException: <message>, path = '<path>' (OS Error: <reason>, errno = <n>)".
class FileSystemError : public Error {
 public:
  FileSystemError(std::string message, const std::filesystem::path& path, int osErrno);
  int osErrno() const { return errno_; }

 private:
  int errno_;
};

enum class FileOperation { write, flush };
using FileFaultHook = std::function<void(FileOperation, const std::filesystem::path&)>;
// Installs the hook (empty removes it); returns the previous one.
FileFaultHook setFileFaultHook(FileFaultHook hook);

class OutputFile {
 public:
  enum class Mode { truncate, append };

  OutputFile() = default;
  OutputFile(const std::filesystem::path& path, Mode mode);
  ~OutputFile();
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  const std::filesystem::path& path() const { return path_; }
  void write(std::string_view bytes);
  // Bytes reach the disk before this returns.
  void flush();
  void close();

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);
// Writes the whole file in place (truncating it) and flushes it.
void writeFileInPlace(const std::filesystem::path& path, std::string_view bytes);
std::string readFileBytes(const std::filesystem::path& path);
std::optional<std::string> tryReadFileBytes(const std::filesystem::path& path);
// Appends "+ suffix" to a path's file name: withSuffix("a.csv", ".tmp") is "a.csv.tmp".
std::filesystem::path withSuffix(const std::filesystem::path& path, std::string_view suffix);
// Renames, replacing an existing target (MoveFileEx semantics on Windows).
void renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace sm
