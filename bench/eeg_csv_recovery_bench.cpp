// Recovery throughput of a one-hour streaming CSV (250 Hz with IMU columns, one block per
// second), beside a plain copy of the same file in the same run: the copy is the floor that
// reading and writing the bytes alone costs on this disk; recovery adds the block CRC (the file
// CRC is combined from it) and the row checks. Bytes per second are those of the partial CSV.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "core/crc32.h"
#include "core/file_io.h"
#include "core/number_text.h"
#include "core/timestamps.h"
#include "features/eeg/recording/eeg_csv_checkpoint.h"
#include "features/eeg/recording/eeg_csv_recovery.h"
#include "features/eeg/recording/eeg_csv_session_sidecar.h"

namespace {

namespace fs = std::filesystem;
using namespace sm;

constexpr int kRateHz = 250;
constexpr int kSeconds = 3600;
constexpr std::size_t kCopyChunkBytes = 262144;

// A one-hour partial recording as a crashed writer leaves it, made once per process.
class OneHourRecording {
 public:
  static const OneHourRecording& instance() {
    static const OneHourRecording recording;
    return recording;
  }

  fs::path folder;
  fs::path partial;
  std::uintmax_t bytes = 0;

  ~OneHourRecording() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

 private:
  OneHourRecording() {
    folder =
        fs::temp_directory_path() / ("sermelique-recovery-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    partial = folder / "hour.csv.partial";
    std::string header =
        "# "
        "sample_rate=250;\ntimestamp_utc,elapsed_ms,ch1_uv,ch2_uv,ch3_uv,ch4_uv,ch5_uv,ch6_uv,ch7_"
        "uv,ch8_uv,"
        "acc_x_g,acc_y_g,acc_z_g,gyro_x_dps,gyro_y_dps,gyro_z_dps,acc_mag_mg,gyro_mag_dps,event_"
        "marker\n";
    OutputFile csv(partial, OutputFile::Mode::truncate);
    OutputFile journal(eegCsvCheckpointJournalFile(partial), OutputFile::Mode::truncate);
    csv.write(header);
    Crc32Accumulator fileCrc;
    fileCrc.add(header);
    std::int64_t offset = static_cast<std::int64_t>(header.size());
    const UtcTime start = utcFromMicros(1772356500000000LL);
    std::string block;
    for (int second = 0; second < kSeconds; ++second) {
      block.clear();
      for (int i = 0; i < kRateHz; ++i) {
        const long long row = static_cast<long long>(second) * kRateHz + i;
        block += isoUtcMicroseconds(start + Micros(row * 4000));
        block += ',';
        block += std::to_string(row * 4);
        for (int c = 0; c < 8; ++c) {
          block += ',';
          block += formatFixed(
              static_cast<double>((row * 37 + c * 101) % 20011) * 0.01 - 100.0 + 1e-9 * c, 9);
        }
        block += ',' + formatFixed(0.01 * (row % 7), 6) + ',' + formatFixed(-0.02, 6) + ',' +
                 formatFixed(0.98, 6);
        block += ',' + formatFixed(1.5, 4) + ',' + formatFixed(-0.25 * (row % 3), 4) + ',' +
                 formatFixed(0.75, 4);
        block += ',' + formatFixed(12.34, 2) + ',' + formatFixed(1.125, 3);
        block += row % 15000 == 0 ? ",\"marker, one\"\n" : ",\n";
      }
      csv.write(block);
      fileCrc.add(block);
      EegCsvCheckpointRecord record;
      record.blockSequence = second;
      record.startOffset = offset;
      record.endOffset = offset + static_cast<std::int64_t>(block.size());
      record.sampleCount = kRateHz;
      record.rowCount = kRateHz;
      record.totalSampleCount = static_cast<std::int64_t>(second + 1) * kRateHz;
      record.totalRowCount = record.totalSampleCount;
      record.blockCrc32 = crc32Of(block);
      record.fileCrc32 = fileCrc.value();
      journal.write(record.toJsonLine());
      offset = record.endOffset;
    }
    csv.flush();
    journal.flush();
    writeEegCsvSessionSidecarSync(partial, Json::object({{"kind", "sermelique.eeg.csv"}}));
    bytes = fs::file_size(partial);
  }
};

void BM_RecoverOneHourCsv(benchmark::State& state) {
  const auto& recording = OneHourRecording::instance();
  const auto candidate = EegStreamingCsvRecovery::inspectQuickSync(recording.partial);
  for (auto _ : state) {
    const fs::path target =
        EegStreamingCsvRecovery::recoverSync(candidate, utcFromMicros(1772360000000000LL));
    state.PauseTiming();
    fs::remove(target);
    fs::remove(eegCsvSessionSidecarFile(target));
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * recording.bytes));
}
BENCHMARK(BM_RecoverOneHourCsv)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// The same bytes read in the same pieces and written through the same flushed output file.
void BM_PlainCopyOneHourCsv(benchmark::State& state) {
  const auto& recording = OneHourRecording::instance();
  const fs::path target = recording.folder / "copy.csv";
  std::string buffer(kCopyChunkBytes, '\0');
  for (auto _ : state) {
    std::FILE* input = std::fopen(recording.partial.c_str(), "rb");
    OutputFile output(target, OutputFile::Mode::truncate);
    std::size_t count;
    while ((count = std::fread(buffer.data(), 1, buffer.size(), input)) > 0)
      output.write(std::string_view(buffer.data(), count));
    std::fclose(input);
    output.flush();
    output.close();
    state.PauseTiming();
    fs::remove(target);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * recording.bytes));
}
BENCHMARK(BM_PlainCopyOneHourCsv)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// Inspecting the partial CSV, as the catalog does for every partial CSV it lists: the journal and
// every block it vouches for are checked as recovery checks them, without writing anything.
void BM_InspectOneHourJournal(benchmark::State& state) {
  const auto& recording = OneHourRecording::instance();
  for (auto _ : state)
    benchmark::DoNotOptimize(EegStreamingCsvRecovery::inspectQuickSync(recording.partial));
}
BENCHMARK(BM_InspectOneHourJournal)->Unit(benchmark::kMillisecond);

}  // namespace
