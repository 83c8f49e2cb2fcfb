/*
 * Holds the process-wide state behind trace(), TimeSource and the uncaught-failure handler. The
 * trace hook and the clock are each copied out under their own mutex and called after the lock is
 * released, so a hook that traces or reads the clock again does not block on it. The speed factor
 * is an atomic that every delay conversion reads.
 */
#include <QDebug>
#include <QPointer>

#include <atomic>
#include <cmath>
#include <mutex>

#include <qcoro/qcorotimer.h>

#include "base/guarded.h"
#include "base/time_source.h"
#include "base/trace.h"

namespace orvex {
namespace {

std::mutex g_traceMutex;
TraceFunction g_trace;

std::atomic<double> g_speed{1.0};
std::mutex g_clockMutex;
std::function<QDateTime()> g_clock;

UncaughtHandler g_uncaught;

// Per thread, so traces delivered at once on several threads each see their own caller.
thread_local std::source_location t_traceCaller;

}  // namespace

void setTraceFunction(TraceFunction function) {
  std::lock_guard lock(g_traceMutex);
  g_trace = std::move(function);
}

void trace(const QString& text, bool isError, std::source_location caller) {
  // A copy, so the hook runs outside the lock; a setTraceFunction during delivery changes later
  // calls only.
  TraceFunction fn;
  {
    std::lock_guard lock(g_traceMutex);
    fn = g_trace;
  }
  if (fn) {
    // Restored afterwards: a hook may trace again (nested deliveries).
    const std::source_location outer = t_traceCaller;
    t_traceCaller = caller;
    fn(text, isError);
    t_traceCaller = outer;
  } else if (isError) {
    qWarning().noquote() << text;
  } else {
    qDebug().noquote() << text;
  }
}

std::source_location traceCaller() {
  return t_traceCaller;
}

void TimeSource::setSpeed(double factor) {
  // Zero, negative or NaN factors fail the test and fall back to 1.0, so real() never divides by
  // zero.
  g_speed = factor > 0 ? factor : 1.0;
}
double TimeSource::speed() {
  return g_speed;
}

std::chrono::milliseconds TimeSource::real(std::chrono::milliseconds productDelay) {
  if (productDelay.count() <= 0) return std::chrono::milliseconds(0);
  // Rounded up: at speed 3 a 10 ms delay gives ceil(3.33) = 4 ms; at speed 50, 5000 ms gives 100
  // ms and 1 ms gives ceil(0.02) = 1.
  const double scaled = std::ceil(static_cast<double>(productDelay.count()) / g_speed);
  return std::chrono::milliseconds(std::max<long long>(1, static_cast<long long>(scaled)));
}

QCoro::Task<> TimeSource::sleep(std::chrono::milliseconds productDelay) {
  co_await QCoro::sleepFor(real(productDelay));
}

void TimeSource::singleShot(std::chrono::milliseconds productDelay, const QObject* context,
                            std::function<void()> callback) {
  QTimer::singleShot(real(productDelay), context, std::move(callback));
}

void TimeSource::start(QTimer& timer, std::chrono::milliseconds productInterval) {
  timer.start(real(productInterval));
}

QDateTime TimeSource::now() {
  std::function<QDateTime()> clock;
  {
    std::lock_guard lock(g_clockMutex);
    clock = g_clock;
  }
  return clock ? clock() : QDateTime::currentDateTime();
}

void TimeSource::setClock(std::function<QDateTime()> clock) {
  std::lock_guard lock(g_clockMutex);
  g_clock = std::move(clock);
}

void setUncaughtHandler(UncaughtHandler handler) {
  g_uncaught = std::move(handler);
}

void reportUncaught(std::exception_ptr error) {
  QString description;
  try {
    // An exception_ptr can only be inspected by rethrowing it; a std::exception yields its what()
    // text, anything else a fixed description.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    description = QString::fromUtf8(e.what());
  } catch (...) {
    description = QStringLiteral("unknown exception");
  }
  if (g_uncaught) {
    g_uncaught(description);
  } else {
    traceError(QStringLiteral("Uncaught error: ") + description);
  }
}

}  // namespace orvex
