// The timeline strip: its scale, the activity curve broken by empty seconds, the motion and
// reception lanes with their 2 px minimum, the time labels; a screenshot of a recording with a
// gap and a motion episode; and a one-hour recording's scan on the real loop, which must not
// hold the loop up while it reads the file.
#include "ui/screens/review/review_timeline.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/file_io.h"
#include "support/native_file_system_forwarder.h"
#include "support/power_loss_file_system.h"
#include "support/qt/qt_test_support.h"
#include "support/temp_dir.h"
#include "ui/kit/view_l10n.h"
#include "ui/screens/review/eeg_review_screen.h"
#include "ui/shell/sm_page_route.h"
#include "ui/theme/sm_tokens.h"

namespace sm {
namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 900;

// 90.4 s: a swell of activity, seconds 40..44 without data (a gap), half of second 60 received,
// a motion episode from 20 s to 26 s and one of 10 ms at 70 s.
EegRecordingTimeline gapAndMotion() {
  EegRecordingTimeline timeline;
  timeline.csvSchemaVersion = 10;
  timeline.durationMilliseconds = 90400;
  timeline.rowCount = 21350;
  for (int i = 0; i < 91; ++i) {
    const bool gap = i >= 40 && i < 45;
    timeline.amplitudes.push_back(gap ? std::nullopt
                                      : std::optional(8.0 + 6.0 * std::sin(i / 6.0) + (i % 3)));
    timeline.coverage.push_back(gap ? 0.0 : (i == 60 ? 0.5 : 1.0));
  }
  timeline.motionSpans = {{20000, 26000}, {70000, 70010}};
  timeline.gapSpans = {{40000, 45000}};
  return timeline;
}

QImage painted(const EegRecordingTimeline& timeline, int width = kWidth) {
  QImage image(width, kReviewTimelineHeight, QImage::Format_ARGB32);
  image.fill(SmColors::page);
  QPainter painter(&image);
  paintReviewTimeline(painter, width, timeline);
  return image;
}

double xOf(double ms, double durationMs = 90400) {
  return ms / durationMs * kWidth;
}

TEST(ReviewTimelineTest, LanesShowMotionGapsAndPartialSecondsWithAtLeastTwoPixels) {
  const QImage image = painted(gapAndMotion());
  struct Probe {
    const char* what;
    double x;
    int y;
    QColor colour;
  };
  const Probe probes[] = {
      {"full reception", xOf(10500), 97, SmColors::teal},
      {"gap second", xOf(42500), 97, SmColors::red},
      {"half-received second", xOf(60500), 97, SmColors::amber},
      {"motion episode", xOf(23000), 75, SmColors::amber},
      {"no motion", xOf(5000), 75, SmColors::hairline},
      {"10 ms motion drawn 2 px wide", xOf(70000) + 0.5, 75, SmColors::amber},
      {"activity background", xOf(42500), 10, SmColors::surface},
  };
  for (const Probe& p : probes) {
    EXPECT_EQ(image.pixelColor(static_cast<int>(p.x), p.y).name(), p.colour.name()) << p.what;
  }
  testing::saveScreenshotImage(image, QStringLiteral("review-timeline-painter"));
}

TEST(ReviewTimelineTest, TheCurveBreaksAtEmptySecondsAndEndsAtTheRecordingsEnd) {
  const EegRecordingTimeline timeline = gapAndMotion();
  const ReviewTimelinePaths paths = reviewTimelinePaths(timeline, kWidth);
  int lineStarts = 0;
  for (int i = 0; i < paths.line.elementCount(); ++i) {
    if (paths.line.elementAt(i).isMoveTo()) ++lineStarts;
  }
  EXPECT_EQ(lineStarts, 2);  // before and after the gap
  // The area closes down to the baseline at the start of the first empty second.
  bool closesAtGap = false;
  for (int i = 0; i < paths.area.elementCount(); ++i) {
    const auto e = paths.area.elementAt(i);
    if (std::abs(e.x - xOf(40000)) < 1e-9 && std::abs(e.y - 60) < 1e-9) closesAtGap = true;
  }
  EXPECT_TRUE(closesAtGap);
  // The last bin (90 s .. 90.4 s) ends at the right edge, not at the next whole second.
  EXPECT_NEAR(paths.line.boundingRect().right(), kWidth, 1e-9);

  // At or below 1 µV the scale stays 1: a constant 1 µV draws at the top of the range.
  EegRecordingTimeline quiet;
  quiet.durationMilliseconds = 3000;
  quiet.amplitudes = {1.0, 1.0, 0.5};
  quiet.coverage = {1, 1, 1};
  const QRectF bounds = reviewTimelinePaths(quiet, kWidth).line.boundingRect();
  EXPECT_NEAR(bounds.top(), 6, 1e-9);
  EXPECT_NEAR(bounds.bottom(), 33, 1e-9);  // 0.5 µV halfway
}

TEST(ReviewTimelineTest, TimeLabelsReadMinutesAndSecondsAndTheLastEndsAtTheRightEdge) {
  struct Case {
    std::int64_t ms;
    const char* text;
  };
  for (const Case& c : {Case{0, "0:00"}, Case{90400, "1:30"}, Case{3725000, "62:05"}})
    EXPECT_EQ(reviewTimelineLabel(c.ms).toStdString(), c.text);
  const QImage image = painted(gapAndMotion());
  // Label ink reaches the last few pixels of the canvas and starts at its very left.
  auto inkIn = [&](int from, int to) {
    for (int x = from; x < to; ++x) {
      for (int y = 112; y < kReviewTimelineHeight; ++y) {
        if (image.pixelColor(x, y) != SmColors::page) return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(inkIn(kWidth - 4, kWidth));
  EXPECT_TRUE(inkIn(0, 4));
  // A canvas narrower than a label still paints.
  EXPECT_FALSE(painted(gapAndMotion(), 10).isNull());
}

TEST(ReviewTimelineTest, TheStripWithItsLabelColumnAsAScreenshot) {
  for (const AppLanguage language : {AppLanguage::en, AppLanguage::ko}) {
    QWidget stage;
    setViewLanguage(&stage, language);
    stage.setAutoFillBackground(true);
    QPalette palette = stage.palette();
    palette.setColor(QPalette::Window, SmColors::surface);
    stage.setPalette(palette);
    auto* layout = new QVBoxLayout(&stage);
    layout->setContentsMargins(16, 16, 16, 16);
    auto* strip = new ReviewTimeline(std::make_shared<const EegRecordingTimeline>(gapAndMotion()),
                                     l10nOf(&stage), &stage);
    layout->addWidget(strip);
    stage.resize(kWidth + 64 + 32, kReviewTimelineHeight + 32);
    stage.show();
    EXPECT_EQ(strip->canvas()->objectName(), QStringLiteral("review-timeline-canvas"));
    testing::saveScreenshot(&stage, QStringLiteral("review-timeline-strip-") +
                                        (language == AppLanguage::ko ? "ko" : "en"));
  }
}

// One hour at 250 Hz, eight channels with the writers' nine decimals: a file the size of a real
// recording.
void writeOneHour(const fs::path& file) {
  std::string text =
      "# sample_rate=250;\ntimestamp_utc,elapsed_ms,ch1_uv,ch2_uv,ch3_uv,ch4_uv,"
      "ch5_uv,ch6_uv,ch7_uv,ch8_uv,event_marker\n";
  const int rows = 3600 * 250;
  const std::string kEven =
      ",5.000000000,6.000000000,7.000000000,8.000000000,9.000000000,10.000000000,11.000000000,"
      "12.000000000,\n";
  const std::string kOdd =
      ",-5.000000000,-6.000000000,-7.000000000,-8.000000000,-9.000000000,-10.000000000,"
      "-11.000000000,-12.000000000,\n";
  text.reserve(static_cast<std::size_t>(rows) * (kOdd.size() + 36));
  for (int k = 0; k < rows; ++k) {
    text += "2026-03-01T09:15:02.000000Z,";
    text += std::to_string(k * 4);
    text += k % 2 == 0 ? kEven : kOdd;
  }
  std::ofstream(file, std::ios::binary) << text;
}

// The native file system, except that once armed, opening the watched recording off the loop's
// thread waits until the test lets it go: meanwhile the scan is in flight for as long as the test
// likes.
class HeldScanFileSystem final : public testing::NativeFileSystemForwarder {
 public:
  explicit HeldScanFileSystem(fs::path watched) : watched_(std::move(watched)) {}

  std::unique_ptr<ReadableFile> openForReading(const fs::path& path) override {
    std::unique_lock lock(mutex_);
    if (armed_ && path == watched_) {
      if (std::this_thread::get_id() == loopThread_) {
        // Holding anything now would hold the loop: every hold ends.
        openedOnTheLoop_ = true;
        released_ = true;
        releasedChange_.notify_all();
      } else {
        ++held_;
        // A bound, so that a test that fails elsewhere never leaves the I/O thread stuck.
        releasedChange_.wait_for(lock, std::chrono::seconds(30), [this] { return released_; });
        --held_;
      }
    }
    lock.unlock();
    return nativeFileSystem().openForReading(path);
  }

  void arm() {
    const std::lock_guard lock(mutex_);
    armed_ = true;
  }
  bool holding() {
    const std::lock_guard lock(mutex_);
    return held_ > 0;
  }
  bool openedOnTheLoop() {
    const std::lock_guard lock(mutex_);
    return openedOnTheLoop_;
  }
  void release() {
    {
      const std::lock_guard lock(mutex_);
      released_ = true;
    }
    releasedChange_.notify_all();
  }

 private:
  const fs::path watched_;
  const std::thread::id loopThread_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable releasedChange_;
  bool armed_ = false;
  bool released_ = false;
  int held_ = 0;
  bool openedOnTheLoop_ = false;
};

// The real Qt loop and the real I/O executor: the screen reads a one-hour recording off the loop,
// and the loop keeps serving its timers while the scan is in flight. The scan is held at its
// start for as long as the test watches, so what is seen does not depend on how fast it runs.
TEST(ReviewTimelineScanTest, AOneHourRecordingsScanLeavesTheLoopResponsive) {
  testing::TempDir dir;
  const fs::path folder = dir.path() / "EEG";
  fs::create_directories(folder);
  const fs::path first = folder / "hour.csv";
  writeOneHour(first);
  // The same hour under a second name: the one whose scan is held.
  const fs::path held = folder / "hour-held.csv";
  fs::create_hard_link(first, held);
  const auto files = std::make_shared<HeldScanFileSystem>(held);
  const testing::ScopedFileSystem installed(files);

  QWidget window;
  setViewLanguage(&window, AppLanguage::en);
  auto* layout = new QVBoxLayout(&window);
  auto* navigator = new PageNavigator(new QWidget, &window);
  layout->addWidget(navigator);
  window.resize(1440, 900);
  window.show();

  EegReviewScreen* screen = nullptr;
  (void)pushSmPageRoute<int>(navigator, [&](QWidget* context) {
    EegReviewScreenOptions options;
    options.folderProvider = [folder] { return Future<fs::path>::ready(folder); };
    options.selectPath = first;
    screen = new EegReviewScreen(options, context);
    return screen;
  });
  const auto scanned = [&] {
    const EegRecordingCatalogEntry* entry = screen->selected();
    return entry != nullptr && screen->timelineFor(*entry).done;
  };
  ASSERT_TRUE(testing::spinUntil(scanned, 120000));

  int ticks = 0;
  QTimer meter;
  meter.setInterval(5);
  QObject::connect(&meter, &QTimer::timeout, [&] { ++ticks; });
  meter.start();
  files->arm();
  screen->select(held);
  ASSERT_TRUE(
      testing::spinUntil([&] { return files->holding() || files->openedOnTheLoop(); }, 30000));
  EXPECT_FALSE(files->openedOnTheLoop()) << "the recording was opened on the loop's thread";
  // The scan is under way and held: the loop goes on serving its timers meanwhile.
  const int ticksBefore = ticks;
  EXPECT_TRUE(testing::spinUntil([&] { return ticks >= ticksBefore + 20; }, 10000));
  EXPECT_TRUE(files->holding());
  EXPECT_FALSE(scanned());

  files->release();
  ASSERT_TRUE(testing::spinUntil(
      [&] {
        auto* canvas = screen->findChild<ReviewTimelineCanvas*>();
        return scanned() && canvas != nullptr && canvas->isVisible();
      },
      120000));
  meter.stop();
  auto* canvas = screen->findChild<ReviewTimelineCanvas*>();
  EXPECT_EQ(canvas->timeline()->amplitudes.size(), 3600u);
}

}  // namespace
}  // namespace sm
