// Records a deterministic EEG session through the real streaming CSV writer, for the kill test.
//
//   eeg_csv_kill_writer <folder> <blocks> [imu]   records <folder>/kill.csv
//   eeg_csv_kill_writer recover <partial CSV>     recovers a partial CSV
//
// Writes <blocks> seconds of 250 Hz samples (with a few device-index gaps, a duplicate and
// markers, so inserted rows, system labels and quoted marker fields all appear; with "imu", an
// IMU packet after every batch) into <folder>/kill.csv.partial, then stops the writer, which
// renames it to kill.csv. The file work runs on the real I/O thread with real fsyncs. Every run
// produces the same EEG values, so a run that is killed part-way must have written a prefix of
// a finished run's rows (without IMU, of its bytes).
//
// Progress goes to stdout, so the killing test can pick its moment by progress instead of by
// time: "." after each submitted batch, "S" when the stop begins, and, from inside the file
// layer, "o" before each file operation and "r" before each rename. After each block the
// writer acknowledges, "a<writtenSampleCount>;" reports what it now promises to have on disk.
// Exit code 0 after a clean stop or recovery; 1 for a usage error; 2 when the writer failed or
// dropped data (the data would then no longer be deterministic), or the recovery failed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/app_runtime.h"
#include "core/errors.h"
#include "core/event_loop.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/timestamps.h"
#include "features/eeg/recording/eeg_csv_recovery.h"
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

void report(std::string_view text) {
  while (!text.empty()) {
    const auto written = ::write(STDOUT_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

void progress(char marker = '.') {
  report(std::string_view(&marker, 1));
}

// The native file system, reporting each operation before it starts.
class ReportingFileSystem final : public FileSystem {
 public:
  class File final : public WritableFile {
   public:
    explicit File(std::unique_ptr<WritableFile> file) : file_(std::move(file)) {}
    void write(std::string_view bytes) override {
      progress('o');
      file_->write(bytes);
    }
    void sync() override {
      progress('o');
      file_->sync();
    }
    void close() override { file_->close(); }

   private:
    std::unique_ptr<WritableFile> file_;
  };

  std::unique_ptr<WritableFile> openForWriting(const std::filesystem::path& path,
                                               FileOpenMode mode) override {
    progress('o');
    return std::make_unique<File>(native().openForWriting(path, mode));
  }
  void rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    progress('r');
    native().rename(from, to);
  }
  bool remove(const std::filesystem::path& path) override {
    progress('o');
    return native().remove(path);
  }
  void syncDirectory(const std::filesystem::path& folder) override {
    progress('o');
    native().syncDirectory(folder);
  }
  void createDirectories(const std::filesystem::path& folder) override {
    native().createDirectories(folder);
  }
  bool exists(const std::filesystem::path& path) override { return native().exists(path); }
  std::string readFile(const std::filesystem::path& path) override {
    return native().readFile(path);
  }

 private:
  static FileSystem& native() { return nativeFileSystem(); }
};

// Reports the writer's acknowledged row count whenever it has grown.
class Acknowledgements {
 public:
  void update(const EegStreamingCsvWriter& writer) {
    const std::int64_t written = writer.diagnostics().writtenSampleCount;
    if (written == reported_) return;
    reported_ = written;
    report("a" + std::to_string(written) + ";");
  }

 private:
  std::int64_t reported_ = 0;
};

// Runs the loop until the future completes: the I/O thread's completions arrive through the
// loop's cross-thread queue.
template <class T>
void pumpUntil(testing::ManualEventLoop& loop, const Future<T>& future,
               const std::function<void()>& afterEachRun = {}) {
  while (!future.isDone()) {
    loop.runUntilIdle();
    if (afterEachRun) afterEachRun();
    if (!future.isDone()) std::this_thread::yield();
  }
}

ImuPacket imuPacketAfter(std::int64_t batchNumber, std::uint32_t nextIndex) {
  ImuPacket packet;
  packet.flags = batchNumber == 0 ? 0x01 : 0;
  packet.firstSampleIndex = batchNumber * 2;
  packet.eegAnchorIndex = nextIndex;
  for (int i = 0; i < 2; ++i) {
    ImuSample sample;
    sample.index = static_cast<std::uint32_t>(batchNumber * 2 + i);
    sample.accelX = static_cast<std::int16_t>(batchNumber % 3000);
    sample.gyroY = static_cast<std::int16_t>(-3 * i);
    packet.samples.push_back(sample);
  }
  return packet;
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

int run(const std::filesystem::path& folder, int blocks, bool imu) {
  // The application's runtime over the manual loop: writes go to the real I/O thread.
  AppRuntime runtime(std::make_unique<testing::ManualEventLoop>());
  auto& loop = static_cast<testing::ManualEventLoop&>(runtime.loop());
  loop.setUtcBase(utcFromMicros(1772356500000000LL));  // 2026-03-01T09:15:00Z
  Json metadata = Json::object();
  metadata["kind"] = "sermelique.eeg.session";
  metadata["sessionId"] = "kill";
  auto starting = EegStreamingCsvWriter::start("kill", metadata, folder, loop.utcNow(), imu ? 1 : 0,
                                               104, kSampleRateHz);
  pumpUntil(loop, starting);
  const auto writer = starting.value();
  progress();
  Acknowledgements acknowledgements;
  const auto acknowledge = [&] { acknowledgements.update(*writer); };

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
    if (imu) writer->submitImuPacket(imuPacketAfter(batchNumber, index));
    if (batchNumber % 150 == 7) {
      EegEventMarker marker;
      marker.id = std::to_string(batchNumber);
      marker.label = "stimulus, \"tone\" " + std::to_string(batchNumber);
      writer->submitMarker(marker);
    }
    loop.runUntilIdle();
    acknowledge();
    progress();
    while (writer->diagnostics().submittedSampleCount - writer->diagnostics().writtenSampleCount -
               writer->diagnostics().skippedDuplicateSampleCount >
           kMaximumUnwrittenSamples + (imu ? static_cast<std::int64_t>(kSampleRateHz) : 0)) {
      loop.runUntilIdle();
      acknowledge();
      std::this_thread::yield();
    }
  }
  if (writer->diagnostics().droppedSampleCount != 0) return 2;

  Json summary = Json::object();
  summary["kind"] = "sermelique.eeg.session.summary";
  progress('S');
  auto stopping = writer->stop(summary);
  pumpUntil(loop, stopping, acknowledge);
  acknowledge();
  if (stopping.hasError()) {
    std::fprintf(stderr, "%s\n", errorText(stopping.error()).c_str());
    return 2;
  }
  return 0;
}

int recover(const std::filesystem::path& partial) {
  AppRuntime runtime(std::make_unique<testing::ManualEventLoop>());
  auto& loop = static_cast<testing::ManualEventLoop&>(runtime.loop());
  auto recovering =
      EegStreamingCsvRecovery::recover(EegStreamingCsvRecovery::inspectQuickSync(partial));
  pumpUntil(loop, recovering);
  if (recovering.hasError()) {
    std::fprintf(stderr, "%s\n", errorText(recovering.error()).c_str());
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool recovering = argc == 3 && std::string(argv[1]) == "recover";
  const bool imu = argc == 4 && std::string(argv[3]) == "imu";
  if (argc != 3 && !imu) {
    std::fprintf(stderr,
                 "usage: eeg_csv_kill_writer <folder> <blocks> [imu]\n"
                 "       eeg_csv_kill_writer recover <partial CSV>\n");
    return 1;
  }
  setFileSystem(std::make_shared<ReportingFileSystem>());
  try {
    return recovering ? recover(argv[2]) : run(argv[1], std::atoi(argv[2]), imu);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 2;
  }
}
