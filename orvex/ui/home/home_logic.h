// HomeLogic: the controller of the capture screen ("/home").
//
// Holds the screen's reactive state and carries out what its controls ask
// for: a photo at once or after a 2, 5 or 10 s countdown, a recording with a
// 1-second counter and a 900 s limit, finalised behind the save progress
// dialog, the three zoom steps and switching cameras through the device
// popup. It reacts to the devices manager's selected device (plug, switch,
// unplug) and to route changes (isCurrentPage). It owns no device and no
// file: devices, controllers, the album folder and the newest file belong to
// the devices manager; capture work is done by the device's controller.
//
// A recording takes sound when the recording options ask for it and the
// camera has an input; when it has none, a toast says so once (not again
// until an input has been seen).
//
// The screen derives every control from state() and the fields below (one
// switch, HomePage::applyState); stateChanged() is emitted whenever state()
// or any field the screen shows changes.
//
// Lifetime: HomePage registers it as a route controller (Controllers::put);
// the registry runs onInit at once and onClose with the route. Its
// asynchronous operations guard themselves against its deletion while they
// wait. Thread: GUI thread only. Every delay and tick goes through
// orvex::TimeSource; file-name time stamps through TimeSource::now().
// Failures: an operation that finds no controller for the selected device
// resets what it started (recording state, save dialog) and shows "Fail";
// nothing escapes to the caller.
#pragma once

#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app_core/route_observers.h"
#include "capture/capture_service.h"
#include "managers/devices_manager.h"
#include "models/album_model.h"
#include "sdk/usb_device.h"

class QWidget;

namespace orvex {

class DeviceController;

// What the capture activity is doing; the screen's controls follow it.
enum class CaptureState {
  offline,    // no available device
  idle,       // available, nothing running
  countdown,  // a delayed photo counts down
  recording,  // a recording runs
  saving,     // a stopped recording is being finalised
};

class HomeLogic final : public RouterObserverRoutaMixin {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(HomeLogic)
  Q_PROPERTY(int delayTakeStatus READ delayTakeStatus NOTIFY stateChanged)
  Q_PROPERTY(int delaySeconds READ delaySeconds NOTIFY stateChanged)
  Q_PROPERTY(bool isRecording READ isRecording NOTIFY stateChanged)
  Q_PROPERTY(int recordSeconds READ recordSeconds NOTIFY stateChanged)
  Q_PROPERTY(bool isDeviceAvailable READ isDeviceAvailable NOTIFY stateChanged)
  Q_PROPERTY(bool isCurrentPage READ isCurrentPage WRITE setIsCurrentPage NOTIFY stateChanged)
  Q_PROPERTY(int zoomLevel READ zoomLevel NOTIFY stateChanged)

 public:
  // `manager` (not owned) must outlive the controller; it is the process-wide
  // devicesManager() in the application.
  explicit HomeLogic(DevicesManager* manager, QObject* parent = nullptr);
  ~HomeLogic() override;

  static constexpr std::chrono::milliseconds kTick{1000};
  static constexpr std::chrono::milliseconds kNoticeTime{2000};
  static inline const QString kSaveProgressDialogTag = QStringLiteral("save_progress_dialog");

  // --- reactive state --------------------------------------------------------
  // 0 off, 1 = 2 s, 2 = 5 s, 3 = 10 s.
  [[nodiscard]] int delayTakeStatus() const { return m_delayTakeStatus; }
  // Seconds left in a running countdown; 0 when none runs.
  [[nodiscard]] int delaySeconds() const { return m_delaySeconds; }
  [[nodiscard]] bool isRecording() const { return m_isRecording; }
  [[nodiscard]] int recordSeconds() const { return m_recordSeconds; }
  // A device is selected and its type is camera or unknown.
  [[nodiscard]] bool isDeviceAvailable() const { return m_isDeviceAvailable; }
  // The screen's route is the navigator's current route (the preview shows only then).
  [[nodiscard]] bool isCurrentPage() const { return m_isCurrentPage; }
  void setIsCurrentPage(bool isCurrentPage);
  // Zoom step 1, 2 or 3.
  [[nodiscard]] int zoomLevel() const { return m_zoomLevel; }
  [[nodiscard]] CaptureState state() const;

  // --- plain state -----------------------------------------------------------
  [[nodiscard]] bool isTakingPhoto() const { return m_isTakingPhoto; }
  [[nodiscard]] bool isStoppingRecording() const { return m_isStoppingRecording; }
  [[nodiscard]] bool isZoomSubmitting() const { return m_isZoomSubmitting; }
  [[nodiscard]] std::optional<double> pendingZoom() const { return m_pendingZoom; }
  [[nodiscard]] int maxRecordSeconds() const { return m_maxRecordSeconds; }
  [[nodiscard]] bool isRecordTimerActive() const { return m_recordTimer.isActive(); }
  // A recording runs with sound: it was asked for with sound and the camera
  // has a sound input (or its level arrives), and it was not started silent
  // (recordingWithoutSound). The screen shows the level meter then.
  [[nodiscard]] bool isSoundMeterShown() const { return m_isRecording && m_recordingHasSound; }
  [[nodiscard]] bool isDelayTimerActive() const { return m_delayTimer.isActive(); }

  // The device chip the device popup places itself below (set by the screen).
  void setDeviceSelectionKey(QWidget* anchor) { m_deviceSelectionKey = anchor; }
  [[nodiscard]] QWidget* deviceSelectionKey() const { return m_deviceSelectionKey; }

  // The devices manager's own values (never copies, never written here).
  [[nodiscard]] DevicesManager& devicesManager() const { return *m_manager; }
  [[nodiscard]] const QList<UsbDevice>& devices() const;
  [[nodiscard]] const std::optional<UsbDevice>& selectedDevice() const;
  [[nodiscard]] const std::optional<AlbumModel>& lastSavedFile() const;

  // --- operations ------------------------------------------------------------
  // The photo button: a warning without a device; a countdown in delay
  // modes 1-3 (restarted by a second press); else the photo at once (always
  // at once while recording).
  QCoro::Task<> takePhoto();
  // Takes the photo now; a second call while one runs is skipped.
  QCoro::Task<> takePhotoAction();
  // 0 -> 1 -> 2 -> 3 -> 0; a running countdown keeps its length.
  void switchDelayTakeStatus();
  QCoro::Task<> startRecording();
  // Stops behind the save progress dialog; a second call while one runs is skipped.
  QCoro::Task<> stopRecording();
  // Steps the zoom 1 -> 2 -> 3 -> 1 and sends the step's factor.
  void zoomIn();
  // One zoom request in flight; a request meanwhile replaces the pending one.
  void _submitZoomRaw(double factor);
  // "1X", "2X", "3X".
  [[nodiscard]] QString zoomLevelText() const;
  // The device chip: the confirmation without devices, else the device popup.
  QCoro::Task<> toogleDevice();
  // The live view of the selected camera; the caller owns it.
  [[nodiscard]] QWidget* cameraPreview(QWidget* parent = nullptr) const;
  // Width / height of the camera picture: the native size, else the current
  // camera resolution, else 4/3.
  [[nodiscard]] double cameraAspectRatio() const;
  // The selected device's product name; "" when none.
  [[nodiscard]] QString deviceDisplayName() const;

  // Tests: replaces the devices manager's findController (which throws
  // DeviceControllerNotFound when the selected device has no controller).
  using ControllerLookup =
      std::function<std::shared_ptr<DeviceController>(const QString& deviceId)>;
  void setControllerLookup(ControllerLookup lookup) { m_controllerLookup = std::move(lookup); }

  // The zoom factor of step 1..3.
  [[nodiscard]] static double zoomFactor(int zoomLevel);
  // The countdown length of a delay mode.
  [[nodiscard]] static int delaySecondsOf(int delayTakeStatus);

 Q_SIGNALS:
  void stateChanged();
  // A photo is being taken now (at once or at the end of a countdown).
  void shutter();

 protected:
  void onInit() override;
  void onClose() override;
  void listenRouteChange(const RouterStreamData& data) override;

 private:
  void onSelectedDeviceChanged();
  // Forgets the running recording (its device went; the capture layer keeps
  // what was recorded).
  void dropRecordingState();
  void onRecordingKept(const QString& path);
  // The recording ended by itself (a full disk) while the camera goes on.
  void onRecordingInterrupted(CaptureErrorKind kind, const QString& savedPath);
  // Sound asked for, no input: the recording runs silent. Said once, and
  // again only after a sound input was seen in between.
  void onRecordingWithoutSound();
  void onSoundLevel();
  void onSoundInputChanged();
  void onDelayTick();
  void onRecordTick();
  [[nodiscard]] bool availableFor(const std::optional<UsbDevice>& device) const;
  // A free path "<savePath><prefix><time stamp><extension>" at this moment.
  [[nodiscard]] QString capturePath(const QString& prefix, const QString& extension) const;
  QCoro::Task<> runZoom(double factor);
  // The selected device's controller; throws when there is none.
  [[nodiscard]] std::shared_ptr<DeviceController> findController(const QString& deviceId) const;
  // Sets a field and emits stateChanged when it changed.
  template <typename T>
  void assign(T& field, T value);

  QPointer<DevicesManager> m_manager;
  int m_delayTakeStatus = 0;
  int m_delaySeconds = 0;
  bool m_isRecording = false;
  int m_recordSeconds = 0;
  QTimer m_recordTimer;
  QTimer m_delayTimer;
  bool m_isTakingPhoto = false;
  bool m_isStoppingRecording = false;
  QPointer<QWidget> m_deviceSelectionKey;
  bool m_isDeviceAvailable = false;
  bool m_isCurrentPage = true;
  int m_zoomLevel = 1;
  int m_maxRecordSeconds = 900;
  bool m_isZoomSubmitting = false;
  std::optional<double> m_pendingZoom;
  // The running recording's path: a photo or another capture must not take it.
  QSet<QString> m_reservedPaths;
  // The device the running recording belongs to: only its stop may end it,
  // and the recording state goes the moment that device is no longer shown.
  QString m_recordingDeviceId;
  // The person chose another camera while recording: the recording that the
  // capture layer keeps next was switched away from, not unplugged.
  bool m_switchedAwayWhileRecording = false;
  ControllerLookup m_controllerLookup;
  // The running recording takes sound (see isSoundMeterShown()).
  bool m_recordingHasSound = false;
  // The user was told that recordings run without sound; cleared when a
  // sound input is seen.
  bool m_toldNoSound = false;
};

}  // namespace orvex
