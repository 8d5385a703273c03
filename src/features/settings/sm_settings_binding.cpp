/*
 * Copies the store's settings into a session controller and a motion monitor, once on attaching
 * and again after each store notification. Both create() functions construct first and attach
 * second, because weak_from_this() yields nothing until a shared_ptr owns the object. A change
 * that meets a running recording only sets pending_; the session's next notification in another
 * state then queues a microtask that runs apply().
 */
#include "features/settings/sm_settings_binding.h"

#include "core/errors.h"
#include "core/event_loop.h"
#include "features/eeg/controller/eeg_ble_controller.h"
#include "features/eeg/session/eeg_session_controller.h"
#include "features/imu/motion_monitor.h"
#include "features/settings/sm_recording_directory.h"

namespace sm {

std::shared_ptr<SmSettingsBinding> SmSettingsBinding::create(
    std::shared_ptr<EegBleController> controller, std::shared_ptr<SmSettingsStore> store) {
  if (!controller) throw ArgumentError("controller", "must not be null");
  auto* session = dynamic_cast<EegSessionController*>(&controller->sessionController());
  if (session == nullptr) {
    throw ArgumentError("controller", "must own the recording session controller");
  }
  auto* monitor = dynamic_cast<MotionMonitor*>(&controller->motionMonitor());
  auto binding = std::make_shared<SmSettingsBinding>(Passkey{}, session->shared_from_this(),
                                                     monitor, controller, std::move(store));
  binding->attach();
  return binding;
}

std::shared_ptr<SmSettingsBinding> SmSettingsBinding::create(
    std::shared_ptr<EegSessionController> session, std::shared_ptr<MotionMonitor> monitor,
    std::shared_ptr<SmSettingsStore> store) {
  if (!session) throw ArgumentError("session", "must not be null");
  // Taken before the move below, which leaves monitor empty.
  MotionMonitor* raw = monitor.get();
  auto binding = std::make_shared<SmSettingsBinding>(Passkey{}, std::move(session), raw,
                                                     std::move(monitor), std::move(store));
  binding->attach();
  return binding;
}

SmSettingsBinding::SmSettingsBinding(Passkey, std::shared_ptr<EegSessionController> session,
                                     MotionMonitor* monitor, std::shared_ptr<void> owner,
                                     std::shared_ptr<SmSettingsStore> store)
    : session_(std::move(session)),
      monitor_(monitor),
      owner_(std::move(owner)),
      store_(std::move(store)) {
  // Tests the member, since the parameter has already been moved from.
  if (!store_) throw ArgumentError("store", "must not be null");
}

SmSettingsBinding::~SmSettingsBinding() {
  dispose();
}

void SmSettingsBinding::attach() {
  // The store, not the binding: recordings keep following the settings after dispose().
  session_->setRecordingDirectoryProvider(
      [store = store_] { return resolveRecordingDirectory(store->value()); });
  storeSubscription_ = store_->listen([this] { apply(); });
  sessionSubscription_ = session_->addListener([this] { onSessionChanged(); });
  // The listeners report later changes only, so the values already in the store are applied here.
  apply();
}

void SmSettingsBinding::dispose() {
  if (disposed_) return;
  // A microtask queued earlier can still reach apply() while someone holds the binding; this flag
  // makes it return there.
  disposed_ = true;
  storeSubscription_.cancel();
  sessionSubscription_.cancel();
}

void SmSettingsBinding::apply() {
  if (disposed_) return;
  // Also checked on the deferred path: if a new recording has begun before the microtask runs, the
  // settings stay pending until that one stops.
  if (session_->state() == EegSessionState::recording) {
    pending_ = true;
    return;
  }
  pending_ = false;
  const SmSettings& settings = store_->value();
  session_->setAutoMarkers(settings.motionAutoMarkers);
  session_->setMainsNotchHz(settings.mainsNotchHz);
  const MotionDetectorConfig config = settings.motionConfig();
  session_->setMotionConfig(config);
  // Each call rebuilds the detector and drops an open episode: only a real change is passed on.
  if (monitor_ != nullptr && !(monitor_->config() == config)) monitor_->updateConfig(config);
}

void SmSettingsBinding::onSessionChanged() {
  // Several notifications after one stop share a single microtask through applyQueued_.
  if (disposed_ || !pending_ || applyQueued_) return;
  if (session_->state() == EegSessionState::recording) return;
  // The stop announces itself before it takes the recording's facts (automatic markers among
  // them) for the summary: the held-back settings follow once that synchronous work is done, so
  // the summary describes the recording as it ran.
  applyQueued_ = true;
  // A weak pointer, so the queued task neither prolongs the binding's life nor touches a destroyed
  // one.
  std::weak_ptr<SmSettingsBinding> weak = weak_from_this();
  EventLoop::current().postMicrotask([weak] {
    auto self = weak.lock();
    if (!self) return;
    self->applyQueued_ = false;
    // A store change in between may have applied everything already.
    if (self->pending_) self->apply();
  });
}

}  // namespace sm
