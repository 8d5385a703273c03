/*
 * Shows the recordings of one folder as a searchable list beside a detail pane, and runs delete,
 * recover, CSV export and timeline scans on them. The screen owns the state: entries, selection,
 * ticks and busy flags. User actions change that state and then call rebuild(), which brings the
 * header, bars and both panes into line with it. Slow work runs in coroutines that hold a QPointer
 * to the screen and test it after each wait, because the widget may be gone by then. The file
 * being recorded counts as live and is kept out of deletion and recovery.
 */
#include "ui/screens/review/eeg_review_screen.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>
#include <algorithm>

#include "core/call_outcome.h"
#include "core/errors.h"
#include "features/eeg/recording/eeg_recording_folder.h"
#include "features/eeg/session/eeg_session_controller.h"
#include "ui/kit/sm_badge.h"
#include "ui/kit/sm_header.h"
#include "ui/kit/sm_messenger.h"
#include "ui/kit/sm_text_line.h"
#include "ui/kit/view_l10n.h"
#include "ui/screens/review/review_detail.h"
#include "ui/screens/review/review_list.h"
#include "ui/screens/review/review_texts.h"
#include "ui/shell/sm_app_shell.h"
#include "ui/shell/sm_page_route.h"
#include "ui/theme/sm_layout.h"

namespace sm {

namespace fs = std::filesystem;

namespace {

constexpr int kDesktopListWidth = 440;
constexpr int kTabletListWidth = 340;
constexpr int kDesktopSearchWidth = 220;
constexpr int kTabletSearchWidth = 150;
constexpr int kSearchHeight = 36;
constexpr int kDeleteDialogWidth = 420;
constexpr int kRecoverDialogWidth = 460;

QString errorTextOf(const std::exception_ptr& error) {
  return QString::fromStdString(errorText(error));
}

QString pathText(const fs::path& path) {
  return QString::fromStdString(path.string());
}

// The final name a partial recording's file takes when its stop renames it into place.
fs::path withoutPartialSuffix(const fs::path& path) {
  fs::path final = path;
  // Calling replace_extension() with no argument drops only the last extension, so run.dat.partial
  // becomes run.dat, while a path with another ending comes back unchanged.
  if (final.extension() == ".partial") final.replace_extension();
  return final;
}

}  // namespace

// The options parameter is moved into options_, so the other initialisers and the body read
// options_ and not the parameter.
EegReviewScreen::EegReviewScreen(EegReviewScreenOptions options, QWidget* parent)
    : QWidget(parent),
      options_(std::move(options)),
      catalog_(std::make_shared<EegRecordingCatalog>(options_.folderProvider)),
      l10n_(&l10nOf(parent != nullptr ? parent : this)),
      selectedPath_(options_.selectPath),
      search_(new QLineEdit),
      countBadge_(new SmBadge(QString(), SmTone::neutral)),
      topBar_(new EegTopBar({})),
      bottomBar_(new EegBottomBar({})),
      list_(new ReviewListPane(this)),
      detail_(new ReviewDetailPane(this)) {
  using namespace review_texts;
  setObjectName(QStringLiteral("eeg-review-screen"));
  countBadge_->setObjectName(QStringLiteral("review-count"));
  search_->setObjectName(QStringLiteral("review-search"));
  search_->setPlaceholderText(pickText(*l10n_, kSearchHint));
  search_->setFixedHeight(kSearchHeight);
  search_->setClearButtonEnabled(true);
  // The search text is not stored separately; visibleEntries() reads it from the field, so a
  // rebuild is enough to apply each keystroke.
  QObject::connect(search_, &QLineEdit::textChanged, this, [this] { rebuild(); });

  QPointer<EegReviewScreen> self(this);
  SmButtonOptions select{.label = pickText(*l10n_, kSelect),
                         .variant = SmButtonVariant::secondary,
                         .icon = SermeIcon::checklist};
  selectButton_ = new SmButton(select);
  selectButton_->setObjectName(QStringLiteral("review-select-mode"));
  refreshButton_ =
      new SmButton({.label = pickText(*l10n_, kRefresh), .variant = SmButtonVariant::secondary});
  refreshButton_->setObjectName(QStringLiteral("review-refresh"));
  folderButton_ = new SmButton({.label = pickText(*l10n_, kOpenStorageFolder),
                                .variant = SmButtonVariant::secondary,
                                .icon = SermeIcon::folderOutline});
  folderButton_->setObjectName(QStringLiteral("review-open-folder"));

  auto* header = new SmHeader({.title = pickText(*l10n_, kRecordings),
                               .eyebrow = QStringLiteral("EEG"),
                               .badge = countBadge_,
                               .actions = {search_, selectButton_, refreshButton_, folderButton_},
                               .inlineActions = true});
  auto* body = new QWidget;
  auto* row = new QHBoxLayout(body);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(16);
  row->addWidget(list_);
  row->addWidget(detail_, 1);
  auto* shell = new SmAppShell(
      {.topBar = topBar_, .header = header, .body = body, .bottomBar = bottomBar_}, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(shell);

  // Crossing a width class changes both the pane widths and which panes are visible, so
  // placePanes() is followed by a full rebuild.
  widthWatcher_ = new SmWidthWatcher(this, [this](SmWidthClass) {
    placePanes();
    rebuild();
  });

  if (options_.session) {
    // The live file is noted before subscribing, so a first notification that changes nothing
    // about it does not start a rescan.
    lastLiveFile_ = options_.session->liveRecordingFile();
    sessionSubscription_ = options_.session->addListener([self] {
      if (!self) return;
      const auto live = self->options_.session->liveRecordingFile();
      // Session notifications that leave the live path the same stop here; only a path that
      // appears, disappears or changes leads to a new scan.
      if (live == self->lastLiveFile_) return;
      self->lastLiveFile_ = live;
      // The recording started or ended: its file changes name and state.
      self->refresh();
    });
  }
  // These two calls come last because they use the search field, buttons, bars and panes made
  // above.
  placePanes();
  refresh();
}

EegReviewScreen::~EegReviewScreen() = default;

// ------------------------------------------------------------------------------------------------
// State

bool EegReviewScreen::isLive(const EegRecordingCatalogEntry& entry) const {
  if (!options_.session) return false;
  const auto live = options_.session->liveRecordingFile();
  if (!live) return false;
  // Normalising is purely lexical and does not touch the disk: a/./b and a/b compare equal, but
  // symbolic links are not resolved.
  const fs::path file = entry.file.lexically_normal();
  const fs::path partial = live->lexically_normal();
  // Both names of the running recording match. With run.dat.partial live, an entry for
  // run.dat.partial and one for run.dat are both treated as live, which covers the moment around
  // the rename.
  return file == partial || file == withoutPartialSuffix(partial);
}

// Returns a pointer into entries_, valid only until that vector is replaced or erased from, so
// don't keep it across a co_await. A selected path that has no entry gives null, just like no
// selection.
const EegRecordingCatalogEntry* EegReviewScreen::selected() const {
  if (!selectedPath_) return nullptr;
  for (const auto& entry : entries_) {
    if (entry.file == *selectedPath_) return &entry;
  }
  return nullptr;
}

// The result keeps the order of entries_ and points into it, with the same short lifetime as
// selected(). A blank query lets everything through; otherwise the lower-cased text must occur in
// the title or the file name.
std::vector<const EegRecordingCatalogEntry*> EegReviewScreen::visibleEntries() const {
  const QString query = search_->text().trimmed().toLower();
  std::vector<const EegRecordingCatalogEntry*> visible;
  for (const auto& entry : entries_) {
    if (!query.isEmpty()) {
      const ReviewRecordingFacts facts(entry, *l10n_);
      if (!facts.title().toLower().contains(query) && !facts.fileName().toLower().contains(query))
        continue;
    }
    visible.push_back(&entry);
  }
  return visible;
}

void EegReviewScreen::select(const fs::path& path) {
  selectedPath_ = path;
  rebuild();
}

void EegReviewScreen::closeDetail() {
  selectedPath_.reset();
  rebuild();
}

void EegReviewScreen::toggleChecked(const fs::path& path) {
  // erase() returns 0 when the path was not ticked, which is the case for adding. Removing a tick
  // needs no further check, while adding one requires a known entry that is not live.
  if (checkedPaths_.erase(path) == 0) {
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const auto& entry) { return entry.file == path; });
    if (it == entries_.end() || isLive(*it)) return;
    checkedPaths_.insert(path);
  }
  rebuild();
}

void EegReviewScreen::toggleSelectAll() {
  std::vector<fs::path> visible;
  for (const auto* entry : visibleEntries()) {
    if (!isLive(*entry)) visible.push_back(entry->file);
  }
  // Ticks are cleared only if every visible, non-live entry has one. With 2 of 3 ticked, the first
  // call ticks the third and the next clears all three. An empty list counts as all ticked, but
  // the loop then has nothing to do.
  const bool allChecked = std::all_of(visible.begin(), visible.end(),
                                      [&](const fs::path& p) { return checkedPaths_.contains(p); });
  // Only entries that pass the search are touched, so ticks on entries hidden by the query stay as
  // they are.
  for (const auto& path : visible) {
    if (allChecked) {
      checkedPaths_.erase(path);
    } else {
      checkedPaths_.insert(path);
    }
  }
  rebuild();
}

void EegReviewScreen::toggleSelecting() {
  selecting_ = !selecting_;
  // Ticks are dropped on entering as well as on leaving, so each selection round starts empty.
  checkedPaths_.clear();
  rebuild();
}

void EegReviewScreen::onModeSelected(EegSessionMode mode) {
  switch (mode) {
    case EegSessionMode::prepare:
    case EegSessionMode::measure: {
      PageNavigator* navigator = PageNavigator::of(this);
      // Prepare and measure are reached by popping this page with the mode as its result. If there
      // is no page to go back to, the choice is ignored.
      if (navigator != nullptr && navigator->canPop()) popSmPageRoute(this, mode);
      return;
    }
    case EegSessionMode::review:
      return;
    case EegSessionMode::settings:
      openSettings();
      return;
  }
}

Future<void> EegReviewScreen::openSettings() {
  QPointer<EegReviewScreen> self(this);
  PageNavigator* navigator = PageNavigator::of(this);
  if (navigator == nullptr) co_return;
  // The builder captures its own copy of the arguments, so it does not depend on this screen when
  // it runs.
  const EegScreenArgs args = options_.routeArgs;
  auto opening = pushSmPageRoute<EegSessionMode>(navigator, [args](QWidget* context) {
    return makeEegScreen(EegScreenKind::settings, args, context);
  });
  const std::optional<EegSessionMode> chosen = co_await opening;
  // A mode picked on the settings page is handled as if picked here, so choosing measure there
  // closes this screen too. A page closed without a result leaves the review screen showing.
  if (self && chosen) self->onModeSelected(*chosen);
}

void EegReviewScreen::toast(const QString& text) {
  // The text is recorded even when no messenger is found above this widget.
  lastToast_ = text;
  if (SmMessenger* messenger = SmMessenger::of(this)) messenger->showMessage(text);
}

// ------------------------------------------------------------------------------------------------
// Building

void EegReviewScreen::placePanes() {
  const SmWidthClass widthClass = smWidthClassOf(this);
  const bool phone = widthClass == SmWidthClass::phone;
  search_->setFixedWidth(widthClass == SmWidthClass::desktop ? kDesktopSearchWidth
                                                             : kTabletSearchWidth);
  // setFixedWidth() sets the minimum and the maximum together, so a phone layout must lift both
  // again. Otherwise the list would keep its 440 or 340 pixels after the window had been narrowed.
  if (phone) {
    search_->setMinimumWidth(0);
    search_->setMaximumWidth(QWIDGETSIZE_MAX);
    list_->setMinimumWidth(0);
    list_->setMaximumWidth(QWIDGETSIZE_MAX);
  } else {
    list_->setFixedWidth(widthClass == SmWidthClass::desktop ? kDesktopListWidth
                                                             : kTabletListWidth);
  }
}

void EegReviewScreen::rebuildHeaderActions() {
  // The badge counts all scanned entries, not just those matching the search.
  countBadge_->setLabel(l10n_->isKorean() ? QStringLiteral("%1개").arg(entries_.size())
                                          : QString::number(entries_.size()));
  QPointer<EegReviewScreen> self(this);
  selectButton_->setOnPressed(entries_.empty() ? SmAction{} : SmAction{[self] {
    if (self) self->toggleSelecting();
  }});
  // While a scan is running the button gets an empty action, so pressing it cannot start another
  // one. The folder button below follows the same pattern with openingFolder_.
  refreshButton_->setOnPressed(loading_ ? SmAction{} : SmAction{[self] {
    if (self) self->refresh();
  }});
  folderButton_->setOnPressed(openingFolder_ ? SmAction{} : SmAction{[self] {
    if (self) self->openDirectory();
  }});
}

// Safe to call after any state change, since it derives everything from the current members and
// does not alter the selection, ticks or entries.
void EegReviewScreen::rebuild() {
  rebuildHeaderActions();
  QPointer<EegReviewScreen> self(this);
  const auto onMode = [self](EegSessionMode mode) {
    if (self) self->onModeSelected(mode);
  };
  // The back action closes a phone-width detail.
  const bool phoneDetail = smIsPhoneWidth(this) && selected() != nullptr;
  // The bars get new options only when the need for a back action differs from the last one
  // applied, not on every keystroke in the search field.
  if (barsShowBack_ != phoneDetail) {
    barsShowBack_ = phoneDetail;
    topBar_->setOptions({.onBack = phoneDetail ? SmAction{[self] {
                           if (self) self->closeDetail();
                         }}
                                               : SmAction{},
                         .mode = EegSessionMode::review,
                         .onModeSelected = onMode});
    bottomBar_->setOptions({.mode = EegSessionMode::review, .onModeSelected = onMode});
  }
  const bool phone = smIsPhoneWidth(this);
  const bool detailOpen = selected() != nullptr;
  // On a phone only one pane is visible, the detail if an entry is selected and the list if not.
  // Wider layouts show both.
  list_->setVisible(!phone || !detailOpen);
  detail_->setVisible(!phone || detailOpen);
  list_->rebuild();
  detail_->rebuild();
}

// ------------------------------------------------------------------------------------------------
// Operations

Future<void> EegReviewScreen::refresh() {
  QPointer<EegReviewScreen> self(this);
  // The flag and the cleared error are set before the first rebuild, so the panes show the loading
  // state while the folder is being read.
  loading_ = true;
  loadError_.reset();
  rebuild();
  // A local share of the catalog keeps it alive through the waits even if the screen is destroyed
  // meanwhile.
  const std::shared_ptr<EegRecordingCatalog> catalog = catalog_;
  // settleOutcome() delivers a failure as a value to inspect, so a missing folder ends in the
  // error branch below instead of an exception leaving the coroutine.
  auto resolving = settleOutcome(catalog->resolveDirectory());
  const auto resolved = co_await resolving;
  if (!self) co_return;
  std::exception_ptr failure = resolved.error;
  std::vector<EegRecordingCatalogEntry> scannedEntries;
  if (resolved.ok()) {
    auto scanning = settleOutcome(catalog->scan());
    auto scanned = co_await scanning;
    if (!self) co_return;
    failure = scanned.error;
    if (scanned.ok()) scannedEntries = std::move(*scanned.value);
  }
  loading_ = false;
  // On failure entries_, the ticks and the selection keep their earlier values; only the error
  // text is new.
  if (failure) {
    loadError_ = errorTextOf(failure);
    rebuild();
    co_return;
  }
  // Newest first. The stable sort keeps the scan order for recordings with the same start time.
  std::stable_sort(scannedEntries.begin(), scannedEntries.end(),
                   [](const auto& a, const auto& b) { return a.startedAtUtc > b.startedAtUtc; });
  entries_ = std::move(scannedEntries);
  // A tick survives only if its file is still in the new scan and has not become the live one.
  // This must run after entries_ is replaced, since it looks the paths up there.
  std::erase_if(checkedPaths_, [this](const fs::path& path) {
    return std::none_of(entries_.begin(), entries_.end(),
                        [&](const auto& entry) { return entry.file == path && !isLive(entry); });
  });
  // A selection that is still listed is kept. Otherwise wide layouts take the newest entry, which
  // the sort put in front, while a phone selects nothing, because a selection there would hide the
  // list.
  if (selected() == nullptr) {
    if (!entries_.empty() && !smIsPhoneWidth(this)) {
      selectedPath_ = entries_.front().file;
    } else {
      selectedPath_.reset();
    }
  }
  rebuild();
}

// Opens a window-modal question and returns a future for the answer: true for the confirm button,
// false for every other way of finishing the dialog.
Future<bool> EegReviewScreen::confirm(const QString& title, const QString& body,
                                      const QString& confirmLabel, SmButtonVariant variant,
                                      const QString& confirmName, int maxWidth) {
  auto* dialog = new QDialog(this);
  dialog->setObjectName(QStringLiteral("review-dialog"));
  // The dialog deletes itself once closed, which is why the button handlers hold it through a
  // QPointer.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setWindowTitle(title);
  dialog->setMaximumWidth(maxWidth);
  QPalette palette = dialog->palette();
  palette.setColor(QPalette::Window, SmColors::surface);
  dialog->setPalette(palette);
  dialog->setAutoFillBackground(true);
  auto* column = new QVBoxLayout(dialog);
  column->setContentsMargins(22, 20, 22, 18);
  column->setSpacing(10);
  auto* heading = smWrappingLabel(title, SmText::title, dialog);
  column->addWidget(heading);
  column->addWidget(smWrappingLabel(body, SmText::body.withColor(SmColors::muted), dialog));
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addStretch(1);
  QPointer<QDialog> open(dialog);
  auto* cancel = new SmButton({.label = pickText(*l10n_, review_texts::kCancel),
                               .onPressed =
                                   [open] {
                                     if (open) open->reject();
                                   },
                               .variant = SmButtonVariant::secondary},
                              dialog);
  cancel->setObjectName(QStringLiteral("review-dialog-cancel"));
  auto* accept = new SmButton({.label = confirmLabel,
                               .onPressed =
                                   [open] {
                                     if (open) open->accept();
                                   },
                               .variant = variant},
                              dialog);
  accept->setObjectName(confirmName);
  buttons->addWidget(cancel);
  buttons->addWidget(accept);
  column->addLayout(buttons);
  // The promise is shared with the finished handler because this function returns long before the
  // user answers. Pressing Escape rejects the dialog, so it also completes the promise with false.
  auto promise = std::make_shared<Promise<bool>>();
  QObject::connect(dialog, &QDialog::finished, dialog, [promise](int result) {
    if (!promise->isCompleted()) promise->complete(result == QDialog::Accepted);
  });
  // open() returns at once and does not run a nested event loop, unlike exec(), so the caller
  // waits on the future instead.
  dialog->open();
  return promise->future();
}

// The entry is taken by value because entries_ may be replaced by a refresh while the dialog or
// the removal is pending. Returns true only if the file was removed.
Future<bool> EegReviewScreen::deleteEntry(EegRecordingCatalogEntry entry) {
  using namespace review_texts;
  QPointer<EegReviewScreen> self(this);
  const AppL10n& l10n = *l10n_;
  if (isLive(entry)) {
    toast(pickText(l10n, kLiveFileBusy));
    co_return false;
  }
  const ReviewRecordingFacts facts(entry, l10n);
  auto asking = confirm(pickText(l10n, kDeleteRecording),
                        facts.displayName() + QStringLiteral(" · ") + facts.fileName() +
                            QStringLiteral("\n") + pickText(l10n, kCannotBeUndone),
                        pickText(l10n, kDelete), SmButtonVariant::danger,
                        QStringLiteral("review-delete-confirm"), kDeleteDialogWidth);
  const bool confirmed = co_await asking;
  if (!self || !confirmed) co_return false;
  // The recording may have started writing into this file while the dialog was open.
  if (isLive(entry)) {
    toast(pickText(l10n, kLiveFileBusy));
    co_return false;
  }
  auto removing = settleOutcome(catalog_->remove(entry));
  const auto removed = co_await removing;
  // With the screen gone there is no list to update, but the caller still learns the result.
  if (!self) co_return removed.ok();
  if (!removed.ok()) {
    toast(pickText(l10n, kCouldNotDelete) + errorTextOf(removed.error));
    co_return false;
  }
  // The list is corrected in memory without a new scan. If the deleted recording was selected, the
  // detail is cleared as well.
  std::erase_if(entries_, [&](const auto& e) { return e.file == entry.file; });
  if (selectedPath_ == entry.file) selectedPath_.reset();
  rebuild();
  toast(pickText(l10n, kDeletedOne) + facts.fileName());
  co_return true;
}

Future<void> EegReviewScreen::deleteChecked() {
  using namespace review_texts;
  QPointer<EegReviewScreen> self(this);
  const AppL10n& l10n = *l10n_;
  std::vector<EegRecordingCatalogEntry> targets;
  for (const auto& entry : entries_) {
    // Goes through all entries and not only the visible ones, so ticked recordings hidden by the
    // search are deleted too and are included in the number the dialog shows. The copies stay
    // valid if entries_ changes during the waits.
    if (checkedPaths_.contains(entry.file) && !isLive(entry)) targets.push_back(entry);
  }
  if (targets.empty()) co_return;
  const auto n = static_cast<int>(targets.size());
  auto asking =
      confirm(l10n.isKorean() ? QStringLiteral("기록 %1개 삭제").arg(n)
                              : QStringLiteral("Delete %1 recordings").arg(n),
              pickText(l10n, kCannotBeUndone), pickText(l10n, kDelete), SmButtonVariant::danger,
              QStringLiteral("review-delete-confirm"), kDeleteDialogWidth);
  const bool confirmed = co_await asking;
  if (!self || !confirmed) co_return;
  deleting_ = true;
  rebuild();
  std::set<fs::path> deleted;
  int failures = 0;
  for (const auto& target : targets) {
    // Checked again for each file, because a recording can start while earlier ones are being
    // removed. A live file is skipped and counted as a failure.
    if (isLive(target)) {
      ++failures;
      continue;
    }
    auto removing = settleOutcome(catalog_->remove(target));
    const auto removed = co_await removing;
    if (!self) co_return;
    if (removed.ok()) {
      deleted.insert(target.file);
    } else {
      ++failures;
    }
  }
  deleting_ = false;
  // Only files that were really removed leave the list, the ticks and the selection; failed ones
  // stay listed.
  std::erase_if(entries_, [&](const auto& e) { return deleted.contains(e.file); });
  for (const auto& path : deleted) checkedPaths_.erase(path);
  if (selectedPath_ && deleted.contains(*selectedPath_)) selectedPath_.reset();
  // Select mode ends only after full success. If 2 of 5 fail, the toast reports 3 deleted and 2
  // not, and the mode stays on so the user can try again.
  if (failures == 0) {
    selecting_ = false;
    checkedPaths_.clear();
  }
  rebuild();
  const auto d = static_cast<int>(deleted.size());
  if (failures > 0) {
    toast(l10n.isKorean()
              ? QStringLiteral("%1개 삭제, %2개는 삭제하지 못했습니다.").arg(d).arg(failures)
              : QStringLiteral("Deleted %1; %2 could not be deleted.").arg(d).arg(failures));
  } else {
    toast(l10n.isKorean() ? QStringLiteral("%1개를 삭제했습니다.").arg(d)
                          : QStringLiteral("Deleted %1 recordings.").arg(d));
  }
}

Future<void> EegReviewScreen::recover(EegRecordingCatalogEntry entry) {
  using namespace review_texts;
  QPointer<EegReviewScreen> self(this);
  const AppL10n& l10n = *l10n_;
  if (isLive(entry)) {
    toast(pickText(l10n, kLiveFileBusy));
    co_return;
  }
  const QString body =
      l10n.isKorean() ? QStringLiteral(
                            "CRC 검증을 통과한 %1개 샘플만 새 완료 파일로 복구합니다. 원본 "
                            ".partial 파일은 바꾸거나 지우지 않습니다.")
                            .arg(entry.sampleCount)
                      : QStringLiteral(
                            "Only the %1 samples that passed CRC verification are written to a "
                            "new complete file. The original .partial file is not changed or "
                            "deleted.")
                            .arg(entry.sampleCount);
  auto asking = confirm(pickText(l10n, kRecoverTitle), body, pickText(l10n, kRecover),
                        SmButtonVariant::primary, QStringLiteral("review-recover-confirm"),
                        kRecoverDialogWidth);
  const bool confirmed = co_await asking;
  // The live check is repeated after the dialog, since recording may have begun while it was open.
  if (!self || !confirmed || isLive(entry)) co_return;
  // The path is marked busy before the rebuild so that the panes can see it, and the mark is
  // removed at the end after success and failure alike.
  busyPaths_.insert(entry.file);
  rebuild();
  auto recovering = settleOutcome(catalog_->recover(entry));
  const auto recovered = co_await recovering;
  if (!self) co_return;
  if (recovered.ok()) {
    toast(pickText(l10n, kRecovered) + pathText(recovered.value->file));
    // The recovered file is selected before the refresh, which keeps a selection it finds in the
    // new scan. If the scan does not list it, the usual fallback applies.
    selectedPath_ = recovered.value->file;
    auto refreshing = refresh();
    // Waiting here keeps the source marked busy until the list has been read again.
    co_await refreshing;
    if (!self) co_return;
  } else {
    toast(pickText(l10n, kCouldNotRecover) + errorTextOf(recovered.error));
  }
  busyPaths_.erase(entry.file);
  rebuild();
}

Future<void> EegReviewScreen::exportCsv(EegRecordingCatalogEntry entry) {
  using namespace review_texts;
  QPointer<EegReviewScreen> self(this);
  const AppL10n& l10n = *l10n_;
  // Follows the same busy-mark pattern as recover(), but without a question first. The only early
  // exits below are those where the screen, and the mark with it, is gone.
  busyPaths_.insert(entry.file);
  rebuild();
  auto exporting = settleOutcome(catalog_->exportCsv(entry));
  const auto exported = co_await exporting;
  if (!self) co_return;
  if (exported.ok()) {
    const QString path = pathText(exported.value->file);
    toast(l10n.isKorean() ? QStringLiteral("CSV를 내보냈습니다. %1개 샘플 · %2")
                                .arg(exported.value->sampleCount)
                                .arg(path)
                          : QStringLiteral("CSV exported. %1 samples · %2")
                                .arg(exported.value->sampleCount)
                                .arg(path));
    auto refreshing = refresh();
    co_await refreshing;
    if (!self) co_return;
  } else {
    toast(pickText(l10n, kCouldNotExport) + errorTextOf(exported.error));
  }
  busyPaths_.erase(entry.file);
  rebuild();
}

Future<void> EegReviewScreen::openDirectory() {
  QPointer<EegReviewScreen> self(this);
  const AppL10n& l10n = *l10n_;
  openingFolder_ = true;
  // Only the header depends on openingFolder_, so the panes are not rebuilt here or at the end.
  rebuildHeaderActions();
  const std::shared_ptr<EegRecordingCatalog> catalog = catalog_;
  auto resolving = settleOutcome(catalog->resolveDirectory());
  const auto resolved = co_await resolving;
  if (!self) co_return;
  // Holds the error of whichever step failed, so resolving the folder and opening it share one
  // message. The second step is skipped if the first fails.
  std::exception_ptr failure = resolved.error;
  if (resolved.ok()) {
    auto opening = settleOutcome(openEegRecordingDirectory(*resolved.value));
    const auto opened = co_await opening;
    if (!self) co_return;
    failure = opened.error;
  }
  if (failure) toast(pickText(l10n, review_texts::kCouldNotOpenFolder) + errorTextOf(failure));
  openingFolder_ = false;
  rebuildHeaderActions();
}

// ------------------------------------------------------------------------------------------------
// Timelines

const ReviewTimelineScan& EegReviewScreen::timelineFor(const EegRecordingCatalogEntry& entry) {
  auto& slot = timelines_[entry.file];
  // The slot is stored before the scan starts, so later calls for the same file return it instead
  // of starting a second scan. It starts with done unset, and a slot that ended in an error is
  // returned as it is, without a retry.
  if (!slot) {
    slot = std::make_shared<ReviewTimelineScan>();
    runTimelineScan(entry.file);
  }
  return *slot;
}

Future<void> EegReviewScreen::runTimelineScan(fs::path path) {
  QPointer<EegReviewScreen> self(this);
  // The scan reads the file on the I/O executor; the loop stays free while it runs.
  auto scanning = settleOutcome(EegRecordingTimelineScanner::scan(path));
  auto scanned = co_await scanning;
  if (!self) co_return;
  // The slot is looked up again by path instead of holding a reference across the wait, and is
  // created if it is no longer there.
  auto& slot = timelines_[path];
  if (!slot) slot = std::make_shared<ReviewTimelineScan>();
  // done is set for both outcomes; a finished slot then carries either a timeline or an error
  // text.
  slot->done = true;
  if (scanned.ok()) {
    slot->timeline = std::make_shared<const EegRecordingTimeline>(std::move(*scanned.value));
  } else {
    slot->error = errorTextOf(scanned.error);
  }
  // A scan of a recording that is no longer selected is kept for later but shown nowhere now.
  if (selectedPath_ == path) detail_->rebuild();
}

}  // namespace sm
