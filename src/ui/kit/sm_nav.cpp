/*
 * Turns one set of options into a row of item buttons, in a tab look or a bottom-bar look. For
 * each index smNavItemState decides the look and the tap, and the bar gives both to the button
 * through setState; the button draws itself from that state, and a click runs the stored action,
 * which calls back into the bar's options. The base class creates the buttons, while each concrete
 * bar first installs its row layout and then calls placeItems to fill it. New options rebuild the
 * buttons only if the item list differs.
 */
#include "ui/kit/sm_nav.h"

#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "ui/kit/sm_text_line.h"
#include "ui/theme/sm_tokens.h"

namespace sm {

namespace {
// Tabs.
constexpr double kTabsRadius = 13;
constexpr int kTabsInset = 3;
constexpr int kTabsGap = 4;
constexpr int kTabHeight = 32;
constexpr int kTabSideInset = 14;
constexpr double kTabRadius = 10;
constexpr int kTabIcon = 16;
constexpr int kTabIconGap = 6;
const SmTextStyle kTabLabel{SmFontFamily::sans, 13, 700, 0, 1.2, SmColors::muted};
// Bottom bar.
constexpr int kBottomHeight = 64;
constexpr int kPillWidth = 48;
constexpr int kPillHeight = 28;
constexpr double kPillRadius = 14;
constexpr int kBottomIcon = 22;
constexpr int kBottomLabelGap = 3;
const SmTextStyle kBottomLabel{SmFontFamily::sans, 11, 400, 0, 1.2, SmColors::muted};
constexpr int kBottomSelectedWeight = 700;
// A dimmed item stays tappable (its tap goes to the refusal) but is announced as disabled; every
// item is announced as a button with its selected state.
class NavButtonAccessible : public QAccessibleWidget {
 public:
  // Reports the push button role explicitly, since the button is checkable and its checked state
  // stands for the selection.
  explicit NavButtonAccessible(SmNavButton* button)
      : QAccessibleWidget(button, QAccessible::Button) {}
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    const SmNavItemState& item = static_cast<const SmNavButton*>(widget())->state();
    s.checkable = true;
    s.checked = item.selected;
    // The widget itself stays enabled so that it can receive the tap, so the disabled flag has to
    // be added here from the item state.
    if (item.dimmed) s.disabled = true;
    return s;
  }
};

// Qt calls the factory with class names, including the namespace. Null means that this factory has
// no interface for that class, and Qt goes on looking elsewhere.
QAccessibleInterface* navButtonAccessible(const QString& key, QObject* object) {
  if (key == QLatin1String("sm::SmNavButton") && object->isWidgetType())
    return new NavButtonAccessible(static_cast<SmNavButton*>(object));
  return nullptr;
}

// The initialiser of a function-local static runs once, so creating many buttons still registers
// the factory a single time.
void installNavAccessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(navButtonAccessible);
    return true;
  }();
  (void)installed;
}
}  // namespace

// The selected index is tested first and wins over the lock. With selectedIndex 1 and locked set,
// index 1 gives {true, false, none} and index 0 gives {false, true, locked}. Unlocked and without
// onSelected, index 0 gives {false, false, none}: no tap, but not dimmed either. A selectedIndex
// outside the list leaves every item unselected.
SmNavItemState smNavItemState(int index, const SmNavOptions& options) {
  const bool selected = index == options.selectedIndex;
  const bool dimmed = options.locked && !selected;
  SmNavTap tap = SmNavTap::none;  // the selected item, and tabs without onSelected
  if (!selected && options.locked) {
    tap = SmNavTap::locked;
  } else if (!selected && options.onSelected) {
    tap = SmNavTap::select;
  }
  return {selected, dimmed, tap};
}

SmNavButton::SmNavButton(SmNavItem item, SmNavItemLook look, QWidget* parent)
    : SmPressable(parent), item_(std::move(item)), look_(look) {
  installNavAccessibility();
  setText(item_.label);
  setAccessibleName(item_.label);
  // setChecked has an effect only on a checkable button, so this must come before the first
  // setState.
  setCheckable(true);
  // The bar sets the checked state of each item from its options; Qt's own exclusive handling of
  // sibling buttons would interfere with that.
  setAutoExclusive(false);
  setSizePolicy(look_ == SmNavItemLook::bottom ? QSizePolicy::Expanding : QSizePolicy::Preferred,
                QSizePolicy::Fixed);
}

// Takes both halves of the item at once, so that look and tap come from the same options. An empty
// tap is replaced by an action that does nothing, because setAction disables the button when it
// gets an empty one, and a disabled button would lose its focus.
void SmNavButton::setState(SmNavItemState state, SmAction tap) {
  state_ = state;
  // A selected item stays focusable and checked; its tap does nothing.
  setAction(tap ? std::move(tap) : SmAction([] {}));
  setChecked(state.selected);
  update();
}

QColor SmNavButton::contentColor() const {
  if (state_.selected) return look_ == SmNavItemLook::tab ? SmColors::surface : SmColors::brand;
  return state_.dimmed ? SmColors::disabled : SmColors::muted;
}

// A tab asks for 14 + 16 + 6 + label + 14, so a 40 px label gives 90 px.
QSize SmNavButton::sizeHint() const {
  if (look_ == SmNavItemLook::tab) {
    return {2 * kTabSideInset + kTabIcon + kTabIconGap + smTextWidth(kTabLabel, item_.label),
            kTabHeight};
  }
  // Measures with the selected weight even when the item is not selected, so the hint stays the
  // same when the selection moves.
  SmTextStyle label = kBottomLabel;
  label.weight = kBottomSelectedWeight;
  // One pixel less than the bar, whose layout keeps its top pixel row free for the line: 64 - 1 =
  // 63.
  return {std::max(kPillWidth, smTextWidth(label, item_.label)), kBottomHeight - 1};
}

QSize SmNavButton::minimumSizeHint() const {
  // Squeezed tabs keep their icon and cut their label.
  if (look_ == SmNavItemLook::tab) return {2 * kTabSideInset + kTabIcon, kTabHeight};
  return {kPillWidth, kBottomHeight - 1};
}

void SmNavButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (look_ == SmNavItemLook::tab) {
    paintTab(painter);
  } else {
    paintBottom(painter);
  }
}

// Centres icon and label as one row and cuts the label to the room left. At 80 px wide the room is
// 80 - 28 - 16 - 6 = 30, so a 45 px label is elided to 30 and the row of 52 starts at x = 14. At
// the minimum of 44 px the room is -6, which becomes 0, and the icon stands alone, again at 14.
void SmNavButton::paintTab(QPainter& painter) {
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), kTabRadius, kTabRadius);
  if (state_.selected) painter.fillPath(shape, SmColors::brand);
  const QColor content = contentColor();
  // Drawn after the fill and before the icon and label, so the tint does not cover them. It is
  // light on the brand fill and dark elsewhere, to show up on both.
  paintStateOverlay(painter, shape, state_.selected ? SmColors::surface : SmColors::ink);
  const int textRoom = width() - 2 * kTabSideInset - kTabIcon - kTabIconGap;
  const int labelWidth = std::max(0, std::min(textRoom, smTextWidth(kTabLabel, item_.label)));
  const int rowWidth = kTabIcon + (labelWidth > 0 ? kTabIconGap + labelWidth : 0);
  double x = (width() - rowWidth) / 2.0;
  drawSermeIcon(painter, item_.icon, QRectF(x, (height() - kTabIcon) / 2.0, kTabIcon, kTabIcon),
                content);
  if (labelWidth <= 0) return;
  x += kTabIcon + kTabIconGap;
  painter.setFont(kTabLabel.font());
  painter.setPen(content);
  const QString shown =
      labelWidth >= smTextWidth(kTabLabel, item_.label)
          ? item_.label
          : painter.fontMetrics().elidedText(item_.label, Qt::ElideRight, labelWidth);
  painter.drawText(QRectF(x, 0, labelWidth, height()),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

// Centres pill, gap and label as one block. If the label line is 13 px high, the block is 28 + 3 +
// 13 = 44 px, and in a 63 px item it starts at 9.5. The hover, press and focus tint fills just the
// pill, though the whole item takes the tap.
void SmNavButton::paintBottom(QPainter& painter) {
  SmTextStyle label = kBottomLabel;
  if (state_.selected) label.weight = kBottomSelectedWeight;
  const int labelHeight = smLineHeight(label);
  const double top = (height() - (kPillHeight + kBottomLabelGap + labelHeight)) / 2.0;
  const QRectF pill((width() - kPillWidth) / 2.0, top, kPillWidth, kPillHeight);
  QPainterPath shape;
  shape.addRoundedRect(pill, kPillRadius, kPillRadius);
  if (state_.selected) painter.fillPath(shape, SmColors::brandSoft);
  paintStateOverlay(painter, shape, SmColors::ink);
  const QColor content = contentColor();
  drawSermeIcon(painter, item_.icon,
                QRectF(pill.center().x() - kBottomIcon / 2.0, pill.center().y() - kBottomIcon / 2.0,
                       kBottomIcon, kBottomIcon),
                content);
  painter.setFont(label.font());
  painter.setPen(content);
  // pill is a QRectF, whose bottom() is exactly top + height, so no + 1 is needed as with QRect.
  const QRectF textBox(0, pill.bottom() + kBottomLabelGap, width(), labelHeight);
  painter.drawText(textBox, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine,
                   painter.fontMetrics().elidedText(item_.label, Qt::ElideRight, width()));
}

// placeItems is pure virtual and can't be called from this constructor; each derived constructor
// calls it once its layout exists.
SmNavBar::SmNavBar(SmNavOptions options, SmNavItemLook look, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), look_(look) {
  setAccessibleName(options_.semanticLabel);
  for (int i = 0; i < options_.items.size(); ++i) {
    auto* button = new SmNavButton(options_.items[i], look_, this);
    button->setObjectName(QStringLiteral("sm-nav-item-%1").arg(i));
    items_.push_back(button);
  }
  applyStates();
}

void SmNavBar::setOptions(SmNavOptions options) {
  // Must be compared before the move below, which replaces the old list. With equal items the
  // buttons stay, and so does the keyboard focus on one of them.
  const bool sameItems = options.items == options_.items;
  options_ = std::move(options);
  setAccessibleName(options_.semanticLabel);
  if (!sameItems) {
    // Deleting a widget also takes it out of its layout, so placeItems can add the new buttons to
    // the same row.
    qDeleteAll(items_);
    items_.clear();
    for (int i = 0; i < options_.items.size(); ++i) {
      auto* button = new SmNavButton(options_.items[i], look_, this);
      button->setObjectName(QStringLiteral("sm-nav-item-%1").arg(i));
      items_.push_back(button);
    }
    placeItems();
  }
  applyStates();
}

// Must run after each change of options_ or items_. The taps read the callbacks from options_ when
// they happen and capture only the bar and the index; the bar is the buttons' parent.
void SmNavBar::applyStates() {
  for (int i = 0; i < items_.size(); ++i) {
    const SmNavItemState state = smNavItemState(i, options_);
    SmAction tap;
    if (state.tap == SmNavTap::locked) {
      tap = [this] {
        if (options_.onLockedTap) options_.onLockedTap();
      };
    } else if (state.tap == SmNavTap::select) {
      tap = [this, i] {
        if (options_.onSelected) options_.onSelected(i);
      };
    }
    items_[i]->setState(state, std::move(tap));
  }
}

SmNavTabs::SmNavTabs(SmNavOptions options, QWidget* parent)
    : SmNavBar(std::move(options), SmNavItemLook::tab, parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kTabsInset, kTabsInset, kTabsInset, kTabsInset);
  row->setSpacing(kTabsGap);
  // Maximum lets the tabs shrink below their size hint but not stretch past it in a wide top bar.
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  placeItems();
}

void SmNavTabs::placeItems() {
  // The cast relies on the constructor having installed a QHBoxLayout before the first call.
  auto* row = static_cast<QHBoxLayout*>(layout());
  for (SmNavButton* item : items_) row->addWidget(item);
}

void SmNavTabs::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(SmColors::outline, 1));
  painter.setBrush(SmColors::surface);
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kTabsRadius, kTabsRadius);
}

SmBottomNav::SmBottomNav(SmNavOptions options, QWidget* parent)
    : SmNavBar(std::move(options), SmNavItemLook::bottom, parent) {
  auto* row = new QHBoxLayout(this);
  // The 1 px top margin keeps the items off the line that paintEvent draws there.
  row->setContentsMargins(0, 1, 0, 0);
  row->setSpacing(0);
  setFixedHeight(kBottomHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  placeItems();
}

void SmBottomNav::placeItems() {
  auto* row = static_cast<QHBoxLayout*>(layout());
  for (SmNavButton* item : items_) row->addWidget(item, 1);  // equal shares of the width
}

void SmBottomNav::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), SmColors::surface);
  painter.fillRect(QRect(0, 0, width(), 1), SmColors::outline);
}

}  // namespace sm
