// The application-wide owner of the attached USB cameras.
//
// Keeps the filtered list of attached devices, chooses and opens the device
// to show, follows plug and unplug events, holds one DeviceController per
// device id, remembers per device the camera and recording resolutions
// chosen during this run (memory only), owns the album folder path and the
// newest media file, and releases the camera before the window closes.
// Screens observe its reactive fields (the NOTIFY signals below); they never
// open or close cameras through the SDK themselves.
//
// Lifetime: devicesManager() creates the one instance at first use and
// registers it as a permanent controller (onInit runs then) that lives for
// the whole run. Its asynchronous operations check its lifetime token after
// every wait: one resumed after the manager's end returns without touching
// it (runningOperations() counts them until then).
// Thread: GUI thread only. Queries, openings and releases run one at a time,
// in the order they were asked for (a removal event's release, then its
// query); other operations interleave at their waits. Every wait goes
// through orvex::TimeSource.
// Failures: every operation traces its own errors and carries on, except
// findController, which throws DeviceControllerNotFound.
#pragma once

#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "app_core/controllers.h"
#include "managers/manager_support.h"
#include "media/video_compressor.h"
#include "models/album_model.h"
#include "models/record_resolution.h"
#include "sdk/camera_resolution.h"
#include "sdk/orvex_sdk.h"
#include "sdk/usb_device.h"

class QWidget;

namespace orvex {

class AppWindow;
class DeviceController;

// findController for an id that is neither mapped nor attached.
class DeviceControllerNotFound final : public std::runtime_error {
 public:
  explicit DeviceControllerNotFound(const QString& deviceId)
      : std::runtime_error("DeviceController not found for deviceId: " + deviceId.toStdString()) {}
};

// The device filter the application runs with (the SDK's requiredDevices):
// {"pid": 0, "vid": 0}. The window and the command line list the same devices.
[[nodiscard]] QList<RequiredDevice> applicationDeviceFilter();

// Whether releasing a device also forgets what was chosen for it.
enum class DeviceSettings { keep, clear };

class DevicesManager final : public Controller {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(DevicesManager)
  Q_PROPERTY(QList<orvex::UsbDevice> devices READ devices NOTIFY devicesChanged)
  Q_PROPERTY(QString currentCameraId READ currentCameraId NOTIFY currentCameraIdChanged)
  Q_PROPERTY(orvex::RecordResolution recordResolution READ recordResolution WRITE
                 setRecordResolution NOTIFY recordResolutionChanged)

 public:
  DevicesManager();
  ~DevicesManager() override;

  // --- state ---------------------------------------------------------------
  [[nodiscard]] bool isWindowClosing() const { return m_isWindowClosing; }
  // Attached devices that passed the SDK's filter, in the plugin's order.
  [[nodiscard]] const QList<UsbDevice>& devices() const { return m_devices; }
  // The device whose camera is shown (selectedDeviceChanged).
  [[nodiscard]] const std::optional<UsbDevice>& selectedDevice() const { return m_selectedDevice; }
  // Capture camera of the selected device as decimal text; "" = none.
  [[nodiscard]] const QString& currentCameraId() const { return m_currentCameraId; }
  // The album folder (albumFolderPath(): on Linux "<Pictures>/Pivora/"); "" until
  // checkSavePath.
  [[nodiscard]] const QString& savePath() const { return m_savePath; }
  // Newest photo or video of the album folder (lastSavedFileChanged).
  [[nodiscard]] const std::optional<AlbumModel>& lastSavedFile() const { return m_lastSavedFile; }
  // Output size of the next recording's re-encoding; p720 at start.
  [[nodiscard]] RecordResolution recordResolution() const { return m_recordResolution; }
  void setRecordResolution(RecordResolution resolution);
  // The settings logic derived recordResolution for the device.
  [[nodiscard]] bool recordingResolutionInitialized() const {
    return m_recordingResolutionInitialized;
  }
  void setRecordingResolutionInitialized(bool initialized) {
    m_recordingResolutionInitialized = initialized;
  }
  // What recordings are to be (sound, quality): the camera manager's options,
  // read from the preference store at start (recording_preferences.h).
  [[nodiscard]] RecordingOptions recordingOptions() const;
  // The user's choice: applied to the camera manager (the bound camera at
  // once) and written to the preference store.
  void setRecordingOptions(RecordingOptions options);
  // Running asynchronous operations (queries, openings, releases, retries,
  // album reads, the close sequence).
  [[nodiscard]] int runningOperations() const { return *m_runningOperations; }

  // --- devices ---------------------------------------------------------------
  // Re-reads the attached devices; selects and opens the first when none is
  // selected or the selected one is gone. Errors are traced; the list stays.
  QCoro::Task<> queryDevices();
  // Switches to `device` (nothing when it is already selected).
  QCoro::Task<> toogleDevice(UsbDevice device);
  // Opens `device` and selects it once it has a camera.
  QCoro::Task<> openDevice(UsbDevice device);
  // Closes `device` if it is the selected one; with DeviceSettings::clear its
  // resolutions and its controller are forgotten and recordResolution is p720.
  QCoro::Task<> releaseUsbDevice(UsbDevice device, DeviceSettings settings);

  // The device's controller, created for an attached device that has none.
  // Throws DeviceControllerNotFound for an id that is neither.
  [[nodiscard]] std::shared_ptr<DeviceController> findController(const QString& deviceId);
  // Only the map: null when the id has no controller.
  [[nodiscard]] std::shared_ptr<DeviceController> findControllerOrNull(
      const QString& deviceId) const;
  // Creates a controller for every listed device without one.
  void updateDeviceControler();

  // --- per-device choices (this run only) ---------------------------------
  void saveDeviceCameraResolution(const QString& deviceId, CameraResolution resolution);
  [[nodiscard]] std::optional<CameraResolution> getDeviceCameraResolution(
      const QString& deviceId) const;
  void removeDeviceCameraResolution(const QString& deviceId);
  void saveDeviceRecordResolution(const QString& deviceId, RecordResolution resolution);
  [[nodiscard]] std::optional<RecordResolution> getDeviceRecordResolution(
      const QString& deviceId) const;

  // --- album ---------------------------------------------------------------
  // Sets savePath, creates the folder, moves the captures of the old album
  // folder over (Linux, once), then reads the newest file.
  QCoro::Task<> checkSavePath();
  // Re-reads the newest file of savePath into lastSavedFile (the folder is
  // read on a worker).
  QCoro::Task<> reflashLastSavedFilePath();

  // A live view of the selected camera that follows currentCameraId; the
  // caller owns it.
  [[nodiscard]] QWidget* cameraPreview(QWidget* parent = nullptr);

  // --- saves ---------------------------------------------------------------
  // Held while a recording is saved (stop, move, re-encode): the window close
  // waits for it. A null manager is allowed (nothing is counted).
  class SaveScope {
   public:
    explicit SaveScope(DevicesManager* manager);
    ~SaveScope();
    Q_DISABLE_COPY_MOVE(SaveScope)

   private:
    QPointer<DevicesManager> m_manager;
  };
  [[nodiscard]] int runningSaves() const { return m_runningSaves; }
  // Ends the re-encoding of the running saves (the recordings stay as they
  // were recorded); a new save gets a fresh token.
  [[nodiscard]] std::shared_ptr<CompressionCancel> saveCancel();

  // --- window --------------------------------------------------------------
  // The window's close request: waits for a recording being saved (ending
  // its re-encoding after kSaveCloseLimit), releases the camera (at most 2 s;
  // a running recording is kept, and that is waited for), then closes the
  // window. Later requests while that runs do nothing.
  void onWindowClose();

  static constexpr int kStartRetries = 5;
  static constexpr std::chrono::milliseconds kStartRetryInterval{1000};
  static constexpr std::chrono::milliseconds kRebindGap{50};
  // A camera in use by another program is opened again this often while it
  // stays selected: its picture comes by itself once the other lets go.
  static constexpr std::chrono::milliseconds kBusyRetryInterval{2000};
  static constexpr std::chrono::milliseconds kCloseCleanupLimit{2000};
  // How long a close waits for a save before it ends the re-encoding, and
  // then for the save to wind up.
  static constexpr std::chrono::milliseconds kSaveCloseLimit{15000};
  static constexpr std::chrono::milliseconds kSaveWindUpLimit{5000};

 Q_SIGNALS:
  void devicesChanged();
  void selectedDeviceChanged();
  void currentCameraIdChanged(const QString& cameraId);
  void lastSavedFileChanged();
  void recordResolutionChanged(orvex::RecordResolution resolution);
  // A query finished: listeners re-read whatever they show.
  void updated();
  // The last running save ended.
  void savesFinished();

 protected:
  void onInit() override;
  void onClose() override;

 private:
  void setDevices(QList<UsbDevice> devices);
  void setSelectedDevice(std::optional<UsbDevice> device);
  void setCurrentCameraId(const QString& cameraId);
  // The recording resolution of the camera just bound: its own saved choice,
  // else the default for its picture's shape, saved for it when it differs
  // from the one in force (as the settings screen derives it). Without it a
  // video would be cut to the previous camera's shape.
  void followBoundCameraRecordResolution();
  void setLastSavedFile(std::optional<AlbumModel> file);
  [[nodiscard]] bool hasDevice(const QString& deviceId) const;
  std::shared_ptr<DeviceController> createController(const UsbDevice& device);

  void setupUsbListener();
  QCoro::Task<> _retryQueryDevicesOnWindows();
  QCoro::Task<> _onWindowCloseAsync();
  QCoro::Task<> _releaseAllDevices();
  // The bodies of the public device operations, run in their queue turn.
  QCoro::Task<> queryDevicesInTurn();
  QCoro::Task<> openDeviceInTurn(UsbDevice device);
  // Opens `device` again after kBusyRetryInterval, when it is still the
  // selected device (or none is) and still unbound.
  QCoro::Task<> retryBusyDevice(UsbDevice device);
  QCoro::Task<> releaseUsbDeviceInTurn(UsbDevice device, DeviceSettings settings);

  bool m_isWindowClosing = false;
  QList<UsbDevice> m_devices;
  std::optional<UsbDevice> m_selectedDevice;
  QString m_currentCameraId;
  QString m_savePath;
  std::optional<AlbumModel> m_lastSavedFile;
  RecordResolution m_recordResolution;
  bool m_recordingResolutionInitialized = false;
  std::map<QString, std::shared_ptr<DeviceController>> m_deviceControllers;
  std::map<QString, CameraResolution> m_deviceCameraResolutions;
  std::map<QString, RecordResolution> m_deviceRecordResolutions;
  QPointer<AppWindow> m_window;
  QMetaObject::Connection m_windowConnection;
  std::shared_ptr<int> m_runningOperations = std::make_shared<int>(0);
  // Queries, openings and releases, one at a time in arrival order: two
  // coroutines never open or dispose the same camera at once.
  managers::OperationQueue m_deviceOperations;
  // Checked after every wait: a coroutine resumed after the manager's end
  // returns without touching it.
  managers::LifetimeToken m_lifetime;
  int m_runningSaves = 0;
  bool m_recoveryDone = false;  // cut-off recordings were looked for
  std::shared_ptr<CompressionCancel> m_saveCancel;
};

// The process-wide devices manager, created and registered at first use.
DevicesManager& devicesManager();

}  // namespace orvex
