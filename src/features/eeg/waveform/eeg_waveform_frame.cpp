#include "features/eeg/waveform/eeg_waveform_frame.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/errors.h"

namespace sm {
namespace {

// The smaller of two values, NaN when either is NaN (std::min would depend on the order).
inline double nanMin(double stored, double value) {
  return std::isnan(stored) || std::isnan(value) ? std::nan("") : std::min(stored, value);
}
inline double nanMax(double stored, double value) {
  return std::isnan(stored) || std::isnan(value) ? std::nan("") : std::max(stored, value);
}

// First window offset that falls into column `column`: ceil(column x W / n).
inline std::int64_t columnStartOffset(std::int64_t column, std::int64_t columns,
                                      std::int64_t window) {
  return (column * window + columns - 1) / columns;
}

EegWaveformFrame zeroFrame(int columns, int displaySeconds) {
  EegWaveformFrame frame;
  frame.columnCount = columns;
  frame.displaySeconds = displaySeconds;
  for (auto& channel : frame.channels) {
    channel.minimums.assign(static_cast<std::size_t>(columns), 0.0);
    channel.maximums.assign(static_cast<std::size_t>(columns), 0.0);
  }
  return frame;
}

}  // namespace

EegWaveformFrame EegWaveformFrame::empty(int displaySeconds) {
  return zeroFrame(0, displaySeconds);
}

EegWaveformFrameBuilder::EegWaveformFrameBuilder(int displaySeconds)
    : displaySeconds_(displaySeconds) {
  if (displaySeconds <= 0) {
    throw ArgumentError::withValue("displaySeconds", "must be positive",
                                   std::to_string(displaySeconds));
  }
}

EegWaveformFrame EegWaveformFrameBuilder::build(const EegWaveformBuffer& buffer,
                                                std::optional<std::int64_t> anchor,
                                                int requestedColumns) const {
  const std::int64_t window = windowSampleCount();
  const int columns = static_cast<int>(
      std::min<std::int64_t>(std::clamp(requestedColumns, 0, kEegWaveformMaxColumns), window));
  EegWaveformFrame frame = zeroFrame(columns, displaySeconds_);
  if (columns == 0 || buffer.isEmpty()) return frame;

  const std::int64_t oldest = buffer.oldestPoint()->timelineIndex;
  const std::int64_t newest = buffer.newestPoint()->timelineIndex;
  std::int64_t end = std::clamp(anchor.value_or(newest), oldest, newest);
  if (buffer.hasDroppedPoints() && end - window + 1 < oldest) {
    // Part of the window is gone for good: show the oldest full window still held instead of an
    // ever thinner remainder of it.
    end = std::min(oldest + window - 1, newest);
  }
  const std::int64_t start = end - window + 1;
  frame.startTimelineIndex = start;
  frame.endTimelineIndex = end;

  const auto n = static_cast<std::size_t>(columns);
  std::vector<std::uint8_t> occupied(n, 0);
  std::vector<std::uint8_t> gap(n, 0);
  std::array<double*, kEegChannelCount> minimums{};
  std::array<double*, kEegChannelCount> maximums{};
  for (int c = 0; c < kEegChannelCount; ++c) {
    minimums[c] = frame.channels[c].minimums.data();
    maximums[c] = frame.channels[c].maximums.data();
  }

  // The column only changes at its boundaries, so it is found by walking them rather than by a
  // division per point.
  std::int64_t column = 0;
  std::int64_t nextColumnStart = columnStartOffset(1, columns, window);
  buffer.visitFrom(buffer.lowerBound(start), [&](const EegWaveformPoint& point) {
    if (point.timelineIndex > end) return false;
    const std::int64_t offset = point.timelineIndex - start;
    while (offset >= nextColumnStart) {
      ++column;
      nextColumnStart = columnStartOffset(column + 1, columns, window);
    }
    const auto m = static_cast<std::size_t>(column);
    const EegChannelValues& values = point.sample.eegMicrovolts;
    if (!occupied[m] || point.gapBefore) {
      for (int c = 0; c < kEegChannelCount; ++c) {
        minimums[c][m] = values[c];
        maximums[c][m] = values[c];
      }
      occupied[m] = 1;
    } else {
      for (int c = 0; c < kEegChannelCount; ++c) {
        minimums[c][m] = nanMin(minimums[c][m], values[c]);
        maximums[c][m] = nanMax(maximums[c][m], values[c]);
      }
    }
    if (point.gapBefore) gap[m] = 1;
    return true;
  });

  for (std::size_t m = 0; m < n; ++m) {
    if (occupied[m]) frame.occupiedColumns.push_back(static_cast<int>(m));
    if (gap[m]) frame.gapColumns.push_back(static_cast<int>(m));
  }
  return frame;
}

}  // namespace sm
