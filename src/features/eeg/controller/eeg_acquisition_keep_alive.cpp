/*
 * Turns stage changes of the EEG controller into an ordered series of platform calls. A stage
 * event reaches update(), which works out anew whether acquisition runs, and set() appends one
 * call to chain_ only when that answer differs from acquiring_. The stage subscription captures a
 * bare this, so it has to be cancelled before the binding goes away.
 */
#include "features/eeg/controller/eeg_acquisition_keep_alive.h"

#include <string>

#include "core/errors.h"
#include "features/eeg/controller/eeg_ble_controller.h"

namespace sm {

namespace {

// One step of the chain: runs only after every earlier step succeeded.
Future<void> callAfter(Future<void> previous,
                       std::shared_ptr<const PlatformAcquisitionKeepAlive> bridge,
                       std::string method) {
  co_await previous;
  // The coroutine owns the method text, so the string_view given to invoke() stays valid until the
  // call has been awaited.
  Future<void> call = bridge->invoke(method);
  co_await call;
}

}  // namespace

Future<void> PlatformAcquisitionKeepAlive::invoke(std::string_view) const {
  return Future<void>::ready();
}

EegAcquisitionStageSource EegAcquisitionStageSource::of(
    const std::shared_ptr<EegBleController>& controller) {
  if (!controller) throw ArgumentError("controller", "must not be null");
  EegAcquisitionStageSource source;
  source.stage = &controller->stage();
  // The binding keeps the controller alive: it reads the controller's observable.
  source.canStopStream = [controller] { return controller->canStopStream(); };
  return source;
}

EegAcquisitionKeepAliveBinding::EegAcquisitionKeepAliveBinding(
    const std::shared_ptr<EegBleController>& controller,
    std::shared_ptr<const PlatformAcquisitionKeepAlive> bridge)
    : EegAcquisitionKeepAliveBinding(EegAcquisitionStageSource::of(controller), std::move(bridge)) {
}

EegAcquisitionKeepAliveBinding::EegAcquisitionKeepAliveBinding(
    EegAcquisitionStageSource source, std::shared_ptr<const PlatformAcquisitionKeepAlive> bridge)
    : source_(std::move(source)), bridge_(std::move(bridge)) {
  if (!source_.stage) throw ArgumentError("source.stage", "must not be null");
  if (!source_.canStopStream) throw ArgumentError("source.canStopStream", "must not be empty");
  if (!bridge_) bridge_ = std::make_shared<const PlatformAcquisitionKeepAlive>();
  worker_ = source_.stage->listen([this](const EegBleStage&) { update(); });
  // A binding made while acquisition already runs asks for the keep-alive at once instead of
  // waiting for the next stage change.
  update();
}

EegAcquisitionKeepAliveBinding::~EegAcquisitionKeepAliveBinding() {
  worker_.cancel();
}

bool EegAcquisitionKeepAliveBinding::isAcquiring(const EegAcquisitionStageSource& source) {
  // The stopping stage counts too, so the keep-alive holds until a stop has settled and not just
  // until it is asked for.
  return source.canStopStream() || source.stage->get() == EegBleStage::stopping;
}

bool EegAcquisitionKeepAliveBinding::isAcquiring(const EegBleController& controller) {
  return controller.canStopStream() || controller.stage().get() == EegBleStage::stopping;
}

void EegAcquisitionKeepAliveBinding::dispose() {
  if (disposed_) return;
  disposed_ = true;
  // set() is called directly below because update() returns early once disposed_ is true.
  worker_.cancel();
  set(false);
}

void EegAcquisitionKeepAliveBinding::update() {
  if (disposed_) return;
  set(isAcquiring(source_));
}

void EegAcquisitionKeepAliveBinding::set(bool wanted) {
  if (wanted == acquiring_) return;
  // Records what was last asked for, not what the platform answered. Starting from false, the
  // answers true, true, false queue two calls: keepAlive, then stopKeepAlive.
  acquiring_ = wanted;
  chain_ =
      callAfter(chain_, bridge_, std::string(wanted ? kKeepAliveMethod : kStopKeepAliveMethod));
}

}  // namespace sm
