// SermeliqueServiceLink: the EEG device controller's companion for the headset's own GATT
// service (IMU data, IMU information line, power status).
//
// The controller builds exactly one link and owns it; the link keeps no connection of its own and
// works only on the device it is attached to. attach() finds the service after each connection,
// reads and subscribes the power status, reads the IMU information line and switches IMU
// notifications on when they are wanted; handleValue() takes the value events of those three
// characteristics and publishes the parsed results. A headset without the service still streams
// EEG: the link then simply stays without service.
//
// Contract:
// - Every BLE call goes through the controller's time-out wrapper (counted and bounded by 20 s).
//   Failures the controller's fatal-error test accepts (its cancellation, a time-out, a lost link)
//   reach the caller of attach(); the others are logged and the attach goes on.
// - A generation counter, raised by every detach and every attach that found the service, cuts
//   stale work: an attach or IMU request of an earlier connection stops after its current call
//   without touching the published state.
// - Malformed packets are dropped and logged, at most three lines per connection; none of them
//   reaches the controller. Outside bytes never throw out of handleValue().
// - powerStatus survives a detach (a reconnect to the same headset keeps it visible); the wish for
//   IMU notifications survives too, so a reconnect switches them on again.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/ble_client.h"
#include "bluetooth/ble_transport.h"
#include "core/event_stream.h"
#include "core/future.h"
#include "features/device/power_status.h"
#include "features/imu/protocol/imu_device_info.h"
#include "features/imu/protocol/imu_packet.h"

namespace sm {

// Takes a pending BLE call (as a completion that carries its failure) and a label; counts the
// call among the controller's running client calls and bounds the wait by its 20 s time-out.
using BleTimeoutWrapper = std::function<Future<void>(Future<void> call, std::string label)>;
// True for a failure that must end the connection set-up.
using FatalBleErrorTest = std::function<bool(const std::exception_ptr&)>;

// How many malformed-packet lines the link logs per connection.
inline constexpr int kServiceLinkMalformedLogLimit = 3;

class SermeliqueServiceLink final : public std::enable_shared_from_this<SermeliqueServiceLink> {
 private:
  struct Passkey {};

 public:
  static std::shared_ptr<SermeliqueServiceLink> create(std::shared_ptr<BleTransport> transport,
                                                       BleTimeoutWrapper withTimeout,
                                                       FatalBleErrorTest isFatal);
  SermeliqueServiceLink(Passkey, std::shared_ptr<BleTransport> transport,
                        BleTimeoutWrapper withTimeout, FatalBleErrorTest isFatal);
  SermeliqueServiceLink(const SermeliqueServiceLink&) = delete;
  SermeliqueServiceLink& operator=(const SermeliqueServiceLink&) = delete;

  // Detaches, then attaches to the device when its services hold the headset service. Completes
  // when the power status and the IMU information have been read and, when wanted, IMU
  // notifications are on; fails only with a fatal error of one of its calls.
  Future<void> attach(std::string deviceId, std::vector<BleService> services);
  // Forgets the device; synchronous.
  void detach();
  // True when the event belonged to one of the link's characteristics and was consumed.
  bool handleValue(const BleValueEvent& event);
  // Asks for IMU notifications (now when attached, else at the next attach). The returned future
  // fails when this switch fails; later requests still run.
  Future<void> setImuEnabled();
  // Switches the power and IMU notifications off; never fails.
  Future<void> disableNotifications();
  // Detaches and closes the IMU packet stream; nothing more is published.
  void dispose();

  const Observable<std::optional<PowerStatus>>& powerStatus() const { return powerStatus_; }
  const Observable<std::optional<ImuDeviceInfo>>& imuInfo() const { return imuInfo_; }
  const Observable<bool>& hasService() const { return hasService_; }
  const Observable<bool>& imuNotificationsEnabled() const { return imuNotificationsEnabled_; }
  // Parsed IMU packets, delivered synchronously inside handleValue().
  EventStream<ImuPacket>& imuPackets() { return imuPackets_; }

 private:
  template <class T>
  Future<T> bounded(Future<T> call, std::string label);
  Future<std::optional<BleBytes>> guardedRead(std::string characteristic, std::string label);
  Future<void> guardedSwitch(std::string characteristic, BleNotificationMode mode,
                             std::string label, bool rethrowFatal);
  Future<void> applyImuRequest(std::uint64_t generation);

  void acceptPowerStatus(const BleBytes& value);
  void acceptImuPacket(const BleBytes& value);
  void acceptImuInfo(const BleBytes& value);
  void logMalformed(const std::string& kind, const BleBytes& value);

  std::shared_ptr<BleTransport> transport_;
  BleTimeoutWrapper withTimeout_;
  FatalBleErrorTest isFatal_;

  Observable<std::optional<PowerStatus>> powerStatus_{std::nullopt};
  Observable<std::optional<ImuDeviceInfo>> imuInfo_{std::nullopt};
  Observable<bool> hasService_{false};
  Observable<bool> imuNotificationsEnabled_{false};
  EventStream<ImuPacket> imuPackets_;

  std::optional<std::string> deviceId_;
  std::optional<std::string> serviceUuid_;
  std::optional<std::string> imuDataCharacteristic_;
  std::optional<std::string> imuInfoCharacteristic_;
  std::optional<std::string> powerCharacteristic_;
  std::optional<std::string> powerStatusDeviceId_;  // the device that produced powerStatus
  bool imuRequested_ = false;                       // never cleared
  std::uint64_t generation_ = 0;
  int malformedLogCount_ = 0;  // since the last detach
  bool disposed_ = false;
  OperationChain imuRequests_;
};

}  // namespace sm
