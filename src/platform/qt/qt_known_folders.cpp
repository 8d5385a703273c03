#include "platform/qt/qt_known_folders.h"

#include <QDir>
#include <QStandardPaths>

namespace sm {

namespace {
std::filesystem::path ensure(const QString& folder) {
  QDir().mkpath(folder);
  return std::filesystem::path(folder.toStdU16String());
}
}  // namespace

std::filesystem::path QtKnownFolders::documentsDirectory() {
  return ensure(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

std::filesystem::path QtKnownFolders::applicationSupportDirectory() {
  // QStandardPaths appends organisation and application names to the data location.
  return ensure(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
}

}  // namespace sm
