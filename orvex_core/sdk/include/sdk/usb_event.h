// One USB plug event as the channel client hands it to listeners.
#pragma once

#include <QString>

#include "host/client/encodable_value.h"

namespace orvex {

enum class UsbEventType { deviceAdded, deviceRemoved };

[[nodiscard]] QString toString(UsbEventType type);

// Immutable record.
struct UsbEvent {
  UsbEventType type = UsbEventType::deviceRemoved;
  QString deviceId = QStringLiteral("unknown");
  // Seconds since the epoch; now when the map has none. Nothing uses it.
  double timestamp = 0;

  // A non-map gives a removal of "unknown"; a wrong kind under a known key
  // throws TypeError.
  [[nodiscard]] static UsbEvent fromMap(const host::EncodableValue& value);
};

}  // namespace orvex
