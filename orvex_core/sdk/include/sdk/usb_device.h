// One attached USB device as the plugin reports it over the channel.
#pragma once

#include <QMetaType>
#include <QString>

#include <optional>

#include "host/client/encodable_value.h"

namespace orvex {

enum class UsbDeviceType { camera, mouse, keyboard, hub, otg, other, unknown };

// "UsbDeviceType.camera" ... (the form used in trace lines).
[[nodiscard]] QString toString(UsbDeviceType type);

// Immutable record. vendorName and connectedAt are read but nothing uses them.
struct UsbDevice {
  QString deviceId = QStringLiteral("unknown");
  std::optional<int> vendorId;
  std::optional<int> productId;
  std::optional<QString> serialNumber;
  std::optional<QString> productName;
  std::optional<QString> vendorName;
  // Seconds since system start at enumeration; now (seconds since the epoch) when absent.
  double connectedAt = 0;
  UsbDeviceType deviceType = UsbDeviceType::unknown;
  bool isBuiltIn = false;

  // Reads a device record. A non-map gives the "unknown" record; a value of
  // the wrong kind under a known key throws TypeError.
  [[nodiscard]] static UsbDevice fromMap(const host::EncodableValue& value);

  friend bool operator==(const UsbDevice&, const UsbDevice&) = default;
};

}  // namespace orvex

Q_DECLARE_METATYPE(orvex::UsbDevice)
