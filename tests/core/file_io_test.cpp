/*
 * Checks atomic replacement on real files in a temporary directory: a successful write replaces
 * the document, a failed one leaves the old content, and neither leaves a ".tmp" sibling. Failures
 * are injected through a hook that receives the operation and its path and may throw.
 */
#include "core/file_io.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/errors.h"
#include "core/json.h"
#include "core/service_registry.h"
#include "l10n/app_l10n.h"
#include "l10n/app_locale_controller.h"
#include "support/temp_dir.h"

namespace sm {
namespace {

namespace fs = std::filesystem;

TEST(AtomicFileTest, ReplacesTheDocumentAndLeavesNoTemporary) {
  testing::TempDir dir;
  const auto path = dir.path() / "settings.json";
  writeFileAtomically(path, "first");
  writeFileAtomically(path, "second");
  EXPECT_EQ(readFileBytes(path), "second");
  EXPECT_FALSE(fs::exists(withSuffix(path, ".tmp")));
}

TEST(AtomicFileTest, AFailingWriteOrFlushLeavesTheOldDocumentWhole) {
  testing::TempDir dir;
  const auto path = dir.path() / "doc.json";
  writeFileAtomically(path, "old content");
  for (FileOperation failing : {FileOperation::write, FileOperation::flush}) {
    auto previous = setFileFaultHook([failing](FileOperation op, const fs::path& p) {
      // Throws for the chosen operation alone, so each round breaks the replacement at a different
      // step.
      if (op == failing) throw FileSystemError("No space left on device", p, 28);
    });
    EXPECT_THROW(writeFileAtomically(path, "new content that never lands"), FileSystemError);
    // Restored before the file is read back, so the fault cannot reach the following round.
    setFileFaultHook(previous);
    EXPECT_EQ(readFileBytes(path), "old content");
    EXPECT_FALSE(fs::exists(withSuffix(path, ".tmp")));
  }
}

TEST(AtomicFileTest, ReadingAMissingFileNamesThePath) {
  testing::TempDir dir;
  try {
    readFileBytes(dir.path() / "missing.txt");
    FAIL();
  } catch (const FileSystemError& error) {
    EXPECT_NE(error.text().find("missing.txt"), std::string::npos);
    EXPECT_EQ(error.osErrno(), ENOENT);
  }
  // The try variant reports the same missing file as an empty optional instead of throwing.
  EXPECT_FALSE(tryReadFileBytes(dir.path() / "missing.txt").has_value());
}

}  // namespace
}  // namespace sm
