// The identity of a USB device that survives a re-plug and a restart.
//
// A camera with a serial number is known by vendor, product and serial, so
// it is the same camera in any port; one without a serial is known by the
// port it sits in (the sysfs port path, "1-3.1"), so two identical cameras
// without serials stay apart as long as they stay in their ports.
#pragma once

#include <QString>

namespace orvex {

struct UsbIdentity {
  int vendorId = -1;   // 0x0000..0xFFFF; -1 when unknown
  int productId = -1;  // 0x0000..0xFFFF; -1 when unknown
  QString serial;      // empty when the device has none
  QString portPath;    // "1-3.1"; used only when there is no serial

  // Vendor and product are known, and a serial or a port path tells the
  // device apart from its twins.
  [[nodiscard]] bool isValid() const;

  // A text that stays the same for the same device across runs and versions
  // (it names stored data: never change its format):
  // "046d:0825:serial:ABC123", or "046d:0825:port:1-3.1" without a serial;
  // empty when !isValid().
  [[nodiscard]] QString key() const;

  friend bool operator==(const UsbIdentity&, const UsbIdentity&) = default;
};

}  // namespace orvex
