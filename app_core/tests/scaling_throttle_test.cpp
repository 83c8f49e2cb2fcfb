#include <QFont>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>

#include "app_core/app_gesture.h"
#include "app_core/app_screen_info.h"
#include "app_core/easy_throttle.h"
#include "app_core/string_utils.h"
#include "app_core_test_support/test_hooks.h"
#include "base/time_source.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;

TEST(ScalingTest, HelpersMapDesignUnitsToTheWindow) {
  struct Case {
    QSizeF window;
    double d40;
    double wp40;
    int t18;   // pixel size of an 18 px style through t()
    int dT18;  // ... through d() (x 1.1)
    int t30;   // pixel size of a 30 px style through t()
  };
  // Fonts stop at 11 px however small the window.
  const Case cases[] = {
      {{1920, 1080}, 40, 40, 18, 20, 30},  // the design size: identity (fonts x 1.1 by d())
      {{960, 1080}, 20, 20, 11, 11, 15},   // the width limits
      {{1920, 540}, 20, 40, 18, 11, 30},   // the height limits
      {{1080, 650}, 22.5, 22.5, 11, 11, 17},
      {{820, 540}, 17.083, 17.083, 11, 11, 13},  // the minimum window
      {{0, 0}, 0, 0, 11, 11, 11},                // before the window exists
  };
  AppScreenInfo& info = AppScreenInfo::instance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window.width());
    info.update(c.window * 2.0, 2.0);  // device pixels at ratio 2
    EXPECT_EQ(info.size(), c.window);
    EXPECT_NEAR(d(40), c.d40, 0.001);
    EXPECT_NEAR(wp(40), c.wp40, 0.001);
    QFont style;
    style.setPixelSize(18);
    EXPECT_EQ(t(style).pixelSize(), c.t18);
    EXPECT_EQ(d(style).pixelSize(), c.dT18);
    EXPECT_EQ(textStyle(18).pixelSize(), c.t18);
    style.setPixelSize(30);
    EXPECT_EQ(t(style).pixelSize(), c.t30);
  }
  info.update({1920, 1080}, 1.0);
}

TEST(ScalingTest, StyleWithoutPixelSizeIsReturnedUnchanged) {
  QFont style;
  style.setPointSize(12);
  EXPECT_EQ(t(style), style);
}

TEST(StringUtilsTest, IsNotEmptyOrNull) {
  EXPECT_FALSE(isNotEmptyOrNull(std::optional<QString>()));
  EXPECT_FALSE(isNotEmptyOrNull(std::optional<QString>(QString(""))));
  EXPECT_TRUE(isNotEmptyOrNull(std::optional<QString>(QStringLiteral(" "))));
  EXPECT_FALSE(isNotEmptyOrNull(QString()));
}

class ThrottleTest : public ::testing::Test {
 protected:
  void SetUp() override { test::openTapThrottle(); }
  void TearDown() override { test::openTapThrottle(); }
};

// Two taps 300 ms apart on different targets: only the first runs; a tap
// 600 ms after the first runs again. The taps are scheduled on the time
// source together with the throttle's own 500 ms window, so they happen in
// product-time order however slow the machine is.
TEST_F(ThrottleTest, OneWindowForTheWholeApp) {
  QStringList ran;
  AppGesture photo(new QLabel("photo"), [&] { ran << "photo"; });
  AppGesture record(new QLabel("record"), [&] { ran << "record"; });
  AppGesture zoom(new QLabel("zoom"), [&] { ran << "zoom"; }, {.throttle = false});

  EXPECT_TRUE(photo.tap());
  QObject context;
  TimeSource::singleShot(300ms, &context, [&] {
    EXPECT_FALSE(record.tap());  // dropped, whichever control
    EXPECT_TRUE(zoom.tap());     // never throttled
  });
  TimeSource::singleShot(600ms, &context, [&] { EXPECT_TRUE(record.tap()); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return ran.size() == 3; }, 5000));
  EXPECT_EQ(ran, (QStringList{"photo", "zoom", "record"}));
}

TEST_F(ThrottleTest, ThrottleReportsDroppedCallsAndReopens) {
  int runs = 0;
  EXPECT_FALSE(EasyThrottle::throttle([&] { ++runs; }));
  EXPECT_TRUE(EasyThrottle::throttle([&] { ++runs; }));
  EXPECT_TRUE(EasyThrottle::isClosed());
  ASSERT_TRUE(QTest::qWaitFor([] { return !EasyThrottle::isClosed(); }, 5000));
  EasyThrottle::tapThrottle([&] { ++runs; })();
  EXPECT_EQ(runs, 2);
}

TEST_F(ThrottleTest, MouseTapAndKeyboardGoThroughTheTarget) {
  int taps = 0;
  int longPresses = 0;
  AppGesture target(new QLabel("target"), [&] { ++taps; },
                    {.onLongPress = [&] { ++longPresses; }, .throttle = false});
  target.resize(80, 40);
  target.show();
  QTest::mouseClick(&target, Qt::LeftButton);
  QTest::keyClick(&target, Qt::Key_Space);
  // A press held past 500 ms is a long press, not a tap.
  QTest::mousePress(&target, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return longPresses == 1; }, 5000));
  QTest::mouseRelease(&target, Qt::LeftButton);
  target.setEnabled(false);
  QTest::mouseClick(&target, Qt::LeftButton);
  EXPECT_EQ(taps, 2);
  EXPECT_EQ(longPresses, 1);
}

}  // namespace
}  // namespace orvex
