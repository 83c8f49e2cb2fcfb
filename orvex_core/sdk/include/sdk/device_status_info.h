// Status of the camera binding that the camera manager keeps and publishes.
#pragma once

#include <QMetaType>
#include <QString>

#include <optional>

namespace orvex {

enum class DeviceStatus { connecting, connected, disconnected };

// "DeviceStatus.connected" ... (trace lines and the preview's status line).
[[nodiscard]] QString toString(DeviceStatus status);

// Immutable record; deviceId is always "unknown" in this application.
struct DeviceStatusInfo {
  QString deviceId = QStringLiteral("unknown");
  std::optional<QString> productName;
  DeviceStatus status = DeviceStatus::disconnected;
  std::optional<QString> errorMessage;

  // A new record: deviceId "unknown", the given status, and productName /
  // errorMessage when given, else this record's.
  [[nodiscard]] DeviceStatusInfo copyWith(std::optional<QString> newProductName,
                                          DeviceStatus newStatus,
                                          std::optional<QString> newErrorMessage = {}) const;

  friend bool operator==(const DeviceStatusInfo&, const DeviceStatusInfo&) = default;
};

}  // namespace orvex

Q_DECLARE_METATYPE(orvex::DeviceStatusInfo)
