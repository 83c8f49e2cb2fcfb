#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "base/background_pool.h"

namespace orvex {
namespace {

// Remembers the thread its end ran on.
struct EndProbe {
  explicit EndProbe(std::atomic<QThread*>* endedOn) : m_endedOn(endedOn) {}
  ~EndProbe() { m_endedOn->store(QThread::currentThread()); }
  std::atomic<QThread*>* m_endedOn;
};

// An end that waits (a pipeline halting, a worker joined) never runs on the
// GUI thread, wherever its last reference goes; elsewhere it runs at once.
TEST(OffGuiThreadTest, AnEndThatWaitsRunsOffTheGuiThreadAndAtOnceElsewhere) {
  QThread* const gui = QCoreApplication::instance()->thread();
  ASSERT_EQ(QThread::currentThread(), gui);

  std::atomic<QThread*> endedOn{nullptr};
  auto probe = std::shared_ptr<EndProbe>(new EndProbe(&endedOn), DeleteOffGuiThread<EndProbe>{});
  probe.reset();
  ASSERT_TRUE(QTest::qWaitFor([&] { return endedOn.load() != nullptr; }, 10000));
  EXPECT_NE(endedOn.load(), gui);

  endedOn = nullptr;
  QThread* worker = nullptr;
  std::thread([&] {
    worker = QThread::currentThread();
    auto other = std::shared_ptr<EndProbe>(new EndProbe(&endedOn), DeleteOffGuiThread<EndProbe>{});
    other.reset();
    EXPECT_EQ(endedOn.load(), worker) << "ended at once, on the thread that let it go";
  }).join();
}

}  // namespace
}  // namespace orvex
