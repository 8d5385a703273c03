// The review screen driven as an operator drives it, over a recording folder the test builds:
// a finished CSV, a partial CSV with its journal, a corrupt CSV, and a finished and a partial raw
// recording. The list's order, badges, search and selection rules; deletion singly and in bulk
// (with a refusing file system); recovery and export; the recording that is being written right
// now; and the screenshots of the list and the detail in both languages.
#include "ui/screens/review/eeg_review_screen.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include "core/errors.h"
#include "core/executor.h"
#include "core/file_io.h"
#include "core/number_text.h"
#include "core/timestamps.h"
#include "features/eeg/recording/eeg_csv_session_sidecar.h"
#include "features/eeg/recording/eeg_recording_folder.h"
#include "features/eeg/recording/eeg_streaming_csv_writer.h"
#include "features/eeg/session/eeg_session_controller.h"
#include "support/eeg_raw_file_writer.h"
#include "support/held_executor.h"
#include "support/manual_event_loop.h"
#include "support/native_file_system_forwarder.h"
#include "support/qt/qt_test_support.h"
#include "support/temp_dir.h"
#include "ui/kit/sm_badge.h"
#include "ui/kit/sm_button.h"
#include "ui/kit/sm_text_line.h"
#include "ui/kit/view_l10n.h"
#include "ui/screens/review/review_detail.h"
#include "ui/screens/review/review_list.h"
#include "ui/screens/review/review_timeline.h"
#include "ui/shell/sm_page_route.h"

namespace sm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::EegRawFileWriter;

// Base time for the CSV recordings: the killed writer starts here, P08 an hour later and P07 three
// hours later, so their order in the list is fixed by these offsets.
const UtcTime kStart = *parseIsoTime("2026-03-01T09:15:02Z");

// Nineteen columns, in the order csvRows fills them. A change here needs the same change in the
// commas written there, or the marker lands in the wrong column.
const std::string kCsvHeader =
    "timestamp_utc,elapsed_ms,ch1_uv,ch2_uv,ch3_uv,ch4_uv,ch5_uv,ch6_uv,ch7_uv,ch8_uv,acc_x_g,"
    "acc_y_g,acc_z_g,gyro_x_dps,gyro_y_dps,gyro_z_dps,acc_mag_mg,gyro_mag_dps,event_marker";

// Rows at 250 Hz for the given seconds, leaving out the seconds in [gapFrom, gapTo), with a
// marker at 10 s: a wave whose size follows a slow swell.
std::string csvRows(int seconds, int gapFrom = -1, int gapTo = -1) {
  // The comment line with the rate comes before the column header. At 250 Hz one row stands for 4
  // ms.
  std::string text = "# sample_rate=250;\n" + kCsvHeader + "\n";
  for (int k = 0; k < seconds * 250; ++k) {
    const int second = k / 250;
    // Rows in the gap are skipped while k keeps counting, so elapsed_ms jumps across it. With (65,
    // 30, 33) the text has 16250 - 750 = 15500 rows. The default bounds of -1 match no second,
    // which gives a file without a gap.
    if (second >= gapFrom && second < gapTo) continue;
    // The timestamp text is the same in each row; elapsed_ms alone carries the time.
    text += "2026-03-01T09:15:02.000000Z," + std::to_string(k * 4);
    // The size stays between 2 and 10 and changes once per second. The sign flips at each row and
    // each channel is a tenth larger than the first: row 0 starts 6.000, 6.600 and row 1 starts
    // -6.000, -6.600.
    const double size = 6.0 + 4.0 * std::sin(second / 5.0);
    for (int c = 0; c < 8; ++c) {
      text += ",";
      text += formatFixed((k % 2 == 0 ? 1 : -1) * size * (1 + c * 0.1), 3);
    }
    // Nine commas leave the eight motion columns empty and stop at event_marker, so a file built
    // here holds no motion values at all.
    text += ",,,,,,,,,";
    // Row 2500 is 2500 x 4 ms = 10 s. A file of 10 seconds or less ends before it and has no
    // marker.
    if (k == 2500) text += "stim";
    text += "\n";
  }
  return text;
}

// Builds consecutive samples numbered from first. The values repeat every seven samples, so the
// content can be worked out from the index.
EegSampleBatch samples(std::uint32_t first, std::uint32_t count) {
  EegSampleBatch batch;
  for (std::uint32_t i = first; i < first + count; ++i) {
    OpenBciSample s;
    s.deviceSampleIndex = i;
    // This number wraps at 256 while deviceSampleIndex goes on: sample 256 has number 0 and index
    // 256.
    s.sampleNumber = static_cast<int>(i & 0xFF);
    s.eegMicrovolts.fill(static_cast<double>(i % 7));
    batch.samples.push_back(s);
  }
  return batch;
}

// Eight electrodes with channel numbers counted from 1. The finished CSVs and the raw files share
// it.
Json channelConfiguration() {
  Json assignments = Json::array();
  const char* labels[] = {"Fp1", "Fp2", "F3", "F4", "C3", "C4", "O1", "O2"};
  for (int c = 0; c < 8; ++c)
    assignments.push_back(Json{{"channelNumber", c + 1}, {"electrodeCapLabel", labels[c]}});
  return Json{{"assignments", assignments}};
}

// Two batches of 125 samples, the second starting at 500000 microseconds, since 125 samples at 250
// Hz last half a second. Together they make the 250 samples that the export test reads in its
// message. Passing false for terminated gives the unfinished variant.
std::string rawFile(bool terminated, const std::string& sessionId) {
  return EegRawFileWriter::file(
      2,
      toCompactJson(Json{{"sessionId", sessionId},
                         {"scale", {{"sampleRateHz", 250}}},
                         {"channelConfiguration", channelConfiguration()}}),
      {{EegRawFileWriter::batch(0, 0, 125)}, {EegRawFileWriter::batch(500000, 125, 125)}},
      terminated);
}

// The native file system, except that removing one named file fails.
class RefusingRemoveFileSystem final : public testing::NativeFileSystemForwarder {
 public:
  explicit RefusingRemoveFileSystem(fs::path refused) : refused_(std::move(refused)) {}
  bool remove(const fs::path& path) override {
    // Throws before anything reaches the disk, so the refused file is still there afterwards. The
    // path must equal the refused one exactly; other paths go on to the native file system.
    if (path == refused_) throw StateError("the disk refused the removal");
    return nativeFileSystem().remove(path);
  }

 private:
  fs::path refused_;
};

// Builds a real folder on disk and a real window around the screen. Work moves when settle() runs
// it or when the held executor is released, so a test decides what has finished before it looks. A
// test prepares the files and, where needed, the session, calls open(), and then acts through
// click(), search() and answerDialog().
class ReviewScreenTest : public ::testing::Test {
 protected:
  ReviewScreenTest() {
    // The executors are process-wide. They are set before any file is written or screen built, and
    // the destructor puts them back for the next test.
    Executors::setIo(io_);
    Executors::setBackground(std::make_shared<InlineExecutor>());
    fs::create_directories(folder_);
    auto* layout = new QVBoxLayout(&window_);
    layout->setContentsMargins(0, 0, 0, 0);
    navigator_ = new PageNavigator(new QWidget, &window_);
    layout->addWidget(navigator_);
    // Wide enough for the desktop layout, in which the list and the detail are both shown and the
    // newest recording is selected by itself.
    window_.resize(1440, 900);
  }
  ~ReviewScreenTest() override {
    // The screens go first, while the session, the loop and the executors they may use still
    // exist. Deleting the navigator here also takes it out of window_, which would otherwise
    // delete it as its child later.
    delete navigator_;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Disposing can leave work on the loop, so the loop is drained afterwards and before the
    // global file system and executors are reset.
    if (session_) session_->dispose();
    loop_.runUntilIdle();
    setFileSystem(nullptr);
    Executors::setIo(nullptr);
    Executors::setBackground(nullptr);
  }

  // Writes the bytes under folder_ and returns the full path, which is also the key by which row()
  // and the selection find the recording.
  fs::path put(const std::string& name, const std::string& bytes) {
    const fs::path file = folder_ / name;
    writeFileInPlace(file, bytes);
    return file;
  }

  // A finished CSV with its side file: the session's metadata with the stop summary over it.
  fs::path finishedCsv(const std::string& name, UtcTime started, Json sessionInfo, Json summary,
                       const std::string& rows) {
    // The CSV is written first, then the side file that belongs to its path. The session id is
    // derived from the name, so two recordings of one folder do not share an id.
    const fs::path file = put(name, rows);
    writeEegCsvSessionSidecarSync(file,
                                  Json{{"sessionId", "id-" + name},
                                       {"startedAtUtc", isoUtcStandard(started)},
                                       {"csvSchemaVersion", 10},
                                       {"sessionInfo", std::move(sessionInfo)},
                                       {"channelConfiguration", channelConfiguration()}},
                                  {.summary = std::move(summary)});
    return file;
  }

  // What a killed writer leaves: a partial CSV with journalled blocks and its partial side file.
  fs::path killedWriter(const std::string& base, std::uint32_t count) {
    // start() answers through a future, so the loop has to run before value() can be read.
    auto starting = EegStreamingCsvWriter::start(
        base, Json{{"sessionId", "killed-" + base}, {"startedAtUtc", isoUtcStandard(kStart)}},
        folder_, kStart, 0, 104, 250);
    loop_.runUntilIdle();
    auto writer = starting.value();
    // The samples are submitted and the loop drained so that they reach the disk, but the writer
    // is never told to stop. That is why the partial file is what remains.
    writer->submit(samples(0, count));
    loop_.runUntilIdle();
    return writer->partialFile();
  }

  // The five recordings of the acceptance folder.
  void mixedFolder() {
    // The figures agree with the rows: 65 s at 250 Hz is 16250 samples, of which the gap from 30 s
    // to 33 s takes 750 and leaves 15500. The spaces around P07 must be gone wherever the name is
    // shown. The side file claims motion although the CSV has none, which lets a test tell the two
    // sources apart.
    complete_ = finishedCsv(
        "P07_rest.csv", kStart + 3h,
        Json{{"participantId", " P07 "}, {"age", 34}, {"task", "rest"}, {"notes", "eyes closed"}},
        Json{{"durationMicroseconds", 65000000},
             {"state", "completedWithLoss"},
             {"writerDiagnostics",
              {{"writtenReceivedSampleCount", 15500}, {"insertedMissingSampleCount", 750}}},
             {"motion", {{"eventCount", 2}, {"movingFraction", 0.05}}},
             {"power", {{"atStart", {{"percent", 92}}}, {"atEnd", {{"percent", 81}}}}}},
        csvRows(65, 30, 33));
    partial_ = killedWriter("interrupted", 600);
    // Broken in both halves: the CSV has a header without rows, and its side file is not JSON.
    corrupt_ = put("broken.csv", "elapsed_ms,ch1_uv\n");
    writeFileInPlace(eegCsvSessionSidecarFile(corrupt_), "{not json");
    // The raw pair differs in its ending and session id. Neither header is given a start time,
    // participant or age, so both rows read as unnamed.
    raw_ = put("legacy.eegraw", rawFile(true, "legacy-session"));
    rawPartial_ = put("legacy_cut.eegraw.partial", rawFile(false, "legacy-cut"));
  }

  // Pushes a new review screen and waits until it has loaded. Anything the screen takes from the
  // fixture, such as session_, has to be set before this call, because it is copied into the
  // options here.
  EegReviewScreen* open(std::optional<fs::path> selectPath = std::nullopt,
                        AppLanguage language = AppLanguage::en) {
    // The language is set on the window before the screen exists, so the screen's texts are built
    // in it from the start.
    setViewLanguage(&window_, language);
    window_.show();
    EegReviewScreenOptions options;
    // Reads folderFailure_ at each call rather than once, so a test can clear the failure and have
    // Retry succeed on the same screen.
    options.folderProvider = [this] {
      if (folderFailure_)
        return Future<fs::path>::failed(std::make_exception_ptr(StateError(*folderFailure_)));
      return Future<fs::path>::ready(folder_);
    };
    options.selectPath = std::move(selectPath);
    options.session = session_;
    EegReviewScreen* made = nullptr;
    (void)pushSmPageRoute<int>(navigator_, [&](QWidget* context) {
      // The builder runs inside the push, so made is already set when it is stored below. The
      // route's own result is not needed.
      made = new EegReviewScreen(options, context);
      return made;
    });
    screen_ = made;
    settle();
    return made;
  }

  // Work on the manual loop can post Qt events and those can start more loop work, so the queues
  // are drained in turn, three times over. Deferred deletes are sent by hand because processEvents
  // does not deliver them when no event loop is running; without this, closed dialogs and replaced
  // rows would still be found by name.
  void settle() {
    for (int i = 0; i < 3; ++i) {
      loop_.runUntilIdle();
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }

  ReviewListPane* list() const { return screen_->findChild<ReviewListPane*>(); }
  // File names in the order the list shows them, so one comparison checks both the filter and the
  // sorting.
  std::vector<std::string> rowNames() const {
    std::vector<std::string> names;
    for (auto* row : list()->rows()) names.push_back(row->facts().entry().file.filename().string());
    return names;
  }
  // Looks the row up by an object name made from the full path. The result is null when the
  // recording has no row, which tests use to show that it is gone.
  ReviewRecordingRow* row(const fs::path& file) const {
    return screen_->findChild<ReviewRecordingRow*>(QStringLiteral("review-row-") +
                                                   QString::fromStdString(file.string()));
  }
  template <class T = QWidget>
  T* child(const char* name) const {
    return screen_->findChild<T*>(QString::fromLatin1(name));
  }
  // Clicks the centre of an enabled widget and lets the consequences finish. A failed ASSERT
  // leaves this helper but not the test that called it. Since settle() also runs deferred deletes,
  // a widget may no longer exist after the click; look it up again.
  void click(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(widget->isEnabled()) << widget->objectName().toStdString();
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    settle();
  }
  // Answers the open dialog with its button of that name.
  void answerDialog(const char* button) {
    // The click that opened the dialog has already returned, so the dialog must not block. It is
    // searched for below the screen, under the one name that all the questions share.
    auto* dialog = screen_->findChild<QDialog*>(QStringLiteral("review-dialog"));
    ASSERT_NE(dialog, nullptr);
    click(dialog->findChild<QWidget*>(QString::fromLatin1(button)));
    // Removes the closed dialog at once, so that a later answerDialog() cannot find the old one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settle();
  }
  void search(const QString& text) {
    auto* field = child<QLineEdit>("review-search");
    // Emptied first, so that a second search replaces the query instead of adding to it.
    field->clear();
    // Typed key by key (Hangul too, which keyClicks cannot spell).
    for (const QChar ch : text) QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, ch, {});
    settle();
  }
  // Text of the current message, taken from the messenger that serves this screen.
  QString toast() const { return SmMessenger::of(screen_)->currentText(); }

  testing::ManualEventLoop loop_;
  // Runs jobs at once until hold() is called; from then on they wait for release(). Tests use this
  // to look at the screen while a scan is still under way.
  std::shared_ptr<testing::HeldInlineExecutor> io_ =
      std::make_shared<testing::HeldInlineExecutor>();
  testing::TempDir dir_;
  // Built from dir_, so it has to stay declared after it.
  fs::path folder_ = dir_.path() / "EEG";
  QWidget window_;
  // Lives in window_ but is deleted by the destructor ahead of it.
  PageNavigator* navigator_;
  EegReviewScreen* screen_ = nullptr;
  // Null unless the test makes a session before open().
  std::shared_ptr<EegSessionController> session_;
  fs::path complete_, partial_, corrupt_, raw_, rawPartial_;
  // While this holds a text, asking for the folder fails with it.
  std::optional<std::string> folderFailure_;
};

// Shows folders as asked, or fails.
class RecordingFolderOpener final : public FolderOpener {
 public:
  Future<void> openFolder(const fs::path& folder) override {
    // Recorded before the failure is considered, so a refused request is listed too.
    opened.push_back(folder);
    if (fails) return Future<void>::failed(std::make_exception_ptr(StateError("no file manager")));
    return Future<void>::ready();
  }
  std::vector<fs::path> opened;
  bool fails = false;
};

TEST_F(ReviewScreenTest, ListsNewestFirstWithStateBadgesAndSelectsTheNewest) {
  mixedFolder();
  open();
  // The corrupt file starts at its modification time (now), then the side files' starts, then
  // the raw headers' time (equal times keep the catalog's order).
  EXPECT_EQ(rowNames(),
            (std::vector<std::string>{"broken.csv", "P07_rest.csv", "interrupted.csv.partial",
                                      "legacy_cut.eegraw.partial", "legacy.eegraw"}));
  struct Expected {
    const fs::path* file;
    const char* badge;
    const char* name;
  };
  // Newest first, as in the list above. An empty badge means a finished recording. P07 shows its
  // age and not its task, because the age wins when both are known.
  const Expected expected[] = {
      {&corrupt_, "Corrupt", "broken"},
      {&complete_, "", "P07 · 34 yr"},
      {&partial_, "Incomplete", "Unnamed"},
      {&rawPartial_, "Incomplete", "Unnamed"},
      {&raw_, "", "Unnamed"},
  };
  for (const auto& e : expected) {
    auto* r = row(*e.file);
    ASSERT_NE(r, nullptr) << *e.file;
    EXPECT_EQ(r->badgeText().toStdString(), e.badge) << *e.file;
    if (std::string(e.name) != "broken") {
      EXPECT_EQ(r->facts().displayName().toStdString(), e.name) << *e.file;
    }
  }
  EXPECT_EQ(child<SmBadge>("review-count")->label(), QStringLiteral("5"));
  // Desktop width: the newest recording is selected when nothing else was asked for.
  EXPECT_EQ(screen_->selectedPath(), corrupt_);
  EXPECT_TRUE(row(corrupt_)->selected());

  // A tap selects; a requested recording is selected from the start.
  click(row(complete_));
  // The click replaces the selection made on opening, and the detail title follows it.
  EXPECT_EQ(screen_->selectedPath(), complete_);
  EXPECT_EQ(child<SmTextLine>("review-detail-title")->text(), QStringLiteral("P07 · 34 yr"));
}

TEST_F(ReviewScreenTest, ARequestedRecordingIsSelectedAndAnEmptyFolderSaysSo) {
  mixedFolder();
  open(partial_);
  EXPECT_EQ(screen_->selectedPath(), partial_);
  ASSERT_NE(child("review-recover"), nullptr);

  // The whole folder goes, not just its files: a missing folder has to read as an empty list and
  // not as a load error. The selection ends because its file is no longer listed.
  fs::remove_all(folder_);
  click(child("review-refresh"));
  EXPECT_TRUE(screen_->entries().empty());
  EXPECT_EQ(screen_->selectedPath(), std::nullopt);
  EXPECT_EQ(child<SmBadge>("review-count")->label(), QStringLiteral("0"));
  EXPECT_FALSE(child("review-select-mode")->isEnabled());
  auto* empty = child<QLabel>("review-empty");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->text(), QStringLiteral("No saved EEG recordings."));
  // With nothing selected the detail falls back to its prompt.
  EXPECT_NE(child("review-detail-prompt"), nullptr);
}

TEST_F(ReviewScreenTest, AnUnreadableFolderShowsTheErrorWithRetryAndTheFolderOpens) {
  mixedFolder();
  // Set before open(), so the very first load fails.
  folderFailure_ = "the drive is gone";
  open();
  auto* notice = child("review-load-error");
  ASSERT_NE(notice, nullptr);
  const auto* message = notice->findChild<QLabel*>();
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->text(),
            QStringLiteral("Could not read the recording folder. Bad state: the drive is gone"));
  // The files were there all along; once the provider answers again, Retry brings back the five
  // recordings without a new screen.
  folderFailure_.reset();
  click(notice->findChild<SmButton*>());  // Retry
  EXPECT_EQ(child("review-load-error"), nullptr);
  EXPECT_EQ(screen_->entries().size(), 5u);

  auto opener = std::make_shared<RecordingFolderOpener>();
  FolderOpener::install(opener);
  click(child("review-open-folder"));
  EXPECT_EQ(opener->opened, std::vector<fs::path>{folder_});
  opener->fails = true;
  click(child("review-open-folder"));
  EXPECT_EQ(toast(),
            QStringLiteral("Could not open the storage folder. Bad state: no file manager"));
  // A failed attempt must not leave the button disabled.
  EXPECT_TRUE(child("review-open-folder")->isEnabled());
  // The opener is process-wide and the fixture's destructor does not reset it, so the test has to
  // do it itself.
  FolderOpener::install(nullptr);
}

TEST_F(ReviewScreenTest, SearchMatchesTitleAndFileNameIgnoringCaseAndSurroundingSpace) {
  mixedFolder();
  struct Case {
    AppLanguage language;
    QString query;
    std::vector<std::string> rows;
  };
  // The title is searched in the language on screen: "34 yr" finds P07 in English and nothing in
  // Korean, where the title says 34세. The query "partial" is found in the suffix of two file
  // names.
  const Case cases[] = {
      {AppLanguage::en, QStringLiteral("p07"), {"P07_rest.csv"}},
      {AppLanguage::en, QStringLiteral("  34 YR "), {"P07_rest.csv"}},
      {AppLanguage::ko, QStringLiteral("34세"), {"P07_rest.csv"}},
      {AppLanguage::ko, QStringLiteral("34 yr"), {}},
      {AppLanguage::en, QStringLiteral("LEGACY"), {"legacy_cut.eegraw.partial", "legacy.eegraw"}},
      {AppLanguage::en,
       QStringLiteral("partial"),
       {"interrupted.csv.partial", "legacy_cut.eegraw.partial"}},
  };
  for (const Case& c : cases) {
    // From here until open() returns, screen_ points to a screen that is going away. Nothing in
    // between may use it; settle() does not.
    if (screen_ != nullptr) popSmPageRoute(screen_);  // a fresh screen in the case's language
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    open(std::nullopt, c.language);
    search(c.query);
    EXPECT_EQ(rowNames(), c.rows) << c.query.toStdString();
    // The badge keeps counting every recording.
    EXPECT_EQ(child<SmBadge>("review-count")->label(),
              c.language == AppLanguage::ko ? QStringLiteral("5개") : QStringLiteral("5"));
  }
  // The last case left an English screen with "partial" typed in, so the expected text is English
  // and search() has to clear the field first.
  search(QStringLiteral("nothing like it"));
  EXPECT_EQ(child<QLabel>("review-empty")->text(),
            QStringLiteral("No recordings match the filter."));
  // The selected recording stays in the detail while the search hides its row.
  EXPECT_NE(screen_->selected(), nullptr);
}

TEST_F(ReviewScreenTest, SelectionModeChecksRowsAndSelectAllTouchesOnlyVisibleRows) {
  mixedFolder();
  open();
  click(child("review-select-mode"));
  ASSERT_TRUE(screen_->selecting());
  ASSERT_NE(child("review-selection-bar"), nullptr);
  // Deleting needs at least one checked row, and entering the mode checks none.
  EXPECT_FALSE(child("review-delete-selected")->isEnabled());
  EXPECT_EQ(child<SmTextLine>("review-selection-label")->text(), QStringLiteral("Select all"));

  click(row(corrupt_));               // a tap on the row checks it
  click(row(complete_)->checkBox());  // and so does its checkbox
  EXPECT_EQ(screen_->checkedPaths(), (std::set<fs::path>{corrupt_, complete_}));
  EXPECT_TRUE(row(complete_)->selected());  // a checked row is drawn as selected
  // A second tap unchecks. Had the checkbox click above counted twice, once for the box and once
  // for the row, complete_ would not have been checked before this.
  click(row(complete_));
  EXPECT_EQ(screen_->checkedPaths(), (std::set<fs::path>{corrupt_}));

  // Hides the checked corrupt_ row. Select-all then adds the two visible raw recordings, and the
  // label counts the hidden one as well: 1 + 2 = 3.
  search(QStringLiteral("legacy"));
  click(child("review-select-all"));
  EXPECT_EQ(screen_->checkedPaths(), (std::set<fs::path>{corrupt_, raw_, rawPartial_}));
  EXPECT_EQ(child<SmTextLine>("review-selection-label")->text(), QStringLiteral("3 selected"));
  EXPECT_TRUE(child<QCheckBox>("review-select-all")->isChecked());
  click(child("review-select-all"));  // all visible were checked: only they are unchecked
  EXPECT_EQ(screen_->checkedPaths(), (std::set<fs::path>{corrupt_}));

  // Leaving the mode drops the checks, including that of the hidden row, so entering it again
  // starts from nothing.
  click(child("review-selection-cancel"));
  EXPECT_FALSE(screen_->selecting());
  EXPECT_TRUE(screen_->checkedPaths().empty());
  ASSERT_NE(child("review-column-header"), nullptr);
}

TEST_F(ReviewScreenTest, BulkDeleteWithOneFailureKeepsTheFailedRowCheckedAndRemovesTheRest) {
  mixedFolder();
  open();
  click(child("review-select-mode"));
  for (const fs::path* file : {&corrupt_, &complete_, &raw_}) click(row(*file));
  // Installed after the folder was built and loaded. One of the three checked files refuses, which
  // must not keep the other two from being removed.
  setFileSystem(std::make_shared<RefusingRemoveFileSystem>(complete_));
  click(child("review-delete-selected"));
  auto* dialog = screen_->findChild<QDialog*>(QStringLiteral("review-dialog"));
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Delete 3 recordings"));
  answerDialog("review-delete-confirm");

  EXPECT_EQ(toast(), QStringLiteral("Deleted 2; 1 could not be deleted."));
  EXPECT_EQ(rowNames(), (std::vector<std::string>{"P07_rest.csv", "interrupted.csv.partial",
                                                  "legacy_cut.eegraw.partial"}));
  EXPECT_TRUE(screen_->selecting());
  // The failed recording stays checked and the mode stays on, so the operator can try again
  // without picking it anew.
  EXPECT_EQ(screen_->checkedPaths(), (std::set<fs::path>{complete_}));
  EXPECT_TRUE(row(complete_)->checkBox()->isChecked());
  EXPECT_FALSE(fs::exists(corrupt_));
  EXPECT_FALSE(fs::exists(raw_));
  EXPECT_TRUE(fs::exists(complete_));
  EXPECT_EQ(screen_->selectedPath(), std::nullopt);  // the selected one went; none replaces it

  // Without failures the mode ends, with the plural text also for one recording.
  setFileSystem(nullptr);
  // Works on what is still checked, which is now complete_ alone.
  click(child("review-delete-selected"));
  answerDialog("review-delete-confirm");
  EXPECT_EQ(toast(), QStringLiteral("Deleted 1 recordings."));
  EXPECT_FALSE(screen_->selecting());
  EXPECT_FALSE(fs::exists(complete_));
  // The side file goes together with its CSV; left behind, it would describe a recording that no
  // longer exists.
  EXPECT_FALSE(fs::exists(eegCsvSessionSidecarFile(complete_)));
}

TEST_F(ReviewScreenTest, DeletingOneRecordingAsksFirstAndDecliningKeepsIt) {
  mixedFolder();
  open(raw_);
  click(child("review-detail-delete"));
  // Declining must change neither the file nor the selection.
  answerDialog("review-dialog-cancel");
  EXPECT_TRUE(fs::exists(raw_));
  EXPECT_EQ(screen_->selectedPath(), raw_);

  // A swipe towards the start asks the same question.
  ReviewRecordingRow* r = row(raw_);
  ASSERT_TRUE(r->swipeEnabled());
  // The drag starts 20 pixels from the right edge and runs left by half the row's width.
  const QPoint from(r->width() - 20, r->height() / 2);
  QTest::mousePress(r, Qt::LeftButton, {}, from);
  // Built by hand so that it names the left button as held down, which makes the move a drag. The
  // button that changed is none, as Qt expects of a move.
  QMouseEvent move(QEvent::MouseMove, QPointF(from - QPoint(r->width() / 2, 0)),
                   r->mapToGlobal(QPointF(from - QPoint(r->width() / 2, 0))), Qt::NoButton,
                   Qt::LeftButton, {});
  QCoreApplication::sendEvent(r, &move);
  // The offset is negative while the row is drawn to the left. The question comes after the
  // release, so the offset is read before it.
  EXPECT_LT(r->swipeOffset(), 0);
  QTest::mouseRelease(r, Qt::LeftButton, {}, from - QPoint(r->width() / 2, 0));
  settle();
  answerDialog("review-delete-confirm");
  EXPECT_FALSE(fs::exists(raw_));
  EXPECT_EQ(toast(), QStringLiteral("Deleted. legacy.eegraw"));
  // No neighbour takes the place of the deleted recording; the detail stays empty until the
  // operator chooses.
  EXPECT_EQ(screen_->selectedPath(), std::nullopt);
  EXPECT_EQ(row(raw_), nullptr);
}

TEST_F(ReviewScreenTest, RecoverSelectsTheNewFileAndKeepsThePartialListed) {
  mixedFolder();
  open(partial_);
  click(child("review-recover"));
  auto* dialog = screen_->findChild<QDialog*>(QStringLiteral("review-dialog"));
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Recover incomplete recording"));
  answerDialog("review-recover-confirm");

  // Checked before selectedPath() is dereferenced on the next line, which would be undefined
  // without a selection.
  ASSERT_NE(screen_->selected(), nullptr);
  const fs::path recovered = *screen_->selectedPath();
  // Recovery writes a new file beside the partial one. Both have a row afterwards, so the source
  // is kept if the result does not satisfy.
  EXPECT_NE(recovered, partial_);
  EXPECT_TRUE(fs::exists(recovered));
  EXPECT_TRUE(toast().startsWith(QStringLiteral("Recovered. ")));
  EXPECT_TRUE(toast().endsWith(QString::fromStdString(recovered.string())));
  EXPECT_NE(row(recovered), nullptr);
  EXPECT_NE(row(partial_), nullptr);
  // The partial recording was the one worked on; its busy mark must be gone so that it can be used
  // again.
  EXPECT_FALSE(screen_->isBusy(partial_));
}

TEST_F(ReviewScreenTest, ExportGivesTheNextNumberedNameWhenTheNameIsTaken) {
  mixedFolder();
  // Takes the name the export would use first, so legacy.eegraw has to go to legacy_2.csv and the
  // existing file is left alone.
  put("legacy.csv", "elapsed_ms,ch1_uv\n");
  open(raw_);
  ASSERT_NE(child("review-timeline-raw"), nullptr);
  click(child("review-export"));
  const fs::path exported = folder_ / "legacy_2.csv";
  EXPECT_TRUE(fs::exists(exported));
  // 250 samples are the two batches of 125 that rawFile wrote.
  EXPECT_EQ(toast(), QStringLiteral("CSV exported. 250 samples · ") +
                         QString::fromStdString(exported.string()));
  EXPECT_EQ(screen_->selectedPath(), raw_);  // the raw recording stays selected
  EXPECT_NE(row(exported), nullptr);
  // The button is back to its resting label once the export is done.
  EXPECT_EQ(child<SmButton>("review-export")->options().label, QStringLiteral("Export CSV"));
}

TEST_F(ReviewScreenTest, TheRecordingBeingWrittenOffersNeitherDeleteNorRecover) {
  mixedFolder();
  EventStream<EegSampleBatch> batches;
  EventStream<ImuPacket> imu;
  // Made before open(), which hands session_ to the screen; that is how the screen learns which
  // file is being written.
  session_ = EegSessionController::create({batches, imu, nullptr, nullptr, {}, nullptr});
  const fs::path at = folder_;
  // The folder is captured as a copy, so the provider does not depend on the fixture. Recording
  // into the same folder puts the live file in the list.
  session_->setRecordingDirectoryProvider([at] { return Future<fs::path>::ready(at); });
  auto started = session_->startSession(EegChannelConfiguration::defaultMontage(),
                                        Json{{"name", "Sermelique EEG 01"}}, {}, std::nullopt,
                                        false, EegSessionInfo{"P09", "41", ""}, 0);
  loop_.runUntilIdle();
  ASSERT_FALSE(started.hasError()) << errorText(started.error());
  ASSERT_TRUE(session_->isRecording());
  // 500 samples are two seconds at 250 Hz, sent while the recording runs and drained before its
  // file is looked up.
  batches.emit(samples(0, 500));
  loop_.runUntilIdle();
  const fs::path live = *session_->liveRecordingFile();

  open(live);
  ReviewRecordingRow* liveRow = row(live);
  ASSERT_NE(liveRow, nullptr);
  EXPECT_EQ(liveRow->badgeText(), QStringLiteral("Recording"));
  EXPECT_FALSE(liveRow->swipeEnabled());
  EXPECT_EQ(child("review-recover"), nullptr);
  // The live file is partial on disk as well, yet it must be offered neither action while its
  // writer is at work; a notice stands in their place.
  EXPECT_EQ(child("review-detail-delete"), nullptr);
  EXPECT_NE(child("review-detail-live-notice"), nullptr);
  // Neither a check in selection mode nor select-all takes it in.
  click(child("review-select-mode"));
  // Goes past click(), which would fail the test if the row were disabled in this mode.
  QTest::mouseClick(row(live), Qt::LeftButton);
  settle();
  click(child("review-select-all"));
  EXPECT_FALSE(screen_->checkedPaths().contains(live));
  // The five recordings of mixedFolder(), without the live one.
  EXPECT_EQ(screen_->checkedPaths().size(), 5u);
  // A call that reaches the deletion anyway is refused and leaves the file.
  EegRecordingCatalogEntry entry = *screen_->selected();
  // Calls the deletion directly, without button or dialog. The refusal is an ordinary false and
  // not an error in the future.
  auto deleting = screen_->deleteEntry(entry);
  settle();
  EXPECT_FALSE(deleting.value());
  EXPECT_TRUE(fs::exists(live));

  // Once the recording stops, its final file is an ordinary recording.
  auto stopping = session_->stopSession(Json::object());
  settle();
  ASSERT_FALSE(stopping.hasError()) << errorText(stopping.error());
  const fs::path saved = *stopping.value();
  // The screen is still in selection mode, where a tap would check the row instead of selecting
  // it.
  click(child("review-selection-cancel"));
  click(row(saved));
  EXPECT_EQ(row(saved)->badgeText(), QString());
  EXPECT_NE(child("review-detail-delete"), nullptr);
}

TEST_F(ReviewScreenTest, AStaleTimelineScanNeverShowsInAnotherRecordingsPane) {
  mixedFolder();
  const fs::path other =
      finishedCsv("P08_task.csv", kStart + 1h, Json{{"participantId", "P08"}, {"age", 29}},
                  Json{{"durationMicroseconds", 20000000}}, csvRows(20));
  open(raw_);
  // From here on file reads queue up, so the scans of the next two clicks cannot finish before the
  // selection has moved on.
  io_->hold();
  click(row(complete_));  // its scan waits on the held executor
  ASSERT_NE(child("review-timeline-reading"), nullptr);
  click(row(other));
  ASSERT_NE(child("review-timeline-reading"), nullptr);
  // Returns to the raw recording before release() lets both waiting scans run, so each result
  // arrives for a recording that is no longer selected.
  click(row(raw_));
  io_->release();
  settle();
  // Both scans finished while the raw recording was selected: its pane shows none of them.
  EXPECT_NE(child("review-timeline-raw"), nullptr);
  EXPECT_EQ(child("review-timeline-canvas"), nullptr);
  // Both CSVs hold a marker at 10 s, so a result put in the wrong pane would show 1 here.
  EXPECT_EQ(child<ReviewMetricTile>("review-tile-markers")->value(), QStringLiteral("—"));
  // Reselecting uses the finished scan of that recording, without reading the file again.
  click(row(other));
  EXPECT_EQ(io_->heldJobCount(), 0u);
  auto* canvas = child<ReviewTimelineCanvas>("review-timeline-canvas");
  ASSERT_NE(canvas, nullptr);
  // The length of P08 is 20 s, or 20000 ms. The scan of P07 would be more than three times as
  // long.
  EXPECT_EQ(canvas->timeline()->durationMilliseconds, 20000);
}

TEST_F(ReviewScreenTest, DetailShowsTheTimelineFactsOnceItsOwnScanHasFinished) {
  mixedFolder();
  open(raw_);
  // Held before the click, so the first look at the tiles comes ahead of the scan. The 5.0% is the
  // side file's movingFraction of 0.05.
  io_->hold();
  click(row(complete_));
  // Until the scan ends the tiles use the side file.
  EXPECT_EQ(child<ReviewMetricTile>("review-tile-motion")->value(), QStringLiteral("5.0%"));
  EXPECT_EQ(child<ReviewMetricTile>("review-tile-motion")->caption(), QStringLiteral("· 2 events"));
  EXPECT_EQ(child<ReviewMetricTile>("review-tile-markers")->value(), QStringLiteral("—"));
  io_->release();
  settle();
  ASSERT_NE(child("review-timeline-canvas"), nullptr);
  EXPECT_EQ(child<ReviewMetricTile>("review-tile-duration")->value(), QStringLiteral("1:05"));
  // Schema 10: the loss comes from the writer's diagnostics, the sample count from the catalog.
  EXPECT_EQ(child<ReviewMetricTile>("review-tile-loss")->value(), QStringLiteral("750"));
  EXPECT_EQ(child<ReviewMetricTile>("review-tile-loss")->valueColor(), SmColors::amberInk);
  EXPECT_EQ(child<ReviewMetricTile>("review-tile-markers")->value(), QStringLiteral("1"));
  // The CSV's motion columns are empty, so the 5.0% of the side file gives way to 0.0% once the
  // scan is in.
  EXPECT_EQ(child<ReviewMetricTile>("review-tile-motion")->value(), QStringLiteral("0.0%"));
  EXPECT_EQ(child<QLabel>("review-integrity-samples")->text(), QStringLiteral("15500 · loss 750"));
  // A recording with loss still counts as ended normally; the loss is named after it.
  EXPECT_EQ(child<QLabel>("review-integrity-ended")->text(),
            QStringLiteral("Ended normally · Loss recorded"));
  EXPECT_EQ(child<QLabel>("review-integrity-battery")->text(), QStringLiteral("92% → 81%"));

  click(row(corrupt_));
  // The compared sentence is exactly 30 characters long; any detail that follows it is left
  // unchecked.
  EXPECT_EQ(child<QLabel>("review-integrity-ended")->text().left(30),
            QStringLiteral("CSV metadata could not be read"));
  EXPECT_EQ(child<QLabel>("review-integrity-battery")->text(), QStringLiteral("No value"));
}

// The list and the detail at 1440 x 900 in both languages, for a person to look at.
class ReviewScreenshotTest : public ReviewScreenTest,
                             public ::testing::WithParamInterface<AppLanguage> {};

TEST_P(ReviewScreenshotTest, ListAndDetail) {
  mixedFolder();
  open(complete_, GetParam());
  const QString lang = GetParam() == AppLanguage::ko ? QStringLiteral("ko") : QStringLiteral("en");
  // Makes sure the scan has finished, so the picture does not show the waiting state.
  ASSERT_NE(child("review-timeline-canvas"), nullptr);
  testing::saveScreenshot(&window_, QStringLiteral("review-detail-") + lang);
  click(row(partial_));
  testing::saveScreenshot(&window_, QStringLiteral("review-partial-") + lang);
  // The last picture shows selection mode with two rows checked, corrupt_ and raw_.
  click(child("review-select-mode"));
  click(row(corrupt_));
  click(row(raw_));
  testing::saveScreenshot(&window_, QStringLiteral("review-selecting-") + lang);
}

INSTANTIATE_TEST_SUITE_P(Languages, ReviewScreenshotTest,
                         ::testing::Values(AppLanguage::en, AppLanguage::ko), [](const auto& info) {
                           // Names the two runs in the test output. GoogleTest accepts letters,
                           // digits and underscores here, so the language codes are spelled out as
                           // words.
                           return info.param == AppLanguage::en ? "English" : "Korean";
                         });

}  // namespace
}  // namespace sm
