// The application's bundled assets (images and the mono font files) as Qt resource paths; makes
// sure the resource file linked from the static library is registered before the first look-up.
//
// IBM Plex Mono, the mono family of the design tokens, is not installed by the system: its files
// are bundled and added to the application's font database once, before the first mono font is
// made (smFont does that) or at start-up. A file that does not load is logged and the mono text
// takes the next family of smFamilies(SmFontFamily::mono); nothing else changes.
#pragma once

#include <QString>
#include <QStringList>

namespace sm {

// ":/" + relative path, for example "images/sermelique_symbol.svg".
QString sermeAssetPath(const QString& relativePath);

// The bundled font files, as resource paths.
QStringList sermeBundledFontPaths();

// What adding font files to the application's font database gave.
struct SermeFontLoad {
  QStringList families;  // the families the loaded files brought, each once
  QStringList failed;    // the files that are missing or are no font
  bool ok() const { return failed.isEmpty(); }
};

// Adds the font files to the application's font database (a QGuiApplication must exist). Each
// file that fails is listed and logged; the others still load.
SermeFontLoad loadSermeFonts(const QStringList& paths);

// Loads the bundled fonts on its first call and gives that outcome on every later call.
const SermeFontLoad& ensureSermeFontsLoaded();

}  // namespace sm
