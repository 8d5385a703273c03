// The prepare screen's top-view scalp map of the 19 sites: free sites as small dashed circles,
// assigned ones as rings with their channel, coloured by contact while a stream runs. A tap
// near a site (within an assigned ring's radius + 4, also for free sites) reports that site;
// the first site in declared order wins a tie.
#pragma once

#include <QPointF>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>

#include "features/eeg/configuration/eeg_channel_configuration.h"
#include "ui/kit/sm_badge.h"

namespace sm {

struct PrepareScalpGeometry {
  QPointF center;
  double headRadius = 0;
  double assignedRadius = 0;
  double emptyRadius = 0;
  double scale = 0;

  static PrepareScalpGeometry of(double side);
  // Where a site's top-view coordinate stands on the map (front at the top).
  QPointF pointOf(EegElectrodePosition site) const;
  // The site a tap at the point means, or none.
  std::optional<EegElectrodePosition> siteAt(QPointF point) const;
};

struct PrepareScalpMapOptions {
  EegChannelAssignmentList assignments;
  std::function<void(EegElectrodePosition)> onSiteTap;
  std::map<int, SmContactState> contactStates;  // by channel index (number - 1)
  bool showContact = false;
};

class PrepareScalpMap : public QWidget {
  Q_OBJECT
 public:
  explicit PrepareScalpMap(PrepareScalpMapOptions options, QWidget* parent = nullptr);
  void setOptions(PrepareScalpMapOptions options);
  // The square the map is drawn in, centred in the widget.
  QRectF square() const;
  PrepareScalpGeometry geometryNow() const;
  // The ring colour of an assigned channel as painted now.
  QColor ringColorOf(int channelNumber) const;
  QSize sizeHint() const override { return {360, 360}; }
  QSize minimumSizeHint() const override { return {160, 160}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  PrepareScalpMapOptions options_;
};

}  // namespace sm
