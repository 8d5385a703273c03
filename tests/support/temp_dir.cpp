/*
 * Gives each object its own folder under the system's temporary directory, deleted with its
 * contents on destruction.
 */
#include "support/temp_dir.h"

#include <unistd.h>

#include <atomic>
#include <random>
#include <system_error>

namespace sm::testing {

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device device;
  // Process ids get reused, so the random part keeps clear of leftover folders.
  const auto name = "sermelique-test-" + std::to_string(::getpid()) + "-" +
                    std::to_string(counter++) + "-" + std::to_string(device());
  path_ = std::filesystem::temp_directory_path() / name;
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  // With an error code, a failed removal doesn't throw out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace sm::testing
