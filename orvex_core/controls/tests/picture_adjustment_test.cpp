// What a fixture camera's controls do to its picture, and the zoom steps'
// mapping onto an optical zoom control.
#include <gtest/gtest.h>

#include "controls/picture_adjustment.h"

namespace orvex {
namespace {

// Only the id, range, step and default are set. pictureAdjustmentOf takes the current values from
// its separate map, and uses the default for any control missing from it.
CameraControl integer(const char* id, qint64 min, qint64 max, qint64 defaultValue,
                      qint64 step = 1) {
  CameraControl control;
  control.id = QLatin1String(id);
  control.minimum = min;
  control.maximum = max;
  control.step = step;
  control.defaultValue = defaultValue;
  return control;
}

// A boolean here is an integer from 0 to 1 with its type switched.
CameraControl boolean(const char* id, qint64 defaultValue) {
  CameraControl control = integer(id, 0, 1, defaultValue);
  control.type = ControlType::boolean;
  return control;
}

// These ranges differ from test::webcamDefinitions(), for example a white balance default of 4650
// and a zoom step of 1. The expected numbers below follow from this list.
const QList<CameraControl> kCamera{integer("brightness", -64, 64, 0),
                                   integer("contrast", 0, 100, 50),
                                   integer("saturation", 0, 100, 50),
                                   boolean("white_balance_automatic", 1),
                                   integer("white_balance_temperature", 2800, 6500, 4650, 10),
                                   integer("zoom_absolute", 100, 500, 100)};

// Every expected value starts from a PictureAdjustment with its fields at their defaults. Traced
// examples: brightness 64 gives 1 and -32 gives -0.5, contrast 100 gives 2, and saturation 0 gives
// 0.5. The temperature counts only when the auto white balance value is 0.
TEST(PictureAdjustmentTest, FollowsEachControlFromItsDefault) {
  struct Case {
    const char* what;
    QMap<QString, qint64> values;
    PictureAdjustment expected;
  };
  const Case cases[] = {
      {"defaults", {}, {}},
      {"brightness at its maximum", {{"brightness", 64}}, {.brightness = 1}},
      {"brightness a quarter down", {{"brightness", -32}}, {.brightness = -0.5}},
      {"contrast at its maximum", {{"contrast", 100}}, {.contrast = 2}},
      {"saturation at zero", {{"saturation", 0}}, {.saturation = 0.5}},
      {"temperature ignored while automatic", {{"white_balance_temperature", 6500}}, {}},
      {"temperature up, manual",
       {{"white_balance_automatic", 0}, {"white_balance_temperature", 6500}},
       {.warmth = 1}},
      {"zoom at its maximum", {{"zoom_absolute", 500}}, {.zoom = kMaxOpticalZoom}},
      {"a value outside the range is fitted first", {{"brightness", 900}}, {.brightness = 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Controls absent from the map are read at their defaults, which is why the "defaults" case
    // with an empty map must come out neutral.
    const PictureAdjustment got = pictureAdjustmentOf(kCamera, c.values);
    EXPECT_DOUBLE_EQ(got.brightness, c.expected.brightness);
    EXPECT_DOUBLE_EQ(got.contrast, c.expected.contrast);
    EXPECT_DOUBLE_EQ(got.saturation, c.expected.saturation);
    EXPECT_DOUBLE_EQ(got.warmth, c.expected.warmth);
    EXPECT_DOUBLE_EQ(got.zoom, c.expected.zoom);
  }
  // With no controls listed, the brightness value has nothing to apply to and the result stays
  // neutral.
  EXPECT_TRUE(pictureAdjustmentOf({}, {{"brightness", 10}}).isNeutral());
}

TEST(PictureAdjustmentTest, ZoomStepsSpanTheControlsRangeOnItsSteps) {
  const CameraControl zoom = integer("zoom_absolute", 100, 500, 100, 10);
  EXPECT_EQ(opticalZoomValue(zoom, 1.0), 100);
  EXPECT_EQ(opticalZoomValue(zoom, kMaxOpticalZoom), 500);
  EXPECT_EQ(opticalZoomValue(zoom, 1.34), 240);  // 236 onto the step of 10
  EXPECT_EQ(opticalZoomValue(zoom, 8.0), 500);
  EXPECT_EQ(opticalZoomValue(zoom, 0.5), 100);
  // The round trip holds only for factors whose value falls exactly on a step, which these three
  // do.
  for (const double factor : {1.0, 1.5, 2.0}) {
    EXPECT_DOUBLE_EQ(opticalZoomFactor(zoom, opticalZoomValue(zoom, factor)), factor);
  }
  // A control without a range cannot zoom.
  EXPECT_DOUBLE_EQ(opticalZoomFactor(integer("zoom_absolute", 3, 3, 3), 3), 1.0);
}

}  // namespace
}  // namespace orvex
