#include "ui/theme/serme_assets.h"

#include <QFontDatabase>
#include <QtGlobal>

#include "core/log.h"

// Q_INIT_RESOURCE declares the resource's initialiser; it must be used at global scope.
static void registerSermeliqueResources() {
  Q_INIT_RESOURCE(sermelique);
}

namespace sm {

QString sermeAssetPath(const QString& relativePath) {
  static const bool registered = [] {
    registerSermeliqueResources();
    return true;
  }();
  (void)registered;
  return QStringLiteral(":/") + relativePath;
}

QStringList sermeBundledFontPaths() {
  // The weights the mono styles use: regular text and the medium channel labels.
  return {sermeAssetPath(QStringLiteral("fonts/IBMPlexMono-Regular.ttf")),
          sermeAssetPath(QStringLiteral("fonts/IBMPlexMono-Medium.ttf"))};
}

SermeFontLoad loadSermeFonts(const QStringList& paths) {
  SermeFontLoad load;
  for (const QString& path : paths) {
    const int id = QFontDatabase::addApplicationFont(path);
    if (id < 0) {
      load.failed << path;
      logLine("Unable to load the font " + path.toStdString() +
              ": missing or not a font file; mono text uses a fallback family");
      continue;
    }
    for (const QString& family : QFontDatabase::applicationFontFamilies(id)) {
      if (!load.families.contains(family)) load.families << family;
    }
  }
  return load;
}

const SermeFontLoad& ensureSermeFontsLoaded() {
  static const SermeFontLoad load = loadSermeFonts(sermeBundledFontPaths());
  return load;
}

}  // namespace sm
