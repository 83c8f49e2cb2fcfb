#include "capture/capture_service.h"

#include "app_core/trace.h"
#include "capture/multimedia_capture_service.h"
#include "capture/simulated_capture_service.h"

namespace orvex {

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

std::unique_ptr<CaptureService> createCaptureService(QObject* parent) {
  const QString fixture = qEnvironmentVariable("ORVEX_SIMULATION");
  if (!fixture.isEmpty()) {
    trace(QStringLiteral("Capture service: simulated cameras from %1").arg(fixture));
    return std::make_unique<SimulatedCaptureService>(fixture, parent);
  }
  return std::make_unique<MultimediaCaptureService>(parent);
}

}  // namespace orvex
