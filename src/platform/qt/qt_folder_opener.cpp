/*
 * Turns a folder path into a local-file URL, asks the desktop to open it, and returns a future
 * that is already complete, failed or ready.
 */
#include "platform/qt/qt_folder_opener.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include "core/errors.h"

namespace sm {

Future<void> QtFolderOpener::openFolder(const std::filesystem::path& folder) {
  // Going through UTF-16 keeps non-ASCII folder names independent of the narrow-character
  // encoding.
  const QUrl url = QUrl::fromLocalFile(QString::fromStdU16String(folder.u16string()));
  if (!QDesktopServices::openUrl(url)) {
    return Future<void>::failedWith(
        StateError("The file manager could not be started for " + folder.string()));
  }
  return Future<void>::ready();
}

}  // namespace sm
