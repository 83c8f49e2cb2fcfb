#include "sdk/camera_pairing.h"

#include <QStringList>

#include <algorithm>

#include "base/trace.h"

namespace orvex {

std::optional<CameraDescription> pairCamera(const QList<CameraDescription>& cameras,
                                            const UsbDevice& device) {
  static const QStringList kBuiltInWords = {
      QStringLiteral("facetime"), QStringLiteral("integrated"), QStringLiteral("built-in"),
      QStringLiteral("built in"), QStringLiteral("macbook"),    QStringLiteral("internal")};
  QList<CameraDescription> candidates;
  for (const CameraDescription& camera : cameras) {
    const QString lower = camera.name.toLower();
    const bool builtIn = std::any_of(kBuiltInWords.begin(), kBuiltInWords.end(),
                                     [&](const QString& word) { return lower.contains(word); });
    if (!builtIn) candidates << camera;
  }
  auto pick = [](const CameraDescription& camera, const char* line) {
    trace(QString::fromUtf8(line) + camera.name);
    return std::optional<CameraDescription>(camera);
  };

  // 0. The camera of this very USB device: two cameras of one model differ
  // only here (their serial number or their port).
  if (device.vendorId && device.productId && device.serialNumber) {
    for (const auto& camera : candidates) {
      if (camera.usb.matches(*device.vendorId, *device.productId, *device.serialNumber)) {
        return pick(camera, "Matched camera by USB device: ");
      }
    }
  }

  // 1. The plugin's serial number (a port path or camera token) in the name.
  if (device.serialNumber && !device.serialNumber->isEmpty()) {
    const QString serial = device.serialNumber->toUpper();
    for (const auto& camera : candidates) {
      if (camera.name.toUpper().contains(serial)) {
        return pick(camera, "Matched camera by port-path (serialNumber): ");
      }
    }
  }
  // 2. "VID_xxxx" and "PID_xxxx" from the decimal ids that open the device id.
  const QStringList parts = device.deviceId.split(u'-');
  if (parts.size() >= 2) {
    bool vendorOk = false;
    bool productOk = false;
    const int vendor = parts[0].toInt(&vendorOk, 10);
    const int product = parts[1].toInt(&productOk, 10);
    if (vendorOk && productOk) {
      const QString vid =
          QStringLiteral("VID_") + QString::number(vendor, 16).toUpper().rightJustified(4, u'0');
      const QString pid =
          QStringLiteral("PID_") + QString::number(product, 16).toUpper().rightJustified(4, u'0');
      for (const auto& camera : candidates) {
        const QString upper = camera.name.toUpper();
        if (upper.contains(vid) && upper.contains(pid)) {
          return pick(camera, "Matched camera by VID/PID: ");
        }
      }
    }
  }
  // 3. The product name, either way round (an empty name matches the first).
  if (device.productName) {
    const QString query = device.productName->trimmed().toLower();
    for (const auto& camera : candidates) {
      const QString candidate = camera.name.trimmed().toLower();
      if (candidate == query || candidate.contains(query) || query.contains(candidate)) {
        return pick(camera, "Matched camera by name: ");
      }
    }
  }
  // 4.-7. The lens direction, then whatever is left.
  for (const auto& camera : candidates) {
    if (camera.lensDirection == LensDirection::external) {
      return pick(camera, "Selected first external camera: ");
    }
  }
  if (candidates.size() == 1)
    return pick(candidates.first(), "Only one camera available, using it: ");
  for (const auto& camera : candidates) {
    if (camera.lensDirection != LensDirection::front) {
      return pick(camera, "Selected first non-front camera: ");
    }
  }
  if (!candidates.isEmpty()) return pick(candidates.first(), "Using first available camera: ");
  return std::nullopt;
}

}  // namespace orvex
