// The in-memory half of the streaming CSV writer: the fixed time grid on which every device
// sample gets exactly one row, the IMU values placed on those rows, and the cutting of held rows
// into blocks that the writer's drain encodes and writes in order.
//
// Row k carries the session start time + k x the sample interval, whatever the receive times.
// Duplicates and backward samples are skipped and noted on the newest row; index gaps are filled
// with interpolated rows ("SYSTEM_DATA_GAP" on the first, "SYSTEM_DATA_RESUME" on the row after);
// a backward step after a restart is a sequence reset whose pause is estimated from receive
// times. Rows held in memory (pending, sealed, being written) never exceed 30 s of samples: a
// batch that would pass that bound is dropped whole and noted with "SYSTEM_STORAGE_WARNING", and
// a gap that cannot be filled closes the grid for good.
//
// Data problems never throw; they are labelled and counted. Everything runs on the event loop;
// the block being written has left the grid's reach, so neither markers nor IMU samples touch it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/event_loop.h"
#include "core/timestamps.h"
#include "features/eeg/protocol/open_bci_sample.h"
#include "features/eeg/recording/eeg_streaming_csv_writer_diagnostics.h"
#include "features/eeg/recording/eeg_streaming_csv_writer_rows.h"
#include "features/imu/imu_motion_magnitude.h"
#include "features/imu/protocol/imu_packet.h"

namespace sm {

inline constexpr double kEegCsvMaximumBacklogSeconds = 30.0;
inline constexpr std::size_t kEegCsvMaximumWaitingImuSamples = 1024;

// Drop reasons, as they appear in "lastDropReason".
inline constexpr std::string_view kEegCsvDropNotAccepting = "CSV writer is not accepting samples";
inline constexpr std::string_view kEegCsvDropTimelineCompleted =
    "CSV timeline was already completed";
inline constexpr std::string_view kEegCsvDropGridIncomplete =
    "CSV grid is incomplete after an unrepresentable device-index gap";
inline constexpr std::string_view kEegCsvDropGapExceedsBacklog =
    "Device-index gap exceeds the bounded CSV backlog";

namespace detail {

struct EegCsvPlacedImu {
  ImuSample sample;
  ImuMotionMagnitudes magnitudes;
};

// One CSV line not yet written. The timestamp is derived from the elapsed time when encoding.
struct EegCsvPendingRow {
  std::int64_t elapsedMicroseconds = 0;
  std::optional<std::uint32_t> deviceSampleIndex;
  EegChannelValues values{};
  std::vector<std::string> labels;
  bool endsBatch = false;  // holds the last sample of its batch
  bool synthetic = false;  // inserted for a missing sample
  std::optional<EegCsvPlacedImu> imu;
};

}  // namespace detail

// Consecutive rows sealed for one write.
struct EegCsvBlock {
  std::vector<detail::EegCsvPendingRow> rows;

  std::int64_t rowCount() const { return static_cast<std::int64_t>(rows.size()); }
  std::int64_t insertedRowCount() const;
  std::int64_t realRowCount() const { return rowCount() - insertedRowCount(); }
  std::int64_t batchEndCount() const;
};

struct EegCsvRowGridOptions {
  double sampleRateHz = 250.0;  // finite and above 0 (the writer checks)
  UtcTime startedAtUtc{};
  double imuSampleRateHz = 104.0;
  std::int64_t imuHoldbackSampleCount = 0;  // newest rows kept open for late IMU samples
  std::int64_t blockRows = 250;
};

class EegCsvRowGrid {
 public:
  // Called at the end of every submit cycle and after every drop; `forced` asks for diagnostics
  // to be published now rather than rate-limited.
  using CycleListener = std::function<void(bool forced)>;

  explicit EegCsvRowGrid(const EegCsvRowGridOptions& options);
  EegCsvRowGrid(const EegCsvRowGrid&) = delete;
  EegCsvRowGrid& operator=(const EegCsvRowGrid&) = delete;

  void setCycleListener(CycleListener listener) { cycleListener_ = std::move(listener); }

  // True when the batch was taken (also an empty one), false when it or its rest was dropped.
  bool submit(const EegSampleBatch& batch);
  // Adds the single-line label to the newest row (to the next row when none is held).
  bool submitMarker(std::string_view label);
  // Adds the label to the held row of that device index (taken modulo 2^32); false when no
  // held row has it.
  bool submitMarkerAtDeviceSampleIndex(long long deviceSampleIndex, std::string_view label);
  // Completes the grid up to, not including, the index. Throws ArgumentError
  // ("endExclusiveIndex") outside 0 .. 2^32 - 1.
  bool completeToDeviceSampleIndex(long long endExclusiveIndex);
  bool submitImuPacket(const ImuPacket& packet);

  bool isAccepting() const { return accepting_; }
  // After stop or a write failure nothing is accepted any more.
  void stopAccepting() { accepting_ = false; }

  // Stop: notes a restart still pending on the newest row, drops the waiting IMU samples and
  // seals every pending row into one last block.
  void prepareFinalBlock();

  bool hasSealedBlock() const { return !sealed_.empty(); }
  // Takes the oldest sealed block off the queue for writing; it is counted in the backlog until
  // finishBlock().
  EegCsvBlock takeBlock();
  // The block's rows as CSV text, IMU columns filled. Blocks must be encoded oldest first.
  std::string encodeBlock(const EegCsvBlock& block);
  void finishBlock() { rowsBeingWritten_ = 0; }
  // A write failed: the block being written, the pending rows and every sealed block are lost
  // and counted as dropped.
  void discardAfterFailure(std::int64_t realRowsBeingWritten);

  std::int64_t backlog() const;
  std::int64_t backlogLimit() const { return backlogLimit_; }
  std::int64_t sampleIntervalMicroseconds() const { return interval_; }
  // The rows kept open for late IMU samples: as asked, but never so many that no block of rows
  // fits under the backlog bound beside them.
  std::int64_t imuHoldbackSampleCount() const { return imuHoldback_; }
  std::size_t pendingRowCount() const { return pending_.size(); }
  std::size_t sealedBlockCount() const { return sealed_.size(); }

  // The grid's counters written into a diagnostics snapshot (the written counts, latency,
  // state and error belong to the writer).
  void fillDiagnostics(EegCsvWriterDiagnostics& diagnostics) const;
  EegCsvImuDiagnostics imuDiagnostics() const;

 private:
  using Row = detail::EegCsvPendingRow;
  struct WaitingImu {
    std::uint32_t target = 0;
    detail::EegCsvPlacedImu placed;
    bool shifted = false;
  };
  struct ImuAnchor {
    EegCsvImuRowValue value{};
    std::int64_t rowNumber = 0;
  };

  void drop(std::int64_t sampleCount, std::string_view reason);
  void endCycle();
  void notify(bool forced);
  void addSystemLabel(std::string label);
  void insertMissingRows(std::int64_t advance, const OpenBciSample* next);
  void markUnrepresentedGap(std::int64_t missing);
  void sealReadyBlocks();
  Row* findHeldRow(std::uint32_t deviceSampleIndex);
  void placeImu(WaitingImu waiting);
  void placeWaitingImu();
  std::optional<ImuAnchor> findNextAnchor(const EegCsvBlock& block, std::size_t after,
                                          std::int64_t blockFirstRow) const;
  void encodeRow(std::string& out, const Row& row, const EegCsvImuRowValue* imu);

  // Fixed for the recording.
  double sampleRateHz_;
  std::int64_t interval_;
  UtcTime startedAtUtc_;
  double imuSampleRateHz_;
  std::int64_t imuHoldback_;
  std::int64_t blockRows_;
  std::int64_t backlogLimit_;
  CycleListener cycleListener_;

  // Grid state.
  std::optional<OpenBciSample> lastWritten_;
  std::int64_t newestElapsed_ = 0;
  std::optional<std::int64_t> lastReceivedAt_;
  std::int64_t lastTrailingCount_ = 0;
  bool pendingDiscontinuity_ = false;
  // Rows not yet sealed, oldest first. A vector keeps its storage from block to block, where a
  // deque of rows this large would allocate for every other row.
  std::vector<Row> pending_;
  std::deque<EegCsvBlock> sealed_;
  std::int64_t sealedRows_ = 0;
  std::int64_t rowsBeingWritten_ = 0;
  std::vector<std::string> queuedLabels_;
  bool accepting_ = true;
  std::optional<std::uint32_t> completedEnd_;
  bool unrepresentableGap_ = false;
  EegCsvWriterDiagnostics counters_;

  // IMU state.
  ImuMotionMagnitude magnitude_;
  std::deque<WaitingImu> waitingImu_;
  std::optional<ImuAnchor> previousAnchor_;
  std::int64_t encodedRows_ = 0;  // absolute number of the next row to encode
  IsoUtcMicrosecondsStamper stamper_;
  EegCsvImuDiagnostics imu_;
};

}  // namespace sm
