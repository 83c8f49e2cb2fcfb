#include <QTest>

#include <gtest/gtest.h>

#include <stdexcept>

#include "app_core/app_setup.h"
#include "app_core/keep_awake.h"
#include "app_core_test_support/test_hooks.h"
#include "base/guarded.h"
#include "base/time_source.h"
#include "base/trace.h"
#include "qt_printers.h"
#include "test_support/trace_recorder.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;

using test::TraceRecorder;

QCoro::Task<> failLater(bool* thrown) {
  co_await TimeSource::sleep(10ms);
  *thrown = true;
  throw std::runtime_error("nobody waits for this");
}

// Outside the zone the failure is traced; inside it nothing is. The failure
// reaches the handler in the same turn it is thrown.
TEST(GuardedZoneTest, FailureOfAnUnawaitedStepIsTracedOnlyOutsideTheZone) {
  struct Case {
    const char* name;
    bool zone;
    QStringList traced;
  };
  const Case cases[] = {
      {"default handler", false, {QStringLiteral("Uncaught error: nobody waits for this")}},
      {"guarded zone", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TraceRecorder recorder;
    if (c.zone) {
      installGuardedZone();
    } else {
      setUncaughtHandler({});
    }
    bool thrown = false;
    spawn(failLater(&thrown));
    ASSERT_TRUE(QTest::qWaitFor([&] { return thrown; }, 5000));
    EXPECT_EQ(recorder.lines(), c.traced);
  }
  setUncaughtHandler({});
}

// The test program has no session bus: the request is traced and the app
// carries on without the keep-awake state.
TEST(KeepAwakeTest, WithoutSessionBusTracesAndCarriesOn) {
  TraceRecorder recorder;
  KeepAwake::enable(true);
  test::waitForKeepAwakeRequests();
  EXPECT_FALSE(KeepAwake::isHeld());
  EXPECT_EQ(recorder.lines(),
            QStringList{QStringLiteral("KeepAwake: no session bus, the display may go to sleep")});
}

}  // namespace
}  // namespace orvex
