// EegCommandChannel: one command at a time on the headset's UART. A request writes the command
// (a tracked, bounded BLE call) and waits for the answer line that begins with one of the given
// prefixes, picked out of whatever else arrives on the data characteristic meanwhile: frames
// pass on to the intake (when the request lets them through) and stray bytes are counted.
//
// The channel owns the pending answer and the answer-line reader. It fails a request whose link
// changed (the target's link generation is no longer the current one) and a request cancelled by
// its owner; either way the held bytes are accounted when the wait ends. Runs on the current
// event loop; the owner keeps it alive while requests run.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/ble_transport.h"
#include "core/future.h"
#include "core/stopwatch.h"
#include "features/eeg/controller/eeg_ble_tracked_call.h"
#include "features/eeg/controller/eeg_stream_intake.h"
#include "features/eeg/protocol/eeg_answer_line_demultiplexer.h"

namespace sm {

// The answer wait after a command write.
inline constexpr Micros kEegAnswerTimeout = std::chrono::milliseconds(1500);

// Where a command goes: the write characteristic of one link.
struct EegCommandTarget {
  std::string deviceId;
  std::string serviceId;
  std::string characteristicId;
  BleWriteType writeProperty = BleWriteType::withResponse;
  std::uint64_t linkGeneration = 0;
};

class EegCommandChannel : public std::enable_shared_from_this<EegCommandChannel> {
 public:
  // Tracks and bounds one BLE call of the owner under a label.
  using TrackedCall = std::function<Future<void>(Future<void>, std::string)>;
  struct Context {
    std::shared_ptr<BleTransport> transport;
    TrackedCall tracked;
    std::shared_ptr<EegStreamIntake> intake;
    // The owner's clocks, which outlive the channel: receive times of frames passed through,
    // arrival times of held notifications.
    const Stopwatch* clock = nullptr;
    const Stopwatch* streamClock = nullptr;
    std::function<std::uint64_t()> linkGeneration;  // the current link's generation
  };

  static std::shared_ptr<EegCommandChannel> create(Context context);
  struct Passkey {};
  EegCommandChannel(Passkey, Context context);

  // Whether a request waits for its answer now.
  bool isWaiting() const { return pending_.has_value(); }

  // Writes the command and completes with its answer line. Fails with the write's failure, an
  // EegProtocolResponseTimeout when no line came within the timeout, a StateError when the link
  // changed after the write, or the cancelling error.
  Future<std::string> request(EegCommandTarget target, std::vector<std::string> prefixes,
                              BleBytes bytes, std::string label, bool passThroughDataFrames,
                              Micros timeout);
  // Bytes of the data characteristic while a request waits.
  void consume(const BleBytes& bytes);
  // Fails the waiting request, if any, with the error.
  void cancel(std::exception_ptr error);
  // Ends the wait: held bytes are accounted and the pending answer forgotten.
  void endWait();
  // Forgets bytes held from an earlier wait (a new stream starts).
  void discardHeld() { reader_.discardHeld(); }

  // Writes bytes to the target without waiting for an answer. tracked: counted as a BLE call of
  // its own; otherwise only bounded (it is part of another tracked call).
  Future<void> write(const EegCommandTarget& target, BleBytes bytes, std::string label,
                     bool tracked);

 private:
  Future<std::string> writeAndWait(EegCommandTarget target, BleBytes bytes, std::string label,
                                   Promise<std::string> answer, Micros timeout);
  void apply(EegAnswerLineDemultiplexer::Output output);

  Context context_;
  std::optional<Promise<std::string>> pending_;
  std::optional<std::uint64_t> pendingLinkGeneration_;
  EegAnswerLineDemultiplexer reader_;
};

}  // namespace sm
