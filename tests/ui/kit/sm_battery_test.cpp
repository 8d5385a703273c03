// The battery presentation rules against the thresholds, staleness and USB states; its
// accessible label in both languages; and the glyph, painted at four times its size.
#include "ui/kit/sm_battery.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include "support/qt/qt_test_support.h"
#include "ui/kit/sm_text_line.h"

namespace sm {
namespace {

using std::chrono::microseconds;
using std::chrono::seconds;

// A fixed present makes every age exact and keeps the tests independent of the clock.
const UtcTime kNow = UtcTime{} + std::chrono::hours(500000);
const AppL10n& kEn = AppL10n::of(AppLanguage::en);
const AppL10n& kKo = AppL10n::of(AppLanguage::ko);

// The time of the reading is counted back from kNow. The default age of 1 s is well within the 45
// s limit, so only a test that passes an age can meet staleness.
std::optional<PowerStatus> reading(std::optional<int> percent, PowerSource source,
                                   Micros age = seconds(1)) {
  return PowerStatus::make(percent, std::nullopt, source, powerSourceCode(source), kNow - age);
}

// Rows that meet two rules fix their order. 50% on a charging USB at 45.001 s is stale and not
// charging, so age comes before the source; 3% while charging is accent and not danger, so the
// source comes before the thresholds. Both thresholds include their own value (5 is danger, 6 is
// warn, 20 is warn, 21 is neutral), but an age of exactly 45 s is still fresh.
TEST(SmBatteryPresentationTest, TheFirstRuleThatAppliesDecides) {
  struct Case {
    const char* name;
    std::optional<PowerStatus> status;
    SmTone tone;
    const char* value;
    const char* label;
    // At most one of these is set in a row. Full on USB leaves charging false, because its source
    // is usbNotCharging.
    bool noReading, stale, charging;
  } cases[] = {
      {"no status", std::nullopt, SmTone::neutral, "—", "No value", true, false, false},
      {"no percent", reading(std::nullopt, PowerSource::battery), SmTone::neutral, "—", "No value",
       true, false, false},
      {"at stop", reading(5, PowerSource::battery), SmTone::danger, "5%", "Stop recommended", false,
       false, false},
      {"above stop", reading(6, PowerSource::battery), SmTone::warn, "6%", "Battery low", false,
       false, false},
      {"at warning", reading(20, PowerSource::battery), SmTone::warn, "20%", "Battery low", false,
       false, false},
      {"above warning", reading(21, PowerSource::battery), SmTone::neutral, "21%", "Battery", false,
       false, false},
      {"unknown source", reading(10, PowerSource::unknown), SmTone::warn, "10%", "Battery low",
       false, false, false},
      {"exactly 45 s old", reading(50, PowerSource::battery, seconds(45)), SmTone::neutral, "50%",
       "Battery", false, false, false},
      {"45.001 s old", reading(50, PowerSource::battery, seconds(45) + microseconds(1000)),
       SmTone::neutral, "50%", "Stale", false, true, false},
      {"stale while charging", reading(50, PowerSource::usbCharging, microseconds(45'001'000)),
       SmTone::neutral, "50%", "Stale", false, true, false},
      {"charging below stop", reading(3, PowerSource::usbCharging), SmTone::accent, "3%",
       "USB · Charging", false, false, true},
      {"charged on USB", reading(100, PowerSource::usbNotCharging), SmTone::ok, "100%",
       "USB · Charged", false, false, false},
  };
  for (const Case& c : cases) {
    const auto p =
        SmBatteryPresentation::of(c.status, kEn, kNow, {.warnPercent = 20, .stopPercent = 5});
    EXPECT_EQ(p.tone, c.tone) << c.name;
    EXPECT_EQ(p.valueText, QString::fromUtf8(c.value)) << c.name;
    EXPECT_EQ(p.label, QString::fromUtf8(c.label)) << c.name;
    EXPECT_EQ(p.noReading, c.noReading) << c.name;
    EXPECT_EQ(p.stale, c.stale) << c.name;
    EXPECT_EQ(p.charging, c.charging) << c.name;
    // A stale reading keeps its level and its percentage; only a missing one has no level.
    EXPECT_EQ(p.level.has_value(), !c.noReading) << c.name;
  }
}

TEST(SmBatteryPresentationTest, AccessibleLabelInBothLanguages) {
  // A warning limit of 50 puts 42 in the low range, so the label ends in a text other than the
  // plain battery word.
  const SmBatteryThresholds thresholds{.warnPercent = 50, .stopPercent = 5};
  const auto status = reading(42, PowerSource::battery);
  EXPECT_EQ(SmBatteryPresentation::of(status, kEn, kNow, thresholds).accessibleLabel,
            QStringLiteral("Battery 42% Battery low"));
  EXPECT_EQ(SmBatteryPresentation::of(status, kKo, kNow, thresholds).accessibleLabel,
            QStringLiteral("배터리 42% 배터리 낮음"));
  SmBatteryIndicator indicator(status, kNow, thresholds, kKo);
  EXPECT_EQ(indicator.accessibleName(), QStringLiteral("배터리 42% 배터리 낮음"));
  EXPECT_EQ(indicator.valueLine()->style().color, QColor(0xB45309));  // warn tone text

  // The same indicator, handed a fresh reading, follows it.
  indicator.setStatus(reading(80, PowerSource::battery), kNow, thresholds);
  EXPECT_EQ(indicator.accessibleName(), QStringLiteral("배터리 80% 배터리"));
  EXPECT_EQ(indicator.valueLine()->style().color, SmColors::ink);
  EXPECT_EQ(indicator.labelLine()->style().color, SmColors::muted);
  // Every Korean text of the indicator has real glyphs.
  for (const auto& c : {std::pair{std::optional<PowerStatus>{}, 0},
                        {reading(3, PowerSource::usbCharging), 0},
                        {reading(100, PowerSource::usbNotCharging), 0},
                        {reading(4, PowerSource::battery), 0},
                        {reading(50, PowerSource::battery, seconds(60)), 0}}) {
    // The five readings reach five different labels: no value, charging, charged, stop at 4 and
    // stale at 60 s.
    const QString label = SmBatteryPresentation::of(c.first, kKo, kNow, thresholds).label;
    const QFontMetrics metrics(SmText::small.font());
    // toUcs4 gives whole code points, so each character is looked up in the font once and never as
    // half of a surrogate pair.
    for (char32_t ch : label.toUcs4()) EXPECT_TRUE(metrics.inFontUcs4(ch)) << label.toStdString();
  }
}

TEST(SmBatteryGlyphTest, RepaintsOnlyWhenTheLookChanges) {
  SmBatteryGlyph glyph(SmBatteryPresentation::of(reading(42, PowerSource::battery), kEn, kNow, {}));
  glyph.setPresentation(
      SmBatteryPresentation::of(reading(42, PowerSource::battery), kKo, kNow, {}));
  EXPECT_EQ(glyph.repaintRequests(), 0);  // only the texts differ
  glyph.setPresentation(
      SmBatteryPresentation::of(reading(43, PowerSource::battery), kEn, kNow, {}));
  // One percent more changes the picture. Below, the same 43% on a charging USB changes it again,
  // so the level and the source each count.
  EXPECT_EQ(glyph.repaintRequests(), 1);
  glyph.setPresentation(
      SmBatteryPresentation::of(reading(43, PowerSource::usbCharging), kEn, kNow, {}));
  EXPECT_EQ(glyph.repaintRequests(), 2);
}

// The glyph painted at 4x (80 x 44) on the page colour, saved for a person to look at.
QImage paintAt4x(const SmBatteryPresentation& p, const QString& name) {
  constexpr int kScale = 4;
  // The glyph is 20 x 11 units, which gives 80 x 44 pixels here.
  QImage image(kSmBatteryGlyphWidth * kScale, kSmBatteryGlyphHeight * kScale,
               QImage::Format_ARGB32);
  // Painted parts are later told from empty ones by this colour, so it has to cover the image
  // first.
  image.fill(SmColors::page);
  QPainter painter(&image);
  paintSmBattery(painter, QRectF(image.rect()), p);
  // The painter has to let go of the image before it is scaled and returned.
  painter.end();
  testing::saveScreenshotImage(
      image.scaled(image.size() * 4, Qt::KeepAspectRatio, Qt::FastTransformation),
      QStringLiteral("sm-battery-4x-") + name);
  return image;
}

// Each channel may differ by 3 on its own, and alpha is not compared.
bool near(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 &&
         std::abs(a.blue() - b.blue()) <= 3;
}

TEST(SmBatteryGlyphTest, PaintedAtFourTimesItsSize) {
  constexpr int s = 4;
  // Positions are given in glyph units times s. Half of the 11 units of height is row 22, the
  // middle of the charge bar.
  const int midY = 11 * s / 2;
  const auto empty = paintAt4x(
      SmBatteryPresentation::of(reading(0, PowerSource::battery), kEn, kNow, {}), "0-percent");
  const auto full = paintAt4x(
      SmBatteryPresentation::of(reading(100, PowerSource::battery), kEn, kNow, {}), "100-percent");
  const auto none = paintAt4x(SmBatteryPresentation::of(std::nullopt, kEn, kNow, {}), "no-reading");
  const auto charging = paintAt4x(
      SmBatteryPresentation::of(reading(60, PowerSource::usbCharging), kEn, kNow, {}), "charging");

  // 0 % draws no charge bar; 100 % a bar from 2s to 15s.
  for (int x = 3 * s; x < 14 * s; ++x) EXPECT_TRUE(near(empty.pixelColor(x, midY), SmColors::page));
  // Pixels 9 and 58 lie just inside the two ends of the bar, at 8 and 60, and pixel 62 lies just
  // beyond it.
  EXPECT_TRUE(near(full.pixelColor(2 * s + 1, midY), SmColors::ink));
  EXPECT_TRUE(near(full.pixelColor(15 * s - 2, midY), SmColors::ink));
  EXPECT_TRUE(near(full.pixelColor(15 * s + 2, midY), SmColors::page));  // gap before the body

  // Without a reading the outline is dashed (subtle) and there is no charge.
  int dash = 0;
  int gap = 0;
  for (int x = 3 * s; x < 14 * s; ++x) {
    // Row 3 runs along the top outline. The loop covers 44 pixels, from 12 to 55, and a blended
    // pixel at the end of a dash may count as neither.
    const QColor c = none.pixelColor(x, s / 2 + 1);
    if (near(c, SmColors::subtle)) ++dash;
    if (near(c, SmColors::page)) ++gap;
  }
  // More than 8 of the 44 pixels are needed on each side, so a solid line and a missing one both
  // fail.
  EXPECT_GT(dash, 8);
  EXPECT_GT(gap, 8);
  for (int x = 3 * s; x < 14 * s; ++x) EXPECT_TRUE(near(none.pixelColor(x, midY), SmColors::page));
  // A solid outline on a reading.
  for (int x = 3 * s; x < 14 * s; ++x)
    EXPECT_TRUE(near(full.pixelColor(x, s / 2 + 1), SmColors::muted)) << x;

  // The bolt is cut out of the charge in the page colour.
  const QColor chargeColour = SmToneColors::of(SmTone::accent).dot;
  // This is pixel (34, 22), inside the bolt. The next sample, at x = 16, is on the same row but
  // left of it, where the charge shows.
  EXPECT_TRUE(near(charging.pixelColor(static_cast<int>(8.5 * s), static_cast<int>(5.5 * s)),
                   SmColors::page));
  EXPECT_TRUE(near(charging.pixelColor(4 * s, midY), chargeColour));
}

}  // namespace
}  // namespace sm
