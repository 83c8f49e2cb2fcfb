/*
 * Every pool made here is recorded in one list, and the first one also registers a post routine
 * that waits on all of them when the application object goes. Jobs sent to runOffGuiThread first
 * lower their thread's nice value, once per thread, then run.
 */
#include "base/background_pool.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <vector>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace orvex {
namespace {

std::vector<QThreadPool*>& pools() {
  static std::vector<QThreadPool*> all;
  return all;
}

void finishBackgroundJobs() {
  // Each pool gets up to 5000 ms, so teardown can last that long per busy pool; waitForDone
  // returns after the limit even with jobs left.
  for (QThreadPool* pool : pools()) pool->waitForDone(5000);
}

bool lowerThisThreadsWeight() {
#ifdef Q_OS_LINUX
  // On Linux, PRIO_PROCESS with a thread id acts on that thread alone, so the gettid result limits
  // the change to the calling thread.
  const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
  // Cleared first because getpriority may return -1 as a valid value; only errno tells a failure
  // apart.
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, thread);
  return errno == 0 && ::setpriority(PRIO_PROCESS, thread, nice + 5) == 0;
#else
  return false;
#endif
}

}  // namespace

QThreadPool* createBackgroundPool(const QString& name, int maxThreads) {
  auto* pool = new QThreadPool();
  pool->setObjectName(name);
  if (maxThreads > 0) pool->setMaxThreadCount(maxThreads);
  // Only the first pool registers the routine, so it runs once over the whole list.
  if (pools().empty()) qAddPostRoutine(finishBackgroundJobs);
  pools().push_back(pool);
  return pool;
}

QThreadPool* fileStepsPool() {
  static QThreadPool* const pool = createBackgroundPool(QStringLiteral("file steps"), 2);
  return pool;
}

void runOffGuiThread(std::function<void()> job) {
  const QCoreApplication* application = QCoreApplication::instance();
  if (application == nullptr || QThread::currentThread() != application->thread()) {
    job();
    return;
  }
  static QThreadPool* const pool = createBackgroundPool(QStringLiteral("teardowns"));
  pool->start([job = std::move(job)] {
    lowerThisThreadsWeightOnce();
    job();
  });
}

void lowerThisThreadsWeightOnce() {
  // A thread_local static is set up once per thread, so a pool thread reused for many jobs gains
  // +5 just once.
  static thread_local const bool lowered = lowerThisThreadsWeight();
  Q_UNUSED(lowered)
}

}  // namespace orvex
