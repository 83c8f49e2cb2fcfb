// pivoravirtualcameraprovider: lists the simulation fixture's cameras as
// devices of class "Video/Source", the way the V4L2 device provider lists
// real cameras, and adds and removes them as the fixture is rewritten.
//
// Each device's display name is the fixture "name"; its caps are the camera's
// formats (virtual_camera_src.h, CapsForFormats); its properties structure is
// named "pivora-virtual-camera" (not "v4l2deviceprovider": consumers treat
// that one as a V4L2 node and open device.path) with
//   device.path      the fixture "device_path", else "/dev/pivora-virtual-<n>",
//                    a path that does not exist
//   device.api       "pivora-virtual"
//   device.lens      "front" | "back" | "external"
//   usb.instance-id  the fixture "usb_instance_id" (absent without one)
//   pivora.camera-index  the index among equal entries (see the fixture header)
// and its element is a pivoravirtualcamerasrc for that camera.
//
// A camera with a "microphone" in the fixture also has a device of class
// "Audio/Source", added and removed with the camera's: display name
// "<name> Microphone", caps MicrophoneCaps() (mono S16LE at 48 kHz, see
// virtual_microphone_src.h), properties structure "pivora-virtual-microphone"
// with device.api, usb.instance-id and pivora.camera-index as the camera's;
// its element is a pivoravirtualmicsrc for that camera, with the fixture's
// tone. Both elements get the entry's "sync_marks" (property sync-marks).
// The provider's class "Source/Video/Audio" lets device monitors filtering on
// either "Video/Source" or "Audio/Source" start it; each sees only its class.
//
// A camera whose entry changes (formats, lens, path, microphone) under the
// same identity is removed and added again with its microphone, as a
// re-plugged device would be.
#pragma once

#include <gst/gst.h>

G_BEGIN_DECLS

#define PIVORA_TYPE_VIRTUAL_CAMERA_DEVICE (pivora_virtual_camera_device_get_type())
G_DECLARE_FINAL_TYPE(PivoraVirtualCameraDevice, pivora_virtual_camera_device, PIVORA,
                     VIRTUAL_CAMERA_DEVICE, GstDevice)

#define PIVORA_TYPE_VIRTUAL_CAMERA_PROVIDER (pivora_virtual_camera_provider_get_type())
G_DECLARE_FINAL_TYPE(PivoraVirtualCameraProvider, pivora_virtual_camera_provider, PIVORA,
                     VIRTUAL_CAMERA_PROVIDER, GstDeviceProvider)

G_END_DECLS

namespace pivora_vcam {
inline constexpr char kProviderName[] = "pivoravirtualcameraprovider";
inline constexpr char kPropertiesName[] = "pivora-virtual-camera";
inline constexpr char kMicrophonePropertiesName[] = "pivora-virtual-microphone";
}  // namespace pivora_vcam
