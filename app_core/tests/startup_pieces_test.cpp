#include <QTest>

#include <gtest/gtest.h>

#include <stdexcept>

#include "app_core/app_setup.h"
#include "app_core/guarded.h"
#include "app_core/keep_awake.h"
#include "app_core/time_source.h"
#include "app_core/trace.h"
#include "qt_printers.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;

class TraceRecorder {
 public:
  TraceRecorder() {
    setTraceFunction([this](const QString& text, bool) { lines << text; });
  }
  ~TraceRecorder() { setTraceFunction({}); }
  QStringList lines;
};

QCoro::Task<> failLater() {
  co_await TimeSource::sleep(10ms);
  throw std::runtime_error("nobody waits for this");
}

TEST(GuardedZoneTest, FailureOfAnUnawaitedStepLeavesNoTrace) {
  TraceRecorder recorder;
  installGuardedZone();
  bool after = false;
  spawn(failLater());
  TimeSource::singleShot(50ms, nullptr, [&] { after = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return after; }, 5000));
  EXPECT_TRUE(recorder.lines.isEmpty()) << recorder.lines.join('\n').toStdString();
  setUncaughtHandler({});
}

// The test program has no session bus: the request is traced and the app
// carries on without the keep-awake state.
TEST(KeepAwakeTest, WithoutSessionBusTracesAndCarriesOn) {
  TraceRecorder recorder;
  KeepAwake::enable(true);
  KeepAwake::waitForPendingForTests();
  EXPECT_FALSE(KeepAwake::isHeld());
  EXPECT_EQ(recorder.lines,
            QStringList{QStringLiteral("KeepAwake: no session bus, the display may go to sleep")});
}

}  // namespace
}  // namespace orvex
