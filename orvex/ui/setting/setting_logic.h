// SettingLogic: the controller of the settings screen ("/setting").
//
// Per USB camera the app keeps a camera resolution (what photos and the
// screens use) and a recording resolution (what recordings are re-encoded
// to), both in the devices manager's memory for the run. This controller
// restores them whenever the screen opens or the active device changes,
// derives defaults for a device that has none yet (the largest camera
// resolution of the camera's native shape, a recording resolution of the
// same shape) and lets the user change either through the two selection
// popups.
//
// Lifetime: SettingPage creates it and registers it as its route's
// controller (Controllers::put): onInit runs at once, onReady once the
// screen has painted, onClose with the route. Every listener it registers
// (SDK status, native size, current resolution, the manager's selected
// device) and every scheduled step ends at onClose, so a closed settings
// screen never reacts; its asynchronous operations guard against its
// deletion while they wait.
// Thread: GUI thread only. The 10-second give-ups go through
// orvex::TimeSource.
// Failures: without a device or a controller every step ends quietly. A
// failed switch in switchResolution closes the loading overlay, is traced
// and shown as "Fail"; it does not reach the caller.
#pragma once

#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app_core/controllers.h"
#include "capture/capture_service.h"
#include "models/record_resolution.h"
#include "sdk/camera_resolution.h"
#include "sdk/usb_device.h"

class QWidget;

namespace orvex {

class DeviceController;
class DevicesManager;
class UvcCameraManager;

// A ratio as trace lines write a real number: shortest round-trip digits,
// whole numbers with ".0" (1.7777777777777777, 1.0).
[[nodiscard]] QString realText(double value);

class SettingLogic final : public Controller {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(SettingLogic)
  Q_PROPERTY(bool isDeviceAvailable READ isDeviceAvailable NOTIFY isDeviceAvailableChanged)
  Q_PROPERTY(bool isConnected READ isConnected NOTIFY isConnectedChanged)

 public:
  // The popups the two value boxes open; the page installs the real ones,
  // tests may install others. Each completes with the choice, or none.
  using ResolutionChooser = std::function<QCoro::Task<std::optional<CameraResolution>>(
      CameraResolution current, std::shared_ptr<DeviceController> controller, QWidget* anchor)>;
  using RecordChooser = std::function<QCoro::Task<std::optional<RecordResolution>>(
      RecordResolution current, QWidget* anchor)>;
  using QualityChooser = std::function<QCoro::Task<std::optional<RecordQuality>>(
      RecordQuality current, QWidget* anchor)>;

  // `manager` (not owned) must outlive the controller; `usbDevice` is the
  // route's navigation argument (the device the screen was opened for).
  SettingLogic(DevicesManager* manager, std::optional<UsbDevice> usbDevice,
               QObject* parent = nullptr);
  ~SettingLogic() override;

  // The waits for the native size that give up (default camera resolution,
  // recording resolution of a newly active device).
  static constexpr std::chrono::milliseconds kNativeSizeGiveUp{10000};

  // --- fields ---------------------------------------------------------------
  [[nodiscard]] const std::optional<UsbDevice>& usbDevice() const { return m_usbDevice; }
  // The camera resolution shown and marked in the popup; none until onInit
  // and without a controller.
  [[nodiscard]] std::optional<CameraResolution> currentResolution() const {
    return m_currentResolution;
  }
  // The manager's selected device is set and is a camera or unknown device.
  [[nodiscard]] bool isDeviceAvailable() const { return m_isDeviceAvailable; }
  // The SDK's binding status is connected.
  [[nodiscard]] bool isConnected() const { return m_isConnected; }
  // The value boxes the popups are placed next to (set by the page).
  void setResolutionKey(QWidget* anchor) { m_resolutionKey = anchor; }
  void setRecordKey(QWidget* anchor) { m_recordKey = anchor; }
  [[nodiscard]] QWidget* resolutionKey() const { return m_resolutionKey; }
  [[nodiscard]] QWidget* recordKey() const { return m_recordKey; }
  void setResolutionChooser(ResolutionChooser chooser) { m_chooseResolution = std::move(chooser); }
  void setRecordChooser(RecordChooser chooser) { m_chooseRecord = std::move(chooser); }
  void setQualityKey(QWidget* anchor) { m_qualityKey = anchor; }
  [[nodiscard]] QWidget* qualityKey() const { return m_qualityKey; }
  void setQualityChooser(QualityChooser chooser) { m_chooseQuality = std::move(chooser); }

  [[nodiscard]] DevicesManager& devicesManager() const { return *m_manager; }
  // usbDevice while the manager still has a controller for it, else the
  // manager's selected device.
  [[nodiscard]] std::optional<UsbDevice> currentDevice() const;
  // The controller of currentDevice (never created here); null without one.
  [[nodiscard]] std::shared_ptr<DeviceController> deviceController() const;
  // Native-size listeners still registered (they remove themselves).
  [[nodiscard]] int pendingNativeWaits() const { return static_cast<int>(m_nativeWaits.size()); }

  // --- operations --------------------------------------------------------------
  // The camera-setting value box: popup, then the switch behind the loading
  // overlay. Choosing the resolution in force does nothing.
  QCoro::Task<> switchResolution();
  // The video-setting value box: popup; any choice (also the one in force)
  // becomes the recording resolution and is saved for the device.
  QCoro::Task<> switchRecord();

  // --- recording sound and quality (app-wide, kept over restarts) -------------
  // They need no device: they apply to whichever camera records next.
  [[nodiscard]] RecordingOptions recordingOptions() const;
  // The "Record sound" switch.
  void setRecordSound(bool on);
  // The "Recording quality" value box: popup; a choice becomes the quality.
  QCoro::Task<> switchQuality();
  // Where the sound comes from, in the current language: the camera's
  // microphone, the input's name, or that there is none.
  [[nodiscard]] static QString soundInputText(const SoundInput& input);
  // "Standard" or "High" in the current language.
  [[nodiscard]] static QString qualityText(RecordQuality quality);

 Q_SIGNALS:
  void currentResolutionChanged();
  void isDeviceAvailableChanged(bool available);
  void isConnectedChanged(bool connected);

 protected:
  void onInit() override;
  void onReady() override;
  void onClose() override;

 private:
  // One registered wait for the native size (see whenNativeSize).
  struct NativeWait {
    quint64 id = 0;
    QList<QMetaObject::Connection> connections;
  };

  void setCurrentResolution(std::optional<CameraResolution> resolution);
  void setIsDeviceAvailable(bool available);
  void setIsConnected(bool connected);
  [[nodiscard]] UvcCameraManager& cameraManager() const;
  [[nodiscard]] bool availableFor(const std::optional<UsbDevice>& device) const;
  // Runs `callback` on the next turn of the event loop unless closed by then.
  void afterFrame(std::function<void()> callback);

  // Calls `action` once both native sizes are above 0, reacting to changes
  // of either; `onWidth` is told of every width change first (traces).
  // With `giveUp` the wait ends silently after that product time.
  void whenNativeSize(std::function<void()> action, std::optional<std::chrono::milliseconds> giveUp,
                      std::function<void(int)> onWidth = {});
  void endNativeWait(quint64 id);

  void onActiveDeviceChanged(const std::optional<UsbDevice>& device);
  void _onActiveDeviceChanged(const UsbDevice& device);
  void _syncResolutionFromSdk();
  void _restoreDeviceResolutionIfNeeded();
  // Whether the published native size belongs to the device in question
  // (current) or a size change must be awaited first (fresh).
  enum class NativeSize { current, fresh };
  void _restoreDeviceResolution(NativeSize size = NativeSize::current);
  void _setMaxResolutionWhenReady(NativeSize size = NativeSize::current);
  void _applyMaxResolution();
  void _validateRecordResolutionForCurrentDevice();
  void _updateRecordResolutionFromNative();
  void _waitNativeAndUpdateRecord(NativeSize size = NativeSize::current);

  QPointer<DevicesManager> m_manager;
  std::optional<UsbDevice> m_usbDevice;
  std::optional<CameraResolution> m_currentResolution;
  bool m_isDeviceAvailable = false;
  bool m_isConnected = false;
  QPointer<QWidget> m_resolutionKey;
  QPointer<QWidget> m_recordKey;
  ResolutionChooser m_chooseResolution;
  RecordChooser m_chooseRecord;
  QPointer<QWidget> m_qualityKey;
  QualityChooser m_chooseQuality;
  // The active-device listener's remembered device id.
  std::optional<QString> m_activeDeviceId;
  // The listeners onInit registers; all ended by onClose.
  QList<QMetaObject::Connection> m_listeners;
  QList<NativeWait> m_nativeWaits;
  // _restoreDeviceResolutionIfNeeded waits for a running switch to end.
  bool m_recheckPending = false;
  quint64 m_nextWaitId = 1;
};

}  // namespace orvex
