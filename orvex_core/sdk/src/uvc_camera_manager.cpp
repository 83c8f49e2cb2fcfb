// State of the camera manager, resolutions and zoom.
#include "sdk/uvc_camera_manager.h"

#include "base/trace.h"
#include "controls/camera_controls.h"
#include "controls/camera_controls_memory.h"
#include "controls/control_value_store.h"
#include "controls/picture_adjustment.h"

namespace orvex {

// Every connection takes this manager as context, so the handlers end with it. The sound handlers
// read m_cameraId when the signal arrives, so they follow whichever camera is bound later.
UvcCameraManager::UvcCameraManager(CaptureService* captureService, QObject* parent)
    : QObject(parent), m_captureService(captureService) {
  // Ids are reused by the service: an initialised-event listener must not
  // outlive its camera.
  connect(m_captureService, &CaptureService::cameraClosing, this, [this](int id) {
    // Looks up the closing id in m_initListeners. An id with no stored listener is ignored. The
    // erase keeps a later camera that reuses the id from finding the old connection.
    if (auto it = m_initListeners.find(id); it != m_initListeners.end()) {
      disconnect(*it);
      m_initListeners.erase(it);
    }
  });
  connect(m_captureService, &CaptureService::cameraError, this, &UvcCameraManager::onCameraError);
  connect(m_captureService, &CaptureService::recordingFailed, this,
          &UvcCameraManager::onRecordingFailed);
  // Sound of the bound camera only: a camera being disposed may still report.
  connect(m_captureService, &CaptureService::soundLevel, this, [this](int id, double peak) {
    // Checking -1 first keeps any report from reaching listeners while no camera is bound,
    // whatever id the service sends.
    if (id != -1 && id == m_cameraId) Q_EMIT soundLevelChanged(peak);
  });
  connect(m_captureService, &CaptureService::recordingWithoutSound, this, [this](int id) {
    if (id != -1 && id == m_cameraId) Q_EMIT recordingWithoutSound();
  });
  connect(m_captureService, &CaptureService::soundInputsChanged, this,
          &UvcCameraManager::soundInputChanged);
}

UvcCameraManager::~UvcCameraManager() = default;

// Emits only on a real change. The height and resolution setters below follow the same rule,
// unlike setDeviceStatus.
void UvcCameraManager::setNativeWidth(int width) {
  if (m_nativeWidth == width) return;
  m_nativeWidth = width;
  Q_EMIT nativeWidthChanged(width);
}

void UvcCameraManager::setNativeHeight(int height) {
  if (m_nativeHeight == height) return;
  m_nativeHeight = height;
  Q_EMIT nativeHeightChanged(height);
}

void UvcCameraManager::setCurrentCameraResolution(CameraResolution resolution) {
  if (m_currentCameraResolution == resolution) return;
  m_currentCameraResolution = resolution;
  Q_EMIT currentCameraResolutionChanged(resolution);
}

// Every assignment notifies, even an equal record: observers treat each as a
// new status (the preview rebuilds).
void UvcCameraManager::setDeviceStatus(DeviceStatusInfo status) {
  m_deviceStatus = std::move(status);
  Q_EMIT deviceStatusChanged(m_deviceStatus);
}

void UvcCameraManager::setStatus(std::optional<QString> productName, DeviceStatus status,
                                 std::optional<QString> errorMessage) {
  // A connected status drops the stored problem before the record is rebuilt, so problemText stops
  // showing an earlier refusal once the camera runs. Other statuses keep the problem.
  if (status == DeviceStatus::connected) m_problem = {};
  setDeviceStatus(m_deviceStatus.copyWith(std::move(productName), status, std::move(errorMessage)));
}

// Starts from no problem and rethrows the failure only to inspect its type. A CaptureError
// supplies kind and detail and ties the problem to the device being opened. A null pointer or any
// other exception leaves the problem empty. The status always becomes disconnected, with error as
// its message.
void UvcCameraManager::setFailedStatus(const QString& error, std::exception_ptr failure) {
  m_problem = {};
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const CaptureError& e) {
    m_problem = {e.kind(), e.detail()};
    m_problemDeviceId = m_openingDeviceId;
  } catch (...) {
  }
  // Only the camera's refusals have words of their own.
  if (m_problem.kind == CaptureErrorKind::diskFull) m_problem = {};
  setDeviceStatus(m_deviceStatus.copyWith(std::nullopt, DeviceStatus::disconnected, error));
}

// Returns the same fixed values on every call, with no manager state involved: medium preset, 15
// fps, 200 kbit/s video and 32 kbit/s audio, with sound turned off.
MediaSettings UvcCameraManager::captureSettings() {
  MediaSettings settings;
  settings.resolutionPreset = ResolutionPreset::medium;
  settings.frameRate_fps = 15;
  settings.videoBitrate_bps = 200000;
  settings.audioBitrate_bps = 32000;
  settings.enableAudio = false;
  return settings;
}

// Only stores the choice and traces it. No call reaches the service, so the task finishes at once.
QCoro::Task<> UvcCameraManager::selectResolution(CameraResolution resolution) {
  setCurrentCameraResolution(resolution);
  trace(QStringLiteral("[selectResolution] Windows: resolution updated to %1x%2 (takes effect on "
                       "next recording)")
            .arg(width(resolution))
            .arg(height(resolution)));
  co_return;
}

// Prefers the lens: with an adjustable zoom_absolute control, the requested factor goes to that
// control (capped through kMaxOpticalZoom), and the service is then asked for 1.0. Without
// controls or that control, the whole factor goes to the service.
QCoro::Task<> UvcCameraManager::setZoomLevel(double zoom) {
  try {
    if (m_controls != nullptr) {
      const std::optional<CameraControl> optical =
          m_controls->control(QStringLiteral("zoom_absolute"));
      if (optical && optical->isAdjustable()) {
        // A step of the capture screen, not the user's own setting: it is
        // not remembered for the next binding (applyValues, not setValue).
        m_controls->applyValues({{optical->id, opticalZoomValue(*optical, zoom, kMaxOpticalZoom)}});
        zoom = 1.0;
      }
    }
    // Exceptions from this call and from the control step alike end in the empty handler below.
    co_await m_captureService->setZoomLevel(m_cameraId, zoom);
  } catch (...) {
    // The zoom is best effort: an unbound or vanished camera just stays as it is.
  }
}

void UvcCameraManager::setRecordingOptions(RecordingOptions options) {
  // The options are always stored and, with a camera bound, forwarded even when unchanged. Only
  // the signal depends on a difference, and it is sent after forwarding.
  const bool changed = options != m_recordingOptions;
  m_recordingOptions = options;
  trace(QStringLiteral("Recording options: sound %1, quality %2")
            .arg(options.sound ? QStringLiteral("on") : QStringLiteral("off"),
                 options.quality == RecordQuality::high ? QStringLiteral("high")
                                                        : QStringLiteral("standard")));
  if (m_cameraId != -1) m_captureService->setRecordingOptions(m_cameraId, options);
  if (changed) Q_EMIT recordingOptionsChanged();
}

SoundInput UvcCameraManager::soundInput() const {
  // When unbound, returns a default-constructed SoundInput instead of asking the service with id
  // -1.
  if (m_cameraId == -1) return {};
  return m_captureService->soundInput(m_cameraId);
}

void UvcCameraManager::followBoundCamera() {
  // Rebinds the controls first, which does nothing for the same pair. A new sound input is then
  // signalled only when the camera id or device id differs from the last one seen. A missing
  // description counts as an empty device id.
  bindControls();
  const QByteArray deviceId = m_cameraDescription ? m_cameraDescription->deviceId : QByteArray();
  if (m_soundCameraId == m_cameraId && m_soundDeviceId == deviceId) return;
  m_soundCameraId = m_cameraId;
  m_soundDeviceId = deviceId;
  Q_EMIT soundInputChanged();
}

void UvcCameraManager::bindControls() {
  const QByteArray deviceId = m_cameraDescription ? m_cameraDescription->deviceId : QByteArray();
  // Keyed on the pair of camera id and device id. The old controls are deleted before new ones are
  // made. The pair is recorded even when creation fails, so a camera without controls is not tried
  // again until the pair changes.
  if (m_controlsCameraId == m_cameraId && m_controlsDeviceId == deviceId) return;
  if (m_controls != nullptr) {
    // Waits for a device call in progress a bounded time (camera_controls.h).
    delete m_controls;
    m_controls = nullptr;
  }
  m_controlsCameraId = m_cameraId;
  m_controlsDeviceId = deviceId;
  if (m_cameraId != -1) {
    std::unique_ptr<ControlDevice> device;
    try {
      device = m_captureService->createControlDevice(m_cameraId);
    } catch (const std::exception& e) {
      trace(QStringLiteral("Camera controls unavailable: ") + QString::fromUtf8(e.what()));
    }
    // A thrown error and a null device both leave m_controls null; only the thrown one is traced.
    if (device) {
      trace(QStringLiteral("Camera controls on ") + device->describe());
      // The controls are children of the manager, and the memory object is a child of the
      // controls, so deleting the controls also ends their memory. Memory is attached only when
      // there is a store and a non-empty USB key.
      m_controls = new CameraControls(std::move(device), this);
      const QString key = m_cameraDescription ? m_cameraDescription->usb.key() : QString();
      if (m_controlStore != nullptr && !key.isEmpty()) {
        new CameraControlsMemory(m_controls, m_controlStore, key, m_controls);
      }
    }
  }
  // Sent on every rebind, also with null, so listeners drop any pointer to the controls just
  // deleted.
  Q_EMIT cameraControlsChanged(m_controls);
}

}  // namespace orvex
