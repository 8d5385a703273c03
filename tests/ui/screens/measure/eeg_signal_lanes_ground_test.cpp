// The lanes canvas lays the shell's ground under its frame itself: wherever the canvas lies in
// the shell, with or without the discs reaching under it, it must show what the shell would.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "ui/screens/measure/eeg_signal_lanes_view.h"
#include "ui/shell/sm_app_shell.h"

namespace sm {
namespace {

TEST(MeasureLanesCanvasGround, ShowsTheShellsGroundWhereverItLies) {
  const QSize shellSize(1200, 800);
  QImage whole(shellSize, QImage::Format_RGB32);
  {
    QPainter painter(&whole);
    SmAppShell::paintGround(painter, shellSize);
  }
  const struct {
    const char* name;
    QRect box;
  } cases[] = {
      {"the whole shell, both discs", QRect(QPoint(0, 0), shellSize)},
      {"under the brand disc", QRect(900, 40, 300, 300)},
      {"under the teal disc", QRect(0, 600, 260, 200)},
      {"clear of both discs", QRect(400, 300, 300, 200)},
      {"across both discs' rows", QRect(100, 100, 1000, 640)},
  };
  for (const auto& c : cases) {
    SmAppShell shell({});
    shell.resize(shellSize);
    auto* canvas = new MeasureLanesCanvas(&shell);
    canvas->setGeometry(c.box);
    const QImage shown = canvas->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), c.box.size()) << c.name;
    EXPECT_EQ(shown, whole.copy(c.box)) << c.name;
    // Laid from what was worked out before while nothing it depends on moves.
    const int grounds = canvas->groundPaints();
    canvas->grab();
    EXPECT_EQ(canvas->groundPaints(), grounds) << c.name;
  }
}

}  // namespace
}  // namespace sm
