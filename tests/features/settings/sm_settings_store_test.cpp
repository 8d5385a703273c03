/*
 * Checks how the settings store loads, edits and saves its JSON file in a temporary Documents
 * folder, and how the recording folder is resolved. File work goes through an executor that can be
 * held, and futures finish when the test runs the loop. An edit changes the value in memory at
 * once and is saved afterwards; one made during the first load waits for it and is then applied to
 * the loaded value. Failures are kept in lastError() and do not fail the returned futures.
 */
#include "features/settings/sm_settings_store.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>

#include "core/errors.h"
#include "core/executor.h"
#include "core/file_io.h"
#include "core/known_folders.h"
#include "core/service_registry.h"
#include "features/settings/sm_recording_directory.h"
#include "support/manual_event_loop.h"
#include "support/temp_dir.h"

namespace sm {
namespace {

namespace fs = std::filesystem;

// File work that waits until the test lets it run, so a load can be caught half-way.
class HeldExecutor final : public Executor {
 public:
  // Runs the work on the calling thread when not holding, so the tests need no waiting or locking.
  void execute(std::function<void()> work) override {
    if (holding) {
      held.push_back(std::move(work));
    } else {
      work();
    }
  }
  // Clears the flag before draining, so that work submitted by a released item runs at once and is
  // not queued behind it. Items leave the queue before they run, in the order they came.
  void release() {
    holding = false;
    while (!held.empty()) {
      auto work = std::move(held.front());
      held.pop_front();
      work();
    }
  }
  // Off by default; a test sets it just before the load it wants to catch.
  bool holding = false;
  std::deque<std::function<void()>> held;
};

// Each test gets its own folder, loop and store, but the executor, the known folders and the fault
// hook are process-wide and are undone in the destructor.
class SmSettingsStoreTest : public ::testing::Test {
 protected:
  SmSettingsStoreTest() {
    KnownFolders::install(std::make_shared<FixedKnownFolders>(dir_.path()));
    Executors::setIo(io_);
    // Subscribed before a test acts, so the count includes the notification made by the first
    // load.
    subscription_ = store_->listen([this] { ++notifications_; });
  }
  ~SmSettingsStoreTest() override {
    // The hook captures local variables of a test by reference, so it must not outlive that test.
    setFileFaultHook(nullptr);
    Executors::setIo(nullptr);
    KnownFolders::install(nullptr);
  }

  fs::path file() const { return dir_.path() / "Documents" / "Sermelique" / "settings.json"; }
  void writeFile(const std::string& text) {
    fs::create_directories(file().parent_path());
    writeFileInPlace(file(), text);
  }
  // Both the read and at() fail the test when the file or its settings object is absent, so an
  // empty result cannot pass for a saved one.
  Json fileSettings() const { return Json::parse(readFileBytes(file())).at("settings"); }
  // Drains the loop before looking at the future, so it also works for one that is already done.
  // It returns void because ASSERT_TRUE needs that.
  void run(Future<void> future) {
    loop_.runUntilIdle();
    ASSERT_TRUE(future.isDone());
    EXPECT_FALSE(future.hasError());  // the store never fails its callers
  }

  testing::TempDir dir_;
  testing::ManualEventLoop loop_;
  std::shared_ptr<HeldExecutor> io_ = std::make_shared<HeldExecutor>();
  std::shared_ptr<SmSettingsStore> store_ = std::make_shared<SmSettingsStore>();
  Subscription subscription_;
  int notifications_ = 0;
};

// The load notifies once even though the value stays the same. The reset that follows finds
// nothing to change, so it neither notifies nor writes.
TEST_F(SmSettingsStoreTest, WithoutAFileTheDefaultsStayAndNothingIsCreated) {
  run(store_->load());
  EXPECT_EQ(store_->value(), SmSettings::defaults());
  EXPECT_EQ(store_->lastError(), nullptr);
  EXPECT_EQ(notifications_, 1);
  EXPECT_FALSE(fs::exists(file().parent_path()));
  run(store_->reset());  // equal to the defaults: nothing written
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(notifications_, 1);
}

TEST_F(SmSettingsStoreTest, BadDocumentsKeepTheValue) {
  struct Case {
    const char* text;
    // No value expects a load without error, a given text expects exactly that message, and an
    // empty one accepts whichever error is reported.
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"[1, 2]", "FormatException: settings file is not a JSON object"},
      {R"({"settings": 5})", std::nullopt},
      {R"({"kind": "other", "settings": {"acquisition": {"mainsNotchHz": 50}}})", std::nullopt},
      {"{", std::string()},  // not JSON: some format error
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh store for each case, so a value or error left by the case before cannot decide the
    // result.
    auto store = std::make_shared<SmSettingsStore>();
    writeFile(c.text);
    run(store->load());
    if (!c.error) {
      EXPECT_EQ(store->lastError(), nullptr);
    } else if (c.error->empty()) {
      EXPECT_NE(store->lastError(), nullptr);
    } else {
      EXPECT_EQ(store->lastErrorText(), c.error);
    }
    // The case with another kind is the one whose text contains 50. Its settings are still read,
    // so the kind does not cause a file to be rejected.
    const int expectedNotch = std::string(c.text).find("50") != std::string::npos ? 50 : 60;
    EXPECT_EQ(store->value().mainsNotchHz, expectedNotch);
  }
}

TEST_F(SmSettingsStoreTest, ChangesAreSavedInOrderAndReadBack) {
  run(store_->load());
  // Both edits are made before the loop runs, so the second must build on the first without
  // waiting for its save.
  auto first = store_->edit([](const SmSettings& s) { return s.copyWith({.mainsNotchHz = 50}); });
  auto second =
      store_->edit([](const SmSettings& s) { return s.copyWith({.displayWindowSeconds = 20}); });
  EXPECT_EQ(store_->value().mainsNotchHz, 50);  // in memory at once
  EXPECT_EQ(store_->value().displayWindowSeconds, 20);
  run(first);
  run(second);
  const Json document = Json::parse(readFileBytes(file()));
  EXPECT_EQ(document.at("kind"), "sermelique.settings");
  EXPECT_EQ(document.at("schemaVersion"), 1);
  // The time differs from run to run, so just its UTC ending is checked.
  EXPECT_TRUE(document.at("savedAtUtc").get<std::string>().ends_with("Z"));
  EXPECT_EQ(fileSettings(), store_->value().toJson());
  EXPECT_FALSE(fs::exists(withSuffix(file(), ".tmp")));

  // A second store has no memory of the edits, so equality here proves that the file holds all of
  // them.
  auto reread = std::make_shared<SmSettingsStore>();
  run(reread->load());
  EXPECT_EQ(reread->value(), store_->value());

  // 120 given as 120.0 or 1 against the minimum: equal after normalising, nothing happens.
  const int before = notifications_;
  // The threshold already is 120.0, and an edit that gives an equal value must not notify.
  run(store_->edit(
      [](const SmSettings& s) { return s.copyWith({.motionAccelThresholdMilliG = 120}); }));
  EXPECT_EQ(notifications_, before);
}

TEST_F(SmSettingsStoreTest, AFailedWriteIsReportedAndTheNextOneClearsIt) {
  run(store_->load());
  int writes = 0;
  // Counts write operations and fails the second, which belongs to update b. Other file operations
  // pass through.
  setFileFaultHook([&](FileOperation operation, const fs::path&) {
    if (operation == FileOperation::write && ++writes == 2) {
      throw FileSystemError("Cannot write file", file(), 28);
    }
  });
  const int before = notifications_;
  // Each update copies the value left in memory by the one before, so c carries the 0 Hz of b
  // together with its own battery level.
  auto a = store_->update(store_->value().copyWith({.mainsNotchHz = 50}));
  auto b = store_->update(store_->value().copyWith({.mainsNotchHz = 0}));
  auto c = store_->update(store_->value().copyWith({.batteryWarnPercent = 30}));
  loop_.runUntilIdle();
  // The failed save of b is not passed to its caller; it shows as an extra notification and in
  // lastError() until c is written.
  for (const auto& f : {a, b, c}) EXPECT_FALSE(f.hasError());
  EXPECT_EQ(store_->lastError(), nullptr);
  // Three value changes, then the failure and its clearing.
  EXPECT_EQ(notifications_ - before, 5);
  EXPECT_EQ(fileSettings().at("battery").at("warnPercent"), 30);
  // The write of b failed, yet its value is in the file, because every save writes the complete
  // settings and c came after it.
  EXPECT_EQ(fileSettings().at("acquisition").at("mainsNotchHz"), 0);
  EXPECT_FALSE(fs::exists(withSuffix(file(), ".tmp")));
}

TEST_F(SmSettingsStoreTest, AnEditDuringTheFirstLoadIsAppliedOnTopOfTheLoadedValue) {
  writeFile(
      R"({"settings": {"acquisition": {"mainsNotchHz": 50}, "display": {"windowSeconds": 5}}})");
  // Set before load(), so that the read is caught in the executor's queue.
  io_->holding = true;
  auto loading = store_->load();
  loop_.runUntilIdle();
  ASSERT_FALSE(loading.isDone());
  auto editing =
      store_->edit([](const SmSettings& s) { return s.copyWith({.displayWindowSeconds = 20}); });
  EXPECT_EQ(store_->value().displayWindowSeconds, 20);  // shown at once
  loop_.runUntilIdle();
  EXPECT_FALSE(editing.isDone());  // nothing written over the file before it was read
  // Releasing runs the read, and draining the loop then lets the load finish and the waiting edit
  // be applied and saved.
  io_->release();
  loop_.runUntilIdle();
  run(loading);
  run(editing);
  EXPECT_EQ(store_->value().mainsNotchHz, 50);          // from the file
  EXPECT_EQ(store_->value().displayWindowSeconds, 20);  // the edit
  // The merged value is written back: the notch stays 50 and the window of 5 seconds has become
  // 20.
  EXPECT_EQ(fileSettings(), store_->value().toJson());
}

TEST_F(SmSettingsStoreTest, OneStorePerProcess) {
  auto& registry = ServiceRegistry::instance();
  // The registry outlives a single test, so a store registered earlier would be returned here in
  // place of a new one.
  registry.remove<SmSettingsStore>();
  writeFile(R"({"settings": {"acquisition": {"mainsNotchHz": 0}}})");
  auto found = smSettingsStoreOf();
  loop_.runUntilIdle();
  EXPECT_EQ(found->value().mainsNotchHz, 0);  // its load was started
  EXPECT_EQ(smSettingsStoreOf(), found);
  // A store passed in wins over the registered one.
  EXPECT_EQ(smSettingsStoreOf(store_), store_);
  // Removed again so that later tests in the process do not pick up a store tied to this temporary
  // folder.
  registry.remove<SmSettingsStore>();
}

}  // namespace
}  // namespace sm

namespace sm {
namespace {

// A missing or blank folder name means the default EEG folder. Resolving also creates the folder,
// including missing parents such as lab above study 1.
TEST_F(SmSettingsStoreTest, RecordingsGoToTheNamedFolderOrTheDefaultOne) {
  struct Case {
    std::optional<std::string> folder;
    std::filesystem::path expected;
  };
  const Case cases[] = {
      {std::nullopt, dir_.path() / "Documents" / "Sermelique" / "EEG"},
      {"   ", dir_.path() / "Documents" / "Sermelique" / "EEG"},
      {(dir_.path() / "lab" / "study 1").string(), dir_.path() / "lab" / "study 1"},
  };
  for (const Case& c : cases) {
    auto resolved = resolveRecordingDirectory(SmSettings{.recordingDirectory = c.folder});
    loop_.runUntilIdle();
    ASSERT_TRUE(resolved.isDone());
    EXPECT_EQ(resolved.value(), c.expected);
    EXPECT_TRUE(std::filesystem::is_directory(c.expected));
  }
  // A folder that cannot be made fails the future.
  writeFileInPlace(dir_.path() / "plain-file", "x");
  // The parent is a regular file, so no folder can be created below it.
  auto blocked = resolveRecordingDirectory(
      SmSettings{.recordingDirectory = (dir_.path() / "plain-file" / "sub").string()});
  loop_.runUntilIdle();
  EXPECT_TRUE(blocked.hasError());
}

}  // namespace
}  // namespace sm
