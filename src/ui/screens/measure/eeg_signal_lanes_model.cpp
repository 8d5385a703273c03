/*
 * Turns the live waveform, IMU and motion state into the bundle that the measure screen's lane
 * painter draws. The motion sources are first gathered as pointers and optionals, then the builder
 * takes the current frame, lists the lanes and places motion data on the frame's timeline. That
 * placement needs both frame edges, and a device placement from the waveform store; without them
 * the motion lists stay empty while lanes and manual marks still come through. Motion marks are
 * parked in the bundle's marker list until the last step merges them with the manual ones.
 */
#include "ui/screens/measure/eeg_signal_lanes_model.h"

#include <algorithm>
#include <iterator>

#include "features/eeg/waveform/eeg_waveform_store.h"
#include "features/imu/imu_display_store.h"
#include "features/imu/motion_monitor.h"

namespace sm {
namespace {

constexpr LocalizedText kAutoMotionMark{"Motion · auto", "움직임 · 자동"};

// Channels are 0-based inside the program and 1-based on screen: channel 0 gives "CH1".
std::string channelNumberLabel(int channel) {
  return "CH" + std::to_string(channel + 1);
}

}  // namespace

// Only a missing entry falls back to the number; a label stored as an empty string is returned as
// it is.
std::string eegChannelDisplayLabel(const std::map<int, std::string>& labels, int channel) {
  const auto found = labels.find(channel);
  return found != labels.end() ? found->second : channelNumberLabel(channel);
}

std::string MeasureLane::channelLabel() const {
  return channelNumberLabel(channel);
}

MeasureMotionSources MeasureMotionSources::of(const MotionMonitor& monitor,
                                              const ImuDisplayStore* imu) {
  const MotionDetector& detector = monitor.detector();
  // The two pointers borrow from the detector and the display store, so the result must be used
  // before either goes away.
  return {
      .imuSamples = imu != nullptr ? &imu->samples() : nullptr,
      .events = &detector.eventHistory(),
      .openEpisodeStart = detector.openEpisodeStartEegPosition(),
      .openEpisodeEnd = detector.openEpisodeEndEegPosition(),
      .accelThresholdMilliG = monitor.config().accelThresholdMilliG,
      .gyroThresholdDps = monitor.config().gyroThresholdDps,
  };
}

std::shared_ptr<const MeasureLanesData> buildMeasureLanesData(const EegWaveformStore& waveform,
                                                              const EegAnalysisSnapshot* snapshot,
                                                              const MeasureMotionSources& motion,
                                                              const MeasureLanesViewState& view,
                                                              const AppL10n& l10n) {
  auto data = std::make_shared<MeasureLanesData>();
  data->frame = waveform.frame();
  // Readers dereference the frame without a null check, so an empty one stands in until the store
  // has one.
  if (!data->frame) data->frame = std::make_shared<const EegWaveformFrame>();

  std::vector<int> channels;
  if (view.activeChannels) {
    channels = *view.activeChannels;
    // The view's list may come in any order, while the bundle promises ascending lanes.
    std::sort(channels.begin(), channels.end());
  } else {
    for (int c = 0; c < kEegChannelCount; ++c) channels.push_back(c);
  }
  for (const int channel : channels) {
    // Stays null without a snapshot or when the channel lies outside its quality list, which also
    // keeps the index below in bounds.
    const EegChannelQuality* quality =
        snapshot != nullptr && channel >= 0 &&
                channel < static_cast<int>(snapshot->channelQuality.size())
            ? &snapshot->channelQuality[static_cast<std::size_t>(channel)]
            : nullptr;
    data->lanes.push_back(
        {channel, eegChannelDisplayLabel(view.channelLabels, channel), contactStateOf(quality)});
  }

  const EegWaveformFrame& frame = *data->frame;
  if (frame.startTimelineIndex && frame.endTimelineIndex) {
    const auto first = static_cast<double>(*frame.startTimelineIndex);
    const auto last = static_cast<double>(*frame.endTimelineIndex);
    // A point up to one sample beyond either edge still shapes the trace entering the window.
    const auto nearWindow = [&](double t) { return first - 1 <= t && t <= last + 1; };
    // The newest sample is looked up once for every position placed below.
    const std::optional<EegWaveformStore::DevicePlacement> placement = waveform.devicePlacement();
    const auto place = [&placement](double devicePosition) -> std::optional<double> {
      if (!placement) return std::nullopt;
      return placement->timelineFor(devicePosition);
    };

    const EegWaveformBuffer& timeline = waveform.timelineBuffer();
    const std::size_t newest = timeline.lowerBound(*frame.endTimelineIndex);
    // The lower bound may land on a later sample or past the end, so the index is taken only on an
    // exact match.
    if (newest < timeline.size() && timeline.at(newest).timelineIndex == *frame.endTimelineIndex)
      data->newestDeviceSampleIndex = timeline.at(newest).sample.deviceSampleIndex;

    if (motion.imuSamples != nullptr && placement) {
      // The IMU history reaches well before the window: walk it from the newest sample back to
      // the first one placed before the window, rather than place the whole history, then take
      // what lies near the window oldest first into a list of just that length.
      const std::deque<MotionMetrics>& samples = *motion.imuSamples;
      // With the window starting at 1000 and samples placed at 990, 998, 999.5 and 1003, the walk
      // stops on meeting 998, which is below 999, and begins at 999.5. This relies on positions
      // rising through the history.
      auto begin = samples.end();
      while (begin != samples.begin() &&
             !(placement->timelineFor(std::prev(begin)->eegPosition) < first - 1))
        --begin;
      data->imuPoints.reserve(static_cast<std::size_t>(samples.end() - begin));
      for (auto it = begin; it != samples.end(); ++it) {
        const double t = placement->timelineFor(it->eegPosition);
        if (nearWindow(t)) data->imuPoints.push_back({t, *it});
      }
    }
    const std::string autoLabel(l10n.pick(kAutoMotionMark));
    std::vector<MeasureMarkerMark> autoMarks;
    // A named empty deque lets the conditional below yield a reference on either side, so the
    // history is not copied.
    static const std::deque<MotionEvent> kNoEvents;
    for (const MotionEvent& event : motion.events != nullptr ? *motion.events : kNoEvents) {
      const std::optional<double> s = place(event.startEegPosition);
      const std::optional<double> e = place(event.endEegPosition);
      // An episode that only touches the window stays: for a window from 1000 to 2000, one ending
      // at 1000 is kept and one ending at 999 is dropped.
      if (!s || !e || *e < first || *s > last) continue;
      data->motionBands.push_back({*s, *e});
      // A band may begin well before the window; its mark belongs to the start, so such a band
      // gets none.
      if (nearWindow(*s)) autoMarks.push_back({*s, autoLabel, true});
    }
    // The episode still running gets a band but no mark, and no window test here: the painter
    // clamps bands to its width.
    if (motion.openEpisodeStart && motion.openEpisodeEnd) {
      const std::optional<double> s = place(*motion.openEpisodeStart);
      const std::optional<double> e = place(*motion.openEpisodeEnd);
      if (s && e) data->motionBands.push_back({*s, *e});
    }
    data->markers = std::move(autoMarks);
  }

  // The operator's marks and the motion marks in ascending position, the operator's first where
  // they tie. Both lists come in order as a rule: they are merged then, and sorted otherwise.
  const auto& manual = waveform.markers();
  std::vector<MeasureMarkerMark>& motionMarks = data->markers;
  const auto before = [](const MeasureMarkerMark& a, const MeasureMarkerMark& b) {
    return a.position < b.position;
  };
  // The linear merge below is correct only if both lists ascend.
  const bool inOrder = std::is_sorted(manual.begin(), manual.end(),
                                      [](const auto& a, const auto& b) {
                                        return a.timelineIndex < b.timelineIndex;
                                      }) &&
                       std::is_sorted(motionMarks.begin(), motionMarks.end(), before);
  std::vector<MeasureMarkerMark> marks;
  marks.reserve(manual.size() + motionMarks.size());
  auto nextMotion = motionMarks.begin();
  for (const EegEventMarker& marker : manual) {
    const auto position = static_cast<double>(marker.timelineIndex);
    // The strict comparison puts the manual mark first on a tie: manual 100 and 200 with motion
    // 100 and 150 give manual 100, motion 100, motion 150, manual 200.
    while (inOrder && nextMotion != motionMarks.end() && nextMotion->position < position)
      marks.push_back(std::move(*nextMotion++));
    marks.push_back({position, marker.label, false});
  }
  // Takes the motion marks left after the last manual one, or all of them when the merge was
  // skipped.
  std::move(nextMotion, motionMarks.end(), std::back_inserter(marks));
  // Stability matters: manual marks were pushed first, so they stay ahead of motion marks at the
  // same position.
  if (!inOrder) std::stable_sort(marks.begin(), marks.end(), before);
  data->markers = std::move(marks);

  data->halfRangeMicrovolts = view.halfRangeMicrovolts;
  data->autoPerChannel = view.autoPerChannel;
  data->paused = view.paused;
  // Follows the stream state, not the points found, so the IMU lanes keep their room even while
  // they have nothing to draw.
  data->imuVisible = view.imuStreaming;
  data->imuView = view.imuView;
  data->accelThresholdMilliG = motion.accelThresholdMilliG;
  data->gyroThresholdDps = motion.gyroThresholdDps;
  return data;
}

}  // namespace sm
