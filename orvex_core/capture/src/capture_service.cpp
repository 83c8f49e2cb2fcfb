/*
 * Gives CaptureService its defaults for optional features and chooses the backend from the
 * environment. ORVEX_CAPTURE names a backend outright; otherwise a non-empty ORVEX_SIMULATION
 * selects the simulated cameras, read from the file it names, and anything else selects GStreamer.
 * The defaults do nothing or report nothing, so a backend overrides only what it supports.
 */
#include "capture/capture_service.h"

#include "base/trace.h"
#include "capture/gstreamer_capture_service.h"
#include "capture/simulated_capture_service.h"

namespace orvex {

// external breaks out of the switch to the return after it, which also serves a value outside the
// enumeration.
QString lensDirectionName(LensDirection direction) {
  switch (direction) {
    case LensDirection::front:
      return QStringLiteral("front");
    case LensDirection::back:
      return QStringLiteral("back");
    case LensDirection::external:
      break;
  }
  return QStringLiteral("external");
}

CaptureService::CaptureService(QObject* parent) : QObject(parent) {}
CaptureService::~CaptureService() = default;

void CaptureService::setPreviewSize(int, QSize) {}

void CaptureService::setRecordingOptions(int, RecordingOptions) {}

SoundInput CaptureService::soundInput(int) const {
  return {};
}

std::unique_ptr<ControlDevice> CaptureService::createControlDevice(int) {
  return nullptr;
}

// Default: the current list at once, whatever identity or wait is asked for.
QCoro::Task<QList<CameraDescription>> CaptureService::settledCameras(UsbIdentity,
                                                                     std::chrono::milliseconds) {
  co_return availableCameras();
}

QCoro::Task<std::optional<CaptureError>> CaptureService::whyNotListed(UsbIdentity) {
  co_return std::nullopt;
}

// Default still: only the file from takePicture(), with the first member default-built; a failure
// of takePicture() propagates.
QCoro::Task<CaptureService::Still> CaptureService::takeStill(int cameraId) {
  auto taking = takePicture(cameraId);
  // Named first: g++ 12 destroys an awaited value inside a braced list twice.
  QString file = co_await std::move(taking);
  co_return Still{{}, std::move(file)};
}

CaptureBackend captureBackendFromEnvironment() {
  // Trimmed and lower-cased, so " GStreamer " also picks gstreamer.
  const QString chosen = qEnvironmentVariable("ORVEX_CAPTURE").trimmed().toLower();
  if (chosen == QStringLiteral("gstreamer")) return CaptureBackend::gstreamer;
  if (chosen == QStringLiteral("simulated")) return CaptureBackend::simulated;
  // An unknown name is traced and then treated as if the variable were unset.
  if (!chosen.isEmpty()) {
    trace(QStringLiteral("ORVEX_CAPTURE=%1 is not a capture backend (gstreamer, simulated)")
              .arg(chosen));
  }
  return qEnvironmentVariableIsEmpty("ORVEX_SIMULATION") ? CaptureBackend::gstreamer
                                                         : CaptureBackend::simulated;
}

std::unique_ptr<CaptureService> createCaptureService(QObject* parent) {
  if (captureBackendFromEnvironment() == CaptureBackend::simulated) {
    const QString fixture = qEnvironmentVariable("ORVEX_SIMULATION");
    trace(QStringLiteral("Capture service: simulated cameras from %1").arg(fixture));
    return std::make_unique<SimulatedCaptureService>(fixture, parent);
  }
  trace(QStringLiteral("Capture service: GStreamer"));
  return std::make_unique<GstreamerCaptureService>(parent);
}

}  // namespace orvex
