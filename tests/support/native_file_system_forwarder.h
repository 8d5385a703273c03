// A file system that hands every call to the native one. A test file system that changes only a
// few calls derives from it and overrides just those.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/file_io.h"

namespace sm::testing {

// Keeps no state: each override asks nativeFileSystem() afresh, returns what it returns and lets
// its exceptions through. The overrides do not call one another, so a derived class that changes
// readFile() leaves openForReading() on the native path, and must override both to affect every
// read. The handles from openForWriting() and openForReading() are the native ones too, so what is
// later done through them does not pass through the derived class. To alter single writes or
// syncs, override openForWriting() and wrap its handle.
class NativeFileSystemForwarder : public FileSystem {
 public:
  std::unique_ptr<WritableFile> openForWriting(const std::filesystem::path& path,
                                               FileOpenMode mode) override {
    return nativeFileSystem().openForWriting(path, mode);
  }
  void rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    nativeFileSystem().rename(from, to);
  }
  bool remove(const std::filesystem::path& path) override {
    return nativeFileSystem().remove(path);
  }
  void syncDirectory(const std::filesystem::path& folder) override {
    nativeFileSystem().syncDirectory(folder);
  }
  void createDirectories(const std::filesystem::path& folder) override {
    nativeFileSystem().createDirectories(folder);
  }
  bool exists(const std::filesystem::path& path) override {
    return nativeFileSystem().exists(path);
  }
  std::string readFile(const std::filesystem::path& path) override {
    return nativeFileSystem().readFile(path);
  }
  std::unique_ptr<ReadableFile> openForReading(const std::filesystem::path& path) override {
    return nativeFileSystem().openForReading(path);
  }
  std::vector<DirectoryEntry> listDirectory(const std::filesystem::path& folder) override {
    return nativeFileSystem().listDirectory(folder);
  }
  FileAttributes attributes(const std::filesystem::path& path) override {
    return nativeFileSystem().attributes(path);
  }
};

}  // namespace sm::testing
