/*
 * Models the disk as nodes holding file contents, plus two maps from path to node: the names as
 * they are now and the names that would survive a cut. A tracked operation goes through begin()
 * first, which may throw before disk or model is touched; then the native call runs, where there
 * is one, and the model follows. Open handles carry a node index instead of looking up their path,
 * so they keep to the same bytes after a rename. One mutex guards the model, and begin() relies on
 * its caller holding it.
 */
#include "support/power_loss_file_system.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>

namespace sm::testing {

namespace fs = std::filesystem;

namespace {

const char* kindName(FileEvent::Kind kind) {
  switch (kind) {
    case FileEvent::Kind::create:
      return "create";
    case FileEvent::Kind::write:
      return "write";
    case FileEvent::Kind::sync:
      return "sync";
    case FileEvent::Kind::rename:
      return "rename";
    case FileEvent::Kind::remove:
      return "remove";
    case FileEvent::Kind::syncDirectory:
      return "sync folder";
  }
  return "?";
}

std::string readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeWhole(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw FileSystemError("Cannot restore file", path, EIO);
}

}  // namespace

std::string FileEvent::text() const {
  std::string result = std::string(kindName(kind)) + " " + path.filename().string();
  if (kind == Kind::rename) result += " -> " + to.filename().string();
  if (kind == Kind::write) result += " (" + std::to_string(bytes) + " bytes)";
  return result;
}

// A handle on the real file plus the model's node and write position.
class PowerLossFileSystem::TrackedFile final : public WritableFile {
 public:
  // The shared owner keeps the file system alive while a handle is open. The handle's own position
  // goes to the owner by reference, and the owner advances it.
  TrackedFile(std::shared_ptr<PowerLossFileSystem> owner, std::unique_ptr<WritableFile> real,
              fs::path path, std::size_t node, std::size_t position)
      : owner_(std::move(owner)),
        real_(std::move(real)),
        path_(std::move(path)),
        node_(node),
        position_(position) {}

  void write(std::string_view bytes) override {
    owner_->write(node_, position_, path_, bytes, *real_);
  }
  void sync() override { owner_->sync(node_, path_, *real_); }
  // Closing is not numbered and does not sync: it works after a cut, and unsynced bytes stay
  // unsynced in the model.
  void close() override { real_->close(); }

 private:
  std::shared_ptr<PowerLossFileSystem> owner_;
  std::unique_ptr<WritableFile> real_;
  fs::path path_;
  std::size_t node_;
  std::size_t position_;
};

PowerLossFileSystem::PowerLossFileSystem(fs::path root)
    : root_(fs::absolute(root).lexically_normal()) {
  if (!fs::exists(root_)) return;
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    if (!entry.is_regular_file()) continue;
    Node node;
    node.current = node.durable = readWhole(entry.path());
    nodes_.push_back(std::move(node));
    const fs::path path = normal(entry.path());
    entries_[path] = durableEntries_[path] = nodes_.size() - 1;
  }
}

fs::path PowerLossFileSystem::normal(const fs::path& path) const {
  // Purely lexical, so "root/a/../b" and "root/b" share one key, while symbolic links are not
  // resolved.
  return fs::absolute(path).lexically_normal();
}

bool PowerLossFileSystem::tracked(const fs::path& normalPath) const {
  // Compares whole path components, so "/tmp/rootless" does not count as under "/tmp/root". The
  // root itself is not tracked, because nothing is left after it.
  const auto [rootEnd, pathAt] =
      std::mismatch(root_.begin(), root_.end(), normalPath.begin(), normalPath.end());
  return rootEnd == root_.end() && pathAt != normalPath.end();
}

void PowerLossFileSystem::cutPowerBefore(std::int64_t operationIndex, CutMode mode) {
  std::lock_guard lock(mutex_);
  cutAt_ = operationIndex;
  mode_ = mode;
}

void PowerLossFileSystem::setFaultRule(FaultRule rule) {
  std::lock_guard lock(mutex_);
  faultRule_ = std::move(rule);
}

bool PowerLossFileSystem::powerIsCut() const {
  std::lock_guard lock(mutex_);
  return cut_;
}

std::int64_t PowerLossFileSystem::operationCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::int64_t>(events_.size());
}

std::vector<FileEvent> PowerLossFileSystem::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::optional<FileFault> PowerLossFileSystem::begin(const FileEvent& event) {
  if (cut_) throw FileSystemError("Power is off", event.path, EIO);
  // The log's size is the index of the operation now starting. With cutAt_ 3, operations 0 to 2
  // run and the fourth is refused without being logged. The default of -1 never matches.
  if (static_cast<std::int64_t>(events_.size()) == cutAt_) {
    cut_ = true;
    throw FileSystemError("Power is off", event.path, EIO);
  }
  events_.push_back(event);
  if (faultRule_) {
    // The rule runs with mutex_ held, so it must not call events(), operationCount() or other
    // locking methods of this object. Its operation is already logged, so a faulted one keeps its
    // number.
    if (auto fault = faultRule_(event)) {
      // A write's fault is handed back instead of thrown, so that write() can first land the bytes
      // the fault allows.
      if (event.kind == FileEvent::Kind::write) return fault;
      throw FileSystemError("Injected fault", event.path, fault->osErrno);
    }
  }
  return std::nullopt;
}

std::unique_ptr<WritableFile> PowerLossFileSystem::openForWriting(const fs::path& path,
                                                                  FileOpenMode mode) {
  const fs::path at = normal(path);
  if (!tracked(at)) return nativeFileSystem().openForWriting(path, mode);
  std::lock_guard lock(mutex_);
  begin({FileEvent::Kind::create, at, {}, 0});
  auto real = nativeFileSystem().openForWriting(path, mode);
  std::size_t node;
  // An existing file keeps its node, and truncating clears only the current bytes. If "abc" was
  // synced, a cut before the next sync brings "abc" back.
  if (const auto it = entries_.find(at); it != entries_.end()) {
    node = it->second;
    if (mode == FileOpenMode::truncate) nodes_[node].current.clear();
  } else {
    nodes_.push_back(Node{});
    node = nodes_.size() - 1;
    // The name goes only into the current map: until its folder is synced, a cut removes the new
    // file even if its bytes were synced.
    entries_[at] = node;
  }
  const std::size_t position = mode == FileOpenMode::append ? nodes_[node].current.size() : 0;
  return std::make_unique<TrackedFile>(shared_from_this(), std::move(real), at, node, position);
}

void PowerLossFileSystem::write(std::size_t node, std::size_t& position, const fs::path& path,
                                std::string_view bytes, WritableFile& real) {
  std::lock_guard lock(mutex_);
  const auto fault = begin({FileEvent::Kind::write, path, {}, bytes.size()});
  const std::string_view landed = fault ? bytes.substr(0, fault->bytesWritten) : bytes;
  real.write(landed);
  Node& file = nodes_[node];
  // Grows the file first, since replace() throws when the position lies past the end, as it can
  // after another handle truncated the file. Any gap is filled with zero bytes.
  if (file.current.size() < position + landed.size()) file.current.resize(position + landed.size());
  file.current.replace(position, landed.size(), landed);
  if (!landed.empty()) {
    file.unsyncedOffset = position;
    file.unsyncedLength = landed.size();
    // begin() has just logged this write, so the number is at least 1 and rises with each later
    // write in any file. That lets applyPowerLoss() compare files.
    file.unsyncedSequence = static_cast<std::int64_t>(events_.size());
  }
  position += landed.size();
  if (fault) throw FileSystemError("Injected fault", path, fault->osErrno);
}

void PowerLossFileSystem::sync(std::size_t node, const fs::path& path, WritableFile& real) {
  std::lock_guard lock(mutex_);
  begin({FileEvent::Kind::sync, path, {}, 0});
  // The model decides what survives; a real fsync would only make the tests slow.
  (void)real;
  // Reached only if begin() did not throw, so a failed sync leaves the durable bytes as they were.
  // The name's durability is a separate matter for syncDirectory().
  nodes_[node].durable = nodes_[node].current;
  nodes_[node].unsyncedSequence = -1;
}

void PowerLossFileSystem::rename(const fs::path& from, const fs::path& to) {
  const fs::path source = normal(from);
  const fs::path target = normal(to);
  if (!tracked(source) && !tracked(target)) return nativeFileSystem().rename(from, to);
  std::lock_guard lock(mutex_);
  begin({FileEvent::Kind::rename, source, target, 0});
  nativeFileSystem().rename(from, to);
  if (const auto it = entries_.find(source); it != entries_.end()) {
    // The target takes over the node, and a file it replaces keeps its own node, which the durable
    // map may still point to. A cut before the folder sync therefore restores the old names.
    entries_[target] = it->second;
    entries_.erase(source);
  }
}

bool PowerLossFileSystem::remove(const fs::path& path) {
  const fs::path at = normal(path);
  if (!tracked(at)) return nativeFileSystem().remove(path);
  std::lock_guard lock(mutex_);
  begin({FileEvent::Kind::remove, at, {}, 0});
  const bool removed = nativeFileSystem().remove(path);
  entries_.erase(at);
  return removed;
}

void PowerLossFileSystem::syncDirectory(const fs::path& folder) {
  const fs::path at = normal(folder);
  // tracked() is false for the root itself, yet syncing it must count, as it makes the files
  // directly inside it durable.
  if (!tracked(at) && at != root_) return nativeFileSystem().syncDirectory(folder);
  std::lock_guard lock(mutex_);
  begin({FileEvent::Kind::syncDirectory, at, {}, 0});
  // Dropping the folder's durable names before copying the current ones is what makes removals and
  // renames stick. Only direct children change, so after a rename between folders both need a
  // sync; with the target alone synced, a cut leaves the file under both names.
  std::erase_if(durableEntries_,
                [&](const auto& entry) { return entry.first.parent_path() == at; });
  for (const auto& [path, node] : entries_)
    if (path.parent_path() == at) durableEntries_[path] = node;
}

void PowerLossFileSystem::createDirectories(const fs::path& folder) {
  {
    std::lock_guard lock(mutex_);
    if (cut_) throw FileSystemError("Power is off", folder, EIO);
  }
  nativeFileSystem().createDirectories(folder);
}

bool PowerLossFileSystem::exists(const fs::path& path) {
  return nativeFileSystem().exists(path);
}

std::string PowerLossFileSystem::readFile(const fs::path& path) {
  return nativeFileSystem().readFile(path);
}

void PowerLossFileSystem::applyPowerLoss() {
  std::lock_guard lock(mutex_);
  cut_ = true;
  // The torn write is the newest unsynced one of all files.
  std::optional<std::size_t> torn;
  if (mode_ == CutMode::tornLastWrite) {
    std::int64_t newest = -1;
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
      if (nodes_[i].unsyncedSequence > newest) {
        newest = nodes_[i].unsyncedSequence;
        torn = i;
      }
    }
  }
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    Node& node = nodes_[i];
    if (torn && *torn == i) {
      // Half the write, rounded up: a 5-byte write at offset 10 ends at 13, and a 1-byte write
      // survives whole. The min() below covers a file truncated since that write.
      const std::size_t end = node.unsyncedOffset + (node.unsyncedLength + 1) / 2;
      node.durable = node.current.substr(0, std::min(end, node.current.size()));
    }
    node.current = node.durable;
    node.unsyncedSequence = -1;
  }
  std::error_code ignored;
  // Current names go first, so files whose names were not durable disappear; the durable ones are
  // then written back, including any removed or renamed away since.
  for (const auto& [path, node] : entries_) fs::remove(path, ignored);
  for (const auto& [path, node] : durableEntries_) writeWhole(path, nodes_[node].durable);
  entries_ = durableEntries_;
}

}  // namespace sm::testing
