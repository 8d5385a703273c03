// EegSessionController: owns at most one EEG recording session at a time, and everything that
// must exist whether or not a recording runs.
//
// The EEG device controller builds exactly one (through makeEegSessionController) and keeps it
// for its whole life. Every sample batch the device controller publishes passes the acquisition
// filter here and is republished on filteredBatches(), synchronously, to the waveform store and
// the analysis store (both owned here) and, while recording, to the streaming CSV writer; the
// unfiltered microvolts travel beside the filtered ones. The filter restarts on every break in
// the sample sequence and on the first sample of a new stream segment.
//
// A session goes idle -> preparing -> recording -> stopping -> completed / completedWithLoss /
// error. startSession() and stopSession() are single flight; a stop that arrives while a start
// waits for the recording folder or for the writer cancels the start (checked after each of
// those waits); later it waits for the start to reach recording and stops it normally. While
// recording, the IMU packets, the operator's markers and the motion episodes go to the writer,
// each analysis snapshot gives a band-power row, and the battery is watched on a 1 s tick.
//
// Nothing here raises from a stream handler: a writer that refuses is counted or skipped and the
// listeners hear a change. Listeners added with addListener() are called synchronously on every
// change; none after dispose(). Event loop only; held by std::shared_ptr, and every coroutine
// keeps it alive while suspended.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/event_loop.h"
#include "core/event_stream.h"
#include "core/future.h"
#include "core/json.h"
#include "features/device/power_status.h"
#include "features/eeg/analysis/eeg_acquisition_filter.h"
#include "features/eeg/analysis/eeg_analysis_store.h"
#include "features/eeg/analysis/eeg_common_reference_selection.h"
#include "features/eeg/analysis/eeg_welch_profile.h"
#include "features/eeg/configuration/eeg_channel_configuration.h"
#include "features/eeg/controller/eeg_session_controller_port.h"
#include "features/eeg/protocol/eeg_device_protocol.h"
#include "features/eeg/protocol/open_bci_sample.h"
#include "features/eeg/recording/eeg_band_power_csv_writer.h"
#include "features/eeg/recording/eeg_streaming_csv_writer.h"
#include "features/eeg/session/eeg_session_info.h"
#include "features/eeg/session/eeg_session_metadata.h"
#include "features/eeg/waveform/eeg_waveform_store.h"
#include "features/imu/motion_detector_config.h"
#include "features/imu/motion_event.h"
#include "features/imu/protocol/imu_device_info.h"
#include "features/imu/protocol/imu_packet.h"

namespace sm {

// The order is part of the contract: the screens switch on the position.
enum class EegSessionState {
  idle,
  preparing,
  recording,
  stopping,
  completed,
  completedWithLoss,
  error
};

// "idle", ..., "error".
std::string_view eegSessionStateName(EegSessionState state);
// "EegSessionState." followed by the member name.
std::string toString(EegSessionState state);

inline constexpr std::string_view kEegSessionAlreadyActive = "An EEG session is already active.";
inline constexpr std::string_view kEegSessionStartCancelled =
    "The EEG session start was cancelled by a stop.";

// What the caller of a cancelled start gets.
class EegSessionStartCancelled : public StateError {
 public:
  EegSessionStartCancelled() : StateError(std::string(kEegSessionStartCancelled)) {}
};

class EegSessionController final : public EegSessionControllerPort,
                                   public std::enable_shared_from_this<EegSessionController> {
 public:
  // The acquisition filter and the analysis run at the headset's one rate.
  static constexpr double kFilterSampleRateHz = 250.0;
  static constexpr int kDefaultMainsNotchHz = 60;
  // When the headset reports no rates of its own.
  static constexpr double kDefaultSampleRateHz = 250.0;
  static constexpr double kDefaultImuSampleRateHz = 104.0;
  // The CSV writer holds back this long while IMU samples may still arrive for its rows.
  static constexpr double kImuHoldbackSeconds = 1.0;
  static constexpr Micros kRecordingTickPeriod = std::chrono::seconds(1);
  static constexpr std::size_t kMaxMotionEventRecords = 500;

  using DirectoryProvider = std::function<Future<std::filesystem::path>()>;
  using Clock = std::function<UtcTime()>;

  // What the session controller listens to. The streams belong to the device controller, its
  // service link and its motion monitor; `owner` (the monitor) is kept alive with the controller
  // so the motion streams outlive its subscriptions. Without motion streams no motion marker is
  // ever written.
  struct Inputs {
    EventStream<EegSampleBatch>& sampleBatches;  // unfiltered, delivered synchronously
    EventStream<ImuPacket>& imuPackets;
    EventStream<MotionEvent>* motionEvents = nullptr;
    EventStream<MotionEpisodeStart>* episodeStarts = nullptr;
    std::function<std::optional<PowerStatus>()> latestPowerStatus;
    std::shared_ptr<void> owner;
  };

  // Needs a current event loop.
  static std::shared_ptr<EegSessionController> create(Inputs inputs);
  ~EegSessionController() override;
  EegSessionController(const EegSessionController&) = delete;
  EegSessionController& operator=(const EegSessionController&) = delete;

  // EegSessionControllerPort.
  // Fails at once with the state error kEegSessionAlreadyActive while a session is preparing,
  // recording or stopping, or once disposed; otherwise completes when the session records, or
  // fails with the start's error (EegSessionStartCancelled when a stop cancelled it).
  Future<void> startSession(EegChannelConfiguration configuration, Json device,
                            EegDeviceNegotiation negotiation, std::optional<ImuDeviceInfo> imuInfo,
                            bool imuEnabled, EegSessionInfo info,
                            std::int64_t monotonicOriginMicros) override;
  // The final CSV file, or none. While a stop runs every call gets the same future (the
  // diagnostics given are still stored). A writer that cannot finish fails it, after the state
  // became error.
  Future<std::optional<std::filesystem::path>> stopSession(Json acquisitionDiagnostics) override;
  Future<void> completeToDeviceSampleIndex(std::uint32_t endExclusiveSampleIndex) override;
  bool isRecording() const override { return state_ == EegSessionState::recording; }
  Future<void> shutdown(Json acquisitionDiagnostics) override;
  void disposeRealtimeStores() override;
  void dispose() override;

  // Completes the CSV grid up to the device sample index (exclusive): false at once without a
  // recording, else the writer's answer.
  bool completeGridToDeviceSampleIndex(long long endExclusiveSampleIndex);

  // The filtered batches: same receive time and segment flag, filtered microvolts, and the
  // incoming microvolts as the unfiltered copy.
  EventStream<EegSampleBatch>& filteredBatches() { return filteredBatches_; }
  EegWaveformStore& waveformStore() { return *waveformStore_; }
  EegAnalysisStore& analysisStore() { return *analysisStore_; }

  EegSessionState state() const { return state_; }
  const std::optional<std::string>& sessionId() const { return sessionId_; }
  const std::optional<EegChannelConfiguration>& channelConfiguration() const {
    return channelConfiguration_;
  }
  const std::optional<UtcTime>& startedAtUtc() const { return startedAtUtc_; }
  const std::optional<UtcTime>& endedAtUtc() const { return endedAtUtc_; }
  const EegSessionInfo& sessionInfo() const { return sessionInfo_; }
  const std::optional<EegCsvWriterDiagnostics>& diagnostics() const { return diagnostics_; }
  const std::optional<std::filesystem::path>& savedFile() const { return savedFile_; }
  // The partial CSV that the running recording is writing, from the moment its writer opens
  // until its stop has renamed the file into place; none otherwise. The review keeps its hands
  // off this file (and the final name it is about to take).
  std::optional<std::filesystem::path> liveRecordingFile() const {
    if (!writer_) return std::nullopt;
    return writer_->partialFile();
  }
  // End (or now, while running) minus start of the current or last session; zero before the
  // first session records and while a new one is still preparing.
  Micros elapsed() const;
  bool hasKnownDataLoss() const;

  // Settings. The notch: a value other than the current filter's replaces the filter with a new,
  // unprimed one (0 switches the notch off; anything but 0, 50 and 60 is an ArgumentError);
  // the same value keeps the filter and its state.
  void setMainsNotchHz(int mainsNotchHz);
  int mainsNotchHz() const { return filter_->mainsNotchHz(); }
  const EegMultiChannelAcquisitionFilter& acquisitionFilter() const { return *filter_; }
  void setAutoMarkers(bool on) { autoMarkers_ = on; }
  bool autoMarkers() const { return autoMarkers_; }
  void setMotionConfig(MotionDetectorConfig config) { motionConfig_ = config; }
  const MotionDetectorConfig& motionConfig() const { return motionConfig_; }
  void setRecordingDirectoryProvider(DirectoryProvider provider) {
    recordingDirectoryProvider_ = std::move(provider);
  }
  void setClock(Clock clock) { clock_ = std::move(clock); }

  // The motion and marker figures of the current or last session.
  const EegSessionMotionFigures& motionFigures() const { return motion_; }
  std::int64_t recordingSubmitFailureCount() const { return recordingSubmitFailureCount_; }
  const std::optional<int>& minPercent() const { return minPercent_; }
  bool isDisposed() const { return disposed_; }

  [[nodiscard]] Subscription addListener(std::function<void()> listener);

 private:
  struct Passkey {};

 public:
  EegSessionController(Passkey, Inputs inputs);

 private:
  struct StartRequest {
    EegChannelConfiguration configuration;
    Json device;
    EegDeviceNegotiation negotiation;
    std::optional<ImuDeviceInfo> imuInfo;
    bool imuEnabled = false;
    std::int64_t monotonicOriginMicros = 0;
  };

  void build();
  Future<void> runStart(StartRequest request);
  Future<void> cancelStart(std::shared_ptr<EegStreamingCsvWriter> writer, std::string sessionId,
                           UtcTime startedAt);
  Future<void> failStart(std::shared_ptr<EegStreamingCsvWriter> writer, std::string sessionId,
                         std::exception_ptr failure);
  Future<void> openBandWriter(const EegChannelConfiguration& configuration,
                              std::filesystem::path csvFile, UtcTime startedAt,
                              double sampleRateHz);
  void subscribeRecording();
  Future<std::optional<std::filesystem::path>> runStop();
  Future<void> runShutdown(Json acquisitionDiagnostics);
  EegSessionStopFacts stopFacts(bool knownDataLoss,
                                const std::optional<PowerStatus>& powerAtEnd) const;
  bool mayContinueStart() const { return !disposed_ && !startCancelled_; }
  void closeBandWriter();
  void cancelSessionSubscriptions();
  void setState(EegSessionState state) { state_ = state; }
  UtcTime now() const { return clock_(); }
  void notify();

  // Routing.
  void filterSourceBatch(const EegSampleBatch& batch);
  void submitRecordingBatch(const EegSampleBatch& batch);
  void submitImuPacket(const ImuPacket& packet);
  void persistMarker(const EegEventMarker& marker);
  void onMotionEpisodeStart(const MotionEpisodeStart& start);
  void onMotionEvent(const MotionEvent& event);
  void placeMotionMarker(EegStreamingCsvWriter& writer, std::uint32_t deviceSampleIndex,
                         std::string_view label);
  void observePowerStatus();
  void syncCommonReference();

  Inputs inputs_;
  EegSessionState state_ = EegSessionState::idle;
  std::optional<std::string> sessionId_;
  std::optional<EegChannelConfiguration> channelConfiguration_;
  std::optional<UtcTime> startedAtUtc_;
  std::optional<UtcTime> endedAtUtc_;
  EegSessionInfo sessionInfo_;
  std::optional<EegCsvWriterDiagnostics> diagnostics_;
  std::optional<std::filesystem::path> savedFile_;

  // Of the current or last session.
  Json device_ = Json::object();
  std::optional<ImuDeviceInfo> imuInfo_;
  bool imuStreamEnabled_ = false;
  std::optional<PowerStatus> powerAtStart_;
  std::optional<int> minPercent_;
  EegSessionMotionFigures motion_;
  std::int64_t recordingSubmitFailureCount_ = 0;
  std::set<std::uint32_t> markedEpisodeStarts_;  // IMU start indexes already given MOTION_START
  std::optional<std::uint32_t> firstRecordedDeviceSampleIndex_;
  Json acquisitionDiagnostics_ = Json::object();  // given to the last stop

  EventStream<EegSampleBatch> filteredBatches_;
  std::unique_ptr<EegMultiChannelAcquisitionFilter> filter_;
  std::optional<OpenBciSample> previousSourceSample_;  // kept across batches and sessions
  std::vector<OpenBciSample> spareFilteredSamples_;    // storage of the last filtered batch
  bool autoMarkers_ = true;
  MotionDetectorConfig motionConfig_;
  DirectoryProvider recordingDirectoryProvider_;
  Clock clock_;
  EegWelchProfile welchProfile_{kFilterSampleRateHz};
  Subscription sourceSubscription_;
  std::unique_ptr<EegWaveformStore> waveformStore_;
  std::shared_ptr<EegAnalysisStore> analysisStore_;
  Subscription analysisSubscription_;
  EegCommonReferenceSelection commonReference_;

  std::shared_ptr<EegStreamingCsvWriter> writer_;
  std::shared_ptr<EegBandPowerCsvWriter> bandWriter_;
  Subscription batchSubscription_;
  Subscription imuSubscription_;
  Subscription motionEventSubscription_;
  Subscription episodeStartSubscription_;
  Subscription diagnosticsSubscription_;
  Subscription markerSubscription_;
  TimerHandle recordingTick_;

  std::optional<Future<void>> startOperation_;
  std::optional<Future<std::optional<std::filesystem::path>>> stopOperation_;
  bool startCancelled_ = false;
  bool disposed_ = false;

  EventStream<bool> changes_;
};

// The factory the EEG device controller builds its session controller with: the motion streams
// come from the real MotionMonitor when that is the monitor it was handed.
std::shared_ptr<EegSessionControllerPort> makeEegSessionController(
    const EegSessionControllerSources& sources);

}  // namespace sm
