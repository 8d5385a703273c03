// The open-source licences page of the settings screen: the application's name and version, then
// each component the application is built on with its licence and where its terms are kept.
// Only its back button leaves it.
#pragma once

#include <QString>
#include <QWidget>

namespace sm {

class SettingsLicensesPage : public QWidget {
  Q_OBJECT
 public:
  SettingsLicensesPage(const QString& applicationName, const QString& version,
                       QWidget* parent = nullptr);
};

}  // namespace sm
