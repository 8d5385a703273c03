#include "bluetooth/ble_transport.h"

#include "core/scope_exit.h"

namespace sm {

namespace {
std::shared_ptr<BleClient>& installedClient() {
  static std::shared_ptr<BleClient> client;
  return client;
}
std::shared_ptr<PluginBleTransport>& currentInstance() {
  static std::shared_ptr<PluginBleTransport> instance;
  return instance;
}
}  // namespace

PluginBleTransport::PluginBleTransport(std::shared_ptr<BleClient> client)
    : client_(std::move(client)) {
  if (!client_) throw ArgumentError("client", "Must not be null");
  // The streams belong to this object, which outlives every callback: the client is owned here
  // and its callbacks are cleared in the destructor.
  client_->setCallbacks(BleClientCallbacks{
      [this](BleAvailability state) { availability_.emit(state); },
      [this](const BleDiscoveredDevice& device) { scanResults_.emit(device); },
      [this](const std::string& deviceId, bool connected, const std::optional<std::string>& error) {
        connections_.emit(BleConnectionEvent{deviceId, connected, error});
      },
      [this](const std::string& deviceId, const std::string& characteristicId,
             const BleBytes& value) { emitValue(deviceId, characteristicId, value); },
  });
}

void PluginBleTransport::emitValue(const std::string& deviceId, const std::string& characteristicId,
                                   const BleBytes& value) {
  // Dozens of notifications a second: the event is refilled in place, its strings and bytes
  // keeping their storage. A value that a listener causes while this one is delivered gets an
  // event of its own.
  if (emittingValue_) {
    values_.emit(BleValueEvent{deviceId, characteristicId, value});
    return;
  }
  emittingValue_ = true;
  ScopeExit done([this] { emittingValue_ = false; });
  valueEvent_.deviceId = deviceId;
  valueEvent_.characteristicId = characteristicId;
  valueEvent_.value = value;
  values_.emit(valueEvent_);
}

PluginBleTransport::~PluginBleTransport() {
  client_->setCallbacks({});
}

std::shared_ptr<PluginBleTransport> PluginBleTransport::instance() {
  auto& instance = currentInstance();
  if (!instance) {
    auto& client = installedClient();
    if (!client) throw StateError("No BLE client is installed.");
    instance = std::make_shared<PluginBleTransport>(client);
  }
  return instance;
}

void PluginBleTransport::installPlatformClient(std::shared_ptr<BleClient> client) {
  auto& instance = currentInstance();
  if (instance && instance->client_ != client) instance.reset();
  installedClient() = std::move(client);
}

std::shared_ptr<PluginBleTransport> PluginBleTransport::replaceInstance(
    std::shared_ptr<PluginBleTransport> transport) {
  auto previous = std::move(currentInstance());
  currentInstance() = std::move(transport);
  return previous;
}

Future<void> PluginBleTransport::startScan(const void* owner) {
  if (owner_ != nullptr && owner_ != owner) {
    return Future<void>::failedWith(StateError("Another Sermelique flow is already scanning."));
  }
  const bool restart = owner_ == owner && owner != nullptr;
  // The owner is taken before any wait, so two interleaved starts cannot both pass the check.
  owner_ = owner;
  return runStart(owner, restart);
}

Future<void> PluginBleTransport::runStart(const void* owner, bool restart) {
  auto self = weak_from_this().lock();  // keeps a shared transport alive across the waits
  // A start that fails, or that is abandoned while it waits, gives the scan back.
  ScopeExit giveBack([this, owner] {
    if (owner_ == owner) owner_ = nullptr;
  });
  if (restart) co_await client_->stopScan();
  co_await client_->startScan();
  giveBack.dismiss();
}

Future<void> PluginBleTransport::stopScan(const void* owner) {
  if (owner_ == nullptr || owner_ != owner) return Future<void>::ready();
  return runStop(owner);
}

Future<void> PluginBleTransport::runStop(const void* owner) {
  auto self = weak_from_this().lock();  // keeps a shared transport alive across the waits
  // However the stop ends (also abandoned), the scan is no longer this owner's.
  ScopeExit giveBack([this, owner] {
    if (owner_ == owner) owner_ = nullptr;
  });
  co_await client_->stopScan();
}

}  // namespace sm
