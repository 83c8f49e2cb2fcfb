#include "capture/usb_identity.h"

#include <QRegularExpression>

namespace orvex {

QString UsbIdentity::key() const {
  if (!isValid()) return {};
  const QString ids = QStringLiteral("%1:%2")
                          .arg(vendorId, 4, 16, QLatin1Char('0'))
                          .arg(productId, 4, 16, QLatin1Char('0'));
  if (!serial.isEmpty()) return ids + QLatin1Char(':') + serial;
  return ids + QLatin1Char('@') + portPath;
}

bool UsbIdentity::matches(int otherVendorId, int otherProductId, const QString& token) const {
  if (!isValid() || vendorId != otherVendorId || productId != otherProductId || token.isEmpty()) {
    return false;
  }
  const auto names = [this](const QString& text) {
    return (!serial.isEmpty() && text.compare(serial, Qt::CaseInsensitive) == 0) ||
           (!portPath.isEmpty() && text.compare(portPath, Qt::CaseInsensitive) == 0);
  };
  if (names(token)) return true;
  // The camera token of a composite device is its video interface's:
  // "<serial or port>&<interface number, 4 hex digits>" ("SN1&0000").
  static const QRegularExpression kInterface(QStringLiteral("&[0-9a-f]{4}$"),
                                             QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch suffix = kInterface.match(token);
  return suffix.hasMatch() && names(token.left(suffix.capturedStart()));
}

UsbIdentity UsbIdentity::fromInstanceId(const QString& text) {
  static const QRegularExpression kIds(QStringLiteral("vid_([0-9a-f]{4})&pid_([0-9a-f]{4})"),
                                       QRegularExpression::CaseInsensitiveOption);
  UsbIdentity identity;
  const QRegularExpressionMatch ids = kIds.match(text);
  if (!ids.hasMatch()) return identity;
  identity.vendorId = ids.captured(1).toInt(nullptr, 16);
  identity.productId = ids.captured(2).toInt(nullptr, 16);
  // The token follows the ids' segment: "USB\VID_..&PID_..\TOKEN" or
  // "\\?\usb#vid_..&pid_..#TOKEN#{interface class}".
  const QString rest = text.mid(ids.capturedEnd());
  static const QRegularExpression kToken(QStringLiteral(R"(^[^\\#]*[\\#]([^\\#{}]+))"));
  const QRegularExpressionMatch token = kToken.match(rest);
  if (token.hasMatch()) {
    const QString value = token.captured(1);
    // Windows writes a port-derived token ("6&2b3c4d&0&1") for devices
    // without a serial: keep it as the port path, it names the port.
    if (value.contains(QLatin1Char('&'))) {
      identity.portPath = value;
    } else {
      identity.serial = value;
    }
  }
  return identity;
}

}  // namespace orvex
