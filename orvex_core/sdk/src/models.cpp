/*
 * Turns maps received from the host into UsbDevice and UsbEvent records and gives the SDK's
 * enumerations their text forms. Readers go through lookup, which treats a missing key and an
 * explicit null alike. The optional* helpers each accept only one value kind and throw TypeError
 * through wrongKind for anything else, so fromMap can throw on malformed input. The width, height,
 * display text and name of a CameraResolution all come from the single table in sizeOf.
 */
#include <QDateTime>

#include <limits>

#include "base/time_source.h"
#include "sdk/camera_resolution.h"
#include "sdk/device_status_info.h"
#include "sdk/sdk_errors.h"
#include "sdk/usb_device.h"
#include "sdk/usb_event.h"
#include "sdk/value_text.h"

namespace orvex {
namespace {

using host::EncodableMap;
using host::EncodableValue;

// The value under a string key, or null when the map has none.
const EncodableValue* lookup(const EncodableMap& map, const char* key) {
  auto it = map.find(EncodableValue(key));
  // An explicit null counts as an absent key, so callers see both as nullopt.
  if (it == map.end() || it->second.IsNull()) return nullptr;
  return &it->second;
}

[[noreturn]] void wrongKind(const char* key, const char* expected, const EncodableValue& got) {
  // Only the first 80 characters of the offending value go into the message.
  throw TypeError(std::string("type error: \"") + key + "\" holds " +
                  valueText(got).left(80).toStdString() + ", expected " + expected);
}

std::optional<QString> optionalString(const EncodableMap& map, const char* key) {
  const EncodableValue* v = lookup(map, key);
  if (!v) return std::nullopt;
  if (const auto* s = v->get_if<std::string>()) return QString::fromStdString(*s);
  wrongKind(key, "a string", *v);
}

std::optional<int> optionalInt(const EncodableMap& map, const char* key) {
  const EncodableValue* v = lookup(map, key);
  if (!v) return std::nullopt;
  if (const auto* i = v->get_if<int32_t>()) return *i;
  // Both integer widths are accepted. An int64 such as 3000000000 lies outside int and falls
  // through to the TypeError, as does a double.
  if (const auto* l = v->get_if<int64_t>()) {
    if (*l >= std::numeric_limits<int>::min() && *l <= std::numeric_limits<int>::max()) {
      return static_cast<int>(*l);
    }
  }
  wrongKind(key, "an integer", *v);
}

std::optional<double> optionalDouble(const EncodableMap& map, const char* key) {
  const EncodableValue* v = lookup(map, key);
  if (!v) return std::nullopt;
  // Only a double passes; an integer-kind value such as 5 raises TypeError.
  if (const auto* d = v->get_if<double>()) return *d;
  wrongKind(key, "a floating-point number", *v);
}

double nowSeconds() {
  // Milliseconds to seconds; for example, 1500 ms gives 1.5.
  return static_cast<double>(TimeSource::now().toMSecsSinceEpoch()) / 1000.0;
}

struct ResolutionSize {
  int width;
  int height;
  const char* name;
};

ResolutionSize sizeOf(CameraResolution r) {
  switch (r) {
    case CameraResolution::low:
      return {320, 240, "low"};
    case CameraResolution::medium:
      return {640, 480, "medium"};
    case CameraResolution::high:
      return {1280, 720, "high"};
    case CameraResolution::fullHD:
      return {1920, 1080, "fullHD"};
    case CameraResolution::ultraHD:
      return {3840, 2160, "ultraHD"};
    case CameraResolution::square640:
      return {640, 640, "square640"};
    case CameraResolution::square720:
      return {720, 720, "square720"};
    case CameraResolution::square1080:
      return {1080, 1080, "square1080"};
    case CameraResolution::max:
      // max has no fixed size and reports 0 x 0, which is why displayText handles it separately.
      return {0, 0, "max"};
  }
  // Reached only for a value outside the enumerators.
  return {0, 0, "max"};
}

}  // namespace

QString toString(UsbDeviceType type) {
  switch (type) {
    case UsbDeviceType::camera:
      return QStringLiteral("UsbDeviceType.camera");
    case UsbDeviceType::mouse:
      return QStringLiteral("UsbDeviceType.mouse");
    case UsbDeviceType::keyboard:
      return QStringLiteral("UsbDeviceType.keyboard");
    case UsbDeviceType::hub:
      return QStringLiteral("UsbDeviceType.hub");
    case UsbDeviceType::otg:
      return QStringLiteral("UsbDeviceType.otg");
    case UsbDeviceType::other:
      return QStringLiteral("UsbDeviceType.other");
    case UsbDeviceType::unknown:
      return QStringLiteral("UsbDeviceType.unknown");
  }
  return QStringLiteral("UsbDeviceType.unknown");
}

QString toString(UsbEventType type) {
  // Any value other than deviceAdded is written as deviceRemoved.
  return type == UsbEventType::deviceAdded ? QStringLiteral("UsbEventType.deviceAdded")
                                           : QStringLiteral("UsbEventType.deviceRemoved");
}

QString toString(DeviceStatus status) {
  switch (status) {
    case DeviceStatus::connecting:
      return QStringLiteral("DeviceStatus.connecting");
    case DeviceStatus::connected:
      return QStringLiteral("DeviceStatus.connected");
    case DeviceStatus::disconnected:
      return QStringLiteral("DeviceStatus.disconnected");
  }
  return QStringLiteral("DeviceStatus.disconnected");
}

UsbDevice UsbDevice::fromMap(const EncodableValue& value) {
  UsbDevice device;
  const auto* map = value.get_if<EncodableMap>();
  // A non-map value yields a device with default fields and connectedAt set to the current time.
  if (!map) {
    device.connectedAt = nowSeconds();
    return device;
  }
  // Any other string, or a value of another kind, is an unknown device type.
  if (const auto* type = GetIf<std::string>(*map, "deviceType")) {
    static constexpr std::pair<const char*, UsbDeviceType> kTypes[] = {
        {"camera", UsbDeviceType::camera},     {"mouse", UsbDeviceType::mouse},
        {"keyboard", UsbDeviceType::keyboard}, {"hub", UsbDeviceType::hub},
        {"otg", UsbDeviceType::otg},           {"other", UsbDeviceType::other}};
    for (const auto& [name, t] : kTypes) {
      // Matching is exact and case-sensitive, so "Camera" leaves deviceType unchanged.
      if (*type == name) {
        device.deviceType = t;
        break;
      }
    }
  }
  device.deviceId = optionalString(*map, "deviceId").value_or(QStringLiteral("unknown"));
  device.vendorId = optionalInt(*map, "vendorId");
  device.productId = optionalInt(*map, "productId");
  device.serialNumber = optionalString(*map, "serialNumber");
  device.productName = optionalString(*map, "productName");
  device.vendorName = optionalString(*map, "vendorName");
  // nowSeconds() is evaluated even when the map supplies connectedAt; its result is used only for
  // a missing or null value.
  device.connectedAt = optionalDouble(*map, "connectedAt").value_or(nowSeconds());
  const auto* builtIn = GetIf<bool>(*map, "isBuiltIn");
  // Only a bool true sets the flag; any value for which GetIf yields no bool gives false.
  device.isBuiltIn = builtIn && *builtIn;
  return device;
}

UsbEvent UsbEvent::fromMap(const EncodableValue& value) {
  UsbEvent event;
  const auto* map = value.get_if<EncodableMap>();
  if (!map) {
    event.timestamp = nowSeconds();
    return event;
  }
  // Only the exact string deviceAdded gives deviceAdded. A missing or null type, or any other
  // string, gives deviceRemoved, while a non-string type throws TypeError.
  event.type = optionalString(*map, "type") == QStringLiteral("deviceAdded")
                   ? UsbEventType::deviceAdded
                   : UsbEventType::deviceRemoved;
  event.deviceId = optionalString(*map, "deviceId").value_or(QStringLiteral("unknown"));
  event.timestamp = optionalDouble(*map, "timestamp").value_or(nowSeconds());
  return event;
}

DeviceStatusInfo DeviceStatusInfo::copyWith(std::optional<QString> newProductName,
                                            DeviceStatus newStatus,
                                            std::optional<QString> newErrorMessage) const {
  DeviceStatusInfo next;
  // nullopt keeps the current value, so copyWith cannot clear productName or errorMessage; status
  // is always replaced.
  next.productName = newProductName ? std::move(newProductName) : productName;
  next.status = newStatus;
  next.errorMessage = newErrorMessage ? std::move(newErrorMessage) : errorMessage;
  return next;
}

int width(CameraResolution resolution) {
  return sizeOf(resolution).width;
}
int height(CameraResolution resolution) {
  return sizeOf(resolution).height;
}

QString displayText(CameraResolution resolution) {
  if (resolution == CameraResolution::max) return QStringLiteral("Max");
  const auto s = sizeOf(resolution);
  // For example, high gives "1280 x 720".
  return QStringLiteral("%1 x %2").arg(s.width).arg(s.height);
}

QString toString(CameraResolution resolution) {
  // For example, fullHD gives "CameraResolution.fullHD".
  return QStringLiteral("CameraResolution.") + QLatin1String(sizeOf(resolution).name);
}

}  // namespace orvex
