// File access used by every stored document and recording.
//
// All file work goes through one FileSystem: the native one (POSIX, with Win32 branches) unless a
// test installs another with setFileSystem(), for example one that simulates a power cut. The
// free functions below and OutputFile all use the installed FileSystem.
//
// Durability: OutputFile::flush() means the bytes are on disk (fsync / _commit), not only handed
// to the OS. A new name, a rename or a removal is on disk only once its folder has been synced
// (syncDirectory); the helpers that promise durability (writeFileAtomically, renameDurably,
// writeFileInPlace) do that themselves. writeFileAtomically() replaces a document through
// path + ".tmp": write, flush, rename over the old file, sync the folder; on any failure the
// ".tmp" is removed and the old file is untouched.
//
// A process-wide fault hook lets tests simulate a full disk or a failing device in the native
// layer: it is called before every write and flush and may throw.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/event_loop.h"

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

enum class FileOpenMode {
  truncate,   // created when missing, emptied when present
  append,     // created when missing, written at its end
  createNew,  // created; fails with EEXIST when the name is taken (O_EXCL / CREATE_NEW)
};

// One file open for writing, written sequentially from where it was opened.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // Writes every byte or throws FileSystemError; a failure may leave a prefix written.
  virtual void write(std::string_view bytes) = 0;
  // The bytes written so far reach the disk before this returns.
  virtual void sync() = 0;
  virtual void close() = 0;
};

// One file open for reading, read sequentially from where it was last positioned.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // Up to size bytes; fewer only at the end of the file. Throws FileSystemError.
  virtual std::size_t read(char* buffer, std::size_t size) = 0;
  virtual void seek(std::uint64_t offset) = 0;
};

// What a folder listing tells about an entry, links not followed.
enum class FileKind { regular, directory, symlink, other };

struct DirectoryEntry {
  std::filesystem::path path;
  FileKind kind = FileKind::other;
};

struct FileAttributes {
  std::uintmax_t size = 0;
  UtcTime modifiedAtUtc{};
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual std::unique_ptr<WritableFile> openForWriting(const std::filesystem::path& path,
                                                       FileOpenMode mode) = 0;
  // Replaces an existing target (MoveFileEx semantics on Windows). Durable after syncDirectory.
  virtual void rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // False when there was nothing to remove. Durable after syncDirectory.
  virtual bool remove(const std::filesystem::path& path) = 0;
  // Makes the folder's entries (creations, renames, removals) durable.
  virtual void syncDirectory(const std::filesystem::path& folder) = 0;
  virtual void createDirectories(const std::filesystem::path& folder) = 0;
  // Whether anything (a dangling link included) has this name; throws when it cannot be told.
  virtual bool exists(const std::filesystem::path& path) = 0;
  virtual std::string readFile(const std::filesystem::path& path) = 0;
  // The reading side has native defaults, so a file system that only models writes (power
  // cuts, full disks) need not repeat them.
  virtual std::unique_ptr<ReadableFile> openForReading(const std::filesystem::path& path);
  // The folder's entries, not recursively, in no particular order.
  virtual std::vector<DirectoryEntry> listDirectory(const std::filesystem::path& folder);
  // Size and modification time of the file a path names (links followed).
  virtual FileAttributes attributes(const std::filesystem::path& path);
};

// The real file system of this machine.
FileSystem& nativeFileSystem();
// The installed file system (the native one unless a test installed another).
FileSystem& fileSystem();
// Installs a file system for the whole process (null restores the native one); returns the
// previous one (null for the native one). Install it while no file work is in flight.
std::shared_ptr<FileSystem> setFileSystem(std::shared_ptr<FileSystem> fileSystem);

class OutputFile {
 public:
  using Mode = FileOpenMode;

  OutputFile() = default;
  OutputFile(const std::filesystem::path& path, Mode mode);
  ~OutputFile();
  OutputFile(OutputFile&& other) noexcept = default;
  OutputFile& operator=(OutputFile&& other) noexcept = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool isOpen() const { return file_ != nullptr; }
  const std::filesystem::path& path() const { return path_; }
  void write(std::string_view bytes);
  // Bytes reach the disk before this returns.
  void flush();
  void close();

 private:
  std::filesystem::path path_;
  std::unique_ptr<WritableFile> file_;
};

void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);
// Writes the whole file in place (truncating it), flushes it and syncs its folder.
void writeFileInPlace(const std::filesystem::path& path, std::string_view bytes);
std::string readFileBytes(const std::filesystem::path& path);
std::optional<std::string> tryReadFileBytes(const std::filesystem::path& path);
// Appends "+ suffix" to a path's file name: withSuffix("a.csv", ".tmp") is "a.csv.tmp".
std::filesystem::path withSuffix(const std::filesystem::path& path, std::string_view suffix);
// Renames, replacing an existing target (MoveFileEx semantics on Windows).
void renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to);
// renameReplacing, then syncs the folders involved, so the new name survives a power cut.
void renameDurably(const std::filesystem::path& from, const std::filesystem::path& to);
// The folder a path's entry lives in ("." for a bare name).
std::filesystem::path parentFolder(const std::filesystem::path& path);

}  // namespace sm
