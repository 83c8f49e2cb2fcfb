// The USB device a camera belongs to, as the system names it: vendor and
// product id, the serial number, and the port path (the chain of hub ports
// from the root, "1-1.4" on Linux). Two cameras of one model differ in their
// serial number or, without one, in the port they are plugged into.
#pragma once

#include <QMetaType>
#include <QString>

namespace orvex {

struct UsbIdentity {
  int vendorId = -1;   // idVendor, 0..0xFFFF; -1 when unknown
  int productId = -1;  // idProduct, 0..0xFFFF; -1 when unknown
  QString serial;      // the device's serial number; empty when it has none
  QString portPath;    // "1-1.4"; empty when unknown

  [[nodiscard]] bool isValid() const { return vendorId >= 0 && productId >= 0; }

  // A stable text key for settings: "3a11:0101:SERIAL", or "3a11:0101@1-1.4"
  // for a device without a serial number; empty when invalid.
  [[nodiscard]] QString key() const;

  // Whether the USB device with these ids whose instance token is `token` is
  // this one. The token is what the USB plugin names a device by: its serial
  // number, or its port path when it has no usable serial. Case-insensitive.
  [[nodiscard]] bool matches(int otherVendorId, int otherProductId, const QString& token) const;

  // Reads "USB\VID_3A11&PID_0101\DEMO0001" (a Windows device instance ID) or
  // any text holding "vid_xxxx&pid_yyyy" and a last "\" or "#" separated
  // token (a Windows device path); invalid when neither id is there.
  [[nodiscard]] static UsbIdentity fromInstanceId(const QString& text);

  friend bool operator==(const UsbIdentity&, const UsbIdentity&) = default;
};

}  // namespace orvex

Q_DECLARE_METATYPE(orvex::UsbIdentity)
