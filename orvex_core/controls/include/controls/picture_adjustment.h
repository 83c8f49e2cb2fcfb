// How a simulated camera's picture follows its controls.
//
// A real camera applies its controls in its own processing; the virtual and
// simulated cameras of the fixture do it with this one model, so the demo
// shows each control's effect and tests can measure it in pixels:
//   brightness                 adds an offset to the luma: the control's
//                              range maps onto [-1, 1] around its default
//                              (-1 darkens by half the luma range)
//   contrast, saturation       multiply the distance from mid grey (luma) or
//                              from no colour (chroma): 2^(2 x the change
//                              from the default over the range), so the
//                              range's ends give at most 4x or 1/4
//   white_balance_temperature  warms (above the default) or cools (below)
//                              the picture: [-1, 1] like brightness; no
//                              effect while white_balance_automatic is on
//   zoom_absolute              an optical zoom: the range maps onto
//                              [1, kMaxOpticalZoom] (see opticalZoomFactor())
// Controls the camera does not have leave the picture as it is.
#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include "controls/camera_controls.h"

namespace orvex {

struct PictureAdjustment {
  double brightness = 0;  // -1 .. 1
  double contrast = 1;    // gain, 1/4 .. 4
  double saturation = 1;  // gain, 1/4 .. 4
  double warmth = 0;      // -1 (blue) .. 1 (red)
  double zoom = 1;        // 1 .. kMaxOpticalZoom

  [[nodiscard]] bool isNeutral() const {
    return brightness == 0 && contrast == 1 && saturation == 1 && warmth == 0 && zoom == 1;
  }
  friend bool operator==(const PictureAdjustment&, const PictureAdjustment&) = default;
};

// The zoom a fixture camera's zoom_absolute reaches at its maximum, and the
// factor the capture screen's largest zoom step asks for: the steps drive an
// optical zoom control across its whole range.
inline constexpr double kMaxOpticalZoom = 2.0;

// The adjustment of a fixture camera with `controls` (their ranges and
// defaults) at `values` (control id → value; a missing id is at its default).
[[nodiscard]] PictureAdjustment pictureAdjustmentOf(const QList<CameraControl>& controls,
                                                    const QMap<QString, qint64>& values);

// The optical zoom factor of a zoom control's `value`: its range mapped
// linearly onto [1, maxFactor].
[[nodiscard]] double opticalZoomFactor(const CameraControl& zoom, qint64 value,
                                       double maxFactor = kMaxOpticalZoom);
// The value of a zoom control that gives `factor` (the inverse of the above,
// fitted to the control's range and step).
[[nodiscard]] qint64 opticalZoomValue(const CameraControl& zoom, double factor,
                                      double maxFactor = kMaxOpticalZoom);

}  // namespace orvex
