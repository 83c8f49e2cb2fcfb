#include "capture/capture_service.h"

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

// Temporary until the backends land in the next commits.
std::unique_ptr<CaptureService> createCaptureService(QObject*) {
  throw CaptureError(QStringLiteral("No capture backend is built yet"));
}

}  // namespace orvex
