// The worker behind every backend: coalesced writes, reset order, and a
// device call that never returns.
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "controls/camera_controls.h"
#include "test_helpers.h"
#include "test_support/trace_recorder.h"

namespace orvex {
namespace {

using test::waitFor;

// What the device saw, shared with the test (the device itself belongs to
// the worker). Writes can be held at a gate.
struct DeviceLog {
  std::mutex mutex;
  std::condition_variable changed;
  QList<std::pair<QString, qint64>> writes;
  bool gateClosed = false;
  int waitingAtGate = 0;

  QList<std::pair<QString, qint64>> writesSoFar() {
    std::lock_guard lock(mutex);
    return writes;
  }
  int waiting() {
    std::lock_guard lock(mutex);
    return waitingAtGate;
  }
  void setGate(bool closed) {
    std::lock_guard lock(mutex);
    gateClosed = closed;
    changed.notify_all();
  }
};

// The fixture backend with every write logged (and held while the gate is
// closed).
class LoggingDevice final : public ControlDevice {
 public:
  explicit LoggingDevice(std::shared_ptr<DeviceLog> log)
      : m_log(std::move(log)), m_inner(createFixtureControlDevice(test::webcamControls())) {}
  QList<CameraControl> readControls() override { return m_inner->readControls(); }
  qint64 writeControl(const CameraControl& control, qint64 value) override {
    {
      std::unique_lock lock(m_log->mutex);
      ++m_log->waitingAtGate;
      m_log->changed.wait(lock, [this] { return !m_log->gateClosed; });
      --m_log->waitingAtGate;
      m_log->writes.append({control.id, value});
    }
    return m_inner->writeControl(control, value);
  }
  QString describe() const override { return QStringLiteral("logging"); }

 private:
  std::shared_ptr<DeviceLog> m_log;
  std::unique_ptr<ControlDevice> m_inner;
};

class CameraControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_controls = std::make_unique<CameraControls>(std::make_unique<LoggingDevice>(m_log));
    ASSERT_TRUE(waitFor([&] { return m_controls->isLoaded(); }));
  }
  void TearDown() override {
    m_log->setGate(false);
    m_controls.reset();
  }

  std::shared_ptr<DeviceLog> m_log = std::make_shared<DeviceLog>();
  std::unique_ptr<CameraControls> m_controls;
};

TEST_F(CameraControlsTest, ADragWritesOnlyTheNewestValueOnceTheDeviceIsFree) {
  m_log->setGate(true);
  m_controls->setValue("brightness", 1);
  ASSERT_TRUE(waitFor([&] { return m_log->waiting() == 1; }));
  // The device is busy with the first write; the drag goes on.
  for (int value = 2; value <= 30; ++value) m_controls->setValue("brightness", value);
  m_controls->setValue("contrast", 71);  // fitted onto the step of 5
  // What the user asked for shows while it is on its way.
  EXPECT_EQ(m_controls->control("brightness")->value, 30);
  QSignalSpy written(m_controls.get(), &CameraControls::valueWritten);
  m_log->setGate(false);
  ASSERT_TRUE(waitFor([&] { return written.size() == 3; }));
  EXPECT_EQ(m_log->writesSoFar(), (QList<std::pair<QString, qint64>>{
                                      {"brightness", 1}, {"brightness", 30}, {"contrast", 70}}));
  ASSERT_TRUE(waitFor([&] { return m_controls->control("brightness")->value == 30; }));
  EXPECT_EQ(m_controls->control("contrast")->value, 70);
  // Unknown ids are ignored, values beyond the range are clamped.
  m_controls->setValue("no_such_control", 1);
  m_controls->setValue("brightness", 1000);
  ASSERT_TRUE(waitFor([&] { return m_controls->control("brightness")->value == 64; }));
}

TEST_F(CameraControlsTest, ResetTurnsAutoModesOnFirstAndSkipsTheTwinsTheyDisable) {
  QSignalSpy restored(m_controls.get(), &CameraControls::defaultsRestored);
  QSignalSpy written(m_controls.get(), &CameraControls::valueWritten);
  m_controls->setValue("white_balance_automatic", 0);
  m_controls->setValue("brightness", 20);
  ASSERT_TRUE(waitFor([&] { return written.size() == 2; }));
  m_controls->setValue("white_balance_temperature", 3000);
  ASSERT_TRUE(waitFor([&] { return written.size() == 3; }));
  {
    std::lock_guard lock(m_log->mutex);
    m_log->writes.clear();
  }

  m_controls->resetToDefaults();
  ASSERT_TRUE(waitFor([&] { return restored.size() == 1; }));
  // Once white balance is automatic again its temperature is inactive and
  // left alone; contrast, plugged at 40, goes to its default 50.
  EXPECT_EQ(m_log->writesSoFar(),
            (QList<std::pair<QString, qint64>>{
                {"white_balance_automatic", 1}, {"brightness", 0}, {"contrast", 50}}));
  EXPECT_EQ(m_controls->control("brightness")->value, 0);
  EXPECT_TRUE(m_controls->control("white_balance_temperature")->flags & ControlFlag::inactive);
}

// A camera switch never waits for a hung driver: the worker is waited for
// (a bounded time) off the GUI thread, then left to finish on its own.
TEST_F(CameraControlsTest, DestroyingDuringAHungDeviceCallReturnsAtOnce) {
  const test::TraceRecorder traces;
  const QString leftRunning =
      QStringLiteral("Camera controls: a device call is still running; the worker ends on its own");
  m_log->setGate(true);
  m_controls->setValue("brightness", 5);
  ASSERT_TRUE(waitFor([&] { return m_log->waiting() == 1; }));
  m_controls.reset();
  EXPECT_FALSE(traces.has(leftRunning));
  ASSERT_TRUE(waitFor([&] { return traces.has(leftRunning); }));
  // The worker finishes once the device answers, and posts to nobody.
  m_log->setGate(false);
  ASSERT_TRUE(waitFor([&] { return m_log->writesSoFar().size() == 1; }));
}

}  // namespace
}  // namespace orvex
