/*
 * Drives QtBluetooth through futures. Each public operation hands queue_ a label, a time limit and
 * a function that does the work; that function starts a Qt call and settles a promise from the Qt
 * signals that follow. Scan results are kept by device id and later used to build one controller
 * per link, whose signals keep the link's connected flag, last error and service list current.
 * GATT operations need a connected link whose services were discovered first. Every Qt object
 * descends from root_, so deleting root_ ends them and their connections.
 */
#include "platform/qt/qt_ble_client.h"

#include <QBluetoothAddress>
#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothDeviceInfo>
#include <QBluetoothLocalDevice>
#include <QBluetoothUuid>
#include <QLowEnergyCharacteristic>
#include <QLowEnergyController>
#include <QLowEnergyDescriptor>
#include <QLowEnergyService>
#include <QObject>
#include <QPointer>
#include <QUuid>

namespace sm {

namespace {

QString toQString(const std::string& text) {
  return QString::fromStdString(text);
}

// The form in which UUIDs reach callers: 36 lower-case characters without braces. A 16-bit 0x180D
// appears in its full length, beginning 0000180d-0000-1000-8000.
std::string uuidText(const QBluetoothUuid& uuid) {
  return uuid.toString(QUuid::WithoutBraces).toLower().toStdString();
}

// Accepts either letter case, with or without braces, but needs the full 128-bit form. Text that
// does not parse, such as "180d", gives the null UUID instead of an error.
QBluetoothUuid toUuid(const std::string& text) {
  return QBluetoothUuid(QUuid::fromString(QString::fromStdString(text)));
}

// Platforms that hide the address, as macOS does, report a null one, and the device UUID takes its
// place. The text is the key of both seen_ and links_ and is compared exactly, so callers must
// hand it back unchanged.
std::string deviceIdOf(const QBluetoothDeviceInfo& info) {
  if (!info.address().isNull()) return info.address().toString().toStdString();
  return info.deviceUuid().toString(QUuid::WithoutBraces).toStdString();
}

// Copies the data, because the array passed to a signal handler need not outlast the handler.
BleBytes toBytes(const QByteArray& data) {
  return BleBytes(reinterpret_cast<const std::uint8_t*>(data.constData()),
                  reinterpret_cast<const std::uint8_t*>(data.constData()) + data.size());
}

QByteArray toByteArray(const BleBytes& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<qsizetype>(bytes.size()));
}

// Makes the exception without throwing it, so that a signal handler can put it into a promise;
// nothing may be thrown through Qt's signal delivery.
std::exception_ptr bleFailure(std::string_view code, std::string message) {
  return std::make_exception_ptr(BleError(std::string(code), std::move(message)));
}

// The one failure for a missing link, used both for operations caught waiting and for those
// started without a connection.
std::exception_ptr lostLink() {
  return bleFailure(ble_error_code::kDeviceDisconnected, "Device disconnected");
}

// The MTU every link starts with, reported when the platform does not know the negotiated one.
constexpr int kBleDefaultAttMtu = 23;

// There is no default case: UnknownError and any value outside the enumeration reach the text at
// the end.
std::string serviceErrorText(QLowEnergyService::ServiceError error) {
  switch (error) {
    case QLowEnergyService::NoError:
      return "No error";
    case QLowEnergyService::OperationError:
      return "The service is not ready for this operation";
    case QLowEnergyService::CharacteristicWriteError:
      return "Characteristic write failed";
    case QLowEnergyService::DescriptorWriteError:
      return "Descriptor write failed";
    case QLowEnergyService::CharacteristicReadError:
      return "Characteristic read failed";
    case QLowEnergyService::DescriptorReadError:
      return "Descriptor read failed";
    case QLowEnergyService::UnknownError:
      break;
  }
  return "Unknown service error";
}

// No adapter, or one switched off, is the adapter's state; anything else is a failed scan.
std::exception_ptr scanFailure(const QBluetoothDeviceDiscoveryAgent& agent) {
  const auto error = agent.error();
  // Without an adapter BlueZ backends report an input/output error; the adapter list tells.
  const bool unavailable = error == QBluetoothDeviceDiscoveryAgent::InvalidBluetoothAdapterError ||
                           error == QBluetoothDeviceDiscoveryAgent::PoweredOffError ||
                           QBluetoothLocalDevice::allDevices().isEmpty();
  return bleFailure(unavailable ? ble_error_code::kUnavailable : ble_error_code::kScanFailed,
                    agent.errorString().toStdString());
}

// A Qt context object for one operation: its connections die with it.
QObject* operationContext(QObject* parent) {
  return new QObject(parent);
}

// Owns the context object of an operation that waits in a coroutine: it goes when the frame
// ends, also when a frame suspended in the wait is destroyed. The parent (a service or the
// controller) may delete it first; then there is nothing left to do.
class ScopedOperationContext {
 public:
  explicit ScopedOperationContext(QObject* parent) : object_(operationContext(parent)) {}
  ~ScopedOperationContext() { delete object_.data(); }
  ScopedOperationContext(const ScopedOperationContext&) = delete;
  ScopedOperationContext& operator=(const ScopedOperationContext&) = delete;

  QObject* get() const { return object_.data(); }

 private:
  // Becomes null when the parent deletes the object first, which turns the destructor's delete
  // into a delete of null instead of a second deletion.
  QPointer<QObject> object_;
};

// A service operation in flight fails on the service's error or when the link goes; the
// connections end with the operation's context.
template <class T>
void failOnServiceErrorOrLostLink(QLowEnergyService* service, QLowEnergyController* controller,
                                  QObject* context, Promise<T> done) {
  // The copies of the promise share one result and the first signal settles it; later attempts
  // change nothing. The error signal does not say which request it belongs to, so any error of the
  // service fails the waiting operation.
  QObject::connect(
      service, &QLowEnergyService::errorOccurred, context,
      [done](QLowEnergyService::ServiceError error) mutable {
        done.tryFail(bleFailure(ble_error_code::kOperationFailed, serviceErrorText(error)));
      });
  QObject::connect(controller, &QLowEnergyController::disconnected, context,
                   [done]() mutable { done.tryFail(lostLink()); });
}

}  // namespace

QtBleClient::QtBleClient() : root_(std::make_unique<QObject>()) {}

// The flag goes down first, so that a completion callback still held elsewhere no longer touches
// this object. Deleting root_ here, in the body, removes the agent, the adapter object and the
// controllers with their services while the maps their handlers use still exist.
QtBleClient::~QtBleClient() {
  *alive_ = false;
  if (agent_ && agent_->isActive()) agent_->stop();
  for (auto& [id, link] : links_) {
    if (link->controller) link->controller->disconnectFromDevice();
  }
  root_.reset();
}

// ---- availability ----

BleAvailability QtBleClient::currentAvailability() {
  // The list is read at every call, so an adapter that is missing now can be found later; the
  // adapter object is made only once there is one.
  if (QBluetoothLocalDevice::allDevices().isEmpty()) return BleAvailability::unsupported;
  if (!localDevice_) {
    localDevice_ = new QBluetoothLocalDevice(root_.get());
    // Connected once, together with the object's creation, so each change of mode is announced
    // once. Only HostPoweredOff counts as off; the connectable and discoverable modes are all on.
    QObject::connect(localDevice_, &QBluetoothLocalDevice::hostModeStateChanged, root_.get(),
                     [this](QBluetoothLocalDevice::HostMode mode) {
                       emitAvailability(mode == QBluetoothLocalDevice::HostPoweredOff
                                            ? BleAvailability::poweredOff
                                            : BleAvailability::poweredOn);
                     });
  }
  if (!localDevice_->isValid()) return BleAvailability::unsupported;
  return localDevice_->hostMode() == QBluetoothLocalDevice::HostPoweredOff
             ? BleAvailability::poweredOff
             : BleAvailability::poweredOn;
}

Future<BleAvailability> QtBleClient::availability() {
  return queue_.run<BleAvailability>("availability query", kBleClientOperationTimeout, [this] {
    return Future<BleAvailability>::ready(currentAvailability());
  });
}

// ---- scan ----

void QtBleClient::ensureAgent() {
  if (agent_) return;
  agent_ = new QBluetoothDeviceDiscoveryAgent(root_.get());
  agent_->setLowEnergyDiscoveryTimeout(0);  // until stopped
  QObject::connect(agent_, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, root_.get(),
                   [this](const QBluetoothDeviceInfo& info) { reportDevice(info); });
  QObject::connect(agent_, &QBluetoothDeviceDiscoveryAgent::deviceUpdated, root_.get(),
                   [this](const QBluetoothDeviceInfo& info, QBluetoothDeviceInfo::Fields) {
                     reportDevice(info);
                   });
  // Without an adapter this fires synchronously inside start(): the handler only settles
  // promises, whose waiters resume later as microtasks.
  QObject::connect(agent_, &QBluetoothDeviceDiscoveryAgent::errorOccurred, root_.get(),
                   [this](QBluetoothDeviceDiscoveryAgent::Error) {
                     const auto failure = scanFailure(*agent_);
                     // Only a start that is still waiting receives the failure. A waiting stop
                     // completes instead, since the scan has ended either way.
                     if (scanStarting_) scanStarting_->tryFail(failure);
                     scanStarting_.reset();
                     if (scanStopping_) scanStopping_->tryComplete();
                     scanStopping_.reset();
                   });
  // A scan can end by being cancelled or by finishing, and a waiting stop accepts both. Without a
  // waiting stop this does nothing.
  auto stopped = [this] {
    if (scanStopping_) scanStopping_->tryComplete();
    scanStopping_.reset();
  };
  QObject::connect(agent_, &QBluetoothDeviceDiscoveryAgent::canceled, root_.get(), stopped);
  QObject::connect(agent_, &QBluetoothDeviceDiscoveryAgent::finished, root_.get(), stopped);
}

void QtBleClient::reportDevice(const QBluetoothDeviceInfo& info) {
  // The configuration is a set of bits: a dual-mode device carries the low-energy bit beside the
  // classic one and passes, a classic-only device is dropped.
  if (!(info.coreConfigurations() & QBluetoothDeviceInfo::LowEnergyCoreConfiguration)) return;
  const std::string id = deviceIdOf(info);
  // Keeps the whole record, the latest replacing the one before, because linkFor() builds the
  // controller from it. The id alone would lose what else the scan learned about the device.
  seen_[id] = std::make_unique<QBluetoothDeviceInfo>(info);
  BleDiscoveredDevice device{id, std::nullopt, std::nullopt};
  if (!info.name().isEmpty()) device.name = info.name().toStdString();
  // Qt reports 0 when the platform gave no signal strength.
  if (info.rssi() != 0) device.rssi = info.rssi();
  emitDeviceDiscovered(device);
}

Future<void> QtBleClient::startScanNow() {
  ensureAgent();
  // A scan that already runs counts as a successful start, so repeated calls do no harm.
  if (agent_->isActive()) return Future<void>::ready();
  Promise<void> started;
  // Stored before start(), because the error handler may run inside that call and looks for the
  // promise here.
  scanStarting_ = started;
  agent_->start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod);
  // No signal announces a successful start, so the agent's state is read right after the call. If
  // the error handler has already failed the promise, the second attempt below has no effect. With
  // neither activity nor an error, the future stays open for the error handler.
  if (agent_->isActive()) {
    started.tryComplete();
    scanStarting_.reset();
  } else if (agent_->error() != QBluetoothDeviceDiscoveryAgent::NoError) {
    started.tryFail(scanFailure(*agent_));
    scanStarting_.reset();
  }
  return started.future();
}

Future<void> QtBleClient::stopScanNow() {
  // Stopping without an agent or a running scan succeeds at once; waiting would be for a signal
  // that never comes.
  if (!agent_ || !agent_->isActive()) return Future<void>::ready();
  Promise<void> stopped;
  // Set before stop(), since the cancelled signal may arrive during the call. When the agent is
  // already inactive afterwards, the promise is completed here, and a completion by the handler
  // before that is harmless.
  scanStopping_ = stopped;
  agent_->stop();
  if (!agent_->isActive()) {
    stopped.tryComplete();
    scanStopping_.reset();
  }
  return stopped.future();
}

Future<void> QtBleClient::startScan() {
  return queue_.run<void>("scan start", kBleClientOperationTimeout,
                          [this] { return startScanNow(); });
}

Future<void> QtBleClient::stopScan() {
  return queue_.run<void>("scan stop", kBleClientOperationTimeout,
                          [this] { return stopScanNow(); });
}

// ---- links ----

QtBleClient::Link& QtBleClient::linkFor(const std::string& deviceId) {
  // A new id gets an empty slot. The Link lives behind a pointer, so its address stays the same
  // while the map changes, and the handlers below can hold it.
  auto& slot = links_[deviceId];
  if (!slot) slot = std::make_unique<Link>();
  Link& link = *slot;
  link.deviceId = deviceId;
  // An existing controller comes back with its handlers in place; connecting them again would
  // announce every change twice.
  if (link.controller) return link;

  QBluetoothDeviceInfo info;
  if (auto it = seen_.find(deviceId); it != seen_.end()) {
    info = *it->second;
  } else {
    // An id that no scan reported is read as a Bluetooth address, so a device known from earlier
    // can be linked without scanning. The low-energy mark, which a scan would have supplied, is
    // set by hand.
    info = QBluetoothDeviceInfo(QBluetoothAddress(toQString(deviceId)), QString(), 0);
    info.setCoreConfigurations(QBluetoothDeviceInfo::LowEnergyCoreConfiguration);
  }
  link.controller = QLowEnergyController::createCentral(info, root_.get());
  Link* raw = &link;
  QObject::connect(link.controller, &QLowEnergyController::connected, root_.get(), [this, raw] {
    // Qt calls handlers in the order they were connected, and this one precedes those of
    // connectNow(). The flag is therefore already true when the waiting connect completes.
    raw->connected = true;
    raw->lastError.reset();
    emitConnectionChanged(raw->deviceId, true, std::nullopt);
  });
  QObject::connect(link.controller, &QLowEnergyController::disconnected, root_.get(), [this, raw] {
    // A failed attempt can also end in this signal. Remembering the earlier state keeps it from
    // being announced as the loss of a connection that never existed.
    const bool wasConnected = raw->connected;
    raw->connected = false;
    forgetServices(*raw);
    // Taken out and cleared, so that an error is reported with one disconnection only and does not
    // reappear with the next. A disconnection without a preceding error carries none.
    auto error = std::move(raw->lastError);
    raw->lastError.reset();
    if (wasConnected) emitConnectionChanged(raw->deviceId, false, error);
  });
  QObject::connect(link.controller, &QLowEnergyController::errorOccurred, root_.get(),
                   [raw](QLowEnergyController::Error) {
                     // Only noted here; the disconnected handler passes it on as the reason.
                     raw->lastError = raw->controller->errorString().toStdString();
                   });
  return link;
}

// Gives the link only while it is up, and tells an id without a controller (unknown device) from
// one whose connection is down (disconnected). Coroutines call it again after a wait, because the
// link may have changed meanwhile.
QtBleClient::Link& QtBleClient::connectedLink(const std::string& deviceId) {
  auto it = links_.find(deviceId);
  if (it == links_.end() || !it->second->controller) {
    throw BleError(std::string(ble_error_code::kUnknownDevice), "Unknown deviceId: " + deviceId);
  }
  if (!it->second->connected) std::rethrow_exception(lostLink());
  return *it->second;
}

void QtBleClient::forgetServices(Link& link) {
  // Deletion is postponed to the event loop, since this also runs inside a signal handler, where a
  // service may still be in use further up the call stack. The list is emptied at once, so no
  // later lookup finds a service about to go.
  for (auto* service : link.services) service->deleteLater();
  link.services.clear();
  link.discovered = false;
}

// Compares parsed UUIDs rather than text, so letter case does not matter. The list is filled by
// discovery alone; before it, every service is reported as not found.
QLowEnergyService* QtBleClient::serviceOf(Link& link, const std::string& serviceUuid) {
  const auto wanted = toUuid(serviceUuid);
  for (auto* service : link.services) {
    if (service->serviceUuid() == wanted) return service;
  }
  throw BleError(std::string(ble_error_code::kServiceNotFound),
                 "Service " + serviceUuid + " was not discovered");
}

Future<void> QtBleClient::connectNow(const std::string& deviceId) {
  // Looks up without creating, so an unknown id leaves no entry here; linkFor() makes it below.
  if (auto it = links_.find(deviceId); it != links_.end()) {
    Link& old = *it->second;
    // Some backends cannot retry on a controller that failed; a new attempt gets a new one.
    if (old.controller && !old.connected &&
        old.controller->error() != QLowEnergyController::NoError) {
      forgetServices(old);
      old.controller->deleteLater();
      // With the pointer cleared, linkFor() creates a new controller and connects the handlers to
      // it.
      old.controller = nullptr;
    }
  }
  Link& link = linkFor(deviceId);
  // No further connected signal would come for a link that is already up, so the answer is given
  // directly.
  if (link.connected) return Future<void>::ready();
  Promise<void> done;
  // A child of the controller, so the three connections below also vanish if the controller is
  // deleted before the attempt ends. Whichever signal comes first settles the promise and
  // schedules the context's deletion; deleting it at once would destroy it during its own handler.
  QObject* context = operationContext(link.controller);
  QObject::connect(link.controller, &QLowEnergyController::connected, context,
                   [done, context]() mutable {
                     done.tryComplete();
                     context->deleteLater();
                   });
  QObject::connect(
      link.controller, &QLowEnergyController::errorOccurred, context,
      [done, context, controller = link.controller](QLowEnergyController::Error) mutable {
        done.tryFail(
            bleFailure(ble_error_code::kConnectFailed, controller->errorString().toStdString()));
        context->deleteLater();
      });
  // Covers an attempt that ends without an error signal, which would otherwise leave the caller
  // waiting for the time limit.
  QObject::connect(
      link.controller, &QLowEnergyController::disconnected, context, [done, context]() mutable {
        done.tryFail(bleFailure(ble_error_code::kConnectFailed, "The connection attempt ended"));
        context->deleteLater();
      });
  // Called after all handlers are connected, so that a signal sent during the call is not missed.
  link.controller->connectToDevice();
  return done.future();
}

Future<void> QtBleClient::connect(const std::string& deviceId, std::optional<Micros> timeout) {
  auto result = queue_.run<void>("connection", timeout.value_or(kBleClientDefaultConnectTimeout),
                                 [this, deviceId] { return connectNow(deviceId); });
  // A connect that timed out must not come up later behind the caller's back.
  result.onComplete([this, alive = alive_, result, deviceId] {
    // The shared flag is checked before any member is used, because this callback can run after
    // the client is gone. It acts on every failure, not on a timeout alone, and leaves a link that
    // is up untouched.
    if (!*alive || !result.hasError()) return;
    auto it = links_.find(deviceId);
    if (it != links_.end() && it->second->controller && !it->second->connected) {
      it->second->controller->disconnectFromDevice();
    }
  });
  return result;
}

Future<void> QtBleClient::disconnectNow(const std::string& deviceId) {
  auto it = links_.find(deviceId);
  if (it == links_.end() || !it->second->controller) {
    return Future<void>::failed(
        bleFailure(ble_error_code::kUnknownDevice, "Unknown deviceId: " + deviceId));
  }
  Link& link = *it->second;
  // Asks the controller rather than the link's flag, so an attempt still under way is ended too;
  // its flag is false although there is something to disconnect.
  if (link.controller->state() == QLowEnergyController::UnconnectedState) {
    return Future<void>::ready();
  }
  Promise<void> done;
  QObject* context = operationContext(link.controller);
  QObject::connect(link.controller, &QLowEnergyController::disconnected, context,
                   [done, context]() mutable {
                     done.tryComplete();
                     context->deleteLater();
                   });
  link.controller->disconnectFromDevice();
  // The disconnection may be finished when the call returns. Reading the state covers that case
  // even if no signal follows, and completing twice is harmless.
  if (link.controller->state() == QLowEnergyController::UnconnectedState) done.tryComplete();
  return done.future();
}

Future<void> QtBleClient::disconnect(const std::string& deviceId) {
  return queue_.run<void>("disconnect", kBleClientOperationTimeout,
                          [this, deviceId] { return disconnectNow(deviceId); });
}

// ---- GATT ----

Future<std::vector<BleService>> QtBleClient::discoverNow(std::string deviceId) {
  // Discovery has two stages: list the services, then fetch the details of each. The result stays
  // on the link until it disconnects, so a second call on the same connection only rebuilds the
  // answer from the stored services.
  Link* link = &connectedLink(deviceId);
  if (!link->discovered) {
    // Drops what an earlier discovery left behind when it failed between the stages; otherwise its
    // services would be listed twice.
    forgetServices(*link);
    Promise<void> listed;
    // Held by pointer so that it can be released as soon as the listing is done, before the second
    // stage makes contexts of its own.
    auto context = std::make_unique<ScopedOperationContext>(link->controller);
    QObject::connect(link->controller, &QLowEnergyController::discoveryFinished, context->get(),
                     [listed]() mutable { listed.tryComplete(); });
    QObject::connect(link->controller, &QLowEnergyController::errorOccurred, context->get(),
                     [listed, controller = link->controller](QLowEnergyController::Error) mutable {
                       listed.tryFail(bleFailure(ble_error_code::kOperationFailed,
                                                 controller->errorString().toStdString()));
                     });
    QObject::connect(link->controller, &QLowEnergyController::disconnected, context->get(),
                     [listed]() mutable { listed.tryFail(lostLink()); });
    link->controller->discoverServices();
    Future<void> listing = listed.future();
    co_await listing;
    context.reset();
    // Looked up again, since the link may have gone down between the signal and this point; then
    // the lookup throws.
    link = &connectedLink(deviceId);

    for (const auto& uuid : link->controller->services()) {
      QLowEnergyService* service = link->controller->createServiceObject(uuid, link->controller);
      // No object can be made for a service the controller does not know, and such an entry is
      // left out of the result.
      if (!service) continue;
      // The service is its own context, so this connection ends when forgetServices() has it
      // deleted. The id is copied, as the handler outlives this coroutine.
      QObject::connect(service, &QLowEnergyService::characteristicChanged, service,
                       [this, deviceId](const QLowEnergyCharacteristic& c, const QByteArray& v) {
                         emitValueChanged(deviceId, uuidText(c.uuid()), toBytes(v));
                       });
      link->services.push_back(service);
    }
    // Details one service at a time: some backends refuse overlapping discoveries.
    const auto services = link->services;
    // Walks a copy, because a disconnection during a wait empties the link's own list and would
    // invalidate the iteration.
    for (QLowEnergyService* service : services) {
      if (service->state() == QLowEnergyService::RemoteServiceDiscovered) continue;
      Promise<void> detailed;
      // Made anew for each service, so a late signal of one cannot settle the promise of the next.
      ScopedOperationContext detailContext(service);
      QObject::connect(service, &QLowEnergyService::stateChanged, detailContext.get(),
                       [detailed](QLowEnergyService::ServiceState state) mutable {
                         // The signal also reports the steps in between, such as discovery having
                         // begun; only the final state completes the wait.
                         if (state == QLowEnergyService::RemoteServiceDiscovered) {
                           detailed.tryComplete();
                         }
                       });
      QObject::connect(
          service, &QLowEnergyService::errorOccurred, detailContext.get(),
          [detailed](QLowEnergyService::ServiceError error) mutable {
            detailed.tryFail(bleFailure(ble_error_code::kOperationFailed, serviceErrorText(error)));
          });
      QObject::connect(link->controller, &QLowEnergyController::disconnected, detailContext.get(),
                       [detailed]() mutable { detailed.tryFail(lostLink()); });
      // Finds characteristics and descriptors without reading their values, which saves a request
      // for each; values are fetched by read() when wanted.
      service->discoverDetails(QLowEnergyService::SkipValueDiscovery);
      Future<void> detailing = detailed.future();
      co_await detailing;
    }
    link = &connectedLink(deviceId);
    // Set only after every service has its details. An interruption leaves it false, and the next
    // call starts from the beginning.
    link->discovered = true;
  }

  std::vector<BleService> result;
  for (QLowEnergyService* service : link->services) {
    BleService out{uuidText(service->serviceUuid()), {}};
    for (const auto& characteristic : service->characteristics()) {
      const auto p = characteristic.properties();
      out.characteristics.push_back(BleCharacteristic{
          uuidText(characteristic.uuid()),
          BleCharacteristicProperties{
              .read = p.testFlag(QLowEnergyCharacteristic::Read),
              .write = p.testFlag(QLowEnergyCharacteristic::Write),
              .writeWithoutResponse = p.testFlag(QLowEnergyCharacteristic::WriteNoResponse),
              .notify = p.testFlag(QLowEnergyCharacteristic::Notify),
              .indicate = p.testFlag(QLowEnergyCharacteristic::Indicate),
          }});
    }
    result.push_back(std::move(out));
  }
  co_return result;
}

Future<std::vector<BleService>> QtBleClient::discoverServices(const std::string& deviceId) {
  // The id is copied into the function, which may run after the caller's string is gone. The
  // function itself only returns the coroutine's future, so the coroutine does not depend on its
  // captures.
  return queue_.run<std::vector<BleService>>("service discovery", kBleClientOperationTimeout,
                                             [this, deviceId] { return discoverNow(deviceId); });
}

Future<int> QtBleClient::requestMtu(const std::string& deviceId, int /*mtu*/) {
  // QtBluetooth negotiates the MTU itself on connection and offers no request; the caller gets
  // the MTU in effect.
  return queue_.run<int>("MTU request", kBleClientOperationTimeout, [this, deviceId] {
    // Qt gives -1 when the MTU is unknown: -1 becomes 23, while 247 is returned as it is.
    const int mtu = connectedLink(deviceId).controller->mtu();
    return Future<int>::ready(mtu > 0 ? mtu : kBleDefaultAttMtu);
  });
}

// The strings are taken by value because a coroutine keeps its parameters across waits, and a
// reference could outlive its string. Everything is checked before the write: link, service,
// characteristic, support for the mode, and the descriptor.
Future<void> QtBleClient::setNotificationNow(std::string deviceId, std::string serviceUuid,
                                             std::string characteristicUuid,
                                             BleNotificationMode mode) {
  Link& link = connectedLink(deviceId);
  QLowEnergyService* service = serviceOf(link, serviceUuid);
  const auto characteristic = service->characteristic(toUuid(characteristicUuid));
  if (!characteristic.isValid()) {
    throw BleError(std::string(ble_error_code::kCharacteristicNotFound),
                   "Characteristic " + characteristicUuid + " was not discovered");
  }
  const auto properties = characteristic.properties();
  // Switching off passes this check whatever the characteristic supports; it still needs the
  // descriptor below.
  if ((mode == BleNotificationMode::notification &&
       !properties.testFlag(QLowEnergyCharacteristic::Notify)) ||
      (mode == BleNotificationMode::indication &&
       !properties.testFlag(QLowEnergyCharacteristic::Indicate))) {
    throw BleError(std::string(ble_error_code::kNotSupported),
                   "Characteristic " + characteristicUuid + " does not support that mode");
  }
  const QLowEnergyDescriptor descriptor = characteristic.clientCharacteristicConfiguration();
  if (!descriptor.isValid()) {
    throw BleError(std::string(ble_error_code::kNotSupported),
                   "Characteristic " + characteristicUuid + " has no configuration descriptor");
  }
  // All three settings are values of the same descriptor, so enabling indications replaces
  // notifications rather than adding to them.
  const QByteArray value =
      mode == BleNotificationMode::notification ? QLowEnergyCharacteristic::CCCDEnableNotification
      : mode == BleNotificationMode::indication ? QLowEnergyCharacteristic::CCCDEnableIndication
                                                : QLowEnergyCharacteristic::CCCDDisable;
  Promise<void> done;
  ScopedOperationContext context(service);
  QObject::connect(
      service, &QLowEnergyService::descriptorWritten, context.get(),
      [done, descriptor](const QLowEnergyDescriptor& written, const QByteArray&) mutable {
        // The signal covers every descriptor of the service, so only the confirmation of this one
        // completes the wait.
        if (written == descriptor) done.tryComplete();
      });
  failOnServiceErrorOrLostLink(service, link.controller, context.get(), done);
  service->writeDescriptor(descriptor, value);
  Future<void> writing = done.future();
  co_await writing;
}

Future<void> QtBleClient::setNotificationMode(const std::string& deviceId,
                                              const std::string& serviceUuid,
                                              const std::string& characteristicUuid,
                                              BleNotificationMode mode) {
  // Copies the strings themselves, although the parameters are references, so the function can run
  // later.
  return queue_.run<void>("notification switch", kBleClientOperationTimeout, [=, this] {
    return setNotificationNow(deviceId, serviceUuid, characteristicUuid, mode);
  });
}

Future<BleBytes> QtBleClient::readNow(std::string deviceId, std::string serviceUuid,
                                      std::string characteristicUuid) {
  Link& link = connectedLink(deviceId);
  QLowEnergyService* service = serviceOf(link, serviceUuid);
  const auto characteristic = service->characteristic(toUuid(characteristicUuid));
  // Qt returns an invalid object, not an error, for an unknown UUID; it has to be caught before
  // the request is sent.
  if (!characteristic.isValid()) {
    throw BleError(std::string(ble_error_code::kCharacteristicNotFound),
                   "Characteristic " + characteristicUuid + " was not discovered");
  }
  Promise<BleBytes> done;
  ScopedOperationContext context(service);
  QObject::connect(service, &QLowEnergyService::characteristicRead, context.get(),
                   [done, characteristic](const QLowEnergyCharacteristic& read,
                                          const QByteArray& value) mutable {
                     // Other characteristics of the service report through the same signal, hence
                     // the comparison. The value is converted inside the handler.
                     if (read == characteristic) done.tryComplete(toBytes(value));
                   });
  failOnServiceErrorOrLostLink(service, link.controller, context.get(), done);
  service->readCharacteristic(characteristic);
  Future<BleBytes> reading = done.future();
  co_return co_await reading;
}

Future<BleBytes> QtBleClient::read(const std::string& deviceId, const std::string& serviceUuid,
                                   const std::string& characteristicUuid) {
  return queue_.run<BleBytes>("characteristic read", kBleClientOperationTimeout, [=, this] {
    return readNow(deviceId, serviceUuid, characteristicUuid);
  });
}

Future<void> QtBleClient::writeNow(std::string deviceId, std::string serviceUuid,
                                   std::string characteristicUuid, BleBytes value,
                                   BleWriteType type) {
  Link& link = connectedLink(deviceId);
  QLowEnergyService* service = serviceOf(link, serviceUuid);
  const auto characteristic = service->characteristic(toUuid(characteristicUuid));
  if (!characteristic.isValid()) {
    throw BleError(std::string(ble_error_code::kCharacteristicNotFound),
                   "Characteristic " + characteristicUuid + " was not discovered");
  }
  if (type == BleWriteType::withoutResponse) {
    // The platform confirms nothing for a write without response; accepted means queued.
    service->writeCharacteristic(characteristic, toByteArray(value),
                                 QLowEnergyService::WriteWithoutResponse);
    // Ends without waiting, so an error the service reports later does not reach this call.
    co_return;
  }
  Promise<void> done;
  ScopedOperationContext context(service);
  QObject::connect(
      service, &QLowEnergyService::characteristicWritten, context.get(),
      [done, characteristic](const QLowEnergyCharacteristic& written, const QByteArray&) mutable {
        if (written == characteristic) done.tryComplete();
      });
  // Connected before the write is issued, so that a refusal reported during the call already finds
  // its handler.
  failOnServiceErrorOrLostLink(service, link.controller, context.get(), done);
  service->writeCharacteristic(characteristic, toByteArray(value),
                               QLowEnergyService::WriteWithResponse);
  Future<void> writing = done.future();
  co_await writing;
}

Future<void> QtBleClient::write(const std::string& deviceId, const std::string& serviceUuid,
                                const std::string& characteristicUuid, const BleBytes& value,
                                BleWriteType type) {
  // The value is copied along with the strings, so the caller may reuse its buffer once write()
  // has returned.
  return queue_.run<void>("characteristic write", kBleClientOperationTimeout, [=, this] {
    return writeNow(deviceId, serviceUuid, characteristicUuid, value, type);
  });
}

}  // namespace sm
