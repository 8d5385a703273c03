#include "ui/theme/serme_assets.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <string>
#include <vector>

#include "core/log.h"
#include "ui/theme/sm_tokens.h"

namespace sm {
namespace {

const QString kPlexMono = QStringLiteral("IBM Plex Mono");

TEST(SermeFontsTest, TheBundledMonoFamilyIsAvailableInBothWeightsAfterLoading) {
  const SermeFontLoad& load = ensureSermeFontsLoaded();
  EXPECT_TRUE(load.ok()) << load.failed.join(QStringLiteral(", ")).toStdString();
  EXPECT_TRUE(load.families.contains(kPlexMono));
  EXPECT_EQ(&ensureSermeFontsLoaded(), &load);  // loaded once
  EXPECT_TRUE(QFontDatabase::hasFamily(kPlexMono));

  const QFontInfo regular(SmText::mono.font());
  EXPECT_EQ(regular.family(), kPlexMono);
  EXPECT_EQ(regular.styleName(), QStringLiteral("Regular"));
  EXPECT_TRUE(regular.fixedPitch());
  // Channel labels use the medium weight: the Medium file, not an emboldened Regular.
  const QFontInfo medium(smFont(SmFontFamily::mono, 11, 500));
  EXPECT_EQ(medium.family(), kPlexMono);
  EXPECT_EQ(medium.styleName(), QStringLiteral("Medium"));
}

TEST(SermeFontsTest, AFontFileThatDoesNotLoadIsReportedAndMonoTextTakesTheFallback) {
  std::vector<std::string> lines;
  const LogSink previous = setLogSink([&](const std::string& line) { lines.push_back(line); });
  const QString missing = sermeAssetPath(QStringLiteral("fonts/IBMPlexMono-Missing.ttf"));
  const QString notAFont = sermeAssetPath(QStringLiteral("images/sm_check_mark.svg"));
  const SermeFontLoad load = loadSermeFonts({missing, notAFont});
  setLogSink(previous);
  EXPECT_FALSE(load.ok());
  EXPECT_EQ(load.failed, (QStringList{missing, notAFont}));
  EXPECT_TRUE(load.families.isEmpty());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("Unable to load the font :/fonts/IBMPlexMono-Missing.ttf"),
            std::string::npos)
      << lines[0];

  // Without the bundled files in the font database, as when they fail at start-up, mono text
  // takes the first fallback the system has (Noto Sans Mono CJK KR on Debian).
  ensureSermeFontsLoaded();
  QFontDatabase::removeAllApplicationFonts();
  struct Restore {
    ~Restore() { loadSermeFonts(sermeBundledFontPaths()); }
  } restore;
  ASSERT_FALSE(QFontDatabase::hasFamily(kPlexMono));
  QString fallback;
  for (const QString& family : smFamilies(SmFontFamily::mono).mid(1)) {
    if (QFontDatabase::hasFamily(family)) {
      fallback = family;
      break;
    }
  }
  ASSERT_FALSE(fallback.isEmpty());
  EXPECT_EQ(QFontInfo(SmText::mono.font()).family(), fallback);
}

}  // namespace
}  // namespace sm
