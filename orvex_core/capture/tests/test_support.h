// Helpers for the capture tests: running tasks to completion, fixtures.
#pragma once

#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <exception>
#include <optional>
#include <stdexcept>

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

// Runs `task` on a nested event loop; returns its value or rethrows its error.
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

inline void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
    throw std::runtime_error("cannot write the fixture");
  }
}

inline void writeFixture(const QString& path, const QJsonArray& cameras) {
  writeFile(path, QJsonDocument(QJsonObject{{QStringLiteral("cameras"), cameras}}).toJson());
}

}  // namespace orvex::test
