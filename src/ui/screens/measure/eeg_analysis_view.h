// The analysis view of the measure screen, shown in place of the signal lanes while the operator
// has it open: a toolbar (band, scale lock, electrode labels, publication figure, back to the
// waveform) above two cards, the scalp topography of the band's relative power and the
// channel-by-frequency power heatmap. Everything is recomputed from the analysis store's latest
// snapshot each time the store announces one (EegAnalysisViewModel holds the rules).
//
// The measure screen builds the view with its analysis store, its layout configuration and the
// action that leaves the view; the Esc key is the measure screen's. An export still running when
// the view goes finishes writing its files; its outcome is then dropped without a message.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include "core/event_loop.h"
#include "core/event_stream.h"
#include "features/eeg/analysis/eeg_analysis_store.h"
#include "features/eeg/configuration/eeg_channel_configuration.h"
#include "ui/kit/measure_dropdown.h"
#include "ui/screens/measure/eeg_analysis_view_state.h"

class QBoxLayout;

namespace sm {

class EegPsdHeatmapCanvas;
class EegTopographyCanvas;
class SmButton;
class SmCard;
class SmTextLine;
class SmWidthWatcher;
class MeasureToggle;

class MeasureAnalysisView : public QWidget {
  Q_OBJECT
 public:
  using Clock = std::function<UtcTime()>;

  MeasureAnalysisView(std::shared_ptr<EegAnalysisStore> analysisStore,
                      EegChannelConfiguration configuration, std::function<void()> onClose,
                      QWidget* parent = nullptr);
  ~MeasureAnalysisView() override;
  MeasureAnalysisView(const MeasureAnalysisView&) = delete;
  MeasureAnalysisView& operator=(const MeasureAnalysisView&) = delete;

  // The inputs anew (the measure screen rebuilt): see EegAnalysisViewModel::changeInputs.
  void setInputs(std::shared_ptr<EegAnalysisStore> analysisStore,
                 EegChannelConfiguration configuration);
  // The clock the figure's file names take (the system's by default).
  void setExportClock(Clock clock) { clock_ = std::move(clock); }

  const EegAnalysisViewModel& model() const { return model_; }
  bool isExporting() const { return exporting_; }
  // The last message the view showed (the page's message area shows it too).
  const QString& lastMessage() const { return lastMessage_; }
  QString topographyCaption() const;
  QString heatmapCaption() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void onAnalysis();
  void followLanguage();
  void selectBand(const QString& key);
  void toggleScaleLock();
  void toggleSensorLabels();
  void startExport();
  void finishExport(const QString& message);
  void applyWidthClass();
  void buildToolbar(QBoxLayout* column);
  void buildButtons();
  QWidget* buildTopographyBody();
  QWidget* buildPsdBody();
  void refresh();
  void showMessage(const QString& text);
  const AppL10n& l10n() const;

  std::shared_ptr<EegAnalysisStore> store_;
  Subscription listening_;
  EegAnalysisViewModel model_;
  std::function<void()> onClose_;
  Clock clock_;
  bool showSensorLabels_ = true;
  bool exporting_ = false;
  QString lastMessage_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  MeasureDropdown<QString>* bandChoice_ = nullptr;  // by band key
  MeasureToggle* scaleLock_ = nullptr;
  MeasureToggle* sensorLabels_ = nullptr;
  SmButton* exportButton_ = nullptr;
  SmButton* exportBusyButton_ = nullptr;
  SmButton* closeButton_ = nullptr;
  QBoxLayout* toolRow_ = nullptr;
  QBoxLayout* barRow_ = nullptr;
  QBoxLayout* cards_ = nullptr;
  SmCard* topographyCard_ = nullptr;
  SmCard* psdCard_ = nullptr;
  EegTopographyCanvas* topographyCanvas_ = nullptr;
  EegPsdHeatmapCanvas* psdCanvas_ = nullptr;
  SmTextLine* topographyCaption_ = nullptr;
  SmTextLine* psdCaption_ = nullptr;
  SmWidthWatcher* widthWatcher_ = nullptr;
};

}  // namespace sm
