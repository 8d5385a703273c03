// A file system whose power can be cut, for proving what the recording code calls durable.
//
// PowerLossFileSystem passes every operation through to the real disk and keeps, for the files
// under its root folder, a model of what a power cut would leave: each file's bytes as of its
// last sync, and each folder's entries (creations, renames, removals) as of its last folder
// sync. Every create, write, sync, rename, removal and folder sync under the root is numbered
// and logged. cutPowerBefore(n) makes operation n and every later one fail as an I/O error, as
// if the machine had stopped there; applyPowerLoss() then rewrites the root folder to what
// survives:
//   - loseUnsynced: every byte not synced is lost, every entry not synced is rolled back;
//   - tornLastWrite: the same, except that the last unsynced write survives torn, together with
//     the unsynced writes before it in the same file: the file keeps a prefix that ends half way
//     through that write.
// Syncs are not passed on (the model decides what survives). Folders themselves are taken as
// durable. A fault rule can fail chosen operations (a full
// disk, a failing device, a short write) without cutting the power.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/file_io.h"

namespace sm::testing {

struct FileEvent {
  enum class Kind { create, write, sync, rename, remove, syncDirectory };
  Kind kind;
  std::filesystem::path path;
  std::filesystem::path to;  // rename only
  std::size_t bytes = 0;     // write only

  std::string text() const;
};

// What a fault rule does to one operation: it fails with osErrno, a write after writing the
// first bytesWritten bytes.
struct FileFault {
  int osErrno = 5;  // EIO
  std::size_t bytesWritten = 0;
};

class PowerLossFileSystem final : public FileSystem,
                                  public std::enable_shared_from_this<PowerLossFileSystem> {
 public:
  enum class CutMode { loseUnsynced, tornLastWrite };
  using FaultRule = std::function<std::optional<FileFault>(const FileEvent&)>;

  // Files already under root count as durable.
  explicit PowerLossFileSystem(std::filesystem::path root);

  void cutPowerBefore(std::int64_t operationIndex, CutMode mode);
  void setFaultRule(FaultRule rule);
  bool powerIsCut() const;
  // Operations under the root so far (the index the next one gets).
  std::int64_t operationCount() const;
  std::vector<FileEvent> events() const;
  // Cuts the power now if it is still on, then leaves on disk only what survives.
  void applyPowerLoss();

  std::unique_ptr<WritableFile> openForWriting(const std::filesystem::path& path,
                                               FileOpenMode mode) override;
  void rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  bool remove(const std::filesystem::path& path) override;
  void syncDirectory(const std::filesystem::path& folder) override;
  void createDirectories(const std::filesystem::path& folder) override;
  bool exists(const std::filesystem::path& path) override;
  std::string readFile(const std::filesystem::path& path) override;

 private:
  class TrackedFile;
  struct Node {
    std::string current;
    std::string durable;
    // The newest write not yet synced: where it starts, its length and when it happened.
    std::size_t unsyncedOffset = 0;
    std::size_t unsyncedLength = 0;
    std::int64_t unsyncedSequence = -1;
  };

  std::filesystem::path normal(const std::filesystem::path& path) const;
  bool tracked(const std::filesystem::path& normalPath) const;
  // Numbers the operation and applies the cut and the fault rule: throws when the operation
  // must not happen; for a write, returns how many bytes to write before failing (nullopt: all).
  std::optional<FileFault> begin(const FileEvent& event);
  void write(std::size_t node, std::size_t& position, const std::filesystem::path& path,
             std::string_view bytes, WritableFile& real);
  void sync(std::size_t node, const std::filesystem::path& path, WritableFile& real);

  std::filesystem::path root_;
  mutable std::mutex mutex_;
  std::vector<Node> nodes_;
  std::map<std::filesystem::path, std::size_t> entries_;
  std::map<std::filesystem::path, std::size_t> durableEntries_;
  std::vector<FileEvent> events_;
  std::int64_t cutAt_ = -1;
  CutMode mode_ = CutMode::loseUnsynced;
  bool cut_ = false;
  FaultRule faultRule_;
};

// Installs a file system for the scope's lifetime and restores the previous one.
class ScopedFileSystem {
 public:
  explicit ScopedFileSystem(std::shared_ptr<FileSystem> fileSystem)
      : previous_(setFileSystem(std::move(fileSystem))) {}
  ~ScopedFileSystem() { setFileSystem(std::move(previous_)); }
  ScopedFileSystem(const ScopedFileSystem&) = delete;
  ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

 private:
  std::shared_ptr<FileSystem> previous_;
};

}  // namespace sm::testing
