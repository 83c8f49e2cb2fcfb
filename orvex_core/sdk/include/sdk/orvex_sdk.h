// The one entry point the application uses for cameras.
//
// OrvexSDK lists the attached USB devices through the plugin client and keeps
// those that can be cameras (requiredDevices and the device filter), forwards
// USB plug events, and owns the camera manager. orvexSDK() is the process-wide
// one, created at first use (on the GUI thread, after the QApplication) with
// the capture service createCaptureService() picks, and never released.
// Thread: GUI thread only.
#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "capture/capture_service.h"
#include "sdk/camera_resolution.h"
#include "sdk/orvex_core_platform.h"
#include "sdk/usb_device.h"
#include "sdk/uvc_camera_manager.h"

class QWidget;

namespace orvex {

class ControlValueStore;

// One device filter entry: keys "pid" and "vid".
using RequiredDevice = QMap<QString, int>;

class OrvexSDK final {
 public:
  // Owns `captureService`. `platform` (not owned) replaces the process-wide
  // OrvexCorePlatform::instance() for this SDK; null uses the instance.
  explicit OrvexSDK(std::unique_ptr<CaptureService> captureService,
                    OrvexCorePlatform* platform = nullptr);
  ~OrvexSDK();
  OrvexSDK(const OrvexSDK&) = delete;
  OrvexSDK& operator=(const OrvexSDK&) = delete;

  // Device filter; empty = every device passes. The devices manager sets
  // {{"pid", 0}, {"vid", 0}} at start.
  [[nodiscard]] const QList<RequiredDevice>& requiredDevices() const { return m_requiredDevices; }
  void setRequiredDevices(QList<RequiredDevice> devices) { m_requiredDevices = std::move(devices); }

  [[nodiscard]] UvcCameraManager& cameraManager() { return *m_cameraManager; }

  // The attached devices that pass the filter, in the plugin's order; none
  // when the plugin answers none. Channel failures (PlatformError,
  // MissingPluginError) and malformed records (TypeError) reach the caller.
  QCoro::Task<std::optional<QList<UsbDevice>>> getInsertedUsbDevices();
  // `callback` gets every usbDeviceAdded / usbDeviceRemoved event map.
  void registerUsbEventListener(ChannelListener callback);
  // Cameras: the manager's closeUsbDevice (disposes the bound camera); other
  // types: the plugin's "closeUsbDevice". Never throws: a failure is traced
  // and answered with none.
  QCoro::Task<std::optional<bool>> closeUsbDevice(UsbDevice device);

  [[nodiscard]] static QList<CameraResolution> getAvailableResolutions();
  QCoro::Task<> setCameraResolution(CameraResolution resolution);
  [[nodiscard]] CameraResolution currentCameraResolution() const;
  [[nodiscard]] int nativeWidth() const;
  [[nodiscard]] int nativeHeight() const;
  // The manager's preview view for `cameraId` (decimal text); caller owns it.
  [[nodiscard]] QWidget* previewWidget(const QString& cameraId, QWidget* parent = nullptr);

  // Whether `device` passes the device filter (traces its decision).
  [[nodiscard]] bool passesFilter(const UsbDevice& device) const;
  // A built-in camera by name, in any of the languages the word lists carry.
  [[nodiscard]] static bool _isBuiltInCamera(const std::optional<QString>& name);

 private:
  [[nodiscard]] OrvexCorePlatform& platform() const;

  std::unique_ptr<CaptureService> m_captureService;
  // The camera controls the user changed, per camera (written whole a moment
  // after a change and when the application quits).
  std::unique_ptr<ControlValueStore> m_controlValues;
  std::unique_ptr<UvcCameraManager> m_cameraManager;
  OrvexCorePlatform* m_platform;
  QList<RequiredDevice> m_requiredDevices;
};

// The process-wide SDK.
OrvexSDK& orvexSDK();
// Replaces the process-wide SDK (tests); the previous one is destroyed.
void setOrvexSDK(std::unique_ptr<OrvexSDK> sdk);

}  // namespace orvex
