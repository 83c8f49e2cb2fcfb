// The guarded zone: asynchronous steps that nobody awaits.
//
// A coroutine started from a slot or a tap handler is not awaited by anyone;
// an exception escaping it would otherwise vanish inside QCoro. spawn() runs
// such a task to completion and reports anything that escapes through the
// uncaught-failure handler (the shell logs it), so the application keeps
// running.
#pragma once

#include <QString>

#include <exception>
#include <functional>

#include <qcoro/qcorotask.h>

namespace orvex {

using UncaughtHandler = std::function<void(const QString& description)>;

// Replaces the handler; the default traces the description as an error.
void setUncaughtHandler(UncaughtHandler handler);
void reportUncaught(std::exception_ptr error);

namespace detail {
template <typename T>
QCoro::Task<> guardTask(QCoro::Task<T> task) {
  try {
    co_await std::move(task);
  } catch (...) {
    reportUncaught(std::current_exception());
  }
}
}  // namespace detail

// Starts (or keeps running) `task` without awaiting it; failures are reported.
template <typename T>
void spawn(QCoro::Task<T>&& task) {
  detail::guardTask(std::move(task));
}

}  // namespace orvex
