// SimulatedBleDevice: the part every simulated BLE device shares (the EEG headset, the PPG
// sensor): the log of calls as the device received them, scripted call faults (fail or hang the
// next calls of an operation, optionally on one characteristic), hung calls that the test answers
// or fails later, and answers after a virtual latency as event-loop tasks.
//
// A hung call keeps its future pending until answerHungCalls() or failHungCalls(), or forever once
// abandonHungCalls() drops it (its future then has no producer left).
#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "bluetooth/ble_client.h"
#include "core/event_loop.h"
#include "core/future.h"

namespace sm::testing {

enum class BleOperation {
  availability,
  startScan,
  stopScan,
  connect,
  disconnect,
  discoverServices,
  requestMtu,
  setNotificationMode,
  read,
  write,
};
std::string_view bleOperationName(BleOperation operation);

// One call as the device received it.
struct SimulatedBleCall {
  BleOperation operation = BleOperation::availability;
  std::string deviceId;
  std::string serviceUuid;
  std::string characteristicUuid;
  BleBytes value;                           // written bytes
  std::optional<BleNotificationMode> mode;  // setNotificationMode
  std::optional<BleWriteType> writeType;    // write
  std::optional<Micros> connectTimeout;     // connect
  int requestedMtu = 0;                     // requestMtu
};

SimulatedBleCall makeSimulatedBleCall(BleOperation operation, std::string deviceId = {},
                                      std::string serviceUuid = {},
                                      std::string characteristicUuid = {});

class SimulatedBleDevice : public BleClient {
 public:
  static constexpr int kAlways = -1;

  ~SimulatedBleDevice() override;

  // The identifier the device advertises and answers to.
  virtual const std::string& deviceId() const = 0;

  // What happened.
  const std::vector<SimulatedBleCall>& calls() const { return calls_; }
  int callCount(BleOperation operation) const;
  void clearCallLog() { calls_.clear(); }

  // Call faults: the next `times` calls of the operation (kAlways: every call), optionally only
  // those on one characteristic (any case), fail with the error or never answer.
  void failCalls(BleOperation operation, std::exception_ptr error, int times = 1,
                 std::string characteristicUuid = {});
  void failCalls(BleOperation operation, const BleError& error, int times = 1,
                 std::string characteristicUuid = {}) {
    failCalls(operation, std::make_exception_ptr(error), times, std::move(characteristicUuid));
  }
  void hangCalls(BleOperation operation, int times = 1, std::string characteristicUuid = {});
  void clearCallFaults() { faults_.clear(); }
  int hungCallCount() const { return static_cast<int>(hung_.size()); }
  // The platform finally answers every hung call: as it would have (effects included), or failed.
  void answerHungCalls();
  void failHungCalls(std::exception_ptr error);
  // The platform loses every hung call: its answer never comes and nothing holds its promise.
  void abandonHungCalls() { hung_.clear(); }

 protected:
  SimulatedBleDevice() = default;

  void record(SimulatedBleCall call) { calls_.push_back(std::move(call)); }
  // Runs the task after the delay unless the device has gone.
  void afterDelay(Micros delay, std::function<void()> task);
  // Answers compute()'s value (or its exception) after the latency, unless a scripted fault
  // fails or hangs the call.
  template <class T>
  Future<T> respond(BleOperation operation, const std::string& characteristicUuid, Micros latency,
                    std::function<T()> compute);

  // Cleared when the device goes, so that its timers do nothing afterwards.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

 private:
  struct CallFault {
    BleOperation operation = BleOperation::availability;
    bool hang;
    std::exception_ptr error;
    int remaining;
    std::string characteristicUuid;  // lower case; empty matches every call
  };
  struct HungCall {
    std::function<void()> answer;
    std::function<void(std::exception_ptr)> fail;
  };

  std::optional<CallFault> takeFault(BleOperation operation, const std::string& characteristicUuid);

  std::vector<SimulatedBleCall> calls_;
  std::vector<CallFault> faults_;
  std::deque<HungCall> hung_;
};

template <class T>
Future<T> SimulatedBleDevice::respond(BleOperation operation, const std::string& characteristicUuid,
                                      Micros latency, std::function<T()> compute) {
  Promise<T> promise;
  auto run = [promise, compute = std::move(compute)]() mutable {
    try {
      if constexpr (std::is_void_v<T>) {
        compute();
        promise.tryComplete();
      } else {
        promise.tryComplete(compute());
      }
    } catch (...) {
      promise.tryFail(std::current_exception());
    }
  };
  if (auto fault = takeFault(operation, characteristicUuid)) {
    if (fault->hang) {
      hung_.push_back(HungCall{std::move(run), [promise](std::exception_ptr error) mutable {
                                 promise.tryFail(std::move(error));
                               }});
      return promise.future();
    }
    afterDelay(latency, [promise, error = fault->error]() mutable { promise.tryFail(error); });
    return promise.future();
  }
  afterDelay(latency, std::move(run));
  return promise.future();
}

}  // namespace sm::testing
