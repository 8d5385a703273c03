// What the signal lanes paint: the visible window of a waveform buffer condensed to at most 2048
// screen columns, each holding the minimum and maximum microvolts of every channel over the
// samples that fell into it, plus which columns hold data and which contain a break.
//
// The window always spans displaySeconds x 250 timeline steps ending at endTimelineIndex, so
// column m covers the indexes t with floor((t - start) x n / W) = m and the newest data sit at
// the right edge; when the buffer holds less, the older columns stay empty. A break restarts its
// column, so a column with a break shows only the samples after the last break in it and the
// painter does not join it to the column before. Frames are immutable values; the builder is
// replaced, never changed, when the window length changes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "features/eeg/waveform/eeg_waveform_buffer.h"

namespace sm {

inline constexpr int kEegWaveformMaxColumns = 2048;

struct EegWaveformChannelFrame {
  std::vector<double> minimums;  // one per column; 0 where the column holds no data
  std::vector<double> maximums;

  bool operator==(const EegWaveformChannelFrame&) const = default;
};

struct EegWaveformFrame {
  int columnCount = 0;
  std::vector<int> occupiedColumns;  // ascending
  std::vector<int> gapColumns;       // ascending, a subset of occupiedColumns
  std::array<EegWaveformChannelFrame, kEegChannelCount> channels;  // channel 1 first
  int sampleRateHz = kEegWaveformSampleRateHz;
  int displaySeconds = 0;
  std::optional<std::int64_t> startTimelineIndex;  // none when the frame holds no data
  std::optional<std::int64_t> endTimelineIndex;

  // No columns, no data and no timeline range: the frame before the first build.
  static EegWaveformFrame empty(int displaySeconds);

  bool operator==(const EegWaveformFrame&) const = default;
};

class EegWaveformFrameBuilder {
 public:
  // ArgumentError "displaySeconds" for 0 or less.
  explicit EegWaveformFrameBuilder(int displaySeconds);

  // The frame of the window that ends at the anchor (the newest point without one), with the
  // requested number of columns clamped to 0...2048 and to the window length in samples. An
  // anchor outside the buffered range is clamped to it. Once the buffer has dropped samples the
  // window would have shown, the window moves forward until it is filled with the oldest samples
  // still held, so a view frozen for longer than the buffer holds never shrinks to a sliver.
  EegWaveformFrame build(const EegWaveformBuffer& buffer, std::optional<std::int64_t> anchor,
                         int requestedColumns) const;
  // The same frame made in place of whatever frame holds, reusing its storage: what build()
  // returns, value for value.
  void buildInto(EegWaveformFrame& frame, const EegWaveformBuffer& buffer,
                 std::optional<std::int64_t> anchor, int requestedColumns) const;

  int displaySeconds() const { return displaySeconds_; }
  std::int64_t windowSampleCount() const {
    return static_cast<std::int64_t>(displaySeconds_) * kEegWaveformSampleRateHz;
  }

 private:
  int displaySeconds_;
};

}  // namespace sm
