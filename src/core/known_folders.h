// Well-known folders: the user's documents folder and the application-support folder
// (the roaming application-data folder followed by "Pelmor/Sermelique"), created when missing.
// The application installs the Qt implementation at start-up; tests install FixedKnownFolders
// over a temporary folder.
#pragma once

#include <filesystem>
#include <memory>

namespace sm {

class KnownFolders {
 public:
  virtual ~KnownFolders() = default;
  virtual std::filesystem::path documentsDirectory() = 0;
  virtual std::filesystem::path applicationSupportDirectory() = 0;

  static KnownFolders& current();
  static void install(std::shared_ptr<KnownFolders> folders);
};

// Both folders below one root: root/"Documents" and root/"AppData"/"Pelmor"/"Sermelique".
class FixedKnownFolders final : public KnownFolders {
 public:
  explicit FixedKnownFolders(std::filesystem::path root) : root_(std::move(root)) {}
  std::filesystem::path documentsDirectory() override;
  std::filesystem::path applicationSupportDirectory() override;

 private:
  std::filesystem::path root_;
};

inline constexpr const char* kCompanyName = "Pelmor";
inline constexpr const char* kProductName = "Sermelique";

}  // namespace sm
