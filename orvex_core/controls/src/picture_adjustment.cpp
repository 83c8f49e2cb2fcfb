/*
 * Turns camera control values into a PictureAdjustment applied to the image, and converts the zoom
 * control to and from a magnification factor. A control missing from the value map falls back to
 * its default, and every value is fitted to its control first. Warmth is left unset while any auto
 * mode that governs white_balance_temperature is on.
 */
#include "controls/picture_adjustment.h"

#include <algorithm>
#include <cmath>

namespace orvex {
namespace {

// How far `value` is from the control's default, as a share of its range
// (-1 .. 1 for a default in the middle).
double changeOf(const CameraControl& control, qint64 value) {
  const double range = double(control.maximum) - double(control.minimum);
  // A range of zero width (min equal to max) counts as no change.
  if (range <= 0) return 0;
  return std::clamp((double(value) - double(control.defaultValue)) / range, -1.0, 1.0);
}

}  // namespace

PictureAdjustment pictureAdjustmentOf(const QList<CameraControl>& controls,
                                      const QMap<QString, qint64>& values) {
  const auto valueOf = [&](const CameraControl& control) {
    return fitControlValue(control, values.value(control.id, control.defaultValue));
  };
  bool whiteBalanceAuto = false;
  for (const CameraControl& control : controls) {
    if (isAutoModeControl(control.id) &&
        controlsGovernedBy(control.id).contains(QStringLiteral("white_balance_temperature")) &&
        isAutoModeOn(control.id, valueOf(control))) {
      whiteBalanceAuto = true;
    }
  }
  PictureAdjustment adjustment;
  for (const CameraControl& control : controls) {
    const qint64 value = valueOf(control);
    if (control.id == QLatin1String("brightness")) {
      // The share is doubled, so moving half the range away from the default already reaches full
      // strength. With 0..255 and default 128, value 255 gives 2*127/255 ≈ 0.996.
      adjustment.brightness = 2 * changeOf(control, value);
      adjustment.brightness = std::clamp(adjustment.brightness, -1.0, 1.0);
    } else if (control.id == QLatin1String("contrast")) {
      // The share runs from -1 to 1, so exp2 of twice it gives a factor from 0.25 to 4, and
      // exactly 1 at the default.
      adjustment.contrast = std::exp2(2 * changeOf(control, value));
    } else if (control.id == QLatin1String("saturation")) {
      adjustment.saturation = std::exp2(2 * changeOf(control, value));
    } else if (control.id == QLatin1String("white_balance_temperature") && !whiteBalanceAuto) {
      adjustment.warmth = std::clamp(2 * changeOf(control, value), -1.0, 1.0);
    } else if (control.id == QLatin1String("zoom_absolute")) {
      adjustment.zoom = opticalZoomFactor(control, value);
    }
  }
  return adjustment;
}

double opticalZoomFactor(const CameraControl& zoom, qint64 value, double maxFactor) {
  const double range = double(zoom.maximum) - double(zoom.minimum);
  if (range <= 0) return 1;
  const double share = std::clamp((double(value) - double(zoom.minimum)) / range, 0.0, 1.0);
  // Linear from 1 at the minimum to maxFactor at the maximum; a share of 0.5 with maxFactor 4
  // gives 2.5.
  return 1 + share * (maxFactor - 1);
}

qint64 opticalZoomValue(const CameraControl& zoom, double factor, double maxFactor) {
  // The inverse of opticalZoomFactor, rounded to the nearest raw value and fitted to the step.
  // With a range of 100..500, maxFactor 5 and factor 2, the share is 0.25 and the result is 200.
  // NaN, or a maxFactor of 1 or less, gives the minimum.
  if (maxFactor <= 1 || std::isnan(factor)) return zoom.minimum;
  const double share = std::clamp((factor - 1) / (maxFactor - 1), 0.0, 1.0);
  const double range = double(zoom.maximum) - double(zoom.minimum);
  return fitControlValue(zoom, zoom.minimum + qint64(std::llround(share * range)));
}

}  // namespace orvex
