/*
 * Collects sample batches in two parallel buffers and turns one of them into display frames at the
 * pace of a timer. Batches and view setters build nothing themselves: they raise a dirty flag, and
 * a later tick builds the frame, swaps it in and notifies. There are two flags because paused_
 * decides which one the tick obeys, so arriving samples alone do not rebuild a frozen view. Once
 * disposed_ is set, ticks, batches and setters return without effect.
 */
#include "features/eeg/waveform/eeg_waveform_store.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "core/errors.h"
#include "core/unicode_space.h"

namespace sm {

EegWaveformStore::EegWaveformStore(EventStream<EegSampleBatch>& batches)
    : loop_(&EventLoop::current()),
      frame_(std::make_shared<EegWaveformFrame>(EegWaveformFrame::empty(kInitialDisplaySeconds))) {
  batchSubscription_ = batches.listen([this](const EegSampleBatch& batch) { handleBatch(batch); });
  frameTick_ = loop_->startPeriodic(kFrameTickInterval, [this] { handleFrameTick(); });
}

EegWaveformStore::~EegWaveformStore() {
  dispose();
}

Subscription EegWaveformStore::addListener(std::function<void()> listener) {
  return changes_.listen([listener = std::move(listener)](const bool&) { listener(); });
}

void EegWaveformStore::notifyListeners() {
  changes_.emit(true);
}

void EegWaveformStore::handleBatch(const EegSampleBatch& batch) {
  if (disposed_) return;
  if (batch.samples.empty()) {
    // Nothing to show, but a segment start must still reach the buffers so that the next
    // sample is placed as a reconnect.
    if (batch.startsNewSegment) {
      timelineBuffer_.addBatch(batch);
      displayBuffer_.addBatch(batch);
    }
    return;
  }
  timelineBuffer_.addBatch(batch);
  // Re-referenced in the display buffer's own slots rather than through a display copy.
  displayBuffer_.addBatch(batch, [this](OpenBciSample& shown) {
    // Keeps the value from before re-referencing, since the next line overwrites it; a raw value
    // the sample already carries is left alone.
    if (!shown.eegRawMicrovolts) shown.eegRawMicrovolts = shown.eegMicrovolts;
    shown.eegMicrovolts = commonReference_.apply(shown.eegMicrovolts);
  });
  liveViewDirty_ = true;
}

void EegWaveformStore::handleFrameTick() {
  if (disposed_ || !renderingActive_ || columnCount_ == 0) return;
  if (!(paused_ ? pausedViewDirty_ : liveViewDirty_)) return;
  // The frame before the current one is usually let go by the lanes by now: its columns are
  // reused rather than allocated again on every tick.
  std::shared_ptr<EegWaveformFrame> next = std::move(spare_);
  // A use count of 1 means only this function still holds the old spare, so overwriting it cannot
  // change a frame some reader kept. A null spare, or one still held elsewhere, is replaced by a
  // new frame.
  if (!next || next.use_count() != 1) next = std::make_shared<EegWaveformFrame>();
  builder_.buildInto(*next, displayBuffer_, paused_ ? pauseAnchor_ : std::nullopt, columnCount_);
  // The outgoing frame becomes the spare, so two frames take turns as long as readers let go of
  // the older one.
  spare_ = std::exchange(frame_, std::move(next));
  liveViewDirty_ = false;
  pausedViewDirty_ = false;
  notifyListeners();
}

void EegWaveformStore::markViewDirty() {
  if (paused_) {
    pausedViewDirty_ = true;
  } else {
    liveViewDirty_ = true;
  }
}

void EegWaveformStore::setCommonReference(EegCommonReferenceSelection selection) {
  if (disposed_) return;
  commonReference_ = std::move(selection);
}

void EegWaveformStore::setRenderingActive(bool active) {
  if (disposed_ || active == renderingActive_) return;
  renderingActive_ = active;
  if (active) liveViewDirty_ = true;
}

void EegWaveformStore::setDisplaySeconds(int seconds) {
  if (disposed_ || seconds == displaySeconds_) return;
  if (seconds < 1 || seconds > kMaxDisplaySeconds) {
    throw ArgumentError::withValue("seconds",
                                   "must be between 1 and " + std::to_string(kMaxDisplaySeconds),
                                   std::to_string(seconds));
  }
  displaySeconds_ = seconds;
  builder_ = EegWaveformFrameBuilder(seconds);
  markViewDirty();
  // The frame of the new length follows on a later tick, so listeners notified here still get the
  // old one from frame().
  notifyListeners();
}

std::optional<int> EegWaveformStore::columnCountForWidth(double width) {
  if (!std::isfinite(width) || !(width > 0.0)) return std::nullopt;
  // Clamped while still a double, so a huge width cannot overflow the int. A width of 1000 gives
  // 750 columns, 0.5 gives ceil(0.375) = 1, and 4000 gives 3000, cut to 2048.
  const double columns = std::ceil(kColumnsPerPixel * width);
  return static_cast<int>(std::clamp(columns, 1.0, static_cast<double>(kEegWaveformMaxColumns)));
}

void EegWaveformStore::updateViewportWidth(double width) {
  if (disposed_) return;
  const std::optional<int> columns = columnCountForWidth(width);
  if (!columns || *columns == columnCount_) return;
  columnCount_ = *columns;
  markViewDirty();
}

void EegWaveformStore::ensureViewportWidth(double width) {
  if (disposed_) return;
  const std::optional<int> columns = columnCountForWidth(width);
  if (columns && *columns > columnCount_) updateViewportWidth(width);
}

void EegWaveformStore::pauseDisplay() {
  if (disposed_ || paused_) return;
  paused_ = true;
  // Samples may have arrived since the last tick, so anchoring at the newest one would shift the
  // picture on the next rebuild. With no frame end and an empty buffer the anchor stays none.
  pauseAnchor_ = frame_->endTimelineIndex ? frame_->endTimelineIndex : latestTimelineIndex();
  notifyListeners();
}

void EegWaveformStore::resumeDisplay() {
  if (disposed_ || !paused_) return;
  paused_ = false;
  pauseAnchor_.reset();
  pausedViewDirty_ = false;
  liveViewDirty_ = true;
  notifyListeners();
}

std::optional<EegEventMarker> EegWaveformStore::addMarker(std::string_view label) {
  const EegWaveformPoint* newest = timelineBuffer_.newestPoint();
  const std::string_view trimmed = trimUnicodeSpace(label);
  if (disposed_ || newest == nullptr || trimmed.empty()) return std::nullopt;
  EegEventMarker marker;
  marker.createdAtUtc = loop_->utcNow();
  // The counter keeps ids apart when two markers share a clock reading: they then differ in the
  // part after the dash.
  marker.id = std::to_string(marker.createdAtUtc.time_since_epoch().count()) + "-" +
              std::to_string(markerCounter_++);
  marker.type = EegEventMarkerType::note;
  marker.label = std::string(trimmed);
  marker.receivedAtMicroseconds = newest->receivedAtMicroseconds;
  marker.timelineIndex = newest->timelineIndex;
  marker.insideGap = newest->gapBefore;
  markers_.push_back(marker);
  // Marker 501 pushes out the oldest one. The list is updated before the event goes out, so a
  // receiver already finds the new marker in markers().
  if (markers_.size() > kMaxMarkers) markers_.erase(markers_.begin());
  markerEvents_.emit(marker);  // does nothing once the stream is closed
  notifyListeners();
  return marker;
}

void EegWaveformStore::resetSession() {
  if (disposed_) return;
  timelineBuffer_.clear();
  displayBuffer_.clear();
  markers_.clear();
  paused_ = false;
  pauseAnchor_.reset();
  // A fresh object instead of clearing the current one, which readers may still hold.
  frame_ = std::make_shared<EegWaveformFrame>(EegWaveformFrame::empty(displaySeconds_));
  liveViewDirty_ = true;
  pausedViewDirty_ = false;
  notifyListeners();
}

void EegWaveformStore::dispose() {
  if (disposed_) return;
  disposed_ = true;
  batchSubscription_.cancel();
  frameTick_.cancel();
  markerEvents_.close();
  changes_.close();
}

std::optional<std::int64_t> EegWaveformStore::latestTimelineIndex() const {
  const EegWaveformPoint* newest = timelineBuffer_.newestPoint();
  if (newest == nullptr) return std::nullopt;
  return newest->timelineIndex;
}

std::optional<std::uint32_t> EegWaveformStore::latestDeviceSampleIndex() const {
  const EegWaveformPoint* newest = timelineBuffer_.newestPoint();
  if (newest == nullptr) return std::nullopt;
  return newest->sample.deviceSampleIndex;
}

std::optional<double> EegWaveformStore::timelineForDevicePosition(double devicePosition) const {
  const std::optional<DevicePlacement> placement = devicePlacement();
  if (!placement) return std::nullopt;
  // With the newest sample at timeline 1000 and device index 5, position 4294967290 lies
  // 4294967285 ahead, more than half a wrap. Subtracting 2^32 leaves -11, so the result is 989,
  // just before the wrap.
  return placement->timelineFor(devicePosition);
}

std::optional<EegWaveformStore::DevicePlacement> EegWaveformStore::devicePlacement() const {
  const std::optional<std::int64_t> timeline = latestTimelineIndex();
  const std::optional<std::uint32_t> device = latestDeviceSampleIndex();
  if (!timeline || !device) return std::nullopt;
  return DevicePlacement{*timeline, *device};
}

}  // namespace sm
