// What the measure screen's signal lanes draw, gathered into one immutable bundle each time the
// screen rebuilds its lanes. The bundle's main work is placement: IMU samples and motion episodes
// carry device sample positions, event markers display timeline indexes, and the builder brings
// all of them onto the display timeline of the current waveform frame, keeping only what can fall
// inside its window (manual marks are kept whole; the painter leaves out what it cannot show).
//
// A bundle is built anew on every rebuild and never changed afterwards; the painter repaints when
// it is handed a different bundle object. Event loop only (the builder reads the live stores).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "features/eeg/analysis/eeg_analysis_snapshot.h"
#include "features/eeg/waveform/eeg_waveform_frame.h"
#include "features/imu/motion_event.h"
#include "l10n/app_l10n.h"
#include "ui/kit/eeg_contact_state.h"
#include "ui/kit/sm_badge.h"

namespace sm {

class EegWaveformStore;
class ImuDisplayStore;
class MotionMonitor;

// Whether the IMU lanes draw the smoothed magnitudes against the motion thresholds or the three
// axes of each sensor.
enum class ImuLaneView { magnitude, axes };

// The channel's electrode label, or "CH" and its 1-based number when it has none.
std::string eegChannelDisplayLabel(const std::map<int, std::string>& labels, int channel);

struct MeasureLane {
  int channel = 0;    // 0-based
  std::string label;  // the electrode label, or "CH" and the channel's number
  SmContactState contact = SmContactState::waiting;

  // "CH1" for channel 0, whatever the label.
  std::string channelLabel() const;
  bool operator==(const MeasureLane&) const = default;
};

struct MeasureImuPoint {
  double position = 0.0;  // fractional display timeline position
  MotionMetrics metrics;
  bool operator==(const MeasureImuPoint&) const = default;
};

struct MeasureMarkerMark {
  double position = 0.0;  // display timeline position
  std::string label;
  bool automatic = false;  // a motion mark; false for the operator's (and the pause control's)
  bool operator==(const MeasureMarkerMark&) const = default;
};

// The first and the last moving sample of an episode, on the display timeline.
struct MeasureMotionBand {
  double start = 0.0;
  double end = 0.0;
  bool operator==(const MeasureMotionBand&) const = default;
};

struct MeasureLanesData {
  std::shared_ptr<const EegWaveformFrame> frame;  // never null
  std::vector<MeasureLane> lanes;                 // ascending channel order
  double halfRangeMicrovolts = 100.0;
  bool autoPerChannel = false;
  bool paused = false;
  bool imuVisible = false;
  ImuLaneView imuView = ImuLaneView::magnitude;
  std::vector<MeasureImuPoint> imuPoints;  // oldest first
  double accelThresholdMilliG = 0.0;
  double gyroThresholdDps = 0.0;
  std::vector<MeasureMarkerMark> markers;  // ascending position
  std::vector<MeasureMotionBand> motionBands;
  // The headset's own index of the frame's newest sample (none without device indexes): what a
  // timing tool matches against the notifications that carried it.
  std::optional<std::uint32_t> newestDeviceSampleIndex;
};

// What the measure screen itself holds for its lanes.
struct MeasureLanesViewState {
  std::optional<std::vector<int>> activeChannels;  // none: no layout known, all eight
  std::map<int, std::string> channelLabels;
  double halfRangeMicrovolts = 100.0;
  bool autoPerChannel = false;
  bool paused = false;
  bool imuStreaming = false;  // the IMU state of the service link is ok
  ImuLaneView imuView = ImuLaneView::magnitude;
};

// The motion side read in place: the IMU display store's history, the detector's closed
// episodes, its open episode once it reached the minimum length, and the thresholds in force.
struct MeasureMotionSources {
  const std::deque<MotionMetrics>* imuSamples = nullptr;
  const std::deque<MotionEvent>* events = nullptr;  // oldest first; null: none
  std::optional<double> openEpisodeStart;
  std::optional<double> openEpisodeEnd;
  double accelThresholdMilliG = 0.0;
  double gyroThresholdDps = 0.0;

  // The monitor's detector and configuration of this moment; imu may be null (no IMU lanes).
  static MeasureMotionSources of(const MotionMonitor& monitor, const ImuDisplayStore* imu);
};

// The bundle of this moment. Device positions are placed with the waveform store's rule from its
// newest sample; snapshot may be null (no analysis yet: every lane waits).
std::shared_ptr<const MeasureLanesData> buildMeasureLanesData(const EegWaveformStore& waveform,
                                                              const EegAnalysisSnapshot* snapshot,
                                                              const MeasureMotionSources& motion,
                                                              const MeasureLanesViewState& view,
                                                              const AppL10n& l10n);

}  // namespace sm
