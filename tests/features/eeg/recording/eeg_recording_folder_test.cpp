/*
 * Checks where recordings go by default and how a recording folder is shown to the user. The
 * fixture replaces three process-wide services, the I/O executor, the known folders and the folder
 * opener, so that paths fall under a temporary root and no real window opens. Each test starts a
 * request, runs the loop until idle and then examines the future.
 */
#include "features/eeg/recording/eeg_recording_folder.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/executor.h"
#include "core/known_folders.h"
#include "support/manual_event_loop.h"
#include "support/temp_dir.h"

namespace sm {
namespace {

namespace fs = std::filesystem;

// Remembers the folders it was asked to show, and whether each existed by then.
class RecordingFolderOpener final : public FolderOpener {
 public:
  Future<void> openFolder(const fs::path& folder) override {
    opened.push_back(folder);
    // Looked up at call time: a check after the test could not tell whether creation came before
    // opening.
    existed.push_back(fs::is_directory(folder));
    return Future<void>::ready();
  }
  std::vector<fs::path> opened;
  std::vector<bool> existed;
};

class EegRecordingFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Executors::setIo(std::make_shared<InlineExecutor>());
    KnownFolders::install(std::make_shared<FixedKnownFolders>(root.path()));
    FolderOpener::install(opener);
  }
  void TearDown() override {
    // These services outlive the fixture, so they are cleared before the temporary root goes away.
    FolderOpener::install(nullptr);
    KnownFolders::install(nullptr);
    Executors::setIo(nullptr);
  }

  testing::ManualEventLoop loop;
  testing::TempDir root;
  // Shared with the installed service, so a test can still read what was recorded.
  std::shared_ptr<RecordingFolderOpener> opener = std::make_shared<RecordingFolderOpener>();
};

TEST_F(EegRecordingFolderTest, TheDefaultFolderIsCreatedUnderTheDocuments) {
  auto folder = defaultEegRecordingDirectory();
  loop.runUntilIdle();
  ASSERT_TRUE(folder.isDone());
  ASSERT_FALSE(folder.hasError()) << errorText(folder.error());
  EXPECT_EQ(folder.value(), root.path() / "Documents" / "Sermelique" / "EEG");
  EXPECT_TRUE(fs::is_directory(folder.value()));
}

TEST_F(EegRecordingFolderTest, OpeningAMissingFolderCreatesItFirst) {
  const fs::path folder = root.path() / "elsewhere" / "EEG";
  auto opening = openEegRecordingDirectory(folder);
  loop.runUntilIdle();
  ASSERT_TRUE(opening.isDone());
  EXPECT_FALSE(opening.hasError());
  ASSERT_EQ(opener->opened, std::vector<fs::path>{folder});
  EXPECT_TRUE(opener->existed.front());
}

TEST_F(EegRecordingFolderTest, WithoutAnOpenerTheRequestFails) {
  // Undoes the fixture's opener for this test; the failure must reach the future.
  FolderOpener::install(nullptr);
  auto opening = openEegRecordingDirectory(root.path() / "x");
  loop.runUntilIdle();
  ASSERT_TRUE(opening.isDone());
  EXPECT_TRUE(opening.hasError());
}

}  // namespace
}  // namespace sm
