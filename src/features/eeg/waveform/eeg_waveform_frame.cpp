#include "features/eeg/waveform/eeg_waveform_frame.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/errors.h"

namespace sm {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The first window offset of each column, ceil(m x W / n) for m = 1, 2, ..., kept as a running
// quotient and remainder so that no division is needed per column.
class ColumnStarts {
 public:
  ColumnStarts(std::int64_t columns, std::int64_t window)
      : columns_(columns), stepQuotient_(window / columns), stepRemainder_(window % columns) {
    advance();
  }
  std::int64_t next() const { return quotient_ + (remainder_ > 0 ? 1 : 0); }
  void advance() {
    quotient_ += stepQuotient_;
    remainder_ += stepRemainder_;
    if (remainder_ >= columns_) {
      ++quotient_;
      remainder_ -= columns_;
    }
  }

 private:
  std::int64_t columns_;
  std::int64_t stepQuotient_;
  std::int64_t stepRemainder_;
  std::int64_t quotient_ = 0;  // floor(m x W / n) of the current m
  std::int64_t remainder_ = 0;
};

// Makes frame the one with no data over the given columns, in the storage it already has.
void resetToZero(EegWaveformFrame& frame, int columns, int displaySeconds) {
  frame.columnCount = columns;
  frame.occupiedColumns.clear();
  frame.gapColumns.clear();
  for (auto& channel : frame.channels) {
    channel.minimums.assign(static_cast<std::size_t>(columns), 0.0);
    channel.maximums.assign(static_cast<std::size_t>(columns), 0.0);
  }
  frame.sampleRateHz = kEegWaveformSampleRateHz;
  frame.displaySeconds = displaySeconds;
  frame.startTimelineIndex.reset();
  frame.endTimelineIndex.reset();
}

// Sizes frame for the given columns in the storage it already has, leaving the columns' old
// values in place: the build writes every column it fills and zeroUnfilled() clears the rest.
void resetKeepingColumns(EegWaveformFrame& frame, int columns, int displaySeconds) {
  frame.columnCount = columns;
  frame.occupiedColumns.clear();
  frame.gapColumns.clear();
  for (auto& channel : frame.channels) {
    channel.minimums.resize(static_cast<std::size_t>(columns));
    channel.maximums.resize(static_cast<std::size_t>(columns));
  }
  frame.sampleRateHz = kEegWaveformSampleRateHz;
  frame.displaySeconds = displaySeconds;
  frame.startTimelineIndex.reset();
  frame.endTimelineIndex.reset();
}

// Zeroes every column before, between and after the occupied ones.
void zeroUnfilled(EegWaveformFrame& frame) {
  const auto zero = [&frame](std::size_t from, std::size_t to) {
    if (from >= to) return;
    for (auto& channel : frame.channels) {
      std::fill(channel.minimums.begin() + static_cast<std::ptrdiff_t>(from),
                channel.minimums.begin() + static_cast<std::ptrdiff_t>(to), 0.0);
      std::fill(channel.maximums.begin() + static_cast<std::ptrdiff_t>(from),
                channel.maximums.begin() + static_cast<std::ptrdiff_t>(to), 0.0);
    }
  };
  std::size_t next = 0;
  for (const int m : frame.occupiedColumns) {
    zero(next, static_cast<std::size_t>(m));
    next = static_cast<std::size_t>(m) + 1;
  }
  zero(next, static_cast<std::size_t>(frame.columnCount));
}

EegWaveformFrame zeroFrame(int columns, int displaySeconds) {
  EegWaveformFrame frame;
  resetToZero(frame, columns, displaySeconds);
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
  EegWaveformFrame frame;
  buildInto(frame, buffer, anchor, requestedColumns);
  return frame;
}

void EegWaveformFrameBuilder::buildInto(EegWaveformFrame& frame, const EegWaveformBuffer& buffer,
                                        std::optional<std::int64_t> anchor,
                                        int requestedColumns) const {
  const std::int64_t window = windowSampleCount();
  const int columns = static_cast<int>(
      std::min<std::int64_t>(std::clamp(requestedColumns, 0, kEegWaveformMaxColumns), window));
  if (columns == 0 || buffer.isEmpty()) {
    resetToZero(frame, columns, displaySeconds_);
    return;
  }
  resetKeepingColumns(frame, columns, displaySeconds_);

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
  // Every column may hold data: one allocation rather than a dozen as the list grows.
  frame.occupiedColumns.reserve(static_cast<std::size_t>(columns));

  std::array<double*, kEegChannelCount> minimums{};
  std::array<double*, kEegChannelCount> maximums{};
  for (int c = 0; c < kEegChannelCount; ++c) {
    minimums[c] = frame.channels[c].minimums.data();
    maximums[c] = frame.channels[c].maximums.data();
  }

  // Points arrive in timeline order, so each column's points are consecutive: the column is
  // gathered in local accumulators and stored when it is left. The column only changes at its
  // boundaries, which are walked rather than found by a division per point.
  std::int64_t column = 0;
  ColumnStarts nextColumn(columns, window);
  std::int64_t openColumn = -1;  // the column the accumulators hold
  // A NaN on either side makes the minimum and maximum NaN whatever the order, so NaNs are
  // noted apart and the comparisons stay free of branches (random signal defeats prediction).
  EegChannelValues low{};
  EegChannelValues high{};
  std::array<bool, kEegChannelCount> sawNaN{};
  const auto open = [&](const EegChannelValues& values) {
    low = values;
    high = values;
    for (int c = 0; c < kEegChannelCount; ++c) sawNaN[c] = std::isnan(values[c]);
  };
  const auto store = [&] {
    if (openColumn < 0) return;
    const auto m = static_cast<std::size_t>(openColumn);
    for (int c = 0; c < kEegChannelCount; ++c) {
      minimums[c][m] = sawNaN[c] ? kNaN : low[c];
      maximums[c][m] = sawNaN[c] ? kNaN : high[c];
    }
  };
  buffer.visitTracesFrom(buffer.lowerBound(start), [&](const EegWaveformTrace& point) {
    if (point.timelineIndex > end) return false;
    const std::int64_t offset = point.timelineIndex - start;
    while (offset >= nextColumn.next()) {
      ++column;
      nextColumn.advance();
    }
    const EegChannelValues& values = point.microvolts;
    if (column != openColumn) {
      store();
      openColumn = column;
      frame.occupiedColumns.push_back(static_cast<int>(column));
      open(values);
    } else if (point.gapBefore) {
      open(values);  // a break restarts the column
    } else {
      // A sum is NaN whenever one of its terms is, so one test per point finds any NaN (rarely
      // true, so the branch predicts well); summed as a tree to keep the chain of adds short.
      static_assert(kEegChannelCount == 8);
      const double probe = ((values[0] + values[1]) + (values[2] + values[3])) +
                           ((values[4] + values[5]) + (values[6] + values[7]));
      if (std::isnan(probe)) {
        for (int c = 0; c < kEegChannelCount; ++c) sawNaN[c] = sawNaN[c] || std::isnan(values[c]);
      }
      for (int c = 0; c < kEegChannelCount; ++c) {
        const double value = values[c];
        low[c] = value < low[c] ? value : low[c];
        high[c] = value > high[c] ? value : high[c];
      }
    }
    if (point.gapBefore &&
        (frame.gapColumns.empty() || frame.gapColumns.back() != static_cast<int>(column))) {
      frame.gapColumns.push_back(static_cast<int>(column));
    }
    return true;
  });
  store();
  zeroUnfilled(frame);
}

}  // namespace sm
