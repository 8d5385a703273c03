#include "simulated_steps.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <iostream>

#include "ui/kit/sm_badge.h"
#include "ui/kit/sm_messenger.h"
#include "ui/kit/sm_text_line.h"

namespace sm::testing {
namespace {

using namespace std::chrono_literals;

// How long a step waits for its view or text to show, and how often it looks: generous, since a
// loaded machine may take seconds to scan, connect or save.
constexpr Micros kStepDeadline = 30s;
constexpr Micros kPoll = 50ms;

// The windows a person sees: the main one first, then the dialogs and menus over it.
std::vector<QWidget*> shownWindows(QWidget& main) {
  std::vector<QWidget*> windows{&main};
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top != &main && top->isVisible()) windows.push_back(top);
  return windows;
}

// Whether the object name answers the step's key: the same name, or for a key that ends in "*"
// a name that begins with the rest.
bool answers(const QString& name, const QString& key) {
  if (key.endsWith(QLatin1Char('*'))) return name.startsWith(key.chopped(1));
  return name == key;
}

// A view answering the key that is shown and enabled, or null; of several the topmost, then the
// leftmost, as a person reads the window.
QWidget* shownView(QWidget& main, const QString& key) {
  QWidget* found = nullptr;
  QPoint foundAt;
  for (QWidget* window : shownWindows(main)) {
    QList<QWidget*> views = window->findChildren<QWidget*>();
    views.prepend(window);
    for (QWidget* view : views) {
      if (!answers(view->objectName(), key) || !view->isVisible() || !view->isEnabled()) continue;
      const QPoint at = view->mapToGlobal(QPoint(0, 0));
      if (found == nullptr || at.y() < foundAt.y() ||
          (at.y() == foundAt.y() && at.x() < foundAt.x())) {
        found = view;
        foundAt = at;
      }
    }
    if (found != nullptr) return found;
  }
  return nullptr;
}

// A shown menu's entry with this object name, with the menu that shows it.
std::pair<QMenu*, QAction*> shownMenuEntry(QWidget& main, const QString& key) {
  for (QWidget* window : shownWindows(main)) {
    auto* menu = qobject_cast<QMenu*>(window);
    if (menu == nullptr) continue;
    for (QAction* action : menu->actions())
      if (action->objectName() == key && action->isEnabled()) return {menu, action};
  }
  return {nullptr, nullptr};
}

QString textOf(QWidget& view) {
  if (auto* label = qobject_cast<QLabel*>(&view)) return label->text();
  if (auto* button = qobject_cast<QAbstractButton*>(&view)) return button->text();
  if (auto* field = qobject_cast<QLineEdit*>(&view)) return field->text();
  if (auto* line = qobject_cast<SmTextLine*>(&view)) return line->text();
  if (auto* badge = qobject_cast<SmBadge*>(&view)) return badge->label();
  if (auto* messenger = qobject_cast<SmMessenger*>(&view)) return messenger->currentText();
  return {};
}

bool showsText(QWidget& main, const QString& text) {
  for (QWidget* window : shownWindows(main)) {
    for (QWidget* view : window->findChildren<QWidget*>()) {
      if (view->isVisible() && textOf(*view).contains(text)) return true;
    }
  }
  return false;
}

// A left-button press and release at the view's centre, as the pointer would deliver them.
void pressAt(QWidget& view, QPointF at) {
  const QPointF global = view.mapToGlobal(at);
  QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(&view, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(&view, &release);
}

void pressView(QWidget& view) {
  pressAt(view, QRectF(view.rect()).center());
}

Qt::Key keyOf(const std::string& name) {
  if (name == "Space") return Qt::Key_Space;
  if (name == "Escape") return Qt::Key_Escape;
  if (name == "Return") return Qt::Key_Return;
  if (name == "Tab") return Qt::Key_Tab;
  if (name == "Backspace") return Qt::Key_Backspace;
  const char c = name.front();  // the parser let only A-Z and 0-9 through
  return static_cast<Qt::Key>(c >= 'A' ? Qt::Key_A + (c - 'A') : Qt::Key_0 + (c - '0'));
}

// The key goes where the keyboard's would: the focused view, else the window in front.
QWidget* keyTarget(QWidget& main) {
  if (QWidget* focused = QApplication::focusWidget()) return focused;
  if (QWidget* active = QApplication::activeWindow()) return active;
  return &main;
}

// The main window with every window over it painted where it shows.
QImage screenshot(QWidget& main) {
  QImage image = main.grab().toImage();
  QPainter painter(&image);
  for (QWidget* window : shownWindows(main)) {
    if (window == &main) continue;
    const QPoint at = window->mapToGlobal(QPoint(0, 0)) - main.mapToGlobal(QPoint(0, 0));
    painter.drawImage(at, window->grab().toImage());
  }
  return image;
}

// Delivers the input from the loop rather than from inside the step: a press that opens a menu
// runs the menu's own loop until it closes, and the steps that close it must run meanwhile.
void later(QWidget* view, std::function<void(QWidget&)> deliver) {
  QTimer::singleShot(0, view, [view = QPointer<QWidget>(view), deliver = std::move(deliver)] {
    if (view) deliver(*view);
  });
}

std::string describe(const SimulatedBuildStep& step) {
  return step.key.empty() ? step.text : step.text.empty() ? step.key : step.key + " " + step.text;
}

}  // namespace

Future<bool> runSimulatedBuildSteps(QPointer<QWidget> window, std::vector<SimulatedBuildStep> steps,
                                    std::string shotsFolder, SimulatedDeviceActions devices) {
  using Kind = SimulatedBuildStep::Kind;
  for (const SimulatedBuildStep& step : steps) {
    const QString key = QString::fromStdString(step.key);
    const QString text = QString::fromStdString(step.text);
    // Waits until the step's view, menu entry or text shows.
    auto found = [&]() -> bool {
      switch (step.kind) {
        case Kind::click:
          return shownView(*window, key) != nullptr || shownMenuEntry(*window, key).first;
        case Kind::waitFor:
        case Kind::locate:
        case Kind::type:
          return shownView(*window, key) != nullptr;
        case Kind::waitText:
          return showsText(*window, text);
        default:
          return true;
      }
    };
    Micros waited{0};
    while (!found()) {
      if (waited >= kStepDeadline) {
        std::cerr << "Step failed, not shown: " << describe(step) << std::endl;
        // What the window showed instead, beside the step's own screenshots.
        const QString path = QDir(QString::fromStdString(shotsFolder)).filePath("failed-step.png");
        if (screenshot(*window).save(path, "PNG"))
          std::cerr << "The window as it was: " << path.toStdString() << std::endl;
        co_return false;
      }
      co_await delay(kPoll);
      waited += kPoll;
      if (!window) co_return false;
    }
    switch (step.kind) {
      case Kind::click:
        if (QWidget* view = shownView(*window, key)) {
          later(view, [](QWidget& pressed) { pressView(pressed); });
        } else {
          auto [menu, action] = shownMenuEntry(*window, key);
          const QPointF at = QRectF(menu->actionGeometry(action)).center();
          later(menu, [at](QWidget& pressed) { pressAt(pressed, at); });
        }
        std::cout << "Clicked: " << step.key << std::endl;
        break;
      case Kind::locate: {
        QWidget* view = shownView(*window, key);
        const QPoint centre = view->mapTo(view->window(), view->rect().center());
        std::cout << "Located: " << view->objectName().toStdString() << " " << centre.x() << " "
                  << centre.y() << std::endl;
        break;
      }
      case Kind::waitFor:
      case Kind::waitText:
        std::cout << "Shown: " << describe(step) << std::endl;
        break;
      case Kind::type: {
        QWidget* field = shownView(*window, key);
        pressView(*field);
        field->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, text);
        std::cout << "Typed: " << describe(step) << std::endl;
        break;
      }
      case Kind::key:
        later(keyTarget(*window),
              [key = keyOf(step.key)](QWidget& target) { QTest::keyClick(&target, key); });
        std::cout << "Pressed: " << step.key << std::endl;
        break;
      case Kind::pause:
        co_await delay(step.duration);
        if (!window) co_return false;
        break;
      case Kind::screenshot: {
        const QString path = QDir(QString::fromStdString(shotsFolder))
                                 .filePath(QString::fromStdString(step.key) + ".png");
        if (!screenshot(*window).save(path, "PNG")) {
          std::cerr << "Step failed, unable to save " << path.toStdString() << std::endl;
          co_return false;
        }
        std::cout << "Screenshot saved: " << path.toStdString() << std::endl;
        break;
      }
      case Kind::say:
        std::cout << step.text << std::endl;
        break;
      case Kind::dropLink:
        if (!devices.dropLink || !devices.dropLink()) {
          std::cerr << "Step failed, no headset streams: drop-link" << std::endl;
          co_return false;
        }
        break;
      case Kind::close:
        std::cout << "Closing the window" << std::endl;
        window->close();
        co_return true;
    }
    co_await delay(kPoll);  // the step's consequences settle before the next one
    if (!window) co_return false;
  }
  co_return true;
}

}  // namespace sm::testing
