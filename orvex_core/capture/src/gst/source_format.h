// Which of a camera's formats it runs at, chosen from the caps its device
// offers, and what those caps tell about the camera (grey only, formats we
// cannot show).
//
// The choice, as a camera engineer makes it:
//   1. the size: the largest at which some format reaches the capture frame
//      rate (15 fps by default); when none does, the fastest format's;
//   2. the rate: at that size, the one nearest the preview's 30 fps
//      (GStreamer's fixation rule: nearest by difference, the faster of two
//      equally near), not the fastest: a webcam at 60 fps halves its exposure
//      time and doubles its USB traffic, and the pipeline's videorate brings
//      a camera that offers only 60 down anyway;
//   3. the encoding: raw (nothing to decode) when it reaches that rate and
//      needs at most half of the USB bus (about 12 MB/s on USB 2; unknown bus:
//      no limit); else MJPEG at that size and rate; else raw all the same
//      (the only way to get that size).
// A stream the camera refused (no room on the bus) is passed over: the next
// choice is the next cheaper format, MJPEG first, then the next smaller size.
//
// Thread: any (pure functions of their arguments).
#pragma once

#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

#include "capture/camera_formats.h"
#include "gst_support.h"

namespace orvex::gst {

// The format a camera runs at, as chosen from its caps.
struct SourceFormat {
  bool jpeg = false;  // MJPEG, decoded in the pipeline
  QString rawFormat;  // "YUY2", "NV12", "GRAY8"... for raw formats
  QSize size_px;
  int fpsNumerator = 30;
  int fpsDenominator = 1;
  [[nodiscard]] double fps() const { return double(fpsNumerator) / fpsDenominator; }
  // "MJPEG" or the raw format's name.
  [[nodiscard]] QString encodingName() const;
  // "1280x720 MJPEG 30.00 fps", as traces name it.
  [[nodiscard]] QString text() const;
  // The same stream kind: encoding and size (the rate aside).
  [[nodiscard]] bool sameStream(const SourceFormat& other) const;
};

struct FormatChoice {
  // The capture frame rate a size must reach to be chosen.
  int minimumRate_fps = 15;
  // The USB bus speed (Mbit/s), 0 when unknown.
  int busSpeed_mbps = 0;
  // Streams the camera refused; passed over (see SourceFormat::sameStream()).
  QList<SourceFormat> refused;
};

// The preview's rate, the one a camera's rate is fixated near.
inline constexpr int kPreferredRate_fps = 30;

// The format to run at (see above); empty when the caps hold no usable
// video format or every usable one was refused.
[[nodiscard]] std::optional<SourceFormat> chooseFormat(const GstCaps* caps,
                                                       const FormatChoice& choice);

// Bytes per second a raw `format` needs on the bus; 0 for MJPEG or an
// unknown format.
[[nodiscard]] qint64 rawDataRate_Bps(const SourceFormat& format);

// Whether every usable picture format of `caps` is grey (GRAY8, GRAY16...: an
// infrared camera, a machine-vision one). False when there is none at all.
[[nodiscard]] bool offersOnlyGrey(const GstCaps* caps);

// The names of the formats in `caps` as a person knows them ("H.264",
// "MJPEG", "YUY2"...), each once, in order.
[[nodiscard]] QStringList formatNames(const GstCaps* caps);

// Every format of `caps` at every fixed size, with its rates (fastest
// first), in the caps' order; formats at a size range get a 0 x 0 size.
[[nodiscard]] QList<CameraFormat> offeredFormats(const GstCaps* caps);

}  // namespace orvex::gst
