// The battery levels (percent) at which the status line and the prepare checklist warn and at
// which a recording should stop; made from the settings, so warnPercent > stopPercent >= 1.
#pragma once

namespace sm {

struct SmBatteryThresholds {
  int warnPercent = 20;
  int stopPercent = 5;
  bool operator==(const SmBatteryThresholds&) const = default;
};

}  // namespace sm
