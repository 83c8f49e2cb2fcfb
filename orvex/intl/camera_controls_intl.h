// The camera controls panel's texts: its own key set "CameraControlsIntl",
// registered together with LanguageIntl (registerLanguageIntl()).
#pragma once

#include <QString>

#include "app_core/translations_service.h"

namespace orvex {

// Text keys "CameraControlsIntl.<value>", in this order; update the table in
// camera_controls_intl.cpp when you add one.
enum class CameraControlsIntl {
  cameraControls,
  resetToDefaults,
  noControls,
  // Groups, in the panel's order.
  groupImage,
  groupWhiteBalance,
  groupExposure,
  groupFocus,
  groupZoomPanTilt,
  groupOther,
  // Why a change failed.
  errorDeviceGone,
  errorBusy,
  errorIoFailure,
  errorInvalidValue,
  errorOutOfRange,
  errorAccessDenied,
  errorOther,
  // Names of the well-known controls (others keep the camera's own name).
  brightness,
  contrast,
  saturation,
  hue,
  hueAutomatic,
  sharpness,
  gamma,
  gain,
  backlightCompensation,
  powerLineFrequency,
  whiteBalanceAutomatic,
  whiteBalanceTemperature,
  autoExposure,
  exposureTimeAbsolute,
  exposureDynamicFramerate,
  focusAutomaticContinuous,
  focusAbsolute,
  zoomAbsolute,
  panAbsolute,
  tiltAbsolute,
  // Menu entries the cameras name in English.
  menuOff,
  menuAuto,
};

inline constexpr int kCameraControlsIntlCount = 38;

// "CameraControlsIntl.brightness".
[[nodiscard]] QString textKey(CameraControlsIntl key);
// The key's text in `language` (empty for ko and ru).
[[nodiscard]] QString text(CameraControlsIntl key, LanguageType language);
// The key's text in the current language.
[[nodiscard]] QString tr(CameraControlsIntl key);

[[nodiscard]] IntlKeySet cameraControlsIntlKeySet();

}  // namespace orvex
