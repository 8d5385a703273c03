// sermelique_measure_load: what the measure screen costs while it records. It runs the
// simulated-device build's window (the real application over one simulated headset, offscreen or
// under Xvfb), walks it to the measure screen as a person would, starts a recording and, over the
// measuring time, reports
//   - the CPU time of the whole process (every thread, user and system) as a share of one core;
//   - the time from each EEG notification's delivery by the simulated headset to the end of the
//     first paint of the signal lanes whose frame holds that notification's newest sample
//     (p50, p99 and the largest).
// It writes its recording into a home folder of its own, removed at the end.
//
//   sermelique_measure_load [--seconds=S] [--warm-up=S] [--window-size=WxH] [--paints] [Qt options]
//
// --paints also counts the paint events each widget received over the measuring time and lists
// the widgets that painted, most first (a widget is named by its class and the object name of
// it or of its nearest named ancestor).
//
// Exit codes: 0 figures printed, 1 the road to the recording failed or no frame was painted,
// 2 a bad option.
#include <sys/resource.h>

#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/ble_transport.h"
#include "core/event_stream.h"
#include "core/future.h"
#include "features/eeg/protocol/eeg_device_protocol.h"
#include "main/sermelique_entry.h"
#include "support/simulated_build_options.h"
#include "support/simulated_headset_set.h"
#include "support/temp_dir.h"
#include "ui/screens/measure/eeg_signal_lanes_view.h"

namespace {

using namespace sm;
using namespace sm::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr Micros kPoll = 50ms;         // how often a step looks for its view
constexpr Micros kStepDeadline = 30s;  // how long a step waits for its view
constexpr Micros kStepSettle = 100ms;  // after a press, before the next step
constexpr int kFrameBytes = 33;        // one EEG frame on the air
constexpr int kIndexOffset = 26;       // the headset's sample index: aux bytes 0..3, big-endian
constexpr int kExitFailed = 1;
constexpr int kExitBadArguments = 2;

struct LoadOptions {
  double seconds = 60;
  double warmUpSeconds = 2;
  int width = 1440;
  int height = 900;
  bool paints = false;
};

// One notification still waiting for the frame that shows it.
struct Pending {
  Clock::time_point arrival;
  std::uint32_t newestIndex = 0;
};

// Matches notifications against painted frames while the measurement runs.
class LatencyMeter {
 public:
  void notified(const BleBytes& value) {
    if (!measuring_ || value.empty() || value.size() % kFrameBytes != 0) return;
    const std::size_t at = value.size() - kFrameBytes + kIndexOffset;
    const std::uint32_t index = (std::uint32_t{value[at]} << 24) |
                                (std::uint32_t{value[at + 1]} << 16) |
                                (std::uint32_t{value[at + 2]} << 8) | std::uint32_t{value[at + 3]};
    pending_.push_back({Clock::now(), index});
    ++notifications_;
  }
  void painted(const MeasureLanesData& data) {
    if (!measuring_) return;
    ++frames_;
    if (!data.newestDeviceSampleIndex) return;
    const Clock::time_point now = Clock::now();
    while (!pending_.empty() && pending_.front().newestIndex <= *data.newestDeviceSampleIndex) {
      latenciesMs_.push_back(
          std::chrono::duration<double, std::milli>(now - pending_.front().arrival).count());
      pending_.pop_front();
    }
  }
  void setMeasuring(bool measuring) { measuring_ = measuring; }

  int notifications() const { return notifications_; }
  int frames() const { return frames_; }
  std::size_t unshown() const { return pending_.size(); }
  // Nearest rank: the smallest latency that at least this share of the notifications met.
  std::optional<double> percentile(double share) const {
    if (latenciesMs_.empty()) return std::nullopt;
    std::vector<double> sorted = latenciesMs_;
    std::sort(sorted.begin(), sorted.end());
    const auto rank =
        static_cast<std::size_t>(std::ceil(share * static_cast<double>(sorted.size())));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
  }

 private:
  bool measuring_ = false;
  std::deque<Pending> pending_;
  std::vector<double> latenciesMs_;
  int notifications_ = 0;
  int frames_ = 0;
};

// Counts paint events by widget while it is installed on the application.
class PaintCensus : public QObject {
 public:
  void print(double seconds) const {
    std::vector<std::pair<std::string, int>> rows(counts_.begin(), counts_.end());
    std::sort(rows.begin(), rows.end(),
              [](const auto& a, const auto& b) { return a.second > b.second; });
    std::printf("Paint events over %.1f s (per second):\n", seconds);
    for (const auto& [name, count] : rows)
      std::printf("  %8.1f  %s\n", count / seconds, name.c_str());
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && watched->isWidgetType()) ++counts_[nameOf(watched)];
    return false;
  }

 private:
  static std::string nameOf(const QObject* object) {
    std::string name = object->metaObject()->className();
    for (const QObject* o = object; o != nullptr; o = o->parent()) {
      if (!o->objectName().isEmpty()) return name + " in " + o->objectName().toStdString();
    }
    return name;
  }
  std::map<std::string, int> counts_;
};

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A view with this object name that is shown and enabled, or null.
QWidget* shownView(QWidget& window, const QString& key) {
  for (QWidget* view : window.findChildren<QWidget*>(key)) {
    if (view->isVisible() && view->isEnabled()) return view;
  }
  return nullptr;
}

Future<QWidget*> waitForView(QPointer<QWidget> window, QString key) {
  for (Micros waited{0}; window && waited < kStepDeadline; waited += kPoll) {
    if (QWidget* view = shownView(*window, key)) co_return view;
    co_await delay(kPoll);
  }
  std::cerr << "Not shown: " << key.toStdString() << "; shown screens:";
  if (window) {
    for (QWidget* view : window->findChildren<QWidget*>()) {
      if (view->isVisible() && view->objectName().endsWith(QStringLiteral("-screen")))
        std::cerr << ' ' << view->objectName().toStdString();
    }
  }
  std::cerr << std::endl;
  co_return nullptr;
}

// A left-button press and release at the view's centre, as the pointer delivers them.
void press(QWidget& view) {
  const QPointF centre = QRectF(view.rect()).center();
  const QPointF global = view.mapToGlobal(centre);
  QMouseEvent down(QEvent::MouseButtonPress, centre, global, Qt::LeftButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(&view, &down);
  QMouseEvent up(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton, Qt::NoButton,
                 Qt::NoModifier);
  QApplication::sendEvent(&view, &up);
}

Future<bool> click(QPointer<QWidget> window, QString key) {
  QWidget* view = co_await waitForView(window, key);
  if (view == nullptr) co_return false;
  press(*view);
  co_await delay(kStepSettle);
  co_return true;
}

// The road a person takes: the EEG card, a scan, the headset's connect button (which opens
// the prepare screen), a participant and an age, the measure screen and its start button; done once
// the stop button shows.
Future<bool> startRecording(QPointer<QWidget> window, std::string deviceId) {
  if (!co_await click(window, QStringLiteral("select-eeg"))) co_return false;
  if (!co_await click(window, QStringLiteral("eeg-scan-button"))) co_return false;
  if (!co_await click(window, QStringLiteral("eeg-connect-") + QString::fromStdString(deviceId)))
    co_return false;
  auto* participant =
      qobject_cast<QLineEdit*>(co_await waitForView(window, QStringLiteral("prepare-participant")));
  if (participant == nullptr) co_return false;
  participant->setText(QStringLiteral("P-01"));
  auto* age = qobject_cast<QLineEdit*>(co_await waitForView(window, QStringLiteral("prepare-age")));
  if (age == nullptr) co_return false;
  age->setText(QStringLiteral("30"));
  if (!co_await click(window, QStringLiteral("prepare-go-measure"))) co_return false;
  if (!co_await click(window, QStringLiteral("measure-start-button"))) co_return false;
  co_return co_await waitForView(window, QStringLiteral("measure-stop-button")) != nullptr;
}

Future<void> runLoad(QPointer<QWidget> window, Future<MyApp*> started, LoadOptions options,
                     std::string deviceId, std::shared_ptr<LatencyMeter> meter) {
  MyApp* app = nullptr;
  try {
    app = co_await started;
  } catch (const std::exception& error) {
    std::cerr << "The start failed: " << error.what() << std::endl;
  }
  if (app == nullptr || !window) {
    QApplication::exit(kExitFailed);
    co_return;
  }
  window->resize(options.width, options.height);
  if (!co_await startRecording(window, deviceId)) {
    QApplication::exit(kExitFailed);
    co_return;
  }
  std::cout << "Recording; measuring for " << options.seconds << " s after "
            << options.warmUpSeconds << " s" << std::endl;
  co_await delay(
      std::chrono::duration_cast<Micros>(std::chrono::duration<double>(options.warmUpSeconds)));

  const std::string data(EegDeviceProfile::dataCharacteristicUuid);
  Subscription values = PluginBleTransport::instance()->valueChanges().listen(
      [meter, data](const BleValueEvent& event) {
        if (bleLowerCase(event.characteristicId) == data) meter->notified(event.value);
      });
  MeasureLanesCanvas::setPaintObserver(
      [meter](const MeasureLanesData& painted) { meter->painted(painted); });
  PaintCensus census;
  if (options.paints) qApp->installEventFilter(&census);
  const double cpuAtStart = cpuSeconds();
  const Clock::time_point wallAtStart = Clock::now();
  meter->setMeasuring(true);
  co_await delay(
      std::chrono::duration_cast<Micros>(std::chrono::duration<double>(options.seconds)));
  meter->setMeasuring(false);
  const double wall = std::chrono::duration<double>(Clock::now() - wallAtStart).count();
  const double cpu = cpuSeconds() - cpuAtStart;
  MeasureLanesCanvas::setPaintObserver(nullptr);
  qApp->removeEventFilter(&census);

  std::printf("CPU share of one core: %.2f %% (%.3f s of CPU over %.3f s)\n", 100 * cpu / wall, cpu,
              wall);
  const auto p50 = meter->percentile(0.5);
  const auto p99 = meter->percentile(0.99);
  const auto largest = meter->percentile(1.0);
  if (!p50 || !p99 || !largest) {
    std::printf(
        "Notification to frame: no frame showed a notification (%d notifications, %d "
        "frames)\n",
        meter->notifications(), meter->frames());
    std::fflush(stdout);
    QApplication::exit(kExitFailed);
    co_return;
  }
  std::printf(
      "Notification to frame: p50 %.1f ms, p99 %.1f ms, max %.1f ms (%d notifications, %d frames, "
      "%zu not yet shown at the end)\n",
      *p50, *p99, *largest, meter->notifications(), meter->frames(), meter->unshown());
  if (options.paints) census.print(wall);
  std::fflush(stdout);
  QApplication::exit(0);
}

std::optional<double> secondsOf(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || !(value >= 0) || value > 3600)
    return std::nullopt;
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  LoadOptions options;
  std::vector<std::string> passedOn;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const auto value = [&](const std::string& name) -> std::optional<std::string> {
      if (argument.rfind(name + "=", 0) != 0) return std::nullopt;
      return argument.substr(name.size() + 1);
    };
    if (const auto text = value("--seconds")) {
      const auto seconds = secondsOf(*text);
      if (!seconds || *seconds == 0) {
        std::cerr << "Invalid option --seconds: " << *text << std::endl;
        return kExitBadArguments;
      }
      options.seconds = *seconds;
    } else if (const auto warm = value("--warm-up")) {
      const auto seconds = secondsOf(*warm);
      if (!seconds) {
        std::cerr << "Invalid option --warm-up: " << *warm << std::endl;
        return kExitBadArguments;
      }
      options.warmUpSeconds = *seconds;
    } else if (const auto size = value("--window-size")) {
      if (std::sscanf(size->c_str(), "%dx%d", &options.width, &options.height) != 2 ||
          options.width <= 0 || options.height <= 0) {
        std::cerr << "Invalid option --window-size: " << *size << std::endl;
        return kExitBadArguments;
      }
    } else if (argument == "--paints") {
      options.paints = true;
    } else {
      passedOn.push_back(argument);
    }
  }

  // The recording lands in a home folder of this run's own.
  const TempDir home;
  const std::string homePath = home.path().string();
  setenv("HOME", homePath.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (homePath + "/.config").c_str(), 1);
  setenv("XDG_DATA_HOME", (homePath + "/.local/share").c_str(), 1);

  std::vector<char*> qtArgv{argv[0]};
  for (std::string& argument : passedOn) qtArgv.push_back(argument.data());
  qtArgv.push_back(nullptr);
  const int qtArgc = static_cast<int>(qtArgv.size()) - 1;

  const SimulatedBuildOptions simulated;
  std::shared_ptr<SimulatedHeadsetSet> headsets;
  auto meter = std::make_shared<LatencyMeter>();
  Future<void> load;
  SermeliquePlatform platform;
  platform.makeBleClient = [&]() -> std::shared_ptr<BleClient> {
    headsets = std::make_shared<SimulatedHeadsetSet>(simulated.base, simulated.headsets,
                                                     simulatedPpgSensorOptions(simulated));
    return headsets;
  };
  platform.onStarting = [&](QWidget& window, Future<MyApp*> started) {
    load = runLoad(&window, std::move(started), options,
                   simulatedHeadsetId(simulated.base.deviceId, 0), meter);
  };
  return runSermelique(qtArgc, qtArgv.data(), platform);
}
