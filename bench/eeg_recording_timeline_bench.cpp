// Timeline pass over a one-hour streaming CSV (250 Hz, eight channels, IMU columns, a marker
// every minute and a short gap every ten minutes), beside reading the same file once in the
// same slices: the read is the floor that the bytes alone cost; the timeline adds the line split,
// the UTF-8 check and the number parsing. Bytes per second are those of the CSV. The timeline is
// timed on one thread (threads:1) and on as many as a scan uses by default (the larger figure).
#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "core/number_text.h"
#include "core/parallel_tasks.h"
#include "core/timestamps.h"
#include "features/eeg/recording/eeg_csv_session_sidecar.h"
#include "features/eeg/review/eeg_recording_timeline.h"

#if !defined(_WIN32)
#include <unistd.h>
#else
#include <process.h>
#define getpid _getpid
#endif

namespace {

namespace fs = std::filesystem;
using namespace sm;

constexpr int kRateHz = 250;
constexpr int kSeconds = 3600;
constexpr std::size_t kReadSliceBytes = 1 << 20;

class OneHourCsv {
 public:
  static const OneHourCsv& instance() {
    static const OneHourCsv recording;
    return recording;
  }

  fs::path folder;
  fs::path file;
  std::uintmax_t bytes = 0;

  ~OneHourCsv() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

 private:
  OneHourCsv() {
    folder =
        fs::temp_directory_path() / ("sermelique-timeline-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    file = folder / "hour.csv";
    OutputFile csv(file, OutputFile::Mode::truncate);
    csv.write(
        "# sample_rate=250;\ntimestamp_utc,elapsed_ms,ch1_uv,ch2_uv,ch3_uv,ch4_uv,ch5_uv,ch6_uv,"
        "ch7_uv,ch8_uv,acc_x_g,acc_y_g,acc_z_g,gyro_x_dps,gyro_y_dps,gyro_z_dps,acc_mag_mg,"
        "gyro_mag_dps,event_marker\n");
    const UtcTime start = utcFromMicros(1772356500000000LL);
    std::string block;
    for (int second = 0; second < kSeconds; ++second) {
      block.clear();
      for (int i = 0; i < kRateHz; ++i) {
        const long long row = static_cast<long long>(second) * kRateHz + i;
        block += isoUtcMicroseconds(start + Micros(row * 4000));
        block += ',';
        block += std::to_string(row * 4);
        for (long long c = 0; c < 8; ++c) {
          block += ',';
          block += formatFixed(
              static_cast<double>((row * 37 + c * 101) % 20011) * 0.01 - 100.0 + 1e-9 * c, 9);
        }
        block += ',' + formatFixed(0.01 * (row % 7), 6) + ',' + formatFixed(-0.02, 6) + ',' +
                 formatFixed(0.98, 6);
        block += ',' + formatFixed(1.5, 4) + ',' + formatFixed(-0.25 * (row % 3), 4) + ',' +
                 formatFixed(0.75, 4);
        block += ',' + formatFixed(12.34, 2) + ',' + formatFixed(1.125, 3);
        if (row % 15000 == 0) {
          block += ",\"marker, one\"\n";
        } else if (row % 150000 == 1000) {
          block += ",SYSTEM_DATA_GAP\n";
        } else if (row % 150000 == 1010) {
          block += ",SYSTEM_DATA_RESUME\n";
        } else {
          block += ",\n";
        }
      }
      csv.write(block);
    }
    csv.flush();
    csv.close();
    writeEegCsvSessionSidecarSync(file, Json{{"scale", {{"sampleRateHz", 250}}}});
    bytes = fs::file_size(file);
  }
};

// An FNV-1a digest of every bit of the timeline, shown as the benchmark's label: a faster
// pass must print the same digest.
std::string digestOf(const EegRecordingTimeline& timeline) {
  std::uint64_t hash = 14695981039346656037ull;
  const auto mix = [&](std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
      hash = (hash ^ ((value >> (8 * i)) & 0xFF)) * 1099511628211ull;
    }
  };
  const auto mixSpans = [&](const std::vector<EegTimelineSpan>& spans) {
    mix(spans.size());
    for (const auto& span : spans) {
      mix(static_cast<std::uint64_t>(span.startMilliseconds));
      mix(static_cast<std::uint64_t>(span.endMilliseconds));
    }
  };
  mix(static_cast<std::uint64_t>(timeline.rowCount));
  mix(static_cast<std::uint64_t>(timeline.sampleCount));
  mix(static_cast<std::uint64_t>(timeline.missingSampleCount));
  mix(static_cast<std::uint64_t>(timeline.durationMilliseconds));
  for (const auto& amplitude : timeline.amplitudes)
    mix(amplitude ? std::bit_cast<std::uint64_t>(*amplitude) : 1);
  for (const double coverage : timeline.coverage) mix(std::bit_cast<std::uint64_t>(coverage));
  for (const auto& marker : timeline.markers) {
    mix(static_cast<std::uint64_t>(marker.elapsedMilliseconds));
    for (const char c : marker.label) mix(static_cast<unsigned char>(c));
  }
  mixSpans(timeline.motionSpans);
  mixSpans(timeline.gapSpans);
  char text[24];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

void BM_TimelineOneHourCsv(benchmark::State& state) {
  const auto& recording = OneHourCsv::instance();
  std::string digest;
  for (auto _ : state) {
    const auto timeline = EegRecordingTimelineScanner::scanSync(
        recording.file, {.threads = static_cast<std::size_t>(state.range(0))});
    benchmark::DoNotOptimize(timeline.rowCount);
    if (digest.empty()) {
      state.PauseTiming();
      digest = digestOf(timeline);
      state.ResumeTiming();
    }
  }
  state.SetLabel(digest);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * recording.bytes));
}
BENCHMARK(BM_TimelineOneHourCsv)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(static_cast<std::int64_t>(defaultTaskThreads()))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);

// The same on every thread the machine has, each reading its ranges of the file range(0) KB at a
// time: a smaller read stays in cache between the copy, the check and the rows, a larger one
// costs fewer calls.
void BM_TimelineOneHourCsvChunks(benchmark::State& state) {
  const auto& recording = OneHourCsv::instance();
  const EegTimelineThreading threading{.threads = defaultTaskThreads(),
                                       .chunkBytes = static_cast<std::size_t>(state.range(0))
                                                     << 10};
  for (auto _ : state) {
    const auto timeline = EegRecordingTimelineScanner::scanSync(recording.file, threading);
    benchmark::DoNotOptimize(timeline.rowCount);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * recording.bytes));
}
BENCHMARK(BM_TimelineOneHourCsvChunks)
    ->ArgName("chunkKB")
    ->Arg(256)
    ->Arg(512)
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);

void BM_ReadOneHourCsvOnce(benchmark::State& state) {
  const auto& recording = OneHourCsv::instance();
  std::string buffer(kReadSliceBytes, '\0');
  for (auto _ : state) {
    const auto input = fileSystem().openForReading(recording.file);
    std::size_t total = 0;
    while (const std::size_t count = input->read(buffer.data(), buffer.size())) total += count;
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * recording.bytes));
}
BENCHMARK(BM_ReadOneHourCsvOnce)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace
