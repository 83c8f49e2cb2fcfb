/*
 * Asks the service for the formats a camera offers, when a runtime type check finds a GStreamer or
 * simulated service; any other service gives an empty list.
 */
#include "capture/camera_formats.h"

#include "capture/gstreamer_capture_service.h"
#include "capture/simulated_capture_service.h"

namespace orvex {

QList<CameraFormat> offeredFormats(CaptureService& service, const CameraDescription& camera) {
  if (auto* gstreamer = dynamic_cast<GstreamerCaptureService*>(&service)) {
    return gstreamer->offeredFormats(camera.deviceId);
  }
  if (auto* simulated = dynamic_cast<SimulatedCaptureService*>(&service)) {
    return simulated->offeredFormats(camera.deviceId);
  }
  return {};
}

}  // namespace orvex
