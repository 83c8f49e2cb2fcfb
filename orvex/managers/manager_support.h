// Small helpers the managers share.
#pragma once

#include <QObject>
#include <QString>

#include <exception>
#include <memory>

#include <qcoro/qcorotask.h>

#include "sdk/uvc_camera_manager.h"

namespace orvex {

// The capture screen's words for a camera's refusal, in the current
// language (empty for a kind without words of its own).
[[nodiscard]] QString cameraProblemText(const CameraProblem& problem);

}  // namespace orvex

namespace orvex::managers {

// The text of a caught failure for a trace line ("unknown error" for a
// non-standard exception).
[[nodiscard]] QString errorText(const std::exception_ptr& error);

// Counts a running asynchronous operation for as long as it lives. The
// counter is shared, so an operation that outlives its owner (a coroutine
// resumed after the owner's end, which then returns at once) counts into the
// counter, never into freed memory.
class OperationScope final {
 public:
  explicit OperationScope(std::shared_ptr<int> counter) : m_counter(std::move(counter)) {
    ++*m_counter;
  }
  ~OperationScope() { --*m_counter; }
  OperationScope(const OperationScope&) = delete;
  OperationScope& operator=(const OperationScope&) = delete;

 private:
  std::shared_ptr<int> m_counter;
};

// The owner of coroutines that may outlive it: each takes a copy of
// token() at its start and returns, touching nothing of the owner, when
// alive() is false after a co_await. The owner calls end() in its destructor.
class LifetimeToken final {
 public:
  LifetimeToken() = default;
  ~LifetimeToken() { end(); }
  LifetimeToken(const LifetimeToken&) = delete;
  LifetimeToken& operator=(const LifetimeToken&) = delete;
  void end() { *m_alive = false; }
  [[nodiscard]] std::shared_ptr<const bool> token() const { return m_alive; }

 private:
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Runs asynchronous operations one at a time, in the order they asked for
// their turn. A turn ends when its Turn object goes (however the operation
// ends). Thread: GUI thread.
class OperationQueue final {
 public:
  class Turn final {
   public:
    Turn() = default;
    explicit Turn(std::shared_ptr<Settled> done) : m_done(std::move(done)) {}
    Turn(Turn&&) noexcept = default;
    Turn& operator=(Turn&& other) noexcept {
      if (this != &other) {
        finish();
        m_done = std::move(other.m_done);
      }
      return *this;
    }
    ~Turn() { finish(); }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    void finish() {
      if (m_done) m_done->settle();
      m_done.reset();
    }
    std::shared_ptr<Settled> m_done;
  };

  // Resumes once every earlier turn has ended (on a later turn of the event
  // loop when it had to wait).
  QCoro::Task<Turn> next();

 private:
  std::shared_ptr<Settled> m_last;  // the turn asked for last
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
