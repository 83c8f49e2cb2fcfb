// State of the camera manager, resolutions and zoom.
#include "sdk/uvc_camera_manager.h"

#include "base/trace.h"

namespace orvex {

UvcCameraManager::UvcCameraManager(CaptureService* captureService, QObject* parent)
    : QObject(parent), m_captureService(captureService) {
  // Ids are reused by the service: an initialised-event listener must not
  // outlive its camera.
  connect(m_captureService, &CaptureService::cameraClosing, this, [this](int id) {
    if (auto it = m_initListeners.find(id); it != m_initListeners.end()) {
      disconnect(*it);
      m_initListeners.erase(it);
    }
  });
  connect(m_captureService, &CaptureService::cameraError, this, &UvcCameraManager::onCameraError);
  connect(m_captureService, &CaptureService::recordingFailed, this,
          &UvcCameraManager::onRecordingFailed);
}

UvcCameraManager::~UvcCameraManager() = default;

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
  setDeviceStatus(m_deviceStatus.copyWith(std::move(productName), status, std::move(errorMessage)));
}

MediaSettings UvcCameraManager::captureSettings() {
  MediaSettings settings;
  settings.resolutionPreset = ResolutionPreset::medium;
  settings.frameRate_fps = 15;
  settings.videoBitrate_bps = 200000;
  settings.audioBitrate_bps = 32000;
  settings.enableAudio = false;
  return settings;
}

QCoro::Task<> UvcCameraManager::selectResolution(CameraResolution resolution) {
  setCurrentCameraResolution(resolution);
  trace(QStringLiteral("[selectResolution] Windows: resolution updated to %1x%2 (takes effect on "
                       "next recording)")
            .arg(width(resolution))
            .arg(height(resolution)));
  co_return;
}

QCoro::Task<> UvcCameraManager::setZoomLevel(double zoom) {
  try {
    co_await m_captureService->setZoomLevel(m_cameraId, zoom);
  } catch (...) {
    // The zoom is best effort: an unbound or vanished camera just stays as it is.
  }
}

}  // namespace orvex
