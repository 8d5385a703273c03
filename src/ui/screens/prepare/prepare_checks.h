// The seven checks of the prepare screen, built from what the screen reads at that moment: the
// link, the layout, the participant data, the contact of each assigned channel, the IMU, the
// battery and the recording folder. The header badge, the phone action bar and the checklist
// card all count the same seven.
#pragma once

#include <QString>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "features/eeg/controller/eeg_ble_stage.h"
#include "features/imu/protocol/imu_device_info.h"
#include "l10n/app_l10n.h"
#include "ui/kit/sm_badge.h"
#include "ui/kit/sm_battery.h"
#include "ui/kit/sm_check_item.h"

namespace sm {

struct PrepareCheck {
  SmCheckState state;
  QString label;
  QString detail;
  bool operator==(const PrepareCheck&) const = default;
};

struct PrepareCheckInputs {
  bool deviceReady = false;
  std::string deviceName;  // empty when none is selected or it has no name
  EegBleStage stage = EegBleStage::idle;
  int assignedCount = 0;
  std::optional<std::string> presetName;
  std::string participant;  // as typed; trimmed here
  std::string age;
  bool streaming = false;
  // The contact of each assigned channel, in layout order, with its site's cap label.
  std::vector<std::pair<std::string, SmContactState>> contacts;
  std::optional<ImuDeviceInfo> imu;
  bool moving = false;
  SmBatteryPresentation battery;
  std::optional<std::filesystem::path> recordingDirectory;
};

std::vector<PrepareCheck> buildPrepareChecks(const PrepareCheckInputs& inputs, const AppL10n& l10n);
int preparedCount(const std::vector<PrepareCheck>& checks);
// "Checks 3 / 7" ("확인 3 / 7").
QString prepareChecksCountText(const std::vector<PrepareCheck>& checks, const AppL10n& l10n);

}  // namespace sm
