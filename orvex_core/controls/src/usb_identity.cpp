/*
 * Checks a USB identity and builds a key from zero-padded hex vendor and product ids plus the
 * serial, or the port path when there is no serial; an invalid identity gives an empty key.
 */
#include "controls/usb_identity.h"

namespace orvex {

bool UsbIdentity::isValid() const {
  const auto inRange = [](int id) { return id >= 0 && id <= 0xFFFF; };
  return inRange(vendorId) && inRange(productId) && (!serial.isEmpty() || !portPath.isEmpty());
}

QString UsbIdentity::key() const {
  if (!isValid()) return {};
  const QString ids = QStringLiteral("%1:%2")
                          .arg(vendorId, 4, 16, QLatin1Char('0'))
                          .arg(productId, 4, 16, QLatin1Char('0'));
  if (!serial.isEmpty()) return ids + QStringLiteral(":serial:") + serial;
  return ids + QStringLiteral(":port:") + portPath;
}

}  // namespace orvex
