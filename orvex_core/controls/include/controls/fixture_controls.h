// Fixture controls: a camera's controls described in the simulation's
// fixture file and kept in memory, for the simulated and virtual cameras.
//
// A camera entry's "controls" is a list of definitions named as
// `v4l2-ctl --list-ctrls` names them:
//   {"id": "brightness", "type": "int", "min": -64, "max": 64, "step": 1, "default": 0}
//   {"id": "white_balance_automatic", "type": "bool", "default": 1}
//   {"id": "power_line_frequency", "type": "menu", "items": ["Disabled", "50 Hz", "60 Hz"],
//    "default": 1}
// "type" is "int", "bool", "menu" (values are the item indexes) or "button";
// "step" defaults to 1; an optional "value" is the camera's value when
// plugged (else "default"). The auto modes govern their manual twins as a
// real camera's do (controlsGovernedBy(): white_balance_automatic makes
// white_balance_temperature inactive while on, auto_exposure
// exposure_time_absolute, focus_automatic_continuous focus_absolute).
#pragma once

#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>

#include "controls/camera_controls.h"

namespace orvex {

struct FixtureControlsParse {
  QList<CameraControl> controls;  // empty when error is set
  // Which entry and why ("controls[2] \"gain\": \"max\" is below \"min\""),
  // for the trace; empty on success.
  QString error;
};

// The controls of a fixture camera's "controls" value. An absent (undefined
// or null) value is a camera without controls. Any bad entry rejects the
// whole list: the camera then has no controls and the error says which
// entry was wrong and why.
[[nodiscard]] FixtureControlsParse parseFixtureControls(const QJsonValue& definitions);

// Called with every control's current value by id: once at the first read
// and after every change. Runs on the CameraControls worker thread (the
// caller marshals to its own thread) and must not call back into the
// CameraControls.
using FixtureValuesCallback = std::function<void(const QMap<QString, qint64>& values)>;

// A backend over `controls` (as parsed above). `onValues` may be empty.
[[nodiscard]] std::unique_ptr<ControlDevice> createFixtureControlDevice(
    QList<CameraControl> controls, FixtureValuesCallback onValues = {});

}  // namespace orvex
