// Runs a coroutine task to its end from a test, on a nested event loop.
//
// QCoro's own waitFor() never returns when the task throws: the exception is
// kept in its inner coroutine, which then never quits the loop, and the test
// hangs until CTest kills it with nothing said. test::waitFor() catches the
// exception inside the loop and throws it again once the loop has ended, so a
// failed capture step fails the test with its message.
#pragma once

#include <exception>
#include <optional>
#include <utility>

#include <qcoro/qcorotask.h>

namespace orvex::test {

namespace detail {

template <typename T>
QCoro::Task<> settle(QCoro::Task<T> task, std::optional<T>& value, std::exception_ptr& error) {
  try {
    T result = co_await std::move(task);
    value.emplace(std::move(result));
  } catch (...) {
    error = std::current_exception();
  }
}

inline QCoro::Task<> settle(QCoro::Task<> task, std::exception_ptr& error) {
  try {
    co_await std::move(task);
  } catch (...) {
    error = std::current_exception();
  }
}

}  // namespace detail

template <typename T>
T waitFor(QCoro::Task<T>&& task) {
  std::optional<T> value;
  std::exception_ptr error;
  QCoro::waitFor(detail::settle(std::move(task), value, error));
  if (error) std::rethrow_exception(error);
  return std::move(*value);
}

inline void waitFor(QCoro::Task<>&& task) {
  std::exception_ptr error;
  QCoro::waitFor(detail::settle(std::move(task), error));
  if (error) std::rethrow_exception(error);
}

}  // namespace orvex::test
