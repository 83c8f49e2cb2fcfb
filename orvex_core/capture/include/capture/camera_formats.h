// The picture formats a camera offers, as `orvex list` shows them.
//
// Each entry is one encoding at one picture size with the frame rates the
// camera offers there. The GStreamer backend reads them from the device's
// caps (what the driver enumerates); a simulated camera offers its fixture
// size, at any rate it is asked for.
// Thread: the capture service's thread (like every CaptureService call).
#pragma once

#include <QList>
#include <QSize>
#include <QString>

namespace orvex {

class CaptureService;
struct CameraDescription;

struct CameraFormat {
  QString pixelFormat;      // "YUY2", "MJPEG", "NV12", "H.264"... as a person knows it
  QSize size_px;            // 0 x 0 when the device gives a range, not sizes
  QList<double> rates_fps;  // fastest first; empty: any rate
  friend bool operator==(const CameraFormat&, const CameraFormat&) = default;
};

// The formats of `camera` as `service` lists it, in the device's order;
// empty when the backend cannot tell (or the camera is gone). Update it
// when you add a capture backend. Never throws.
[[nodiscard]] QList<CameraFormat> offeredFormats(CaptureService& service,
                                                 const CameraDescription& camera);

}  // namespace orvex
