// The settings step of the EEG workflow: the operator's settings in six sections (storage,
// motion detection, display, battery warnings, quick markers, about), each change saved at once
// through the settings store, which normalises, notifies and writes. The screen follows every
// notification of the store, so a reset or a change made elsewhere shows at once; a field being
// edited keeps the operator's text.
//
// Beside the content a section navigation (a row of chips at phone width) jumps to a section
// with a short animated scroll; while the operator scrolls, the selection follows the section
// in view (the very end always selects About). The page is pushed as an EEG page route whose
// result is the step chosen in its bars.
#pragma once

#include <QPointer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/event_loop.h"
#include "core/event_stream.h"
#include "features/settings/sm_settings_store.h"
#include "l10n/app_l10n.h"

class QScrollArea;
class QVBoxLayout;
class QHBoxLayout;
class QLabel;

namespace sm {

class SettingsChoiceField;
class SettingsCheckRow;
class SettingsNumberField;
class SettingsSectionNavItem;
class SettingsConfirmDialog;
class SmButton;
class SmCard;
class SmLink;
class SmWidthWatcher;

enum class EegSettingsSection { storage, motion, display, battery, markers, about };
inline constexpr std::size_t kEegSettingsSectionCount = 6;

// "storage", "motion", ...: the suffix of the section's navigation and chip keys.
const char* eegSettingsSectionName(EegSettingsSection section);
QString eegSettingsSectionLabel(EegSettingsSection section, const AppL10n& l10n);
// The hint beside a section's navigation item, from the current settings.
QString eegSettingsSectionHint(EegSettingsSection section, const SmSettings& settings,
                               const AppL10n& l10n);

inline constexpr Micros kSettingsScrollDuration = std::chrono::milliseconds(200);
// A section counts as in view once its card's top is this close below the top of the view.
inline constexpr int kSettingsScrollSpySlack = 24;
inline constexpr int kSettingsNavWidthTablet = 180;
inline constexpr int kSettingsNavWidthDesktop = 220;

class EegSettingsScreen : public QWidget {
  Q_OBJECT
 public:
  EegSettingsScreen(std::shared_ptr<SmSettingsStore> store, QWidget* parent = nullptr);
  ~EegSettingsScreen() override;
  EegSettingsScreen(const EegSettingsScreen&) = delete;
  EegSettingsScreen& operator=(const EegSettingsScreen&) = delete;

  EegSettingsSection selectedSection() const { return selected_; }
  QScrollArea* scrollArea() const { return scroll_; }
  SmCard* cardOf(EegSettingsSection section) const;
  bool isScrollingToSection() const { return programmaticScroll_; }
  // Selects the section and scrolls its card to the top of the view.
  void showSection(EegSettingsSection section);

 private:
  void buildCards();
  QWidget* buildStorageCard();
  QWidget* buildMotionCard();
  QWidget* buildDisplayCard();
  QWidget* buildBatteryCard();
  QWidget* buildMarkersCard();
  QWidget* buildAboutCard();
  void relayout();
  void refresh();
  void refreshMarkers();
  void refreshNotice();
  void select(EegSettingsSection section);
  void scrollToSection(EegSettingsSection section);
  void syncSelectedSection();
  int revealOffset(EegSettingsSection section) const;
  void edit(const SmSettings::Changes& changes);
  void setMarkerLabels(std::vector<std::string> labels);
  void openDirectory();
  void confirmReset();
  void resolvePaths();
  void setOpeningFolder(bool opening);
  void pushAnalysisMethod();
  void pushLicenses();

  std::shared_ptr<SmSettingsStore> store_;
  const AppL10n& l10n_;
  Subscription storeChanges_;
  SmWidthWatcher* widthWatcher_ = nullptr;

  QWidget* body_ = nullptr;
  QWidget* navColumn_ = nullptr;
  QWidget* chipRow_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* content_ = nullptr;
  QVBoxLayout* contentLayout_ = nullptr;
  QWidget* notice_ = nullptr;
  std::optional<std::string> noticeText_;
  std::array<SmCard*, kEegSettingsSectionCount> cards_{};
  std::array<SettingsSectionNavItem*, kEegSettingsSectionCount> navItems_{};
  std::array<SmButton*, kEegSettingsSectionCount> chips_{};

  SettingsChoiceField* notch_ = nullptr;
  QLabel* recordingDirectory_ = nullptr;
  SmLink* openFolder_ = nullptr;
  SettingsNumberField* accel_ = nullptr;
  SettingsNumberField* gyro_ = nullptr;
  SettingsNumberField* minDuration_ = nullptr;
  SettingsCheckRow* autoMarkers_ = nullptr;
  SettingsCheckRow* axesDefault_ = nullptr;
  SettingsChoiceField* windowSeconds_ = nullptr;
  SettingsChoiceField* halfRange_ = nullptr;
  SettingsNumberField* batteryWarn_ = nullptr;
  SettingsNumberField* batteryStop_ = nullptr;
  SmButton* addMarker_ = nullptr;
  QWidget* markerList_ = nullptr;
  QVBoxLayout* markerLayout_ = nullptr;
  std::vector<std::string> shownMarkers_;
  bool markersBuilt_ = false;
  QLabel* settingsFile_ = nullptr;
  QPointer<SettingsConfirmDialog> resetDialog_;

  EegSettingsSection selected_ = EegSettingsSection::storage;
  std::optional<std::filesystem::path> defaultRecordingDirectory_;
  std::optional<std::filesystem::path> settingsFilePath_;
  bool openingFolder_ = false;
  bool programmaticScroll_ = false;
  std::optional<bool> laidOutPhone_;
  // The running scroll animation; a new one replaces it.
  TimerHandle scrollTick_;
  std::uint64_t scrollGeneration_ = 0;
  // Lets work that outlives the screen (path lookups, the folder opener) see that it has gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace sm
