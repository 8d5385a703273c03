// Carries the operator's settings into one EEG device controller's session controller and motion
// monitor: the mains notch, the automatic motion markers and the motion detector configuration.
// A running recording is never changed: while the session records, a change only marks the
// binding pending, and the settings are applied once the stop has begun (after the stop has taken
// the recording's own facts for its summary). The monitor's updateConfig() runs only when the
// configuration differs by value from the monitor's, since every call rebuilds the detector and
// drops an open episode.
//
// The binding also points the session controller's recording-folder lookup at the store, so each
// session starts in the folder the settings name at that moment; that lookup stays after
// dispose(). The prepare screen creates the binding and disposes it when it closes. Event loop
// only; held by std::shared_ptr.
#pragma once

#include <memory>

#include "core/event_stream.h"
#include "features/settings/sm_settings_store.h"

namespace sm {

class EegBleController;
class EegSessionController;
class MotionMonitor;

class SmSettingsBinding : public std::enable_shared_from_this<SmSettingsBinding> {
 public:
  // Over the device controller's own session controller and motion monitor. ArgumentError
  // ("controller") when its session controller is not the recording one; a monitor of another
  // kind gets no configuration. The device controller is kept alive with the binding.
  static std::shared_ptr<SmSettingsBinding> create(std::shared_ptr<EegBleController> controller,
                                                   std::shared_ptr<SmSettingsStore> store);
  // Over a session controller and a monitor (which may be null) directly.
  static std::shared_ptr<SmSettingsBinding> create(std::shared_ptr<EegSessionController> session,
                                                   std::shared_ptr<MotionMonitor> monitor,
                                                   std::shared_ptr<SmSettingsStore> store);
  ~SmSettingsBinding();
  SmSettingsBinding(const SmSettingsBinding&) = delete;
  SmSettingsBinding& operator=(const SmSettingsBinding&) = delete;

  // Stops following the store and the session; the folder lookup stays. Later calls do nothing.
  void dispose();
  bool isDisposed() const { return disposed_; }
  // Settings changed during a recording and not yet applied.
  bool isPending() const { return pending_; }

 private:
  struct Passkey {};

 public:
  SmSettingsBinding(Passkey, std::shared_ptr<EegSessionController> session, MotionMonitor* monitor,
                    std::shared_ptr<void> owner, std::shared_ptr<SmSettingsStore> store);

 private:
  void attach();
  void apply();
  void onSessionChanged();

  std::shared_ptr<EegSessionController> session_;
  MotionMonitor* monitor_;       // owned by owner_ or kept alive by session_; may be null
  std::shared_ptr<void> owner_;  // what keeps the monitor alive
  std::shared_ptr<SmSettingsStore> store_;
  Subscription storeSubscription_;
  Subscription sessionSubscription_;
  bool pending_ = false;
  bool applyQueued_ = false;  // a deferred apply waits for the stop's synchronous work to end
  bool disposed_ = false;
};

}  // namespace sm
