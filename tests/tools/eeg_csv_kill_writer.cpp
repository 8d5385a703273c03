// Records a deterministic EEG session through the real streaming CSV writer, for the kill test.
//
//   eeg_csv_kill_writer <folder> <blocks>
//
// Writes <blocks> seconds of 250 Hz samples (with a few device-index gaps, a duplicate and
// markers, so inserted rows, system labels and quoted marker fields all appear) into
// <folder>/kill.csv.partial, then stops the writer, which renames it to kill.csv. The file work
// runs on the real I/O thread with real fsyncs. Every run produces the same bytes, so a run that
// is killed part-way must have written a prefix of a finished run's file.
//
// One byte goes to stdout after each submitted batch and after each stage of the stop, so the
// killing test can pick its moment by progress instead of by time. Exit code 0 after a clean
// stop; 1 for a usage error; 2 when the writer failed or dropped data (the data would then no
// longer be deterministic).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>

#include "core/app_runtime.h"
#include "core/errors.h"
#include "core/event_loop.h"
#include "core/json.h"
#include "core/timestamps.h"
#include "features/eeg/recording/eeg_streaming_csv_writer.h"
#include "support/manual_event_loop.h"

namespace {

using namespace sm;

constexpr double kSampleRateHz = 250;
constexpr int kSamplesPerBatch = 5;
constexpr std::int64_t kBatchIntervalMicros = 20000;  // 5 samples at 250 Hz
// The writer drops whole batches beyond 30 s of held rows; staying far below keeps every run's
// data identical however slow the disk is.
constexpr std::int64_t kMaximumUnwrittenSamples = 500;

void progress() {
  const char byte = '.';
  while (::write(STDOUT_FILENO, &byte, 1) < 0 && errno == EINTR) {
  }
}

// Runs the loop until the future completes: the I/O thread's completions arrive through the
// loop's cross-thread queue.
template <class T>
void pumpUntil(testing::ManualEventLoop& loop, const Future<T>& future) {
  while (!future.isDone()) {
    loop.runUntilIdle();
    if (!future.isDone()) std::this_thread::yield();
  }
}

OpenBciSample sampleAt(std::uint32_t index) {
  OpenBciSample sample;
  sample.sampleNumber = static_cast<int>(index % 256);
  sample.deviceSampleIndex = index;
  sample.stopByte = 0xC1;
  for (int c = 0; c < kEegChannelCount; ++c) {
    // Values with many significant digits and both signs, identical on every run.
    const double phase = static_cast<double>(index % 997) / 997.0;
    sample.eegMicrovolts[static_cast<std::size_t>(c)] =
        (phase - 0.5) * 200.0 * (c + 1) + c * 0.001953125;
  }
  return sample;
}

int run(const std::filesystem::path& folder, int blocks) {
  // The application's runtime over the manual loop: writes go to the real I/O thread.
  AppRuntime runtime(std::make_unique<testing::ManualEventLoop>());
  auto& loop = static_cast<testing::ManualEventLoop&>(runtime.loop());
  loop.setUtcBase(utcFromMicros(1772356500000000LL));  // 2026-03-01T09:15:00Z
  Json metadata = Json::object();
  metadata["kind"] = "sermelique.eeg.session";
  metadata["sessionId"] = "kill";
  auto starting =
      EegStreamingCsvWriter::start("kill", metadata, folder, loop.utcNow(), 0, 104, kSampleRateHz);
  pumpUntil(loop, starting);
  const auto writer = starting.value();
  progress();

  const std::int64_t totalSamples =
      static_cast<std::int64_t>(blocks) * static_cast<std::int64_t>(kSampleRateHz);
  std::uint32_t index = 1000;
  std::int64_t batchNumber = 0;
  for (std::int64_t submitted = 0; submitted < totalSamples; ++batchNumber) {
    EegSampleBatch batch;
    batch.receivedAtMicroseconds = 1000000 + batchNumber * kBatchIntervalMicros;
    batch.startsNewSegment = batchNumber == 0;
    if (batchNumber % 97 == 41) index += 3;  // three samples lost on the way: inserted rows
    for (int i = 0; i < kSamplesPerBatch; ++i) batch.samples.push_back(sampleAt(index++));
    if (batchNumber % 211 == 100) batch.samples.push_back(batch.samples.back());  // a duplicate
    submitted += kSamplesPerBatch;
    if (!writer->submit(batch)) return 2;
    if (batchNumber % 150 == 7) {
      EegEventMarker marker;
      marker.id = std::to_string(batchNumber);
      marker.label = "stimulus, \"tone\" " + std::to_string(batchNumber);
      writer->submitMarker(marker);
    }
    loop.runUntilIdle();
    progress();
    while (writer->diagnostics().submittedSampleCount - writer->diagnostics().writtenSampleCount -
               writer->diagnostics().skippedDuplicateSampleCount >
           kMaximumUnwrittenSamples) {
      loop.runUntilIdle();
      std::this_thread::yield();
    }
  }
  if (writer->diagnostics().droppedSampleCount != 0) return 2;

  Json summary = Json::object();
  summary["kind"] = "sermelique.eeg.session.summary";
  auto stopping = writer->stop(summary);
  progress();
  pumpUntil(loop, stopping);
  if (stopping.hasError()) {
    std::fprintf(stderr, "%s\n", errorText(stopping.error()).c_str());
    return 2;
  }
  progress();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: eeg_csv_kill_writer <folder> <blocks>\n");
    return 1;
  }
  try {
    return run(argv[1], std::atoi(argv[2]));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 2;
  }
}
