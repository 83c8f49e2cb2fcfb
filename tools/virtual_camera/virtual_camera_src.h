// pivoravirtualcamerasrc: the element of a virtual camera.
//
// A live source that plays one camera of the simulation fixture (see
// virtual_camera_fixture.h): it offers exactly the camera's formats (raw YUY2
// and MJPEG, each at its size and frame rate), draws the test pattern of
// test_pattern.h frame by frame at the frame rate, stamps each frame with
// the pipeline clock's running time when it was taken, and encodes MJPEG
// frames with jpegenc, which it drives itself. It renegotiates whenever it
// starts again, so a capsfilter changed in READY switches the format (raw to
// MJPEG included).
//
// Picture controls: the properties brightness, contrast, saturation, warmth
// and zoom (picture_controls.h) change the frames from the next one on.
//
// Which camera: the properties camera-name, usb-instance-id and camera-index
// (the device provider sets them); an empty camera-name plays the fixture's
// first camera, for gst-launch-1.0. A camera missing from the fixture when the
// element starts fails the start (resource error NOT_FOUND). A camera that
// leaves the fixture while the element runs fails the way a V4L2 camera does
// when it is pulled out: a resource error READ ("Could not read from
// resource.") on the bus, and the stream stops.
//
// Sync marks (the property sync-marks, from the fixture's "sync_marks"): a
// frame whose capture instant, its running time plus the element's base time
// (0 when the element has no clock), falls within [k s, k s + 100 ms) for a
// whole k is drawn all white instead of the pattern (Y 235 for raw frames, 255
// for MJPEG's full range; U = V = 128), picture controls aside. Those instants
// are the pipeline clock's time: with GStreamer's system clock every pipeline
// of the machine sees the same marks, so a recording made by another pipeline
// can line the picture up with the microphone's beeps at the same instants
// (virtual_microphone_src.h).
#pragma once

#include <gst/base/gstpushsrc.h>
#include <gst/gst.h>

#include <vector>

#include "virtual_camera_fixture.h"

G_BEGIN_DECLS

#define PIVORA_TYPE_VIRTUAL_CAMERA_SRC (pivora_virtual_camera_src_get_type())
G_DECLARE_FINAL_TYPE(PivoraVirtualCameraSrc, pivora_virtual_camera_src, PIVORA, VIRTUAL_CAMERA_SRC,
                     GstPushSrc)

G_END_DECLS

namespace pivora_vcam {

inline constexpr char kElementName[] = "pivoravirtualcamerasrc";
// How long the picture stays white from each whole second on.
inline constexpr GstClockTime kSyncMarkLength = 100 * GST_MSECOND;

// One caps structure per format, in the camera's order: video/x-raw with
// format=YUY2, or image/jpeg; each with width, height and framerate.
GstCaps* CapsForFormats(const std::vector<CameraFormat>& formats);

}  // namespace pivora_vcam
