#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <memory>

#include "bluetooth/ble_transport.h"
#include "bluetooth/qt/qt_ble_client.h"
#include "core/known_folders.h"
#include "qt/qt_event_loop.h"
#include "qt/qt_known_folders.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setOrganizationName(sm::kCompanyName);
  QApplication::setApplicationName(sm::kProductName);
  sm::QtEventLoop loop;
  sm::KnownFolders::install(std::make_shared<sm::QtKnownFolders>());
  sm::PluginBleTransport::installPlatformClient(std::make_shared<sm::QtBleClient>());

  QMainWindow window;
  window.setWindowTitle(QStringLiteral("Sermelique"));
  window.setMinimumSize(1280, 720);
  window.resize(1440, 900);
  auto* name = new QLabel(QStringLiteral("Sermelique"));
  name->setAlignment(Qt::AlignCenter);
  window.setCentralWidget(name);
  window.show();
  return QApplication::exec();
}
