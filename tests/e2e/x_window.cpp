// sermelique_x_window: what the end-to-end road needs of the X server beside xdotool, for the
// product's own build, which has no test hooks:
//   shot PATH [WINDOW] save the whole screen, or the window (an X id, as xdotool prints it), as PNG
//   close WINDOW       ask the window (an X id, as xdotool prints it) to close, as a window
//                      manager's close button does (WM_DELETE_WINDOW)
//   differ A.png B.png print the share of pixels that differ between two same-sized images, in
//                      per mille; exit 0 when at most the fourth argument (default 5)
// Exit codes: 0 done, 1 the request failed, 2 a bad command line.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

// Xlib last: its macros (None, Status, Bool) would clash with the Qt headers above.
// clang-format off
#include <X11/Xlib.h>
// clang-format on

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitBadArguments = 2;
constexpr double kDefaultPerMille = 5.0;

int shot(const char* path, WId window) {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr || !screen->grabWindow(window).save(QString::fromLocal8Bit(path), "PNG")) {
    std::fprintf(stderr, "Unable to save the screen to %s\n", path);
    return kExitFailed;
  }
  return 0;
}

// An X window id, or none when the text is not one.
std::optional<unsigned long> windowId(const char* id) {
  char* end = nullptr;
  const unsigned long window = std::strtoul(id, &end, 0);
  if (end == id || *end != '\0') {
    std::fprintf(stderr, "Not a window id: %s\n", id);
    return std::nullopt;
  }
  return window;
}

int closeWindow(const char* id) {
  const std::optional<unsigned long> found = windowId(id);
  if (!found) return kExitBadArguments;
  const unsigned long window = *found;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "Unable to open the display\n");
    return kExitFailed;
  }
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  const Status sent = XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
  XCloseDisplay(display);
  if (sent == 0) {
    std::fprintf(stderr, "Unable to reach window %s\n", id);
    return kExitFailed;
  }
  return 0;
}

int differ(const char* first, const char* second, double limit) {
  const QImage a = QImage(QString::fromLocal8Bit(first)).convertToFormat(QImage::Format_RGB32);
  const QImage b = QImage(QString::fromLocal8Bit(second)).convertToFormat(QImage::Format_RGB32);
  if (a.isNull() || b.isNull() || a.size() != b.size()) {
    std::fprintf(stderr, "Unable to compare %s and %s (missing, or of different sizes)\n", first,
                 second);
    return kExitFailed;
  }
  long long different = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) different += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
  }
  const double perMille = 1000.0 * static_cast<double>(different) /
                          (static_cast<double>(a.width()) * static_cast<double>(a.height()));
  std::printf("%.2f\n", perMille);
  return perMille <= limit ? 0 : kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "differ" && (argc == 4 || argc == 5)) {
    return differ(argv[2], argv[3], argc == 5 ? std::atof(argv[4]) : kDefaultPerMille);
  }
  if (command == "close" && argc == 3) return closeWindow(argv[2]);
  if (command == "shot" && (argc == 3 || argc == 4)) {
    const std::optional<unsigned long> window = argc == 4 ? windowId(argv[3]) : 0UL;
    if (!window) return kExitBadArguments;
    QGuiApplication app(argc, argv);
    return shot(argv[2], static_cast<WId>(*window));
  }
  std::fprintf(stderr,
               "Usage: %s shot PATH [WINDOW] | close WINDOW | differ A.png B.png [PER_MILLE]\n",
               argv[0]);
  return kExitBadArguments;
}
