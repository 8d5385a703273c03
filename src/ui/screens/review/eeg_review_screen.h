// The review step: the recordings of the recording folder newest first, a search over names and
// file names, single and bulk selection, deletion, the recording folder in the file manager, and
// beside the list the detail pane of the selected recording (review_detail.h).
//
// The screen owns its catalog and keeps its state only for its lifetime. A recording is named
// everywhere by the full path of its file. Every continuation after an await checks that the
// screen still exists before it touches it; work still pending when the screen goes finishes
// without it.
//
// The file the running recording is writing (the session controller's partial CSV, and the final
// name its stop renames it to) is marked as recording and offered neither for deletion nor for
// recovery: deleting it would destroy the recording under the writer, and recovering it would
// fork a recording that is still growing.
#pragma once

#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "core/event_stream.h"
#include "core/future.h"
#include "features/eeg/review/eeg_recording_catalog.h"
#include "features/eeg/review/eeg_recording_timeline.h"
#include "l10n/app_l10n.h"
#include "ui/kit/eeg_session_bars.h"
#include "ui/kit/sm_button.h"
#include "ui/shell/eeg_screen_routes.h"

class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace sm {

class EegSessionController;
class SmBadge;
class SmHeader;
class SmWidthWatcher;
class ReviewListPane;
class ReviewDetailPane;

struct EegReviewScreenOptions {
  // The recording folder, asked again before every scan (a changed setting takes effect there).
  EegRecordingCatalog::FolderProvider folderProvider;
  std::optional<std::filesystem::path> selectPath;
  // The session controller that may be recording into the folder; none in a build without one.
  std::shared_ptr<EegSessionController> session;
  // What the settings screen opened from the step bars is handed.
  EegScreenArgs routeArgs;
};

// One recording's timeline scan: pending until done, then a timeline or an error text.
struct ReviewTimelineScan {
  bool done = false;
  std::shared_ptr<const EegRecordingTimeline> timeline;
  std::optional<QString> error;
};

class EegReviewScreen : public QWidget {
  Q_OBJECT
 public:
  explicit EegReviewScreen(EegReviewScreenOptions options, QWidget* parent = nullptr);
  ~EegReviewScreen() override;
  EegReviewScreen(const EegReviewScreen&) = delete;
  EegReviewScreen& operator=(const EegReviewScreen&) = delete;

  // Rescans the folder and rebuilds the list.
  Future<void> refresh();
  // The entries that pass the search, in list order.
  std::vector<const EegRecordingCatalogEntry*> visibleEntries() const;
  const std::vector<EegRecordingCatalogEntry>& entries() const { return entries_; }
  const EegRecordingCatalogEntry* selected() const;
  const std::optional<std::filesystem::path>& selectedPath() const { return selectedPath_; }
  bool selecting() const { return selecting_; }
  bool loading() const { return loading_; }
  bool deleting() const { return deleting_; }
  const std::optional<QString>& loadError() const { return loadError_; }
  const std::set<std::filesystem::path>& checkedPaths() const { return checkedPaths_; }
  bool isBusy(const std::filesystem::path& path) const { return busyPaths_.contains(path); }
  // Whether the entry is the file the running recording writes.
  bool isLive(const EegRecordingCatalogEntry& entry) const;
  // The last message shown (also when no message area holds the screen).
  const QString& lastToast() const { return lastToast_; }
  const AppL10n& l10n() const { return *l10n_; }

  // Operations of the list and the detail pane.
  void select(const std::filesystem::path& path);
  void toggleChecked(const std::filesystem::path& path);
  void toggleSelectAll();
  void toggleSelecting();
  Future<void> deleteChecked();
  Future<bool> deleteEntry(EegRecordingCatalogEntry entry);
  Future<void> recover(EegRecordingCatalogEntry entry);
  Future<void> exportCsv(EegRecordingCatalogEntry entry);
  Future<void> openDirectory();
  void closeDetail();
  // The step bars: prepare and measure pop this page with that step; settings opens on top.
  void onModeSelected(EegSessionMode mode);
  Future<void> openSettings();
  // The scan of the entry's timeline, started on first use and kept for the screen's lifetime.
  const ReviewTimelineScan& timelineFor(const EegRecordingCatalogEntry& entry);

 private:
  Future<bool> confirm(const QString& title, const QString& body, const QString& confirmLabel,
                       SmButtonVariant variant, const QString& confirmName, int maxWidth);
  Future<void> runTimelineScan(std::filesystem::path path);
  void toast(const QString& text);
  void rebuild();
  void rebuildHeaderActions();
  void placePanes();

  EegReviewScreenOptions options_;
  std::shared_ptr<EegRecordingCatalog> catalog_;
  const AppL10n* l10n_;
  std::map<std::filesystem::path, std::shared_ptr<ReviewTimelineScan>> timelines_;
  std::set<std::filesystem::path> busyPaths_;
  std::vector<EegRecordingCatalogEntry> entries_;
  std::optional<std::filesystem::path> selectedPath_;
  bool selecting_ = false;
  std::set<std::filesystem::path> checkedPaths_;
  bool deleting_ = false;
  bool loading_ = true;
  bool openingFolder_ = false;
  std::optional<QString> loadError_;
  QString lastToast_;
  Subscription sessionSubscription_;
  std::optional<std::filesystem::path> lastLiveFile_;
  std::optional<bool> barsShowBack_;  // what the bars were last given

  QLineEdit* search_;
  SmBadge* countBadge_;
  SmButton* selectButton_ = nullptr;
  SmButton* refreshButton_ = nullptr;
  SmButton* folderButton_ = nullptr;
  EegTopBar* topBar_;
  EegBottomBar* bottomBar_;
  ReviewListPane* list_;
  ReviewDetailPane* detail_;
  SmWidthWatcher* widthWatcher_;
};

}  // namespace sm
