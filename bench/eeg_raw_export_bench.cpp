// Raw-to-CSV export of a one-hour 8-channel raw recording (250 Hz, five samples per batch, 50
// batches per chunk), beside streaming the same file once with no work per batch: the stream is
// the floor that reading and validating the chunks costs; the export adds the row grid, the row
// text and writing about three times as many bytes. Bytes per second are those of the raw file.
// The export's peak resident memory is measured in a child process, so it is the export's own
// and not the benchmark's.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/file_io.h"
#include "features/eeg/recording/eeg_csv_session_sidecar.h"
#include "features/eeg/recording/raw/eeg_csv_exporter.h"
#include "features/eeg/recording/raw/eeg_raw_reader.h"
#include "support/eeg_raw_file_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace sm;
using sm::testing::EegRawFileWriter;

constexpr int kRateHz = 250;
constexpr int kSeconds = 3600;
constexpr int kSamplesPerBatch = 5;
constexpr int kBatchesPerChunk = 50;
constexpr std::int64_t kBatchIntervalMicroseconds = 20000;  // five samples at 4 ms

long residentKilobytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The recording is written chunk by chunk, so the benchmark process never holds it whole.
class OneHourRawRecording {
 public:
  static const OneHourRawRecording& instance() {
    static const OneHourRawRecording recording;
    return recording;
  }

  fs::path folder;
  fs::path raw;
  std::uintmax_t bytes = 0;

  ~OneHourRawRecording() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

 private:
  OneHourRawRecording() {
    folder = fs::temp_directory_path() / ("sermelique-raw-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    raw = folder / "hour.eegraw";
    OutputFile out(raw, OutputFile::Mode::truncate);
    out.write(EegRawFileWriter::header(2, R"({"scale":{"sampleRateHz":250}})"));
    const std::int64_t samples = std::int64_t{kRateHz} * kSeconds;
    std::int64_t index = 0;
    std::uint32_t sequence = 0;
    while (index < samples) {
      std::vector<EegRawBatchRecord> batches;
      for (int b = 0; b < kBatchesPerChunk && index < samples; ++b) {
        batches.push_back(EegRawFileWriter::batch(
            index / kSamplesPerBatch * kBatchIntervalMicroseconds, index, kSamplesPerBatch));
        index += kSamplesPerBatch;
      }
      out.write(EegRawFileWriter::chunk(2, sequence++, batches));
    }
    out.write(EegRawCodec::encodeTerminator());
    out.close();
    bytes = fs::file_size(raw);
  }
};

void removeExport(const fs::path& csv) {
  fs::remove(csv);
  fs::remove(eegCsvSessionSidecarFile(csv));
}

void BM_EegRawStreamOneHour(benchmark::State& state) {
  const auto& recording = OneHourRawRecording::instance();
  for (auto _ : state) {
    std::int64_t samples = 0;
    EegRawReader::stream(
        recording.raw, [](const EegRawHeader&) {},
        [&](const EegRawBatchRecord& batch) {
          samples += static_cast<std::int64_t>(batch.samples.size());
        });
    benchmark::DoNotOptimize(samples);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(recording.bytes) * state.iterations());
}
BENCHMARK(BM_EegRawStreamOneHour)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EegCsvExportOneHour(benchmark::State& state) {
  const auto& recording = OneHourRawRecording::instance();
  const fs::path csv = recording.folder / "hour.csv";
  for (auto _ : state) {
    benchmark::DoNotOptimize(EegCsvExporter::exportFile(recording.raw, csv));
    state.PauseTiming();
    state.counters["csv_MB"] = static_cast<double>(fs::file_size(csv)) / 1e6;
    removeExport(csv);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(recording.bytes) * state.iterations());
  state.counters["raw_MB"] = static_cast<double>(recording.bytes) / 1e6;

  // Peak memory of one export in a child: pages it inherits count only once it touches them,
  // so its high-water mark is the export's own.
  const pid_t child = fork();
  if (child == 0) {
    EegCsvExporter::exportFile(recording.raw, csv);
    _exit(0);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  removeExport(csv);
  state.counters["export_peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.counters["bench_rss_MB"] = static_cast<double>(residentKilobytes()) / 1024.0;
}
BENCHMARK(BM_EegCsvExportOneHour)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
