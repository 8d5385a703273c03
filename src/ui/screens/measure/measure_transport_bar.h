// The measure screen's transport bar: what the session shows (status dot and label, the elapsed
// time while recording), and its buttons — signal preview, pause/resume, start, marker (compact
// bar only) and stop — each enabled exactly when its action may run. The bar holds no state:
// the screen builds it again from the fields below whenever what it shows changes, and only
// moves the elapsed time forward on a bar that otherwise stays the same.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/event_loop.h"
#include "features/eeg/session/eeg_session_controller.h"
#include "l10n/app_l10n.h"
#include "ui/kit/sm_pressable.h"

namespace sm {

class SmButton;
class SmTextLine;

struct MeasureTransportOptions {
  EegSessionState state = EegSessionState::idle;  // the state shown
  Micros elapsed{0};
  bool paused = false;
  bool canStart = false;
  bool starting = false;
  bool stopping = false;
  std::optional<QString> startBlocker;  // none while recording
  SmAction onStart;
  SmAction onPause;
  SmAction onStop;
  SmAction onMarker;  // the compact bar's marker button; none elsewhere
  SmAction onPreview;
  bool previewActive = false;
  bool previewAvailable = false;
  bool showKeyHints = false;
  bool compact = false;
};

struct MeasureTransportStatus {
  QString label;
  QColor color;
  bool busy = false;
  bool showElapsed = false;
  QString trailingBlocker;  // after completion or an error: why a new start is refused
};

MeasureTransportStatus measureTransportStatus(const MeasureTransportOptions& options,
                                              const AppL10n& l10n);
// "MM:SS", or "H:MM:SS" from the first hour on.
QString formatMeasureElapsed(Micros elapsed);
// Whether two option sets show the same bar apart from the elapsed time. The actions are not
// compared: the screen hands in the same handlers every time.
bool measureTransportSameBar(const MeasureTransportOptions& a, const MeasureTransportOptions& b);

class MeasureTransportBar : public QWidget {
  Q_OBJECT
 public:
  explicit MeasureTransportBar(MeasureTransportOptions options, QWidget* parent = nullptr);
  const MeasureTransportOptions& options() const { return options_; }
  const MeasureTransportStatus& status() const { return status_; }
  // Moves the shown elapsed time on; its line repaints only when its text changes.
  void setElapsed(Micros elapsed);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  MeasureTransportOptions options_;
  MeasureTransportStatus status_;
  SmTextLine* elapsed_ = nullptr;  // none unless the elapsed time shows
};

}  // namespace sm
