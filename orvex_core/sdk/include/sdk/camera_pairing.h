// Which capture camera belongs to a USB device: the pairing the camera
// manager binds by, and the command line lists by.
//
// In order: the camera of this very USB device (vendor, product and serial
// number or port: two cameras of one model differ only there), the device's
// serial number in the camera's name, "VID_xxxx"/"PID_xxxx" in the name, the
// product name either way round, then the first external camera, the only
// one, the first that does not face the user, the first at all. Built-in
// cameras (by name) are never paired. Traces which rule picked the camera.
// Thread: any (a pure function of its arguments, apart from the trace).
#pragma once

#include <QList>

#include <optional>

#include "capture/capture_service.h"
#include "sdk/usb_device.h"

namespace orvex {

[[nodiscard]] std::optional<CameraDescription> pairCamera(const QList<CameraDescription>& cameras,
                                                          const UsbDevice& device);

}  // namespace orvex
