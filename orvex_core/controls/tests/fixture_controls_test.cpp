// The fixture backend: definitions as the simulation writes them, and the
// auto modes governing their manual twins as a camera's do.
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <mutex>

#include "controls/fixture_controls.h"
#include "test_helpers.h"

namespace orvex {
namespace {

using test::find;
using test::waitFor;

// The ten definitions in test::webcamDefinitions() become ten controls in the same ids. Type,
// step, default, current value, group and display name are each taken from the entry or derived
// from its id.
TEST(FixtureControls, DefinitionsBecomeControlsWithTypesRangesGroupsAndAutoFlags) {
  const FixtureControlsParse parse = parseFixtureControls(test::webcamDefinitions());
  ASSERT_TRUE(parse.error.isEmpty()) << parse.error.toStdString();
  ASSERT_EQ(parse.controls.size(), 10);

  const CameraControl* contrast = find(parse.controls, "contrast");
  EXPECT_EQ(contrast->type, ControlType::integer);
  EXPECT_EQ(contrast->step, 5);
  EXPECT_EQ(contrast->defaultValue, 50);
  EXPECT_EQ(contrast->value, 40);  // "value": the camera's value when plugged
  EXPECT_EQ(contrast->group, ControlGroup::image);
  EXPECT_EQ(contrast->name, "Contrast");

  const CameraControl* power = find(parse.controls, "power_line_frequency");
  EXPECT_EQ(power->type, ControlType::menu);
  // Menu items are numbered from 0 in the order the "items" list gives them.
  EXPECT_EQ(power->menuItems,
            (QList<ControlMenuItem>{{0, "Disabled"}, {1, "50 Hz"}, {2, "60 Hz"}}));
  // No "value" is given for this entry, so the current value is the default, 1.
  EXPECT_EQ(power->value, 1);

  // Every auto mode is on: its manual twin is inactive, nothing else is.
  for (const CameraControl& control : parse.controls) {
    // These three are the manual twins. Their auto modes all default to on (white balance 1,
    // exposure 3, continuous focus 1), so exactly these three must carry the inactive flag after
    // parsing.
    const bool governed = control.id == "white_balance_temperature" ||
                          control.id == "exposure_time_absolute" || control.id == "focus_absolute";
    EXPECT_EQ(bool(control.flags & ControlFlag::inactive), governed) << control.id.toStdString();
  }
  // Groups come from the id: the temperature and the exposure mode go with their auto modes, and
  // zoom goes with pan and tilt.
  EXPECT_EQ(find(parse.controls, "white_balance_temperature")->group, ControlGroup::whiteBalance);
  EXPECT_EQ(find(parse.controls, "auto_exposure")->group, ControlGroup::exposure);
  EXPECT_EQ(find(parse.controls, "focus_absolute")->group, ControlGroup::focus);
  EXPECT_EQ(find(parse.controls, "zoom_absolute")->group, ControlGroup::zoomPanTilt);

  // A null value means the simulation gave no "controls": an empty list with no error. A value of
  // the wrong kind, as in the next test, is an error instead.
  EXPECT_TRUE(parseFixtureControls(QJsonValue()).controls.isEmpty());  // no "controls"
  EXPECT_TRUE(parseFixtureControls(QJsonValue()).error.isEmpty());
}

// A single bad entry empties the whole list. The error starts with "controls[i]", adds the id in
// quotes once one could be read, and then gives the reason.
TEST(FixtureControls, ABadEntryRejectsTheListAndSaysWhichAndWhy) {
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {R"({"id": "brightness"})", "\"controls\" is not a list"},
      {R"([{"id": "gain", "type": "int", "min": 0, "max": 9, "default": 1}, 5])",
       "controls[1]: is not an object"},
      {R"([{"type": "int", "min": 0, "max": 9, "default": 1}])",
       "controls[0]: \"id\" must be a name like"},
      {R"([{"id": "White Balance", "type": "bool", "default": 1}])",
       "controls[0] \"White Balance\": \"id\" must be a name like"},
      {R"([{"id": "gain", "type": "bool", "default": 1}, {"id": "gain", "type": "bool",
         "default": 0}])",
       "controls[1] \"gain\": the id is listed twice"},
      {R"([{"id": "gain", "type": "float", "default": 1}])",
       "controls[0] \"gain\": \"type\" must be"},
      {R"([{"id": "gain", "type": "int", "min": 9, "max": 0, "default": 1}])",
       "controls[0] \"gain\": \"max\" is below \"min\""},
      {R"([{"id": "gain", "type": "int", "max": 9, "default": 1}])",
       "controls[0] \"gain\": \"min\" is missing"},
      {R"([{"id": "gain", "type": "int", "min": 0, "max": 9, "default": 1.5}])",
       "controls[0] \"gain\": \"default\" is not an integer"},
      {R"([{"id": "gain", "type": "int", "min": 0, "max": 9, "default": 12}])",
       "controls[0] \"gain\": \"default\" 12 is outside 0..9"},
      {R"([{"id": "gain", "type": "int", "min": 0, "max": 9, "step": 2, "default": 3}])",
       "controls[0] \"gain\": \"default\" 3 is not on a step of 2 from 0"},
      {R"([{"id": "gain", "type": "int", "min": 0, "max": 9, "default": 1, "value": -1}])",
       "controls[0] \"gain\": \"value\" -1 is outside 0..9"},
      {R"([{"id": "power_line_frequency", "type": "menu", "items": [], "default": 0}])",
       "controls[0] \"power_line_frequency\": \"items\" must be a list of texts"},
      {R"([{"id": "power_line_frequency", "type": "menu", "items": ["Off"], "default": 1}])",
       "controls[0] \"power_line_frequency\": \"default\" 1 is outside 0..0"},
      {R"([{"id": "gain", "type": "int", "min": 0, "max": 9, "defualt": 1}])",
       "controls[0] \"gain\": unknown key \"defualt\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // Every case must be valid JSON, so a failure below comes from parseFixtureControls and not
    // from the parsing step.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(c.json, &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError);
    // Object cases are passed as objects, so the parser sees a value that is not a list rather
    // than a null.
    const QJsonValue value =
        document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
    const FixtureControlsParse parse = parseFixtureControls(value);
    EXPECT_TRUE(parse.controls.isEmpty());
    // Only the start of the message is compared, so text after the stated reason can change
    // without breaking the test.
    EXPECT_TRUE(parse.error.startsWith(QString::fromUtf8(c.error))) << parse.error.toStdString();
  }
}

// The values the fixture reported, as the simulated cameras receive them.
class ReportedValues {
 public:
  // The lambda holds this, so the ReportedValues object must outlive the device that calls it. The
  // mutex guards against calls coming from the worker's thread while the test reads.
  FixtureValuesCallback callback() {
    return [this](const QMap<QString, qint64>& values) {
      std::lock_guard lock(m_mutex);
      m_reports.append(values);
    };
  }
  // It returns a copy taken under the lock, so the caller can inspect it while more reports keep
  // arriving.
  QList<QMap<QString, qint64>> reports() const {
    std::lock_guard lock(m_mutex);
    return m_reports;
  }

 private:
  mutable std::mutex m_mutex;
  QList<QMap<QString, qint64>> m_reports;
};

TEST(FixtureControls, AutoModesSwitchTheirTwinsAndEveryChangeReachesTheCallback) {
  ReportedValues reported;
  CameraControls controls(createFixtureControlDevice(test::webcamControls(), reported.callback()));
  ASSERT_TRUE(waitFor([&] { return controls.isLoaded(); }));
  // Loading the device reports all values once, before any write.
  ASSERT_EQ(reported.reports().size(), 1);  // the values when plugged
  EXPECT_EQ(reported.reports().first().value("contrast"), 40);

  struct Case {
    const char* autoId;
    qint64 manual;
    qint64 automatic;
    const char* twin;
  };
  // manual and automatic are the values written to each auto mode. For auto_exposure, 1 is the
  // manual item and 3 is aperture priority.
  const Case cases[] = {
      {"white_balance_automatic", 0, 1, "white_balance_temperature"},
      {"auto_exposure", 1, 3, "exposure_time_absolute"},
      {"focus_automatic_continuous", 0, 1, "focus_absolute"},
  };
  const auto inactive = [&](const char* id) {
    return bool(controls.control(id)->flags & ControlFlag::inactive);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.autoId);
    ASSERT_TRUE(inactive(c.twin));
    controls.setValue(c.autoId, c.manual);
    ASSERT_TRUE(waitFor([&] { return !inactive(c.twin); }));
    controls.setValue(c.autoId, c.automatic);
    ASSERT_TRUE(waitFor([&] { return inactive(c.twin); }));
  }
  // Shutter priority leaves the exposure time to the user too.
  controls.setValue("auto_exposure", 2);
  ASSERT_TRUE(waitFor([&] { return !inactive("exposure_time_absolute"); }));

  QSignalSpy written(&controls, &CameraControls::valueWritten);
  controls.setValue("brightness", 12);
  ASSERT_TRUE(waitFor([&] { return written.size() == 1; }));
  // Argument 1 of valueWritten is the value written. Argument 0 is not checked here.
  EXPECT_EQ(written.first().at(1).toLongLong(), 12);
  EXPECT_EQ(reported.reports().last().value("brightness"), 12);
  // The count is 9: 1 report at load, 2 writes for each of the 3 auto modes, 1 for shutter
  // priority and 1 for brightness.
  EXPECT_EQ(reported.reports().size(), 1 + 2 * 3 + 1 + 1);  // one report per change
}

}  // namespace
}  // namespace orvex
