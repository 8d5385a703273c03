/*
 * Implements file access over POSIX and Win32 calls and builds durable document writes on top of
 * it. OutputFile and the helpers at the end go through fileSystem(), which picks the installed
 * replacement or the native singleton. OS failures become FileSystemError with the path and error
 * number. Durable writes depend on their order: write the bytes, sync the file, close it, rename
 * it where a temporary is used, then sync the folder that holds the name.
 */
#include "core/file_io.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// Windows paths hold wide characters, hence _wopen. The macros let one NativeWritableFile body
// serve both platforms.
#define SM_OPEN ::_wopen
#define SM_WRITE ::_write
#define SM_CLOSE ::_close
#define SM_FSYNC ::_commit
#else
#include <unistd.h>
#define SM_OPEN ::open
#define SM_WRITE ::write
#define SM_CLOSE ::close
#define SM_FSYNC ::fsync
#endif

namespace sm {

namespace fs = std::filesystem;

namespace {
std::mutex gHookMutex;
FileFaultHook gHook;

std::mutex gFileSystemMutex;
std::shared_ptr<FileSystem> gFileSystem;

void runHook(FileOperation operation, const fs::path& path) {
  // The hook is copied under the lock and called outside it, so a hook may call setFileFaultHook()
  // itself without deadlocking.
  FileFaultHook hook;
  {
    std::lock_guard lock(gHookMutex);
    hook = gHook;
  }
  if (hook) hook(operation, path);
}

std::string osReason(int error) {
  return std::generic_category().message(error);
}

class NativeWritableFile final : public WritableFile {
 public:
  NativeWritableFile(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~NativeWritableFile() override {
    // A destructor must not throw, so a failing close goes unreported here; call close() first to
    // learn of it.
    if (fd_ >= 0) SM_CLOSE(fd_);
  }
  NativeWritableFile(const NativeWritableFile&) = delete;
  NativeWritableFile& operator=(const NativeWritableFile&) = delete;

  void write(std::string_view bytes) override {
    if (fd_ < 0) throw FileSystemError("File is closed", path_, 0);
    runHook(FileOperation::write, path_);
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
      // The OS may accept fewer bytes than offered, so the loop continues from where it stopped.
      // With 10 bytes and a first call that takes 6, data moves on by 6, left becomes 4 and a
      // second call offers the rest. Empty input makes no OS call, though the hook has already
      // run.
      const auto written = SM_WRITE(fd_, data, static_cast<unsigned>(left));
      if (written < 0) {
        // A signal arrived before anything was written; data and left are unchanged, so the same
        // call is repeated.
        if (errno == EINTR) continue;
        throw FileSystemError("Cannot write to file", path_, errno);
      }
      data += written;
      left -= static_cast<std::size_t>(written);
    }
  }

  void sync() override {
    if (fd_ < 0) throw FileSystemError("File is closed", path_, 0);
    runHook(FileOperation::flush, path_);
    if (SM_FSYNC(fd_) != 0) throw FileSystemError("Cannot flush file", path_, errno);
  }

  void close() override {
    if (fd_ < 0) return;
    const int fd = fd_;
    // Cleared before the OS call so that a failed close is not repeated by the destructor: by then
    // the number may belong to another file.
    fd_ = -1;
    if (SM_CLOSE(fd) != 0) throw FileSystemError("Cannot close file", path_, errno);
  }

 private:
  fs::path path_;
  int fd_;
};

class NativeReadableFile final : public ReadableFile {
 public:
  // Takes ownership of file, which must not be null because the destructor passes it straight to
  // fclose.
  NativeReadableFile(fs::path path, std::FILE* file) : path_(std::move(path)), file_(file) {}
  ~NativeReadableFile() override { std::fclose(file_); }
  NativeReadableFile(const NativeReadableFile&) = delete;
  NativeReadableFile& operator=(const NativeReadableFile&) = delete;

  std::size_t read(char* buffer, std::size_t size) override {
    const std::size_t count = std::fread(buffer, 1, size, file_);
    // A short count means either the end of the file or an error, and only ferror tells them
    // apart.
    if (count < size && std::ferror(file_)) throw FileSystemError("Cannot read file", path_, errno);
    return count;
  }

  void seek(std::uint64_t offset) override {
#if defined(_WIN32)
    const int result = ::_fseeki64(file_, static_cast<long long>(offset), SEEK_SET);
#else
    const int result = ::fseeko(file_, static_cast<off_t>(offset), SEEK_SET);
#endif
    if (result != 0) throw FileSystemError("Cannot seek in file", path_, errno);
  }

 private:
  fs::path path_;
  std::FILE* file_;
};

FileKind kindOf(fs::file_type type) {
  switch (type) {
    case fs::file_type::regular:
      return FileKind::regular;
    case fs::file_type::directory:
      return FileKind::directory;
    case fs::file_type::symlink:
      return FileKind::symlink;
    default:
      return FileKind::other;
  }
}

class NativeFileSystem final : public FileSystem {
 public:
  std::unique_ptr<WritableFile> openForWriting(const fs::path& path, FileOpenMode mode) override {
    int flags = O_WRONLY | O_CREAT;
    switch (mode) {
      case FileOpenMode::truncate:
        flags |= O_TRUNC;
        break;
      case FileOpenMode::append:
        // With O_APPEND the position moves to the current end before each write, even when the
        // file has grown since it was opened.
        flags |= O_APPEND;
        break;
      case FileOpenMode::createNew:
        // Never follows a name that appeared since it was checked: O_EXCL is CREATE_NEW.
        flags |= O_EXCL;
        break;
    }
#if defined(_WIN32)
    // Without O_BINARY the C runtime would expand each "\n" to "\r\n", and the file would differ
    // from the bytes passed in.
    flags |= O_BINARY;
#else
    // Keeps the descriptor from being inherited by a program started with exec.
    flags |= O_CLOEXEC;
#endif
    // The mode counts only when the file is created: owner read and write, others read, less
    // whatever the umask removes.
    const int fd = SM_OPEN(path.c_str(), flags, 0644);
    if (fd < 0) throw FileSystemError("Cannot open file", path, errno);
    return std::make_unique<NativeWritableFile>(path, fd);
  }

  void rename(const fs::path& from, const fs::path& to) override {
#if defined(_WIN32)
    // Write-through makes the rename itself durable; NTFS has no separate folder flush.
    if (!::MoveFileExW(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      const auto error =
          std::error_code(static_cast<int>(::GetLastError()), std::system_category());
      throw FileSystemError("Cannot rename file to '" + to.string() + "'", from, error.value());
    }
#else
    std::error_code error;
    fs::rename(from, to, error);
    if (error)
      throw FileSystemError("Cannot rename file to '" + to.string() + "'", from, error.value());
#endif
  }

  bool remove(const fs::path& path) override {
    std::error_code error;
    const bool removed = fs::remove(path, error);
    if (error) throw FileSystemError("Cannot delete file", path, error.value());
    return removed;
  }

  void syncDirectory(const fs::path& folder) override {
#if defined(_WIN32)
    // NTFS journals its folder entries, and renames are written through (above); a folder
    // cannot be flushed without administrator rights, so there is nothing to do here.
    (void)folder;
#else
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw FileSystemError("Cannot open folder", folder, errno);
    const int result = ::fsync(fd);
    // Saved at once because the close that follows may overwrite errno.
    const int error = errno;
    ::close(fd);
    // Some file systems cannot sync a folder at all (EINVAL); their entries are as durable as
    // they will ever be.
    if (result != 0 && error != EINVAL) throw FileSystemError("Cannot flush folder", folder, error);
#endif
  }

  void createDirectories(const fs::path& folder) override {
    // The folders created here must survive a power cut too: each is synced into its parent.
    std::vector<fs::path> missing;
    // Climbs from the folder to its nearest existing ancestor. If only "a" exists, "a/b/c"
    // collects "a/b/c" and then "a/b". This has to happen before the creation, after which nothing
    // would look missing.
    for (fs::path at = folder; !at.empty() && !exists(at); at = at.parent_path()) {
      missing.push_back(at);
      // A root is its own parent, so a root that does not exist would otherwise keep the loop
      // going forever.
      if (at == at.parent_path()) break;
    }
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) throw FileSystemError("Creation failed", folder, error.value());
    // Walks the list backwards, outermost folder first: in the example above "a" is synced for the
    // entry "b", then "a/b" for the entry "c". If nothing was missing, nothing is synced.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) syncDirectory(parentFolder(*it));
  }

  bool exists(const fs::path& path) override {
    std::error_code error;
    const auto status = fs::symlink_status(path, error);
    // Tested before error, because a missing path may set error as well, and that is an ordinary
    // answer here. Other errors, such as a denied search permission, leave the question open and
    // throw.
    if (status.type() == fs::file_type::not_found) return false;
    if (error) throw FileSystemError("Cannot check file", path, error.value());
    return true;
  }

  std::string readFile(const fs::path& path) override {
    std::FILE* file = nullptr;
#if defined(_WIN32)
    file = ::_wfopen(path.c_str(), L"rb");
#else
    file = std::fopen(path.c_str(), "rb");
#endif
    if (!file) throw FileSystemError("Cannot open file", path, errno);
    std::string bytes;
    char buffer[1 << 16];
    std::size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, count);
    // Read before fclose, which may change errno. The loop above ends on a read error just as it
    // does at the end of the file.
    const int error = std::ferror(file) ? errno : 0;
    std::fclose(file);
    if (error != 0) throw FileSystemError("Cannot read file", path, error);
    return bytes;
  }
};

}  // namespace

std::unique_ptr<ReadableFile> FileSystem::openForReading(const fs::path& path) {
#if defined(_WIN32)
  std::FILE* file = ::_wfopen(path.c_str(), L"rb");
#else
  std::FILE* file = std::fopen(path.c_str(), "rb");
#endif
  if (!file) throw FileSystemError("Cannot open file", path, errno);
  return std::make_unique<NativeReadableFile>(path, file);
}

std::vector<DirectoryEntry> FileSystem::listDirectory(const fs::path& folder) {
  std::vector<DirectoryEntry> entries;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) throw FileSystemError("Directory listing failed", folder, error.value());
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    // symlink_status: a link is reported as a link, never as what it points to.
    const auto type = it->symlink_status(error).type();
    if (error) break;
    entries.push_back({it->path(), kindOf(type)});
  }
  // An error during the walk discards the entries gathered so far, so a caller cannot mistake a
  // partial listing for a full one.
  if (error) throw FileSystemError("Directory listing failed", folder, error.value());
  return entries;
}

FileAttributes FileSystem::attributes(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  if (error) throw FileSystemError("Cannot read file attributes", path, error.value());
  const auto modified = fs::last_write_time(path, error);
  if (error) throw FileSystemError("Cannot read file attributes", path, error.value());
  // The file clock's epoch depends on the standard library, so the time is converted to the system
  // clock before being cut to microseconds.
  const auto utc = fs::file_time_type::clock::to_sys(modified);
  return {size, std::chrono::time_point_cast<std::chrono::microseconds>(utc)};
}

// An osErrno of 0 means that no OS call failed, and the OS part is left out: writing to a closed
// "a.csv" gives "FileSystemException: File is closed, path = 'a.csv'".
FileSystemError::FileSystemError(std::string message, const fs::path& path, int osErrno)
    : Error("FileSystemException: " + message + ", path = '" + path.string() + "'" +
            (osErrno != 0
                 ? " (OS Error: " + osReason(osErrno) + ", errno = " + std::to_string(osErrno) + ")"
                 : std::string())),
      errno_(osErrno) {}

FileFaultHook setFileFaultHook(FileFaultHook hook) {
  std::lock_guard lock(gHookMutex);
  FileFaultHook previous = std::move(gHook);
  gHook = std::move(hook);
  return previous;
}

FileSystem& nativeFileSystem() {
  static NativeFileSystem native;
  return native;
}

FileSystem& fileSystem() {
  std::lock_guard lock(gFileSystemMutex);
  // The lock covers only the lookup. The reference does not keep a replacement alive, which is why
  // one must stay installed while file work is running.
  return gFileSystem ? *gFileSystem : nativeFileSystem();
}

std::shared_ptr<FileSystem> setFileSystem(std::shared_ptr<FileSystem> fileSystem) {
  std::lock_guard lock(gFileSystemMutex);
  auto previous = std::move(gFileSystem);
  gFileSystem = std::move(fileSystem);
  return previous;
}

// The file system is chosen here, once: installing another one later does not redirect a file that
// is already open.
OutputFile::OutputFile(const fs::path& path, Mode mode)
    : path_(path), file_(fileSystem().openForWriting(path, mode)) {}

OutputFile::~OutputFile() = default;

void OutputFile::write(std::string_view bytes) {
  if (!file_) throw FileSystemError("File is closed", path_, 0);
  file_->write(bytes);
}

void OutputFile::flush() {
  if (!file_) throw FileSystemError("File is closed", path_, 0);
  file_->sync();
}

void OutputFile::close() {
  if (!file_) return;
  // file_ is emptied before the close, so even if that throws, the object counts as closed and a
  // second close() does nothing.
  auto file = std::move(file_);
  file->close();
}

fs::path withSuffix(const fs::path& path, std::string_view suffix) {
  fs::path result = path;
  // += extends the last name, where / would add a new path component.
  result += std::string(suffix);
  return result;
}

fs::path parentFolder(const fs::path& path) {
  const fs::path parent = path.parent_path();
  // An empty path cannot be opened as a folder, so syncDirectory() needs "." for a bare name.
  return parent.empty() ? fs::path(".") : parent;
}

void renameReplacing(const fs::path& from, const fs::path& to) {
  fileSystem().rename(from, to);
}

void renameDurably(const fs::path& from, const fs::path& to) {
  auto& files = fileSystem();
  files.rename(from, to);
  const fs::path target = parentFolder(to);
  files.syncDirectory(target);
  // A move between folders changes both. The target goes first, so the new name is on disk before
  // the removal of the old one is forced out. Folders are compared as written, so two spellings of
  // one folder merely cost an extra sync.
  if (const fs::path source = parentFolder(from); source != target) files.syncDirectory(source);
}

void writeFileAtomically(const fs::path& path, std::string_view bytes) {
  const auto temporary = withSuffix(path, ".tmp");
  try {
    OutputFile file(temporary, OutputFile::Mode::truncate);
    file.write(bytes);
    // Must precede the rename; otherwise a power cut could leave the final name pointing at a file
    // whose bytes never reached the disk.
    file.flush();
    // Closed explicitly, since Windows refuses to rename a file that is still open this way and a
    // close error must stop the replacement.
    file.close();
    renameDurably(temporary, path);
  } catch (...) {
    try {
      // A failure of this cleanup is swallowed so that the caller receives the original exception,
      // rethrown below.
      fileSystem().remove(temporary);
    } catch (...) {
    }
    throw;
  }
}

void writeFileInPlace(const fs::path& path, std::string_view bytes) {
  // Opening already discards the old content, so a failure from here on can leave the file empty
  // or partly written.
  OutputFile file(path, OutputFile::Mode::truncate);
  file.write(bytes);
  file.flush();
  file.close();
  // The file may be new: its name is durable only with its folder.
  fileSystem().syncDirectory(parentFolder(path));
}

std::string readFileBytes(const fs::path& path) {
  return fileSystem().readFile(path);
}

std::optional<std::string> tryReadFileBytes(const fs::path& path) {
  try {
    return readFileBytes(path);
  } catch (const FileSystemError&) {
    // Covers every file error, not just a missing file, so an empty result does not say which it
    // was. Other exceptions, such as running out of memory, still reach the caller.
    return std::nullopt;
  }
}

}  // namespace sm
