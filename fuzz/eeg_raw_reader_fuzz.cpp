// Any bytes as a legacy raw recording, through both readers: the in-memory scan and the
// sequential stream from a file. Both must agree on whether the file is complete and valid and
// on the samples they accept before the first problem, and neither may raise anything but
// EegRawFormatException. Allocations above kMallocLimitMb abort the run: inputs stay far below
// it, so a reader that sizes a buffer by a hostile length field rather than by the file is
// caught.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "features/eeg/recording/raw/eeg_raw_format.h"
#include "features/eeg/recording/raw/eeg_raw_reader.h"

using namespace sm;

namespace {

constexpr const char* kMallocLimitFlag = "-malloc_limit_mb=2";

std::filesystem::path inputFile() {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("eeg_raw_reader_fuzz." + std::to_string(getpid()));
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // libFuzzer reads its flags after this returns: add the allocation limit to them.
  char** extended = new char*[static_cast<std::size_t>(*argc) + 2];
  for (int i = 0; i < *argc; ++i) extended[i] = (*argv)[i];
  extended[*argc] = const_cast<char*>(kMallocLimitFlag);
  extended[*argc + 1] = nullptr;
  *argv = extended;
  ++*argc;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const EegRawScanResult scan = EegRawCodec::scan(bytes);
  if (scan.complete == scan.issue.has_value()) std::abort();
  if (scan.validByteLength < 0 || static_cast<std::size_t>(scan.validByteLength) > size) {
    std::abort();
  }
  {
    std::ofstream out(inputFile(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(size));
  }
  std::int64_t streamedSamples = 0;
  bool streamComplete = false;
  try {
    const EegRawStreamSummary summary = EegRawReader::stream(
        inputFile(), [](const EegRawHeader&) {},
        [&](const EegRawBatchRecord& batch) {
          streamedSamples += static_cast<std::int64_t>(batch.samples.size());
        });
    if (summary.sourceSampleCount != streamedSamples) std::abort();
    streamComplete = true;
  } catch (const EegRawFormatException&) {
  }
  if (streamComplete != scan.complete) std::abort();
  if (streamedSamples != scan.sampleCount()) std::abort();
  return 0;
}
