// The application's bundled assets (images) as Qt resource paths; makes sure the resource
// file linked from the static library is registered before the first look-up.
#pragma once

#include <QString>

namespace sm {

// ":/" + relative path, for example "images/sermelique_symbol.svg".
QString sermeAssetPath(const QString& relativePath);

}  // namespace sm
