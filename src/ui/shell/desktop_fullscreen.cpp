/*
 * Sends F11 and button clicks to the window controller and shows the resulting state on the
 * button. A click does not flip the button's own flag: the toggle is awaited, the controller is
 * asked for the state, and the answer goes through setFullScreenFlag to the icon and tooltip.
 * Announced changes enter at that same point.
 */
#include "ui/shell/desktop_fullscreen.h"

#include <QEvent>
#include <QShortcut>
#include <QVBoxLayout>

#include "platform/qt/desktop_window_manager.h"
#include "ui/kit/serme_icons.h"
#include "ui/kit/view_l10n.h"
#include "ui/shell/desktop_window_controller.h"
#include "ui/theme/sm_tokens.h"

namespace sm {

namespace {
constexpr LocalizedText kEnterFullScreen{"Enter full screen (F11)", "전체 화면 (F11)"};
constexpr LocalizedText kExitFullScreen{"Exit full screen (F11)", "전체 화면 종료 (F11)"};

// The length is passed along because a string_view need not end in a zero byte.
QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
}  // namespace

DesktopFullscreenShortcut::DesktopFullscreenShortcut(QWidget* child, QWidget* parent)
    : QWidget(parent), child_(child) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (child_ != nullptr) layout->addWidget(child_);
  // Focus sits here until the operator focuses something else, so F11 works from the start.
  setFocusPolicy(Qt::StrongFocus);
  shortcut_ = new QShortcut(QKeySequence(Qt::Key_F11), this);
  // Works wherever the focus is within this window, not just in the wrapped page.
  shortcut_->setContext(Qt::WindowShortcut);
  shortcut_->setAutoRepeat(true);
  QObject::connect(shortcut_, &QShortcut::activated, this,
                   [] { DesktopWindowController::toggleFullScreen(); });
}

void DesktopFullscreenShortcut::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Takes the focus only if nothing in the window holds it, so showing the page again does not
  // pull the operator out of a field.
  if (QWidget* w = window(); w != nullptr && w->focusWidget() == nullptr)
    setFocus(Qt::OtherFocusReason);
}

DesktopFullscreenButton::DesktopFullscreenButton(QWidget* parent)
    : QToolButton(parent), self_(std::make_shared<QPointer<DesktopFullscreenButton>>(this)) {
  setObjectName(QStringLiteral("desktop-fullscreen-button"));
  setAutoRaise(true);
  setCursor(Qt::PointingHandCursor);
  setIconSize(QSize(20, 20));
  QObject::connect(this, &QToolButton::clicked, this, [this] { toggleFullScreen(); });
  try {
    // Listening starts before the current state is requested below, so a change in between is not
    // missed. The callback holds a plain this, which is why the destructor cancels it.
    changes_ = DesktopWindowManager::current().fullScreenChanges().listen(
        [this](const bool& fullScreen) { setFullScreenFlag(fullScreen); });
  } catch (...) {
    // No window manager (a screen shown on its own): the button stays "not full screen".
  }
  refreshLook();
  refreshFullScreenState();
}

// Cleared first, so a coroutine that resumes later finds null and leaves the button alone.
DesktopFullscreenButton::~DesktopFullscreenButton() {
  *self_ = nullptr;
  changes_.cancel();
}

void DesktopFullscreenButton::setFullScreenFlag(bool fullScreen) {
  fullScreen_ = fullScreen;
  refreshLook();
}

void DesktopFullscreenButton::refreshLook() {
  setIcon(sermeIcon(fullScreen_ ? SermeIcon::fullscreenExit : SermeIcon::fullscreen, SmColors::ink,
                    20));
  setToolTip(qs(l10nOf(this).pick(fullScreen_ ? kExitFullScreen : kEnterFullScreen)));
}

void DesktopFullscreenButton::changeEvent(QEvent* event) {
  QToolButton::changeEvent(event);
  if (event->type() == QEvent::ParentChange) refreshLook();  // the language comes from above
}

void DesktopFullscreenButton::showEvent(QShowEvent* event) {
  QToolButton::showEvent(event);
  // An ancestor may have been moved under another parent without this button getting a
  // ParentChange, so the language is looked up again on showing.
  refreshLook();
}

void DesktopFullscreenButton::refreshFullScreenState() {
  // The pointer is passed as a parameter, not captured: parameters are kept in the coroutine's
  // frame, while the lambda and its captures are gone once this statement ends. The button is
  // checked after the wait because it may be destroyed meanwhile.
  [](std::shared_ptr<QPointer<DesktopFullscreenButton>> self) -> Future<void> {
    const bool fullScreen = co_await DesktopWindowController::isFullScreen();
    if (DesktopFullscreenButton* button = *self) button->setFullScreenFlag(fullScreen);
  }(self_);
}

void DesktopFullscreenButton::toggleFullScreen() {
  [](std::shared_ptr<QPointer<DesktopFullscreenButton>> self) -> Future<void> {
    co_await DesktopWindowController::toggleFullScreen();
    if (DesktopFullscreenButton* button = *self) button->refreshFullScreenState();
  }(self_);
}

}  // namespace sm
