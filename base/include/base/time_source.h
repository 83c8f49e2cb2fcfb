// The one time source of the application.
//
// Every fixed delay, periodic tick and time-out of the application runs
// through here, written in product milliseconds (the values the product
// defines: "wait 500 ms", "5 s time-out"). Tests speed the whole application
// up with setSpeed(): at speed 50 a 5 s time-out takes 100 ms of real time,
// and every code path stays the same. Wall-clock readings (file-name time
// stamps, log dates) go through now(), which tests may replace.
// Thread: the setters are for start-up and tests, before the waits they affect.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

#include <qcoro/qcorotask.h>

namespace orvex {

class TimeSource final {
 public:
  TimeSource() = delete;

  // 1.0 is real time; 10.0 makes every product delay ten times shorter.
  static void setSpeed(double factor);
  [[nodiscard]] static double speed();

  // The real duration of a product delay (at least 1 ms for a non-zero delay).
  [[nodiscard]] static std::chrono::milliseconds real(std::chrono::milliseconds productDelay);

  // Suspends the calling coroutine for a product delay on the event loop.
  static QCoro::Task<> sleep(std::chrono::milliseconds productDelay);

  // Runs `callback` once after a product delay, unless `context` died first.
  static void singleShot(std::chrono::milliseconds productDelay, const QObject* context,
                         std::function<void()> callback);

  // Starts `timer` with a product interval (periodic ticks, time-outs).
  static void start(QTimer& timer, std::chrono::milliseconds productInterval);

  // The wall clock. Tests may install another clock; an empty one restores it.
  [[nodiscard]] static QDateTime now();
  static void setClock(std::function<QDateTime()> clock);
};

}  // namespace orvex
