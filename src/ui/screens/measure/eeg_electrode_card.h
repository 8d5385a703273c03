// The electrode-contact card: a scalp map of the active channels, each placed at its 10-20 site
// as a ring in its contact state, with a badge that counts the good contacts and takes the tone
// of the worst one. Pointing at a ring (or tapping it) shows a small detail box with the
// channel's label, number and state; the focused channel is the card's only state and survives
// new contacts (a channel no longer placed shows no box).
#pragma once

#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QWidget>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "features/eeg/model/eeg_electrode_position.h"
#include "l10n/app_l10n.h"
#include "ui/kit/sm_badge.h"
#include "ui/theme/sm_tokens.h"

namespace sm {

class SmCard;

using EegChannelLabels = std::map<int, std::string>;
using EegChannelContacts = std::map<int, SmContactState>;

struct ElectrodeMapLayout {
  QPointF center;
  double radius = 0;      // of the head
  double ringRadius = 0;  // of an electrode ring: neighbouring rings never overlap
  std::vector<std::pair<int, QPointF>> positions;  // channel and its point, in placement order
  std::map<EegElectrodePosition, int> channelForPosition;

  // A channel is placed when its label equals a site's cap label exactly; a later channel with
  // the same label takes the site over (both keep their point).
  static ElectrodeMapLayout of(const std::vector<int>& channels, const EegChannelLabels& labels,
                               QSizeF mapSize);
  // The point of a site in the unit top view, projected onto this map.
  QPointF project(EegElectrodePosition site) const;
  // The placed channel nearest to the point within ringRadius + 4; the later one among equally
  // near ones; none when no ring is that near.
  std::optional<int> ringAt(QPointF point) const;
  std::optional<QPointF> pointOf(int channel) const;
};

struct ElectrodeBadgeLook {
  QString text;  // "6 / 8 good"
  SmTone tone;
};
ElectrodeBadgeLook electrodeBadgeLook(const std::vector<int>& channels,
                                      const EegChannelContacts& contacts, const AppL10n& l10n);

// The detail box of a ring at point with ringRadius on a map mapWidth wide: 132 x 56, above the
// ring when it fits there, else below it.
QRectF electrodeDetailRect(QPointF ring, double ringRadius, double mapWidth);

// The map: head, nose, ears, dots of the unused sites and the rings; follows the pointer.
class ElectrodeMap : public QWidget {
  Q_OBJECT
 public:
  ElectrodeMap(EegChannelLabels labels, EegChannelContacts contacts, std::vector<int> channels,
               const AppL10n& l10n, QWidget* parent = nullptr);
  const ElectrodeMapLayout& mapLayout() const { return layout_; }
  std::optional<int> focusedChannel() const { return focused_; }
  // Setting the current value does nothing; any other value repaints and moves the box.
  void setFocusedChannel(std::optional<int> channel);
  void setContacts(EegChannelContacts contacts);
  QWidget* detailBox() const { return detail_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void updateDetail();

  EegChannelLabels labels_;
  EegChannelContacts contacts_;
  std::vector<int> channels_;
  const AppL10n& l10n_;
  ElectrodeMapLayout layout_;
  std::optional<int> focused_;
  QWidget* detail_ = nullptr;
};

class ElectrodeStatusCard : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMapHeight = 238;

  ElectrodeStatusCard(EegChannelLabels labels, EegChannelContacts contacts,
                      std::vector<int> channels, bool fill, const AppL10n& l10n,
                      QWidget* parent = nullptr);
  // New contacts keep the focused electrode.
  void setContacts(EegChannelContacts contacts);
  ElectrodeMap* map() const { return map_; }
  SmBadge* badge() const { return badge_; }

 private:
  EegChannelContacts contacts_;
  std::vector<int> channels_;
  const AppL10n& l10n_;
  SmCard* card_;
  ElectrodeMap* map_;
  SmBadge* badge_ = nullptr;
};

}  // namespace sm
