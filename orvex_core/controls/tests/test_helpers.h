// Shared by the controls tests: waiting on the event loop, and fixture
// control sets.
#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <functional>

#include "controls/camera_controls.h"
#include "controls/fixture_controls.h"

namespace orvex::test {

// Runs the event loop until `done` or 5 s; the result of `done`.
inline bool waitFor(const std::function<bool()>& done) {
  return QTest::qWaitFor(done, 5000);
}

// A webcam's set as the simulation describes it.
inline QJsonArray webcamDefinitions() {
  return QJsonDocument::fromJson(R"([
    {"id": "brightness", "type": "int", "min": -64, "max": 64, "step": 1, "default": 0},
    {"id": "contrast", "type": "int", "min": 0, "max": 100, "step": 5, "default": 50, "value": 40},
    {"id": "white_balance_automatic", "type": "bool", "default": 1},
    {"id": "white_balance_temperature", "type": "int", "min": 2800, "max": 6500, "step": 10,
     "default": 4600},
    {"id": "power_line_frequency", "type": "menu", "items": ["Disabled", "50 Hz", "60 Hz"],
     "default": 1},
    {"id": "auto_exposure", "type": "menu",
     "items": ["Auto Mode", "Manual Mode", "Shutter Priority Mode", "Aperture Priority Mode"],
     "default": 3},
    {"id": "exposure_time_absolute", "type": "int", "min": 3, "max": 2047, "default": 250},
    {"id": "focus_automatic_continuous", "type": "bool", "default": 1},
    {"id": "focus_absolute", "type": "int", "min": 0, "max": 250, "step": 5, "default": 0},
    {"id": "zoom_absolute", "type": "int", "min": 100, "max": 500, "default": 100}
  ])")
      .array();
}

inline QList<CameraControl> webcamControls() {
  return parseFixtureControls(webcamDefinitions()).controls;
}

inline const CameraControl* find(const QList<CameraControl>& controls, const QString& id) {
  for (const CameraControl& control : controls) {
    if (control.id == id) return &control;
  }
  return nullptr;
}

}  // namespace orvex::test
