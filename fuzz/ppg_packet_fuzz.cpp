// Any bytes as a notification of the PPG data characteristic. The parser never throws; a sample
// takes exactly one sequence number or none by the packet's length, and a battery reading is a
// percentage from 0 to 100.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <variant>

#include "features/ppg/ppg_device_profile.h"
#include "features/ppg/ppg_sample_grid.h"

using namespace sm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const PpgPacket packet = parsePpgPacket(bytes);
  if (const auto* sample = std::get_if<PpgPacketSample>(&packet)) {
    if (size < kPpgMinimumPacketBytes) std::abort();
    if (sample->sequence.has_value() != (size >= kPpgSequencedPacketBytes)) std::abort();
    if (sample->ppg < 0 || sample->ppg > 65535) std::abort();
    // The grid takes whatever the parser gives.
    PpgSampleQueues queues;
    queues.push(0, *sample);
    queues.push(20000, *sample);
    PpgSampleGrid grid;
    for (const auto& motion : drainSynchronizedPpgMotionSamples(queues, 0)) grid.push(motion);
    if (grid.rowCount() < 1) std::abort();
  } else if (const auto* battery = std::get_if<PpgBatteryReading>(&packet)) {
    if (size < kPpgMinimumPacketBytes || battery->percent < 0 || battery->percent > 100) {
      std::abort();
    }
  } else if (size >= kPpgMinimumPacketBytes) {
    std::abort();
  }
  return 0;
}
