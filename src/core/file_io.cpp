#include "core/file_io.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>

#if defined(_WIN32)
#include <io.h>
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

namespace {
std::mutex gHookMutex;
FileFaultHook gHook;

void runHook(FileOperation operation, const std::filesystem::path& path) {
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
}  // namespace

FileSystemError::FileSystemError(std::string message, const std::filesystem::path& path,
                                 int osErrno)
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

OutputFile::OutputFile(const std::filesystem::path& path, Mode mode) : path_(path) {
  int flags = O_WRONLY | O_CREAT | (mode == Mode::truncate ? O_TRUNC : O_APPEND);
#if defined(_WIN32)
  flags |= O_BINARY;
  fd_ = SM_OPEN(path.c_str(), flags, 0644);
#else
  flags |= O_CLOEXEC;
  fd_ = SM_OPEN(path.c_str(), flags, 0644);
#endif
  if (fd_ < 0) throw FileSystemError("Cannot open file", path, errno);
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) SM_CLOSE(fd_);
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_) {
  other.fd_ = -1;
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) SM_CLOSE(fd_);
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void OutputFile::write(std::string_view bytes) {
  if (fd_ < 0) throw FileSystemError("File is closed", path_, 0);
  runHook(FileOperation::write, path_);
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const auto written = SM_WRITE(fd_, data, static_cast<unsigned>(left));
    if (written < 0) {
      if (errno == EINTR) continue;
      throw FileSystemError("Cannot write to file", path_, errno);
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

void OutputFile::flush() {
  if (fd_ < 0) throw FileSystemError("File is closed", path_, 0);
  runHook(FileOperation::flush, path_);
  if (SM_FSYNC(fd_) != 0) throw FileSystemError("Cannot flush file", path_, errno);
}

void OutputFile::close() {
  if (fd_ < 0) return;
  const int fd = fd_;
  fd_ = -1;
  if (SM_CLOSE(fd) != 0) throw FileSystemError("Cannot close file", path_, errno);
}

std::filesystem::path withSuffix(const std::filesystem::path& path, std::string_view suffix) {
  std::filesystem::path result = path;
  result += std::string(suffix);
  return result;
}

void renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code error;
  std::filesystem::rename(from, to, error);  // std::rename replaces on POSIX and Windows
  if (error)
    throw FileSystemError("Cannot rename file to '" + to.string() + "'", from, error.value());
}

void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
  const auto temporary = withSuffix(path, ".tmp");
  try {
    OutputFile file(temporary, OutputFile::Mode::truncate);
    file.write(bytes);
    file.flush();
    file.close();
    renameReplacing(temporary, path);
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw;
  }
}

void writeFileInPlace(const std::filesystem::path& path, std::string_view bytes) {
  OutputFile file(path, OutputFile::Mode::truncate);
  file.write(bytes);
  file.flush();
  file.close();
}

std::string readFileBytes(const std::filesystem::path& path) {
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
  const int error = std::ferror(file) ? errno : 0;
  std::fclose(file);
  if (error != 0) throw FileSystemError("Cannot read file", path, error);
  return bytes;
}

std::optional<std::string> tryReadFileBytes(const std::filesystem::path& path) {
  try {
    return readFileBytes(path);
  } catch (const FileSystemError&) {
    return std::nullopt;
  }
}

}  // namespace sm
