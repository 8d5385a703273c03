/*
 * Decides how each simulated call ends. When a device answers through respond(), takeFault() picks
 * the first scripted fault that fits, and the call is then answered after its latency, failed
 * after it, or parked in hung_ until the test settles it. Delayed work shares the alive_ flag with
 * the device, so a timer that outlives the device runs nothing.
 */
#include "simulated_ble_device.h"

#include <algorithm>

namespace sm::testing {

std::string_view bleOperationName(BleOperation operation) {
  switch (operation) {
    case BleOperation::availability:
      return "availability";
    case BleOperation::startScan:
      return "startScan";
    case BleOperation::stopScan:
      return "stopScan";
    case BleOperation::connect:
      return "connect";
    case BleOperation::disconnect:
      return "disconnect";
    case BleOperation::discoverServices:
      return "discoverServices";
    case BleOperation::requestMtu:
      return "requestMtu";
    case BleOperation::setNotificationMode:
      return "setNotificationMode";
    case BleOperation::read:
      return "read";
    case BleOperation::write:
      return "write";
  }
  return "unknown";
}

SimulatedBleCall makeSimulatedBleCall(BleOperation operation, std::string deviceId,
                                      std::string serviceUuid, std::string characteristicUuid) {
  SimulatedBleCall call;
  call.operation = operation;
  call.deviceId = std::move(deviceId);
  call.serviceUuid = std::move(serviceUuid);
  call.characteristicUuid = std::move(characteristicUuid);
  return call;
}

SimulatedBleDevice::~SimulatedBleDevice() {
  *alive_ = false;
}

void SimulatedBleDevice::afterDelay(Micros delay, std::function<void()> task) {
  // The timer holds a copy of the shared pointer rather than this, so the flag can still be read
  // once the device is gone.
  EventLoop::current().startTimer(delay, [alive = alive_, task = std::move(task)] {
    if (*alive) task();
  });
}

int SimulatedBleDevice::callCount(BleOperation operation) const {
  return static_cast<int>(std::count_if(calls_.begin(), calls_.end(), [operation](const auto& c) {
    return c.operation == operation;
  }));
}

void SimulatedBleDevice::failCalls(BleOperation operation, std::exception_ptr error, int times,
                                   std::string characteristicUuid) {
  faults_.push_back(
      CallFault{operation, false, std::move(error), times, bleLowerCase(characteristicUuid)});
}

void SimulatedBleDevice::hangCalls(BleOperation operation, int times,
                                   std::string characteristicUuid) {
  faults_.push_back(CallFault{operation, true, nullptr, times, bleLowerCase(characteristicUuid)});
}

std::optional<SimulatedBleDevice::CallFault> SimulatedBleDevice::takeFault(
    BleOperation operation, const std::string& characteristicUuid) {
  const std::string lower = bleLowerCase(characteristicUuid);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    // Faults are tried in the order they were scripted, so an earlier one without a characteristic
    // is used before a later one that names it.
    if (it->operation != operation) continue;
    if (!it->characteristicUuid.empty() && it->characteristicUuid != lower) continue;
    // Copied first, because erase() destroys the entry. With times 2 the first match leaves 1 and
    // the second removes the fault; kAlways is never counted down.
    CallFault fault = *it;
    if (it->remaining != kAlways && --it->remaining <= 0) faults_.erase(it);
    return fault;
  }
  return std::nullopt;
}

void SimulatedBleDevice::answerHungCalls() {
  // Taken out before the loop, so a call that hangs while these are answered joins the emptied
  // list and waits for the next round.
  auto hung = std::move(hung_);
  hung_.clear();
  for (auto& call : hung) call.answer();
}

void SimulatedBleDevice::failHungCalls(std::exception_ptr error) {
  auto hung = std::move(hung_);
  hung_.clear();
  for (auto& call : hung) call.fail(error);
}

}  // namespace sm::testing
