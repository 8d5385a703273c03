// The simulated-device build as a separate process, as the whole-road tests start it: under the
// offscreen platform and, where installed, under xvfb-run. It must show the home screen, save
// the window when asked and exit 0; a bad option ends it with 2 before any window.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QStandardPaths>

#include "support/temp_dir.h"

namespace sm {
namespace {

// A cold start of a Qt application on a loaded machine takes seconds; this only bounds a hang.
constexpr int kChildBoundMs = 60000;

struct ChildRun {
  int exitCode = -1;
  QString out;
  QString err;
};

class SimulatedBuildTest : public ::testing::Test {
 protected:
  // The child's home is a fresh folder, so its language file and recordings stay out of the
  // user's; English is its system language.
  QProcessEnvironment childEnvironment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString home = QString::fromStdString(home_.path().string());
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
    env.remove(QStringLiteral("LC_ALL"));
    env.remove(QStringLiteral("LANGUAGE"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.bluetooth*=false"));
    return env;
  }

  ChildRun run(const QString& program, const QStringList& arguments, const QString& platform) {
    QProcess child;
    QProcessEnvironment env = childEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    child.setProcessEnvironment(env);
    child.start(program, arguments);
    ChildRun result;
    if (!child.waitForStarted(kChildBoundMs)) return result;
    if (!child.waitForFinished(kChildBoundMs)) {
      child.kill();
      child.waitForFinished();
      return result;
    }
    result.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    result.out = QString::fromUtf8(child.readAllStandardOutput());
    result.err = QString::fromUtf8(child.readAllStandardError());
    return result;
  }

  static QString screenshotPath(const QString& name) {
    const QString folder = QStringLiteral(SERMELIQUE_TEST_OUTPUT) + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    const QString path = folder + "/" + name + ".png";
    QFile::remove(path);
    return path;
  }

  testing::TempDir home_;
};

// Under a display: the home screen is shown and saved, and the shot is a drawn page (many
// colours), not an empty window.
void expectHomeScreenShot(const ChildRun& run, const QString& path) {
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  EXPECT_TRUE(run.out.contains(QStringLiteral("Home screen shown: Choose a signal to measure")))
      << run.out.toStdString();
  const QImage shot(path);
  ASSERT_FALSE(shot.isNull()) << path.toStdString();
  EXPECT_EQ(shot.size(), QSize(1440, 900));
  QSet<QRgb> colours;
  for (int y = 0; y < shot.height(); y += 7) {
    for (int x = 0; x < shot.width(); x += 7) colours.insert(shot.pixel(x, y));
  }
  EXPECT_GT(colours.size(), 50);
}

// Three headsets at the desktop size the later screens' shots use.
QStringList homeShotArguments(const QString& path) {
  return {QStringLiteral("--headsets=3"), QStringLiteral("--window-size=1440x900"),
          QStringLiteral("--screenshot=") + path};
}

TEST_F(SimulatedBuildTest, OffscreenItShowsTheHomeScreenSavesItAndExitsZero) {
  const QString path = screenshotPath(QStringLiteral("simulated-build-home-offscreen"));
  const ChildRun result = run(QStringLiteral(SERMELIQUE_SIMULATED_BUILD), homeShotArguments(path),
                              QStringLiteral("offscreen"));
  expectHomeScreenShot(result, path);
}

TEST_F(SimulatedBuildTest, UnderXvfbRunItShowsTheHomeScreenSavesItAndExitsZero) {
  const QString xvfbRun = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
  if (xvfbRun.isEmpty()) GTEST_SKIP() << "xvfb-run is not installed";
  const QString path = screenshotPath(QStringLiteral("simulated-build-home-xvfb"));
  const ChildRun result = run(xvfbRun,
                              QStringList{QStringLiteral("-a"), QStringLiteral("-s"),
                                          QStringLiteral("-screen 0 1920x1080x24"),
                                          QStringLiteral(SERMELIQUE_SIMULATED_BUILD)} +
                                  homeShotArguments(path),
                              QStringLiteral("xcb"));
  expectHomeScreenShot(result, path);
}

// The EEG road's first steps as a person takes them, offscreen and under xvfb-run: the EEG card,
// then "Scan for devices"; the list shows the simulated headsets, and the window is saved.
TEST_F(SimulatedBuildTest, TheEegCardAndScanForDevicesListTheSimulatedHeadset) {
  const QString xvfbRun = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
  for (const bool underXvfb : {false, true}) {
    SCOPED_TRACE(underXvfb ? "xvfb-run" : "offscreen");
    if (underXvfb && xvfbRun.isEmpty()) continue;  // the offscreen run still counts
    const QString path = screenshotPath(underXvfb ? QStringLiteral("simulated-build-eeg-scan-xvfb")
                                                  : QStringLiteral("simulated-build-eeg-scan"));
    const QStringList steps{QStringLiteral("--headsets=3"),
                            QStringLiteral("--window-size=1440x900"),
                            QStringLiteral("--click=select-eeg"),
                            QStringLiteral("--click=eeg-scan-button"),
                            QStringLiteral("--wait-for=eeg-device-tile-C0:FF:EE:00:00:01"),
                            QStringLiteral("--screenshot=") + path};
    const ChildRun result =
        underXvfb
            ? run(xvfbRun,
                  QStringList{QStringLiteral("-a"), QStringLiteral("-s"),
                              QStringLiteral("-screen 0 1920x1080x24"),
                              QStringLiteral(SERMELIQUE_SIMULATED_BUILD)} +
                      steps,
                  QStringLiteral("xcb"))
            : run(QStringLiteral(SERMELIQUE_SIMULATED_BUILD), steps, QStringLiteral("offscreen"));
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    for (const char* line : {"Home screen shown: Choose a signal to measure", "Clicked: select-eeg",
                             "Clicked: eeg-scan-button", "Shown: eeg-device-tile-C0:FF:EE:00:00:01",
                             "Screenshot saved: "}) {
      EXPECT_TRUE(result.out.contains(QLatin1String(line))) << line << "\n"
                                                            << result.out.toStdString();
    }
    EXPECT_EQ(QImage(path).size(), QSize(1440, 900)) << path.toStdString();
  }
}

TEST_F(SimulatedBuildTest, ItQuitsAfterTheAskedTimeAndRefusesABadOption) {
  const ChildRun quit = run(QStringLiteral(SERMELIQUE_SIMULATED_BUILD),
                            {QStringLiteral("--quit-after=0.5")}, QStringLiteral("offscreen"));
  EXPECT_EQ(quit.exitCode, 0) << quit.err.toStdString();
  EXPECT_TRUE(quit.out.contains(QStringLiteral("Home screen shown"))) << quit.out.toStdString();

  const ChildRun bad = run(QStringLiteral(SERMELIQUE_SIMULATED_BUILD),
                           {QStringLiteral("--headsets=0")}, QStringLiteral("offscreen"));
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_TRUE(bad.err.contains(QStringLiteral("Invalid option --headsets")))
      << bad.err.toStdString();
}

}  // namespace
}  // namespace sm
