// The live model behind the measure screen's signal lanes. It listens to the session
// controller's stream of filtered sample batches and keeps the last minute twice: the timeline
// buffer as received (markers, the pause anchor and every timeline lookup use it) and the display
// buffer with the median common reference applied (frames are built from it). Both get the same
// batches in the same order, so a sample has the same timeline index in both.
//
// A 50 ms tick publishes a new frame only when something changed, rendering is active and the
// screen's column count is known. While paused the frame stays frozen at the pause anchor: new
// samples keep entering both buffers and markers keep stamping at the newest sample, and the
// frozen frame is rebuilt at the same anchor only when the view changes.
//
// One store per session controller for the controller's whole life: reset at every session start,
// disposed once. A change notifier; frames and markers are immutable values readers may keep.
// Event loop only; raw callbacks are safe because every subscription ends with the store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/event_loop.h"
#include "core/event_stream.h"
#include "features/eeg/analysis/eeg_common_reference_selection.h"
#include "features/eeg/session/eeg_event_marker.h"
#include "features/eeg/waveform/eeg_waveform_buffer.h"
#include "features/eeg/waveform/eeg_waveform_frame.h"

namespace sm {

class EegWaveformStore {
 public:
  static constexpr int kMaxDisplaySeconds = 60;
  static constexpr int kInitialDisplaySeconds = 10;
  static constexpr int kBufferCapacity = kMaxDisplaySeconds * kEegWaveformSampleRateHz;
  static constexpr std::size_t kMaxMarkers = 500;
  static constexpr Micros kFrameTickInterval = Micros(50'000);
  // Display columns per logical pixel of lane width.
  static constexpr double kColumnsPerPixel = 0.75;

  // Subscribes to the batches and starts the frame tick; needs a current event loop.
  explicit EegWaveformStore(EventStream<EegSampleBatch>& batches);
  ~EegWaveformStore();
  EegWaveformStore(const EegWaveformStore&) = delete;
  EegWaveformStore& operator=(const EegWaveformStore&) = delete;

  // Applies to batches that arrive afterwards; what is buffered stays as it is.
  void setCommonReference(EegCommonReferenceSelection selection);
  // Frames are published only while rendering is active; switching it on marks the view dirty.
  void setRenderingActive(bool active);
  // ArgumentError "seconds" outside 1...60, changing nothing. Notifies when the value changed.
  void setDisplaySeconds(int seconds);
  // The column count becomes ceil(0.75 x width) clamped to 1...2048; a width that is not finite
  // or not above 0 is ignored. No notification.
  void updateViewportWidth(double width);
  // As updateViewportWidth, but only ever grows the column count (called on every lane layout).
  void ensureViewportWidth(double width);

  // Freezes the display at the current frame's end (or the newest sample) and notifies.
  void pauseDisplay();
  // Leaves the pause; the live window is published on the next tick. Notifies.
  void resumeDisplay();

  // A note marker stamped at the newest received sample, or none when no sample was received
  // yet or the label is blank (the screen then shows eeg_waveform_texts::kNoSampleForMarker).
  std::optional<EegEventMarker> addMarker(std::string_view label);

  // A new session: empties both buffers and the marker list, leaves the pause and shows an empty
  // frame. The marker counter, common reference, display length, column count and rendering
  // flag are kept. Notifies.
  void resetSession();

  // Stops the tick and the batch subscription, closes the marker stream and the notifier.
  // Every later call is ignored.
  void dispose();
  bool isDisposed() const { return disposed_; }

  std::shared_ptr<const EegWaveformFrame> frame() const { return frame_; }
  bool isPaused() const { return paused_; }
  bool displayPaused() const { return paused_; }
  int displaySeconds() const { return displaySeconds_; }
  int windowSeconds() const { return displaySeconds_; }
  int columnCount() const { return columnCount_; }
  std::optional<std::int64_t> pauseAnchor() const { return pauseAnchor_; }
  const std::vector<EegEventMarker>& markers() const { return markers_; }
  const EegCommonReferenceSelection& commonReference() const { return commonReference_; }
  const EegWaveformBuffer& timelineBuffer() const { return timelineBuffer_; }
  const EegWaveformBuffer& displayBuffer() const { return displayBuffer_; }

  // Every marker addMarker makes, delivered synchronously; closed by dispose().
  EventStream<EegEventMarker>& markerEvents() { return markerEvents_; }

  std::optional<std::int64_t> latestTimelineIndex() const;
  // None for an empty buffer or a protocol without device indexes.
  std::optional<std::uint32_t> latestDeviceSampleIndex() const;
  // The timeline position of a (fractional) device sample position, mapped linearly from the
  // newest sample across the 32-bit wrap of the device index; none while either latest value is
  // none. Assumes no break between the newest sample and the position.
  std::optional<double> timelineForDevicePosition(double devicePosition) const;
  // The same rule with the newest sample looked up once, for placing many positions.
  struct DevicePlacement {
    static constexpr double kDeviceIndexWrap = 4294967296.0;      // 2^32
    static constexpr double kDeviceIndexHalfWrap = 2147483648.0;  // 2^31
    std::int64_t timelineIndex = 0;
    std::uint32_t deviceSampleIndex = 0;
    // Inline: the lanes place every IMU sample of their window with it on every frame.
    double timelineFor(double devicePosition) const {
      double offset = devicePosition - static_cast<double>(deviceSampleIndex);
      if (offset < -kDeviceIndexHalfWrap) {
        offset += kDeviceIndexWrap;
      } else if (offset > kDeviceIndexHalfWrap) {
        offset -= kDeviceIndexWrap;
      }
      return static_cast<double>(timelineIndex) + offset;
    }
  };
  std::optional<DevicePlacement> devicePlacement() const;

  // Called after every published frame and after the operations that say they notify.
  [[nodiscard]] Subscription addListener(std::function<void()> listener);

 private:
  void handleBatch(const EegSampleBatch& batch);
  void handleFrameTick();
  void markViewDirty();
  static std::optional<int> columnCountForWidth(double width);
  void notifyListeners();

  EventLoop* loop_;
  EegWaveformBuffer timelineBuffer_{kBufferCapacity};
  EegWaveformBuffer displayBuffer_{kBufferCapacity};
  EegWaveformFrameBuilder builder_{kInitialDisplaySeconds};
  EventStream<EegEventMarker> markerEvents_;
  std::vector<EegEventMarker> markers_;  // oldest first
  // Handed out as const; held as the store made it so that a frame nobody holds any more can be
  // built again in place (spare_, the frame before the current one).
  std::shared_ptr<EegWaveformFrame> frame_;
  std::shared_ptr<EegWaveformFrame> spare_;

  bool paused_ = false;
  bool liveViewDirty_ = true;
  bool disposed_ = false;
  bool renderingActive_ = true;
  bool pausedViewDirty_ = false;
  int displaySeconds_ = kInitialDisplaySeconds;
  int columnCount_ = 0;  // 0 until the screen reports a width
  std::optional<std::int64_t> pauseAnchor_;
  std::uint64_t markerCounter_ = 0;  // never reset, so ids stay unique across sessions
  EegCommonReferenceSelection commonReference_;

  EventStream<bool> changes_;
  Subscription batchSubscription_;
  TimerHandle frameTick_;
};

}  // namespace sm
