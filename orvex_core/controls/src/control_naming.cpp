// Names, groups, auto modes and value fitting shared by every backend.
#include <cerrno>
#include <cstdlib>

#include "controls/camera_controls.h"

namespace orvex {
namespace {

// An auto mode's id, kept as plain text and compared through QLatin1String, with the manual ids it
// makes inactive.
struct AutoMode {
  const char* autoId;
  QList<QString> governed;
};

// Auto modes and the manual controls they make inactive while on. Older
// kernels named some of them differently; both spellings are listed.
const QList<AutoMode>& autoModes() {
  static const QList<AutoMode> modes{
      {"white_balance_automatic",
       {QStringLiteral("white_balance_temperature"), QStringLiteral("red_balance"),
        QStringLiteral("blue_balance")}},
      {"white_balance_temperature_auto",
       {QStringLiteral("white_balance_temperature"), QStringLiteral("red_balance"),
        QStringLiteral("blue_balance")}},
      {"auto_exposure",
       {QStringLiteral("exposure_time_absolute"), QStringLiteral("exposure_absolute")}},
      {"exposure_auto",
       {QStringLiteral("exposure_time_absolute"), QStringLiteral("exposure_absolute")}},
      {"focus_automatic_continuous",
       {QStringLiteral("focus_absolute"), QStringLiteral("focus_relative")}},
      {"focus_auto", {QStringLiteral("focus_absolute"), QStringLiteral("focus_relative")}},
      {"hue_automatic", {QStringLiteral("hue")}},
      {"gain_automatic", {QStringLiteral("gain")}},
      {"iris_automatic", {QStringLiteral("iris_absolute"), QStringLiteral("iris_relative")}},
  };
  return modes;
}

// Linear search of the table, first match wins; null for any id that is not an auto mode, which
// makes isAutoModeControl false and controlsGovernedBy empty.
const AutoMode* findAutoMode(const QString& id) {
  for (const AutoMode& mode : autoModes()) {
    if (id == QLatin1String(mode.autoId)) return &mode;
  }
  return nullptr;
}

// Prefix matching, so "exposure" also covers "exposure_time_absolute" and "exposure_absolute".
bool startsWithAny(const QString& id, std::initializer_list<const char*> prefixes) {
  for (const char* prefix : prefixes) {
    if (id.startsWith(QLatin1String(prefix))) return true;
  }
  return false;
}

}  // namespace

// Adjustable only with none of the four flags set; a manual twin made inactive by its auto mode is
// therefore not adjustable until the mode is off.
bool CameraControl::isAdjustable() const {
  return !(flags & (ControlFlag::readOnly | ControlFlag::grabbed | ControlFlag::disabled |
                    ControlFlag::inactive));
}

// Keeps ASCII letters and digits, lowercased, and turns each run of anything else into one
// underscore, dropping leading and trailing runs: "White Balance, Automatic" gives
// "white_balance_automatic". Non-ASCII letters count as separators.
QString controlIdFromName(const QString& name) {
  QString id;
  bool separator = false;
  for (const QChar c : name) {
    if (c.isLetterOrNumber() && c.unicode() < 128) {
      if (separator && !id.isEmpty()) id += QLatin1Char('_');
      separator = false;
      id += c.toLower();
    } else {
      separator = true;
    }
  }
  return id;
}

// The first matching group wins, tested in this order: "hue_automatic" lands in image through
// "hue", and "gain_automatic" lands in exposure through "gain".
ControlGroup controlGroupOf(const QString& id) {
  if (startsWithAny(id, {"white_balance", "red_balance", "blue_balance", "do_white_balance",
                         "auto_n_preset_white_balance"})) {
    return ControlGroup::whiteBalance;
  }
  if (startsWithAny(id, {"auto_exposure", "exposure", "gain", "iso_sensitivity",
                         "backlight_compensation", "power_line_frequency", "iris"})) {
    return ControlGroup::exposure;
  }
  if (startsWithAny(id, {"focus", "auto_focus"})) return ControlGroup::focus;
  if (startsWithAny(id, {"zoom", "pan_", "tilt_"})) return ControlGroup::zoomPanTilt;
  if (startsWithAny(id, {"brightness", "contrast", "saturation", "hue", "sharpness", "gamma",
                         "horizontal_flip", "vertical_flip", "color_effects", "rotate"})) {
    return ControlGroup::image;
  }
  return ControlGroup::other;
}

bool isAutoModeControl(const QString& id) {
  return findAutoMode(id) != nullptr;
}

QList<QString> controlsGovernedBy(const QString& autoControlId) {
  const AutoMode* mode = findAutoMode(autoControlId);
  return mode ? mode->governed : QList<QString>{};
}

bool isAutoModeOn(const QString& autoControlId, qint64 value) {
  if (autoControlId == QLatin1String("auto_exposure") ||
      autoControlId == QLatin1String("exposure_auto")) {
    // V4L2_EXPOSURE_MANUAL and V4L2_EXPOSURE_SHUTTER_PRIORITY leave the
    // exposure time to the user.
    return value != 1 && value != 2;
  }
  // Every other id counts as on at any nonzero value.
  return value != 0;
}

// Booleans become 0 or 1, buttons always 0. Menus take the item value nearest to the request, with
// ties keeping the earlier item because of the strict comparison. An empty menu keeps the current
// value.
qint64 fitControlValue(const CameraControl& control, qint64 value) {
  switch (control.type) {
    case ControlType::boolean:
      return value != 0 ? 1 : 0;
    case ControlType::button:
      return 0;
    case ControlType::menu:
    case ControlType::integerMenu: {
      if (control.menuItems.isEmpty()) return control.value;
      qint64 best = control.menuItems.first().value;
      for (const ControlMenuItem& item : control.menuItems) {
        if (std::llabs(item.value - value) < std::llabs(best - value)) best = item.value;
      }
      return best;
    }
    case ControlType::integer:
      break;
  }
  // Integers are clamped, then snapped to the nearest step counted from the minimum, rounding
  // halves up; a step of zero or less acts as 1. With minimum 0, maximum 10 and step 4, 9 gives
  // (9+2)/4*4 = 8, and 10 gives 12, which is above the maximum, so one step back gives 8.
  const qint64 clamped = std::clamp(value, control.minimum, control.maximum);
  const qint64 step = std::max<qint64>(1, control.step);
  const qint64 offset = clamped - control.minimum;
  qint64 snapped = control.minimum + (offset + step / 2) / step * step;
  if (snapped > control.maximum) snapped -= step;
  return snapped;
}

// ENOENT and ENXIO count as a lost device along with ENODEV; any errno not listed maps to other.
ControlErrorKind controlErrorKindFromErrno(int errorNumber) {
  switch (errorNumber) {
    case ENODEV:
    case ENOENT:
    case ENXIO:
      return ControlErrorKind::deviceGone;
    case EBUSY:
      return ControlErrorKind::busy;
    case EIO:
    case ETIMEDOUT:
    case EPROTO:
    case EPIPE:
      return ControlErrorKind::ioFailure;
    case EINVAL:
      return ControlErrorKind::invalidValue;
    case ERANGE:
      return ControlErrorKind::outOfRange;
    case EACCES:
    case EPERM:
      return ControlErrorKind::accessDenied;
    default:
      return ControlErrorKind::other;
  }
}

// Returns the enumerator's own spelling for trace lines. other breaks out of the switch, so an
// out-of-range value also yields "other".
QString controlErrorKindName(ControlErrorKind kind) {
  switch (kind) {
    case ControlErrorKind::deviceGone:
      return QStringLiteral("deviceGone");
    case ControlErrorKind::busy:
      return QStringLiteral("busy");
    case ControlErrorKind::ioFailure:
      return QStringLiteral("ioFailure");
    case ControlErrorKind::invalidValue:
      return QStringLiteral("invalidValue");
    case ControlErrorKind::outOfRange:
      return QStringLiteral("outOfRange");
    case ControlErrorKind::accessDenied:
      return QStringLiteral("accessDenied");
    case ControlErrorKind::other:
      break;
  }
  return QStringLiteral("other");
}

}  // namespace orvex
