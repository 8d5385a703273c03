// Reading legacy raw recordings from disk.
//
// inspect() and read() hold the whole file in memory and scan it (EegRawCodec::scan). stream()
// walks the file front to back and holds at most the header with its metadata and one chunk
// payload at a time; every read is sized by the bytes the file really yields, never by a length
// field alone, so a hostile header cannot make it allocate beyond the file's size. The
// callbacks run synchronously, each finishing before the next batch is read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "features/eeg/recording/raw/eeg_raw_format.h"

namespace sm {

struct EegRawStreamSummary {
  std::int64_t chunkCount = 0;
  std::int64_t batchCount = 0;
  std::int64_t sourceSampleCount = 0;

  bool operator==(const EegRawStreamSummary&) const = default;
};

// A complete, valid raw recording.
struct EegRawRecording {
  EegRawHeader header;
  std::vector<EegRawBatchRecord> batches;
};

class EegRawReader {
 public:
  // File-system errors are passed on unchanged.
  static EegRawScanResult inspect(const std::filesystem::path& file);
  // Throws EegRawFormatException unless the file is complete and valid.
  static EegRawRecording read(const std::filesystem::path& file);
  // Throws EegRawFormatException at the first problem; batches handed over before it stay
  // handed over. Exceptions thrown by the callbacks pass through.
  static EegRawStreamSummary stream(const std::filesystem::path& file,
                                    const std::function<void(const EegRawHeader&)>& onHeader,
                                    const std::function<void(const EegRawBatchRecord&)>& onBatch);
};

}  // namespace sm
