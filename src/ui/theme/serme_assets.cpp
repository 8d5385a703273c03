#include "ui/theme/serme_assets.h"

#include <QtGlobal>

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

}  // namespace sm
