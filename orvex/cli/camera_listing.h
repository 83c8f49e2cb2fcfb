// The cameras as the command line shows and selects them.
//
// A ListedCamera is one attached USB device the application offers (the
// window's device list, in its order) with the capture camera paired with
// it. listingText() and listingJson() print a list; selectCameras() finds
// the cameras a --camera selector names.
// Thread: any (pure functions of their arguments).
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

#include "capture/camera_formats.h"
#include "capture/capture_service.h"
#include "controls/camera_controls.h"
#include "sdk/usb_device.h"

namespace orvex::cli {

struct ListedCamera {
  int index = 0;  // position in the list, from 0
  UsbDevice device;
  std::optional<CameraDescription> camera;  // the paired capture camera; none: no camera seen
  QList<CameraFormat> formats;
  QList<CameraControl> controls;  // known only once the camera was opened
  bool busy = false;              // in use by another program (or the window)
  QString problem;                // why it could not be opened (other than busy); "" = none

  // Name, ids and places as printed and matched: the capture camera's where it
  // knows them, else the USB device's.
  [[nodiscard]] QString name() const;
  [[nodiscard]] QString vendor() const;   // "3a11"; "" when unknown
  [[nodiscard]] QString product() const;  // "0101"; "" when unknown
  [[nodiscard]] QString serial() const;   // the serial number; "" when none
  [[nodiscard]] QString port() const;     // "1-2"; "" when unknown
  [[nodiscard]] QString devicePath() const;
};

// One camera per block: "<index>  <name>  <vendor:product>  serial ... port ...
// <device>" (and "in use"), then its formats and its controls' names
// indented. "No camera found." for an empty list.
[[nodiscard]] QString listingText(const QList<ListedCamera>& cameras);
// The JSON array `orvex list --json` prints (keys: index, name, vendor,
// product, serial, port, device, formats, controls, busy), ending in "\n".
[[nodiscard]] QByteArray listingJson(const QList<ListedCamera>& cameras);
// One line per camera for an error message ("  0  name  3a11:0101  serial").
[[nodiscard]] QString shortList(const QList<ListedCamera>& cameras);

// The cameras `selector` names, by the first rule that names any: the index
// (digits only), the device node, the serial number (any case),
// "vendor:product" in hex (any case), a part of the name (any case). The
// selector is only compared, never read as a path or a pattern.
[[nodiscard]] QList<ListedCamera> selectCameras(const QList<ListedCamera>& cameras,
                                                const QString& selector);

}  // namespace orvex::cli
