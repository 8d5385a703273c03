/*
 * Builds the gap-filled row sequence of a recording and turns it into CSV text. Accepted samples
 * become rows in pending_, with inserted rows for missing ones, while markers and IMU samples are
 * attached to rows still held. Each cycle moves the oldest rows into sealed_ as whole blocks and
 * calls the listener; takeBlock() then hands a block out and encodeBlock() formats it. Blocks must
 * be encoded once each and in order, since row numbers and the last IMU value carry over. Sealed
 * rows can still change; taken ones cannot.
 */
#include "features/eeg/recording/eeg_streaming_csv_writer_grid.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "core/errors.h"
#include "core/timestamps.h"
#include "features/eeg/analysis/eeg_sequence_continuity.h"
#include "features/eeg/recording/eeg_reconnect_gap.h"
#include "features/imu/imu_packet_eeg_positions.h"

namespace sm {

namespace {

// Index differences are taken in unsigned 32-bit arithmetic, so one step back appears as
// 0xFFFFFFFF and a step from 0xFFFFFFFF to 0 as 1.
constexpr std::uint32_t kBackwardLimit = 0x7FFFFFFFu;  // steps above this go backwards
constexpr std::int64_t kMaximumCountedGap = 2147483647;
constexpr std::string_view kStorageWarning = "SYSTEM_STORAGE_WARNING";

// Converts a finite double to int64 without overflow; the callers' values are far inside.
std::int64_t clampedToInt64(double value) {
  // Lies below the int64 maximum of about 9.2e18, so the cast after the clamp cannot overflow.
  constexpr double kLimit = 4.0e18;
  return static_cast<std::int64_t>(std::clamp(value, -kLimit, kLimit));
}

// Finds the row of a device index within one list of rows: constant time on a contiguous run
// ending at the newest row, a backwards scan otherwise. Rows without an index never match.
template <class Rows>
detail::EegCsvPendingRow* findInRows(Rows& rows, std::uint32_t wanted) {
  if (rows.empty()) return nullptr;
  const auto& newest = rows.back();
  if (newest.deviceSampleIndex) {
    // With newest index 105 and wanted 103 the distance is 2, so the row is third from the end. An
    // index newer than the newest row wraps to a huge distance and fails the size test.
    const std::uint32_t distance = *newest.deviceSampleIndex - wanted;
    if (distance < rows.size()) {
      auto& row = rows[rows.size() - 1 - distance];
      // The position is only a guess until the index matches, because a counter restart or rows
      // without an index break the run.
      if (row.deviceSampleIndex == wanted) return &row;
    }
  }
  // Scanning from the back lets the newest row win when a restarted counter has used the same
  // index twice.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    if (it->deviceSampleIndex == wanted) return &*it;
  }
  return nullptr;
}

// Scales the raw axes at encoding time, whereas the two magnitudes were already worked out when
// the packet arrived.
EegCsvImuRowValue imuRowValue(const detail::EegCsvPlacedImu& placed) {
  const ImuSample& s = placed.sample;
  return {s.accelX * s.accelScale,       s.accelY * s.accelScale,  s.accelZ * s.accelScale,
          s.gyroX * s.gyroScale,         s.gyroY * s.gyroScale,    s.gyroZ * s.gyroScale,
          placed.magnitudes.accelMilliG, placed.magnitudes.gyroDps};
}

}  // namespace

std::int64_t EegCsvBlock::insertedRowCount() const {
  return std::count_if(rows.begin(), rows.end(), [](const auto& row) { return row.synthetic; });
}

std::int64_t EegCsvBlock::batchEndCount() const {
  return std::count_if(rows.begin(), rows.end(), [](const auto& row) { return row.endsBatch; });
}

// The row interval is rounded to whole microseconds, 4000 at 250 Hz, and all elapsed times are
// built from it. The holdback cap leaves two blocks of room: a limit of 1000 rows with blocks of
// 250 allows at most 500 rows held back.
EegCsvRowGrid::EegCsvRowGrid(const EegCsvRowGridOptions& options)
    : sampleRateHz_(options.sampleRateHz),
      interval_(clampedToInt64(std::round(1000000.0 / options.sampleRateHz))),
      startedAtUtc_(options.startedAtUtc),
      imuSampleRateHz_(options.imuSampleRateHz),
      imuHoldback_(std::max<std::int64_t>(0, options.imuHoldbackSampleCount)),
      blockRows_(std::max<std::int64_t>(1, options.blockRows)),
      backlogLimit_(
          clampedToInt64(std::ceil(kEegCsvMaximumBacklogSeconds * options.sampleRateHz))) {
  // Rows held back for late IMU samples count in the backlog. Held back so far that the rows of
  // one more block no longer fit under the bound, nothing would ever be sealed and every batch
  // would be dropped from then on; one block of room is kept for blocks to form.
  imuHoldback_ = std::min(imuHoldback_, std::max<std::int64_t>(0, backlogLimit_ - 2 * blockRows_));
}

// Sealing a block or taking it for writing only moves rows between these three terms, so the
// backlog does not shrink until the rows being written are cleared.
std::int64_t EegCsvRowGrid::backlog() const {
  return static_cast<std::int64_t>(pending_.size()) + sealedRows_ + rowsBeingWritten_;
}

void EegCsvRowGrid::notify(bool forced) {
  if (cycleListener_) cycleListener_(forced);
}

// Counts one dropped batch per call, even when sampleCount covers only the tail of a batch whose
// first rows were kept. Drops are announced as forced.
void EegCsvRowGrid::drop(std::int64_t sampleCount, std::string_view reason) {
  ++counters_.droppedBatchCount;
  counters_.droppedSampleCount += sampleCount;
  counters_.lastDropReason = std::string(reason);
  notify(true);
}

// Closes a change to the rows. The listener is called last so that it finds newly sealed blocks
// ready to take.
void EegCsvRowGrid::endCycle() {
  sealReadyBlocks();
  counters_.maximumBacklogSampleCount = std::max(counters_.maximumBacklogSampleCount, backlog());
  notify(false);
}

// Attaches a label to the newest pending row. Sealing leaves at least one row pending, so while
// samples are accepted the queue is needed here only before the first row; submit() empties it
// onto the next real row.
void EegCsvRowGrid::addSystemLabel(std::string label) {
  if (!pending_.empty()) {
    pending_.back().labels.push_back(std::move(label));
  } else {
    queuedLabels_.push_back(std::move(label));
  }
}

// Returns false when the batch, or its tail behind an oversized gap, was dropped. Duplicates and
// reordered samples are skipped and counted but do not make the result false.
bool EegCsvRowGrid::submit(const EegSampleBatch& batch) {
  const auto n = static_cast<std::int64_t>(batch.samples.size());
  if (n == 0) {
    // An empty batch can still announce a new segment; the flag waits for the next row. Before the
    // first row there is nothing to be discontinuous with.
    if (accepting_ && batch.startsNewSegment && lastWritten_) pendingDiscontinuity_ = true;
    return true;
  }
  ++counters_.submittedBatchCount;
  counters_.submittedSampleCount += n;
  if (!accepting_) {
    drop(n, kEegCsvDropNotAccepting);
    return false;
  }
  if (completedEnd_) {
    drop(n, kEegCsvDropTimelineCompleted);
    return false;
  }
  if (unrepresentableGap_) {
    drop(n, kEegCsvDropGridIncomplete);
    return false;
  }
  // Checked for the whole batch before any row is made, so a refusal here leaves the grid
  // unchanged.
  if (backlog() + n > backlogLimit_) {
    // One warning stands for a whole run of drops: while the disk stalls every batch is dropped,
    // and one label per batch would grow without bound and land on a single row. The drops
    // themselves are counted in the diagnostics.
    if (std::find(queuedLabels_.begin(), queuedLabels_.end(), kStorageWarning) ==
        queuedLabels_.end()) {
      queuedLabels_.emplace_back(kStorageWarning);
    }
    drop(n, "CSV backlog exceeded " + std::to_string(backlogLimit_) + " samples");
    return false;
  }
  // Eight channels are guaranteed by the sample type, so no batch is refused for its width.

  for (std::int64_t i = 0; i < n; ++i) {
    const OpenBciSample& sample = batch.samples[static_cast<std::size_t>(i)];
    const std::int64_t remaining = n - i;  // this sample and those after it
    if (lastWritten_ && i == 0 && batch.startsNewSegment) pendingDiscontinuity_ = true;

    std::int64_t advance = 1;
    bool sequenceReset = false;
    bool resumed = false;
    bool reconnectGapUnrepresented = false;
    if (lastWritten_) {
      // Compares with the last sample that became a row, not the last one received, so skipped
      // samples never move the reference.
      const EegSequenceStep step = classifyEegSequence(*lastWritten_, sample);
      if (step.kind == EegSequenceClass::duplicate) {
        ++counters_.skippedDuplicateSampleCount;
        addSystemLabel("SYSTEM_DUPLICATE_SAMPLE");
        continue;
      }
      if (step.kind == EegSequenceClass::reordered) {
        if (!pendingDiscontinuity_) {
          ++counters_.skippedReorderedSampleCount;
          addSystemLabel("SYSTEM_REORDERED_SAMPLE");
          continue;
        }
        // A backward step right after a restart: the device counter started over.
        sequenceReset = true;
        ++counters_.sequenceResetCount;
        // The restarted counter cannot tell how much was lost, so the gap is estimated from
        // arrival times, the row interval and the samples that followed within each batch.
        const std::int64_t estimate =
            estimateReconnectGapSampleCount(lastReceivedAt_, lastTrailingCount_,
                                            batch.receivedAtMicroseconds, interval_, remaining - 1);
        if (estimate > 0) {
          // Room is also kept for the rest of this batch: with a limit of 1000, a backlog of 700
          // and 50 samples remaining, up to 250 rows may be inserted. A larger estimate is only
          // counted and labelled, and recording goes on.
          if (estimate <= backlogLimit_ - backlog() - remaining) {
            advance = estimate + 1;
          } else {
            counters_.unrepresentedMissingSampleCount += estimate;
            reconnectGapUnrepresented = true;
          }
        }
      } else {
        advance = step.step;
      }
      if (advance > 1) {
        const std::int64_t gap = advance - 1;
        // Unlike an estimate, a gap measured by the counter cannot be passed over without shifting
        // later rows, so this latches the grid as incomplete. Rows already made from this batch
        // stay: a gap found at i = 4 of 10 samples drops 6.
        if (gap > backlogLimit_ - backlog() - remaining) {
          markUnrepresentedGap(gap);
          drop(remaining, kEegCsvDropGapExceedsBacklog);
          endCycle();
          return false;
        }
        // Must run before the real row is built, because it moves newestElapsed_ forward. From
        // 8000 with a 4000 interval and an advance of 3, the inserted rows get 12000 and 16000 and
        // the real row 20000.
        insertMissingRows(advance, &sample);
        resumed = true;
      }
    }

    Row row;
    row.elapsedMicroseconds = lastWritten_ ? newestElapsed_ + interval_ : 0;
    row.deviceSampleIndex = sample.deviceSampleIndex;
    row.values = sample.eegMicrovolts;
    row.endsBatch = i == n - 1;
    if (pendingDiscontinuity_) row.labels.emplace_back("SYSTEM_RECONNECT");
    if (sequenceReset) row.labels.emplace_back("SYSTEM_SEQUENCE_RESET");
    if (resumed) row.labels.emplace_back("SYSTEM_DATA_RESUME");
    if (reconnectGapUnrepresented) row.labels.emplace_back("SYSTEM_RECONNECT_GAP_UNREPRESENTED");
    // Queued labels go only onto real rows; inserted rows do not take them.
    for (auto& label : queuedLabels_) row.labels.push_back(std::move(label));
    queuedLabels_.clear();

    newestElapsed_ = row.elapsedMicroseconds;
    pending_.push_back(std::move(row));
    lastWritten_ = sample;
    lastReceivedAt_ = batch.receivedAtMicroseconds;
    // Kept with the arrival time: the number of samples behind this one in its batch, which the
    // next gap estimate needs.
    lastTrailingCount_ = remaining - 1;
    pendingDiscontinuity_ = false;
  }

  // Has to come before endCycle(), whose listener may take a block; IMU samples can no longer
  // reach rows that have been taken.
  placeWaitingImu();
  endCycle();
  return true;
}

// Adds advance - 1 rows after the last written sample. With a next sample the channels are
// interpolated linearly: from 10 to 40 with an advance of 3 they become 20 and 30. Without one the
// last values are repeated.
void EegCsvRowGrid::insertMissingRows(std::int64_t advance, const OpenBciSample* next) {
  if (!lastWritten_ || advance <= 1) return;
  const EegChannelValues& last = lastWritten_->eegMicrovolts;
  const auto& lastIndex = lastWritten_->deviceSampleIndex;
  const double steps = static_cast<double>(advance);
  for (std::int64_t i = 1; i < advance; ++i) {
    Row row;
    row.elapsedMicroseconds = newestElapsed_ + i * interval_;
    // The unsigned sum wraps, so the row after 0xFFFFFFFF gets index 0.
    if (lastIndex)
      row.deviceSampleIndex =
          static_cast<std::uint32_t>(*lastIndex + static_cast<std::uint32_t>(i));
    if (next) {
      const double fraction = static_cast<double>(i) / steps;
      for (std::size_t c = 0; c < row.values.size(); ++c) {
        row.values[c] = last[c] + fraction * (next->eegMicrovolts[c] - last[c]);
      }
    } else {
      row.values = last;
    }
    if (i == 1) row.labels.emplace_back("SYSTEM_DATA_GAP");
    row.synthetic = true;
    pending_.push_back(std::move(row));
  }
  // Updated only after the loop, which measures each row's time from the old value.
  newestElapsed_ += (advance - 1) * interval_;
  counters_.insertedMissingSampleCount += advance - 1;
}

// Latches the grid as incomplete: from then on submit() refuses samples and
// completeToDeviceSampleIndex() returns false. The count added is at least 1 and capped, whatever
// the size of the gap.
void EegCsvRowGrid::markUnrepresentedGap(std::int64_t missing) {
  if (!unrepresentableGap_) {
    counters_.unrepresentedMissingSampleCount +=
        std::clamp<std::int64_t>(missing, 1, kMaximumCountedGap);
  }
  unrepresentableGap_ = true;
  addSystemLabel("SYSTEM_UNREPRESENTED_DATA_GAP");
  addSystemLabel("SYSTEM_STORAGE_WARNING");
}

// Pads the grid so that its last row is the one before endExclusiveIndex, and closes it to further
// samples. Returns false when the rows cannot be made to end there.
bool EegCsvRowGrid::completeToDeviceSampleIndex(long long endExclusiveIndex) {
  if (endExclusiveIndex < 0 || endExclusiveIndex > 0xFFFFFFFFLL) {
    throw ArgumentError::withValue("endExclusiveIndex", "must fit in an unsigned 32-bit integer",
                                   std::to_string(endExclusiveIndex));
  }
  const auto end = static_cast<std::uint32_t>(endExclusiveIndex);
  if (!accepting_ || unrepresentableGap_) return false;
  // Repeating the call with the same end succeeds without adding rows; a different end is refused.
  if (completedEnd_) return *completedEnd_ == end;
  // Without a last index there is nothing to count from, so only an end of 0 can be met.
  if (!lastWritten_ || !lastWritten_->deviceSampleIndex) {
    if (end != 0) markUnrepresentedGap(1);
    completedEnd_ = end;
    endCycle();
    return end == 0;
  }
  // With last index 99, an end of 100 gives distance 1 and nothing missing, while 103 gives 4 and
  // three rows to insert. The subtraction also holds across the counter's wrap.
  const std::uint32_t distance = end - *lastWritten_->deviceSampleIndex;
  if (distance == 0 || distance > kBackwardLimit) {
    // The device says the recording ended at or before a sample that was already written.
    markUnrepresentedGap(1);
    completedEnd_ = end;
    endCycle();
    return false;
  }
  const std::int64_t missing = static_cast<std::int64_t>(distance) - 1;
  if (backlog() + missing <= backlogLimit_) {
    if (missing > 0) insertMissingRows(static_cast<std::int64_t>(distance), nullptr);
    completedEnd_ = end;
    // The inserted rows may be the ones that waiting IMU samples were aimed at.
    placeWaitingImu();
    endCycle();
    return true;
  }
  markUnrepresentedGap(missing);
  completedEnd_ = end;
  endCycle();
  return false;
}

bool EegCsvRowGrid::submitMarker(std::string_view label) {
  if (!accepting_) return false;
  std::string text = eegCsvSingleLineLabel(label);
  if (text.empty()) return false;
  addSystemLabel(std::move(text));
  return true;
}

// Reaches pending and sealed rows only; a label for a row already taken for writing, or not yet
// made, is refused rather than queued.
bool EegCsvRowGrid::submitMarkerAtDeviceSampleIndex(long long deviceSampleIndex,
                                                    std::string_view label) {
  if (!accepting_) return false;
  std::string text = eegCsvSingleLineLabel(label);
  if (text.empty()) return false;
  Row* row = findHeldRow(static_cast<std::uint32_t>(deviceSampleIndex));
  if (!row) return false;
  row->labels.push_back(std::move(text));
  return true;
}

// Searches pending rows first, then sealed blocks. The pointer is good only until rows are added,
// sealed or taken.
EegCsvRowGrid::Row* EegCsvRowGrid::findHeldRow(std::uint32_t deviceSampleIndex) {
  if (Row* row = findInRows(pending_, deviceSampleIndex)) return row;
  for (auto& block : sealed_) {
    if (Row* row = findInRows(block.rows, deviceSampleIndex)) return row;
  }
  return nullptr;
}

bool EegCsvRowGrid::submitImuPacket(const ImuPacket& packet) {
  if (packet.samples.empty()) return true;
  const auto count = static_cast<std::int64_t>(packet.samples.size());
  if (!accepting_) {
    imu_.droppedSampleCount += count;
    return false;
  }
  ++imu_.packetCount;
  imu_.sampleCount += count;
  if (packet.hasDiscontinuity()) ++imu_.discontinuityCount;
  // Packets report a running figure, so the largest is kept instead of a sum.
  imu_.fifoOverrunCount = std::max<std::int64_t>(imu_.fifoOverrunCount, packet.fifoOverrunCount);

  const std::vector<double> positions =
      imuPacketEegPositions(packet, sampleRateHz_, imuSampleRateHz_);
  // Restarts the magnitude calculation at a break so that samples from before it do not affect
  // those after it.
  if (packet.isFirst() || packet.hasDiscontinuity()) magnitude_.reset();
  for (std::size_t i = 0; i < packet.samples.size(); ++i) {
    const ImuSample& sample = packet.samples[i];
    WaitingImu waiting;
    waiting.placed = {sample, magnitude_.add(sample)};
    // Rounds to the nearest row, 1234.4 to 1234, and reduces the result to the 32-bit range of the
    // device index.
    waiting.target = static_cast<std::uint32_t>(clampedToInt64(std::round(positions[i])));
    placeImu(waiting);
  }
  notify(false);
  return true;
}

// Gives a sample its row, or decides its fate: ahead of the newest row it waits, behind the held
// rows it counts as late, and on an occupied row it tries one neighbour.
void EegCsvRowGrid::placeImu(WaitingImu waiting) {
  Row* row = findHeldRow(waiting.target);
  if (!row) {
    bool ahead = pending_.empty() || !pending_.back().deviceSampleIndex;
    if (!ahead) {
      // With newest index 500, target 503 gives 3 and waits, while 498 wraps to 0xFFFFFFFE and is
      // late if its row is no longer held.
      const std::uint32_t distance = waiting.target - *pending_.back().deviceSampleIndex;
      ahead = distance >= 1 && distance <= kBackwardLimit;
    }
    if (ahead) {
      waitingImu_.push_back(waiting);
      // Bounds the queue by giving up the samples that have waited longest.
      while (waitingImu_.size() > kEegCsvMaximumWaitingImuSamples) {
        waitingImu_.pop_front();
        ++imu_.droppedSampleCount;
      }
    } else {
      ++imu_.lateSampleCount;
    }
    return;
  }
  if (!row->imu) {
    row->imu = waiting.placed;
    ++imu_.placedSampleCount;
    if (waiting.shifted) ++imu_.shiftedSampleCount;
    return;
  }
  const std::uint32_t held = row->imu->sample.index;
  const std::uint32_t incoming = waiting.placed.sample.index;
  if (held == incoming) {
    ++imu_.duplicateSampleCount;
    return;
  }
  // A sample may move only once, which also limits the recursion below to a single level.
  if (waiting.shifted) {
    ++imu_.droppedSampleCount;
    return;
  }
  // The older of two samples competing for a row moves back, the newer one forward.
  const std::uint32_t order = incoming - held;
  // Sample indexes wrap too: held 20 and incoming 19 give 0xFFFFFFFF, so the incoming one is older
  // and goes from row 100 to 99. The held sample stays where it is.
  const bool incomingIsOlder = order == 0 || order >= 0x80000000u;
  waiting.target = incomingIsOlder ? waiting.target - 1 : waiting.target + 1;
  waiting.shifted = true;
  placeImu(waiting);
}

void EegCsvRowGrid::placeWaitingImu() {
  if (waitingImu_.empty() || pending_.empty()) return;
  std::deque<WaitingImu> waiting;
  // Emptied first because placeImu() puts samples that are still ahead back into waitingImu_,
  // which must not change while it is being walked.
  waiting.swap(waitingImu_);
  for (auto& entry : waiting) placeImu(entry);
}

void EegCsvRowGrid::sealReadyBlocks() {
  // With a holdback of 50 and blocks of 250, 300 pending rows stay and 301 release one block,
  // leaving 51. The signed difference may go negative while few rows are pending.
  while (static_cast<std::int64_t>(pending_.size()) - imuHoldback_ > blockRows_) {
    EegCsvBlock block;
    const auto blockEnd = pending_.begin() + static_cast<std::ptrdiff_t>(blockRows_);
    block.rows.assign(std::make_move_iterator(pending_.begin()), std::make_move_iterator(blockEnd));
    pending_.erase(pending_.begin(), blockEnd);
    sealedRows_ += blockRows_;
    sealed_.push_back(std::move(block));
  }
}

// Ends intake and seals all remaining rows as one last block of any size, behind the blocks
// already queued. IMU samples still waiting have no row to come and count as dropped.
void EegCsvRowGrid::prepareFinalBlock() {
  accepting_ = false;
  // No further row will carry the announced reconnect, so the last one does.
  if (pendingDiscontinuity_ && !pending_.empty())
    pending_.back().labels.emplace_back("SYSTEM_RECONNECT");
  imu_.droppedSampleCount += static_cast<std::int64_t>(waitingImu_.size());
  waitingImu_.clear();
  if (pending_.empty()) return;
  EegCsvBlock block;
  block.rows.reserve(pending_.size());
  for (auto& row : pending_) block.rows.push_back(std::move(row));
  pending_.clear();
  sealedRows_ += block.rowCount();
  sealed_.push_back(std::move(block));
}

// Needs a sealed block to be present. The count is assigned, not added, so only one block may be
// out for writing at a time.
EegCsvBlock EegCsvRowGrid::takeBlock() {
  EegCsvBlock block = std::move(sealed_.front());
  sealed_.pop_front();
  sealedRows_ -= block.rowCount();
  rowsBeingWritten_ = block.rowCount();
  return block;
}

// Empties the grid and books what is lost. The caller supplies the real rows of the block already
// taken, which the grid no longer holds. Inserted rows are not counted as dropped samples, and the
// pending rows and each sealed block count as one dropped batch apiece.
void EegCsvRowGrid::discardAfterFailure(std::int64_t realRowsBeingWritten) {
  accepting_ = false;
  counters_.droppedSampleCount += realRowsBeingWritten;
  rowsBeingWritten_ = 0;
  if (!pending_.empty()) {
    const auto real = std::count_if(pending_.begin(), pending_.end(),
                                    [](const Row& row) { return !row.synthetic; });
    counters_.droppedSampleCount += real;
    ++counters_.droppedBatchCount;
    pending_.clear();
  }
  for (const auto& block : sealed_) {
    counters_.droppedSampleCount += block.realRowCount();
    ++counters_.droppedBatchCount;
  }
  sealed_.clear();
  sealedRows_ = 0;
}

// Looks for the next row with a measured IMU sample, through the rest of the block, the sealed
// blocks and the pending rows. The row numbers are right only if the block has left sealed_ and
// directly precedes what is still there.
std::optional<EegCsvRowGrid::ImuAnchor> EegCsvRowGrid::findNextAnchor(
    const EegCsvBlock& block, std::size_t after, std::int64_t blockFirstRow) const {
  for (std::size_t k = after + 1; k < block.rows.size(); ++k) {
    if (block.rows[k].imu) {
      return ImuAnchor{imuRowValue(*block.rows[k].imu),
                       blockFirstRow + static_cast<std::int64_t>(k)};
    }
  }
  std::int64_t rowNumber = blockFirstRow + block.rowCount();
  for (const auto& sealedBlock : sealed_) {
    for (const auto& row : sealedBlock.rows) {
      if (row.imu) return ImuAnchor{imuRowValue(*row.imu), rowNumber};
      ++rowNumber;
    }
  }
  for (const auto& row : pending_) {
    if (row.imu) return ImuAnchor{imuRowValue(*row.imu), rowNumber};
    ++rowNumber;
  }
  return std::nullopt;
}

// Writes the block's rows, filling IMU columns between measured samples. previousAnchor_ and
// encodedRows_ outlive the call, so interpolation runs on across block borders.
std::string EegCsvRowGrid::encodeBlock(const EegCsvBlock& block) {
  std::string out;
  out.reserve(block.rows.size() * 200);
  const std::int64_t firstRow = encodedRows_;
  std::optional<ImuAnchor> next;
  bool searchFailed = false;
  for (std::size_t j = 0; j < block.rows.size(); ++j) {
    const Row& row = block.rows[j];
    const std::int64_t rowNumber = firstRow + static_cast<std::int64_t>(j);
    if (row.imu) {
      const EegCsvImuRowValue value = imuRowValue(*row.imu);
      previousAnchor_ = ImuAnchor{value, rowNumber};
      encodeRow(out, row, &value);
      continue;
    }
    // Searches again only after passing the anchor found last. Once a search fails, later rows of
    // this block would fail too, so the scan is not repeated for each.
    if (!searchFailed && (!next || rowNumber >= next->rowNumber)) {
      next = findNextAnchor(block, j, firstRow);
      if (!next) searchFailed = true;
    }
    // With no measurement on either side the columns stay empty; with one only on one side, its
    // value is repeated unchanged.
    if (!previousAnchor_ && !next) {
      encodeRow(out, row, nullptr);
    } else if (!previousAnchor_) {
      encodeRow(out, row, &next->value);
    } else if (!next) {
      encodeRow(out, row, &previousAnchor_->value);
    } else {
      const ImuAnchor& prev = *previousAnchor_;
      const double offset = static_cast<double>(rowNumber - prev.rowNumber);
      const double span = static_cast<double>(next->rowNumber - prev.rowNumber);
      EegCsvImuRowValue value{};
      for (std::size_t c = 0; c < value.size(); ++c) {
        // Linear by row number: between 1.0 at row 10 and 3.0 at row 14, row 11 gets 1.5.
        value[c] = prev.value[c] + (next->value[c] - prev.value[c]) * offset / span;
      }
      encodeRow(out, row, &value);
    }
  }
  encodedRows_ += block.rowCount();
  return out;
}

void EegCsvRowGrid::encodeRow(std::string& out, const Row& row, const EegCsvImuRowValue* imu) {
  // Every field but the marker has a bounded length, so they are put together in one buffer and
  // appended at once rather than growing the block's text field by field.
  constexpr std::size_t kRowRoom =
      IsoUtcMicrosecondsStamper::kMaxLength + 1 + kEegElapsedMillisecondsMaxLength +
      kEegChannelCount * (1 + kFixedTextRoom) +
      std::max(kEegCsvImuFieldsMaxLength, eegCsvEmptyImuFields.size()) + 1;
  // Nothing checks the bounds while the fields are written, so a new column or a longer format
  // needs its room added to kRowRoom.
  char buffer[kRowRoom];
  char* at = stamper_.put(buffer, startedAtUtc_ + Micros(row.elapsedMicroseconds));
  *at++ = ',';
  at = putEegElapsedMilliseconds(at, row.elapsedMicroseconds);
  for (double value : row.values) {
    *at++ = ',';
    at = putFixed(at, value, kEegCsvChannelDecimals);
  }
  if (imu) {
    at = putEegCsvImuFields(at, *imu);
  } else {
    // No comma is written before the IMU fields in either branch, unlike the channels, so both
    // texts must bring their own.
    at = std::copy(eegCsvEmptyImuFields.begin(), eegCsvEmptyImuFields.end(), at);
  }
  *at++ = ',';
  out.append(buffer, at);
  // Labels have no length limit, so they go straight to the block's text and never through the
  // buffer.
  appendEegCsvMarkerField(out, row.labels);
  out += '\n';
}

// Fills only the fields the grid knows; the state, the written counts, the write latency and the
// writer error are left as the caller set them.
void EegCsvRowGrid::fillDiagnostics(EegCsvWriterDiagnostics& d) const {
  d.submittedBatchCount = counters_.submittedBatchCount;
  d.submittedSampleCount = counters_.submittedSampleCount;
  d.insertedMissingSampleCount = counters_.insertedMissingSampleCount;
  d.unrepresentedMissingSampleCount = counters_.unrepresentedMissingSampleCount;
  d.skippedDuplicateSampleCount = counters_.skippedDuplicateSampleCount;
  d.skippedReorderedSampleCount = counters_.skippedReorderedSampleCount;
  d.sequenceResetCount = counters_.sequenceResetCount;
  d.droppedBatchCount = counters_.droppedBatchCount;
  d.droppedSampleCount = counters_.droppedSampleCount;
  d.maximumBacklogSampleCount = counters_.maximumBacklogSampleCount;
  d.lastDropReason = counters_.lastDropReason;
}

EegCsvImuDiagnostics EegCsvRowGrid::imuDiagnostics() const {
  EegCsvImuDiagnostics d = imu_;
  // Taken from the queue's size at the time of the call, since waiting samples leave it again when
  // they are placed or dropped.
  d.waitingSampleCount = static_cast<std::int64_t>(waitingImu_.size());
  return d;
}

}  // namespace sm
