// Runs a coroutine task to its end from a test, on a nested event loop, and
// returns its value or throws its error again.
//
// Not QCoro::waitFor(): that never returns when the task throws (the error
// stays in its inner coroutine, which then never quits the loop), and the
// test hangs until CTest kills it with nothing said. Here a failed step fails
// the test with its message, and a task still running after 60 s fails it too.
#pragma once

#include <QEventLoop>
#include <QTimer>

#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

#include <qcoro/qcorotask.h>

namespace orvex::test {

namespace detail {
template <typename T>
QCoro::Task<> drive(QCoro::Task<T> task, std::optional<T>* value, std::exception_ptr* error,
                    bool* done, QEventLoop* loop) {
  try {
    value->emplace(co_await std::move(task));
  } catch (...) {
    *error = std::current_exception();
  }
  *done = true;
  loop->quit();
}

inline QCoro::Task<> driveVoid(QCoro::Task<> task, std::exception_ptr* error, bool* done,
                               QEventLoop* loop) {
  try {
    co_await std::move(task);
  } catch (...) {
    *error = std::current_exception();
  }
  *done = true;
  loop->quit();
}

inline void spin(QEventLoop& loop, const bool& done) {
  if (done) return;
  // A hung task fails the test instead of blocking the run.
  QTimer::singleShot(60'000, &loop, [&loop] { loop.exit(1); });
  if (loop.exec() != 0 && !done) throw std::runtime_error("task did not finish within 60 s");
}
}  // namespace detail

template <typename T>
T run(QCoro::Task<T> task) {
  QEventLoop loop;
  std::optional<T> value;
  std::exception_ptr error;
  bool done = false;
  detail::drive(std::move(task), &value, &error, &done, &loop);
  detail::spin(loop, done);
  if (error) std::rethrow_exception(error);
  return std::move(*value);
}

inline void run(QCoro::Task<> task) {
  QEventLoop loop;
  std::exception_ptr error;
  bool done = false;
  detail::driveVoid(std::move(task), &error, &done, &loop);
  detail::spin(loop, done);
  if (error) std::rethrow_exception(error);
}

}  // namespace orvex::test
