// Latency of the streaming CSV's durable write per block (about one second of rows at 250 Hz):
// appending the block and flushing it to disk, then appending and flushing its journal line, on
// the file system that holds the temporary folder. The second benchmark runs the real writer
// with its I/O thread and reports the writer's own "maximumWriteLatencyMicroseconds".
#include <benchmark/benchmark.h>

#include <chrono>

#include "core/app_runtime.h"
#include "core/executor.h"
#include "core/file_io.h"
#include "features/eeg/recording/eeg_csv_checkpoint.h"
#include "features/eeg/recording/eeg_streaming_csv_writer.h"
#include "support/manual_event_loop.h"
#include "support/temp_dir.h"

namespace {

constexpr std::uint32_t kBlockRows = 250;

sm::EegSampleBatch oneSecond(std::uint32_t firstIndex) {
  sm::EegSampleBatch batch;
  for (std::uint32_t i = 0; i < kBlockRows; ++i) {
    sm::OpenBciSample sample;
    sample.deviceSampleIndex = firstIndex + i;
    sample.sampleNumber = static_cast<int>((firstIndex + i) & 0xFF);
    for (std::size_t c = 0; c < sample.eegMicrovolts.size(); ++c) {
      sample.eegMicrovolts[c] =
          -12.345678901 * static_cast<double>(c + 1) + 0.001 * (firstIndex + i);
    }
    batch.samples.push_back(sample);
  }
  return batch;
}

// A block's worth of row text, as the writer would encode it.
std::string blockText() {
  sm::EegCsvRowGridOptions options;
  sm::EegCsvRowGrid grid(options);
  grid.submit(oneSecond(0));
  grid.prepareFinalBlock();
  sm::EegCsvBlock block = grid.takeBlock();
  return grid.encodeBlock(block);
}

void BM_BlockWriteAndFlush(benchmark::State& state) {
  const bool withJournal = state.range(0) != 0;
  sm::testing::TempDir dir;
  const std::string bytes = blockText();
  sm::OutputFile csv(dir.path() / "bench.csv.partial", sm::OutputFile::Mode::truncate);
  sm::OutputFile journal(dir.path() / "bench.csv.partial.checkpoints.jsonl",
                         sm::OutputFile::Mode::truncate);
  sm::EegCsvCheckpointRecord record;
  std::int64_t worst = 0;
  for (auto _ : state) {
    const auto began = std::chrono::steady_clock::now();
    csv.write(bytes);
    csv.flush();
    if (withJournal) {
      record.startOffset = record.endOffset;
      record.endOffset += static_cast<std::int64_t>(bytes.size());
      journal.write(record.toJsonLine());
      journal.flush();
      ++record.blockSequence;
    }
    worst = std::max<std::int64_t>(worst, std::chrono::duration_cast<std::chrono::microseconds>(
                                              std::chrono::steady_clock::now() - began)
                                              .count());
  }
  state.counters["block_bytes"] = static_cast<double>(bytes.size());
  state.counters["worst_us"] = static_cast<double>(worst);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_BlockWriteAndFlush)
    ->ArgName("journal")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

void BM_WriterBlockRoundTrip(benchmark::State& state) {
  // The application's runtime over the manual loop: the real I/O thread.
  sm::AppRuntime runtime(std::make_unique<sm::testing::ManualEventLoop>());
  auto& loop = static_cast<sm::testing::ManualEventLoop&>(runtime.loop());
  sm::testing::TempDir dir;
  auto starting = sm::EegStreamingCsvWriter::start("bench", sm::Json::object(), dir.path(),
                                                   loop.utcNow(), 0, 104, 250);
  while (!starting.isDone()) loop.runUntilIdle();
  auto writer = starting.value();
  // One row ahead, so that every further second of rows seals exactly one block.
  sm::EegSampleBatch first = oneSecond(0);
  first.samples.resize(1);
  writer->submit(first);
  std::uint32_t index = 1;
  for (auto _ : state) {
    const auto target = writer->diagnostics().writtenBlockCount + 1;
    writer->submit(oneSecond(index));
    index += kBlockRows;
    while (writer->diagnostics().writtenBlockCount < target) loop.runUntilIdle();
  }
  state.counters["max_write_latency_us"] =
      static_cast<double>(writer->diagnostics().maximumWriteLatencyMicroseconds);
  auto stopping = writer->stop(sm::Json::object());
  while (!stopping.isDone()) loop.runUntilIdle();
}
BENCHMARK(BM_WriterBlockRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
