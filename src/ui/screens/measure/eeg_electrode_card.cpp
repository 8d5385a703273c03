/*
 * Shows electrode contact as rings on a drawn head, plus a badge that sums the contacts up.
 * ElectrodeMapLayout turns labels and the widget size into points on each resize; painting and
 * pointer lookup both read that stored layout, so rings are hit where they are drawn. Pointer
 * events set the focused channel, and a change of focus, size or contacts rebuilds the detail box
 * from scratch. The card keeps its own copy of the contacts for the badge and hands another to the
 * map, so new contacts should enter through the card to keep the two in step.
 */
#include "ui/screens/measure/eeg_electrode_card.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "features/eeg/topography/eeg_standard_1020_montage.h"
#include "ui/kit/sm_card.h"
#include "ui/kit/sm_text_line.h"
#include "ui/kit/view_l10n.h"
#include "ui/screens/measure/eeg_signal_lanes_model.h"

namespace sm {
namespace {

constexpr LocalizedText kTitle{"Electrode contact", "전극 접촉"};
constexpr LocalizedText kGood{" good", " 정상"};

constexpr double kMapTop = 14;
constexpr double kProjectionScale = 0.92;
constexpr double kRingHitSlop = 4;
constexpr double kDetailWidth = 132;
constexpr double kDetailHeight = 56;
constexpr double kDetailGap = 6;

const QColor kHeadFill = SmTints::neutralSoft;  // F0F3F8
const QColor kHeadLine = SmColors::outline;     // DDE3EE

// check > unstable > waiting > stable.
int severity(SmContactState state) {
  switch (state) {
    case SmContactState::check:
      return 3;
    case SmContactState::unstable:
      return 2;
    case SmContactState::waiting:
      return 1;
    case SmContactState::stable:
      return 0;
  }
  return 1;
}

// A channel with no entry is drawn as waiting. electrodeBadgeLook treats the same case differently
// and skips the channel when it picks the tone.
SmContactState contactOf(const EegChannelContacts& contacts, int channel) {
  const auto found = contacts.find(channel);
  return found != contacts.end() ? found->second : SmContactState::waiting;
}

QColor ringFill(SmContactState state) {
  switch (state) {
    case SmContactState::unstable:
      return SmTints::amberSoft;
    case SmContactState::check:
      return SmTints::redSoft;
    case SmContactState::stable:
    case SmContactState::waiting:
      break;
  }
  return Qt::white;
}

QString channelName(const EegChannelLabels& labels, int channel) {
  return QString::fromStdString(eegChannelDisplayLabel(labels, channel));
}

// The detail box: label and channel number over the state, on a white tile.
class ElectrodeDetail : public QWidget {
 public:
  ElectrodeDetail(const QString& title, SmContactState state, const AppL10n& l10n, QWidget* parent)
      : QWidget(parent), state_(state) {
    setObjectName(QStringLiteral("electrode-detail"));
    // The box lies over the map and would otherwise take the pointer events the map needs to
    // follow the pointer from ring to ring.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    title_ = new SmTextLine(title, SmText::label, this);
    stateLine_ = new SmTextLine(SmContactRing::labelOf(state, l10n), SmText::small, this);
    const int line = smLineHeight(SmText::label);
    const int inset = 10;
    const int top = (static_cast<int>(kDetailHeight) - line - 4 - smLineHeight(SmText::small)) / 2;
    title_->setGeometry(inset, top, static_cast<int>(kDetailWidth) - 2 * inset, line);
    stateLine_->setGeometry(inset + 14, top + line + 4,
                            static_cast<int>(kDetailWidth) - 2 * inset - 14,
                            smLineHeight(SmText::small));
    dotCentre_ = QPointF(inset + 4, top + line + 4 + smLineHeight(SmText::small) / 2.0);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(SmColors::outline, 1));
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter.setPen(Qt::NoPen);
    painter.setBrush(SmContactRing::ringColorOf(state_));
    painter.drawEllipse(dotCentre_, 4, 4);
  }

 private:
  SmContactState state_;
  SmTextLine* title_;
  SmTextLine* stateLine_;
  QPointF dotCentre_;
};

}  // namespace

ElectrodeMapLayout ElectrodeMapLayout::of(const std::vector<int>& channels,
                                          const EegChannelLabels& labels, QSizeF mapSize) {
  ElectrodeMapLayout layout;
  const double cx = mapSize.width() / 2;
  // The head fits the tighter of width and height, but its radius is never under 20. A 300 x 238
  // map gives min(140, 111) = 111 and a centre of (150, 125), so the head ends at y = 236 and the
  // nose, 12 above the head, peaks at y = 2.
  layout.radius = std::max(20.0, std::min(cx - 10, (mapSize.height() - 16) / 2));
  layout.center = QPointF(cx, kMapTop + layout.radius);
  // Half the closest distance between two sites in map pixels, less 2, held to 8..17. If that
  // distance were 0.3 on the unit head, a radius of 111 would give 0.3 x 0.92 x 111 / 2 - 2, about
  // 13.3.
  layout.ringRadius = std::clamp(
      eegStandard1020MinimumTopViewSpacing() * kProjectionScale * layout.radius / 2 - 2, 8.0, 17.0);
  for (const int channel : channels) {
    const auto label = labels.find(channel);
    if (label == labels.end()) continue;
    for (const EegElectrodePosition site : kEegElectrodePositions) {
      if (capLabel(site) != label->second) continue;
      layout.positions.emplace_back(channel, layout.project(site));
      layout.channelForPosition[site] = channel;
      break;
    }
  }
  return layout;
}

QPointF ElectrodeMapLayout::project(EegElectrodePosition site) const {
  const EegTopViewCoordinate& c = eegStandard1020TopViewCoordinates().at(site);
  // The y coordinate is subtracted because widget y grows downwards, so a larger site y ends up
  // nearer the nose. With radius 111 and centre (150, 125), a site at (0.5, 0.5) lands at about
  // (201, 74).
  return {center.x() + kProjectionScale * radius * c.x,
          center.y() - kProjectionScale * radius * c.y};
}

std::optional<int> ElectrodeMapLayout::ringAt(QPointF point) const {
  std::optional<int> nearest;
  double nearestDistance = ringRadius + kRingHitSlop;
  for (const auto& [channel, at] : positions) {
    const double distance = std::hypot(at.x() - point.x(), at.y() - point.y());
    // The limit shrinks to each hit, leaving the nearest. A tie goes to the later ring, which is
    // also the one paintEvent draws on top.
    if (distance <= nearestDistance) {
      nearest = channel;
      nearestDistance = distance;
    }
  }
  return nearest;
}

std::optional<QPointF> ElectrodeMapLayout::pointOf(int channel) const {
  for (const auto& [placed, at] : positions) {
    if (placed == channel) return at;
  }
  return std::nullopt;
}

// Six stable, one waiting and one unstable channel give "6 / 8 good" in the warn tone. A channel
// without an entry raises only the total: it is neither good nor a candidate for the worst state.
ElectrodeBadgeLook electrodeBadgeLook(const std::vector<int>& channels,
                                      const EegChannelContacts& contacts, const AppL10n& l10n) {
  int good = 0;
  std::optional<SmContactState> worst;
  for (const int channel : channels) {
    const auto found = contacts.find(channel);
    if (found == contacts.end()) continue;
    if (found->second == SmContactState::stable) ++good;
    if (!worst || severity(found->second) > severity(*worst)) worst = found->second;
  }
  SmTone tone = SmTone::ok;
  switch (worst.value_or(SmContactState::stable)) {
    case SmContactState::check:
      tone = SmTone::danger;
      break;
    case SmContactState::unstable:
      tone = SmTone::warn;
      break;
    case SmContactState::waiting:
      tone = SmTone::neutral;
      break;
    case SmContactState::stable:
      break;
  }
  return {QString::number(good) + QStringLiteral(" / ") +
              QString::number(static_cast<int>(channels.size())) + pickText(l10n, kGood),
          tone};
}

// With a ring of radius 13 at (20, 60) on a map 300 wide, left comes to -46 and is pulled to 0;
// above the ring the box would start at 41 - 56 = -15, so it goes below at y = 79. The inner max
// keeps clamp's bounds in order on a map narrower than the box.
QRectF electrodeDetailRect(QPointF ring, double ringRadius, double mapWidth) {
  const double left =
      std::clamp(ring.x() - kDetailWidth / 2, 0.0, std::max(0.0, mapWidth - kDetailWidth));
  const double aboveBottom = ring.y() - ringRadius - kDetailGap;
  const double top = aboveBottom - kDetailHeight >= 0 ? aboveBottom - kDetailHeight
                                                      : ring.y() + ringRadius + kDetailGap;
  return {left, top, kDetailWidth, kDetailHeight};
}

ElectrodeMap::ElectrodeMap(EegChannelLabels labels, EegChannelContacts contacts,
                           std::vector<int> channels, const AppL10n& l10n, QWidget* parent)
    : QWidget(parent),
      labels_(std::move(labels)),
      contacts_(std::move(contacts)),
      channels_(std::move(channels)),
      l10n_(l10n) {
  setObjectName(QStringLiteral("electrode-map"));
  // Without tracking, Qt sends move events only while a button is held, and hovering would not
  // focus a ring.
  setMouseTracking(true);
  setMinimumHeight(ElectrodeStatusCard::kMapHeight);
}

// Called for each pointer move, so the early return avoids rebuilding the box while the pointer
// stays on one ring. focused_ is set first because updateDetail reads it.
void ElectrodeMap::setFocusedChannel(std::optional<int> channel) {
  if (channel == focused_) return;
  focused_ = channel;
  updateDetail();
  update();
}

void ElectrodeMap::setContacts(EegChannelContacts contacts) {
  contacts_ = std::move(contacts);
  updateDetail();
  update();
}

void ElectrodeMap::resizeEvent(QResizeEvent*) {
  // layout_ is empty until the first resize, and this is the one place that computes it. Heights
  // under kMapHeight are treated as kMapHeight.
  layout_ = ElectrodeMapLayout::of(
      channels_, labels_,
      QSizeF(width(), std::max<double>(height(), ElectrodeStatusCard::kMapHeight)));
  updateDetail();
}

void ElectrodeMap::updateDetail() {
  // The pointer is cleared at once because either return below leaves the map without a box, and
  // detailBox() must not hand out a deleted widget.
  delete detail_;
  detail_ = nullptr;
  if (!focused_) return;
  const std::optional<QPointF> at = layout_.pointOf(*focused_);
  if (!at) return;
  detail_ = new ElectrodeDetail(
      channelName(labels_, *focused_) + QStringLiteral(" · CH") + QString::number(*focused_ + 1),
      contactOf(contacts_, *focused_), l10n_, this);
  detail_->setGeometry(electrodeDetailRect(*at, layout_.ringRadius, width()).toRect());
  detail_->show();
}

void ElectrodeMap::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double cx = layout_.center.x();
  const double cy = layout_.center.y();
  const double r = layout_.radius;

  painter.setPen(QPen(kHeadLine, 1.5));
  painter.setBrush(kHeadFill);
  painter.drawEllipse(layout_.center, r, r);
  painter.setBrush(Qt::NoBrush);
  QPainterPath nose;
  nose.moveTo(cx - 10, cy - r + 2);
  nose.lineTo(cx, cy - r - 12);
  nose.lineTo(cx + 10, cy - r + 2);
  painter.drawPath(nose);
  for (const double d : {-1.0, 1.0}) {
    const double x = cx + d * (r + 2);
    QPainterPath ear;
    ear.moveTo(x, cy - 11);
    ear.quadTo(x + 8 * d, cy, x, cy + 11);
    painter.drawPath(ear);
  }

  painter.setPen(Qt::NoPen);
  painter.setBrush(kHeadLine);
  for (const EegElectrodePosition site : kEegElectrodePositions) {
    if (layout_.channelForPosition.count(site) == 0)
      painter.drawEllipse(layout_.project(site), 3, 3);
  }

  QFont font = smFont(SmFontFamily::sans, layout_.ringRadius * 10 / 15, 700);
  painter.setFont(font);
  for (const auto& [channel, at] : layout_.positions) {
    const SmContactState state = contactOf(contacts_, channel);
    double stroke = state == SmContactState::waiting ? 1.5 : 2.5;
    // Overrides the width chosen for the state. An empty focused_ equals no channel, so nothing is
    // highlighted then.
    if (focused_ == channel) stroke = 3.5;
    painter.setPen(QPen(SmContactRing::ringColorOf(state), stroke));
    painter.setBrush(ringFill(state));
    painter.drawEllipse(at, layout_.ringRadius, layout_.ringRadius);
    painter.setPen(SmColors::ink);
    const double rr = layout_.ringRadius;
    painter.drawText(QRectF(at.x() - rr, at.y() - rr, 2 * rr, 2 * rr), Qt::AlignCenter,
                     channelName(labels_, channel));
  }
}

void ElectrodeMap::mouseMoveEvent(QMouseEvent* event) {
  setFocusedChannel(layout_.ringAt(event->position()));
}

void ElectrodeMap::mousePressEvent(QMouseEvent* event) {
  setFocusedChannel(layout_.ringAt(event->position()));
}

void ElectrodeMap::leaveEvent(QEvent*) {
  setFocusedChannel(std::nullopt);
}

ElectrodeStatusCard::ElectrodeStatusCard(EegChannelLabels labels, EegChannelContacts contacts,
                                         std::vector<int> channels, bool fill, const AppL10n& l10n,
                                         QWidget* parent)
    : QWidget(parent), contacts_(contacts), channels_(channels), l10n_(l10n) {
  setObjectName(QStringLiteral("electrode-status-card"));
  // contacts_ and channels_ were copied from these parameters in the initialiser list. From here
  // on the parameters are moved from, so the badge has to read the members.
  map_ = new ElectrodeMap(std::move(labels), std::move(contacts), std::move(channels), l10n);
  if (!fill) map_->setFixedHeight(kMapHeight);
  const ElectrodeBadgeLook look = electrodeBadgeLook(channels_, contacts_, l10n_);
  badge_ = new SmBadge(look.text, look.tone);
  card_ = new SmCard(map_, {.title = pickText(l10n, kTitle), .trailing = badge_, .fill = fill});
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(card_);
}

void ElectrodeStatusCard::setContacts(EegChannelContacts contacts) {
  contacts_ = std::move(contacts);
  map_->setContacts(contacts_);
  const ElectrodeBadgeLook look = electrodeBadgeLook(channels_, contacts_, l10n_);
  if (look.text == badge_->label() && look.tone == badge_->tone()) return;
  // The badge is the card's trailing view: the new one takes the old one's place.
  auto* replacement = new SmBadge(look.text, look.tone);
  if (QLayout* row = badge_->parentWidget()->layout()) {
    // The search goes into nested layouts, since the badge may not sit directly in the parent's
    // own. replaceWidget returns the old badge's layout item, which now belongs to the caller.
    if (QLayoutItem* item = row->replaceWidget(badge_, replacement, Qt::FindChildrenRecursively)) {
      delete item;
    }
  }
  // Deletion waits for the event loop, so the old badge is hidden now to keep it from showing
  // beside the new one.
  badge_->deleteLater();
  badge_->hide();
  badge_ = replacement;
  badge_->show();
}

}  // namespace sm
