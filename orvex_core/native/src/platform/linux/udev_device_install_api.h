// The device-installation backend for Linux: sysfs, read through libudev,
// mapped onto the Windows model so that the enumeration's substring tests
// reach the decisions Windows would reach for the same hardware.
//
// - USB device set: every usb_device except root hubs, ordered by bus and
//   port path.
// - Hardware ID "USB\VID_xxxx&PID_xxxx&REV_xxxx" (uppercase hex) from
//   idVendor, idProduct and bcdDevice.
// - First compatible ID, with the class bytes in lowercase hex as Windows
//   writes them: a composite device (more than one interface and device class
//   00, or the interface-association triple ef/02/01) gives
//   "USB\DevClass_xx&SubClass_xx&Prot_xx"; a device with class 00 gives its
//   first interface's "USB\Class_xx&SubClass_xx&Prot_xx"; any other its own
//   class as "USB\Class_xx&SubClass_xx&Prot_xx".
// - Instance ID "USB\VID_xxxx&PID_xxxx\<token>": the token is the serial
//   number in uppercase when it is one Windows would accept (printable ASCII
//   without space, comma or backslash, at most 64 characters), else the port
//   path (the sysfs name, "1-1.4").
// - Children: the interfaces of a composite device, in interface order,
//   "USB\VID_xxxx&PID_xxxx&MI_nn\<token>&00nn". Windows makes one child per
//   function, and a function grouped by an interface association starts at
//   its first interface; sysfs does not show the grouping, so every interface
//   is a child. The capture node of a camera hangs off the first interface of
//   its function, so the token found is the same. A non-composite device has
//   no children; its single function is the device itself.
// - Video-camera set: the video4linux capture nodes in index order; each
//   stands for its USB function (interface or device), so its instance ID is
//   that function's and its friendly name the V4L2 card name.
// - Friendly name: the product string, else the hardware database's model
//   name. Device description: a generic text by class ("USB Composite
//   Device", "Generic USB Hub", ...).
// - Location "Port_#pppp.Hub_#hhhh": the port number on the parent hub and
//   the hub's device number.
// - Capabilities: removable (0x4) unless the device's `removable` attribute
//   reads "fixed" or its port's `connect_type` reads "hardwired" or "fixed";
//   unique ID (0x10) when the serial number is the token.
// - Tick count: CLOCK_BOOTTIME.
//
// One enumeration sees one reading of sysfs: the tree is read when the USB
// device set opens, and the camera sets opened during that run use it.
#pragma once

#include <memory>

#include "device_install_api.h"

struct udev;

namespace orvex_core {

class UdevDeviceInstallApi final : public DeviceInstallApi {
 public:
  UdevDeviceInstallApi();
  ~UdevDeviceInstallApi() override;
  UdevDeviceInstallApi(const UdevDeviceInstallApi&) = delete;
  UdevDeviceInstallApi& operator=(const UdevDeviceInstallApi&) = delete;

  std::unique_ptr<DeviceInterfaceSet> OpenInterfaceSet(InterfaceClass interface_class) override;
  std::optional<std::string> ReadInstanceId(DevNode node) override;
  std::optional<DevNode> FirstChild(DevNode node) override;
  std::optional<DevNode> NextSibling(DevNode node) override;
  uint64_t TickCountMs() override;

  struct Tree;

 private:
  udev* udev_;
  std::shared_ptr<Tree> tree_;
};

}  // namespace orvex_core
