// Small helpers the managers share.
#pragma once

#include <QObject>
#include <QString>

#include <exception>
#include <memory>

#include <qcoro/qcorotask.h>

namespace orvex::managers {

// The text of a caught failure for a trace line ("unknown error" for a
// non-standard exception).
[[nodiscard]] QString errorText(const std::exception_ptr& error);

// Counts a running asynchronous operation for as long as it lives.
class OperationScope final {
 public:
  explicit OperationScope(int& counter) : m_counter(counter) { ++m_counter; }
  ~OperationScope() { --m_counter; }
  OperationScope(const OperationScope&) = delete;
  OperationScope& operator=(const OperationScope&) = delete;

 private:
  int& m_counter;
};

// The end of a task that a caller awaits with a time-out: the task keeps
// running after the time-out and finishes into this object, which the caller
// and the task share.
class Completion final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(Completion)

 public:
  Completion() = default;
  ~Completion() override = default;

  [[nodiscard]] bool isFinished() const { return m_finished; }
  // What escaped the task, if anything.
  [[nodiscard]] const std::exception_ptr& error() const { return m_error; }

  // Awaits `task` and records its end in `completion`; never throws.
  static QCoro::Task<> runInto(QCoro::Task<> task, std::shared_ptr<Completion> completion);

 Q_SIGNALS:
  void finished();

 private:
  bool m_finished = false;
  std::exception_ptr m_error;
};

}  // namespace orvex::managers
