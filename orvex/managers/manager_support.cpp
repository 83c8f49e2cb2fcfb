/*
 * Turns camera problems and caught exceptions into display or trace text, and implements the queue
 * turn hand-off and the completion record that manager coroutines share. OperationQueue::next
 * chains each caller behind the turn requested just before it; Completion::runInto wraps a task so
 * that its end and any escaped error land in an object the caller also holds.
 */
#include "managers/manager_support.h"

#include <stdexcept>

#include "capture/capture_service.h"
#include "intl/language_intl.h"

namespace orvex {

QString cameraProblemText(const CameraProblem& problem) {
  switch (problem.kind) {
    case CaptureErrorKind::cameraBusy:
      return tr(LanguageIntl::cameraInUse);
    case CaptureErrorKind::noPermission:
      return tr(LanguageIntl::cameraNoPermission).arg(problem.detail);
    case CaptureErrorKind::unsupportedFormat:
      return tr(LanguageIntl::cameraUnsupportedFormats).arg(problem.detail);
    case CaptureErrorKind::notAnswering:
      return tr(LanguageIntl::cameraNotAnswering);
    case CaptureErrorKind::noBandwidth:
      return tr(LanguageIntl::cameraNoBandwidth);
    // These two kinds fall through to the empty string: the screen has no words of its own for
    // them.
    case CaptureErrorKind::other:
    case CaptureErrorKind::diskFull:
      break;
  }
  return {};
}

}  // namespace orvex

namespace orvex::managers {

QString errorText(const std::exception_ptr& error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const CaptureError& e) {
    return e.message();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

QCoro::Task<OperationQueue::Turn> OperationQueue::next() {
  // m_last is replaced before any wait, so a caller arriving meanwhile chains behind this turn:
  // with A, B and C asking in order, B waits on A's Settled and C on B's.
  const std::shared_ptr<Settled> previous = m_last;
  auto mine = std::make_shared<Settled>();
  m_last = mine;
  // The Turn exists before the wait, so if this coroutine is destroyed while waiting, its
  // destructor still settles `mine` and later turns are not stuck.
  Turn turn(mine);
  if (previous && !previous->isSettled()) {
    auto waiting = Settled::wait(previous);
    co_await std::move(waiting);
  }
  co_return std::move(turn);
}

QCoro::Task<> Completion::runInto(QCoro::Task<> task, std::shared_ptr<Completion> completion) {
  try {
    co_await std::move(task);
  } catch (...) {
    // The exception is kept rather than rethrown, so runInto never throws and error() reports it.
    completion->m_error = std::current_exception();
  }
  // The flag is set before the signal, so a slot that reads isFinished() sees true.
  completion->m_finished = true;
  Q_EMIT completion->finished();
}

}  // namespace orvex::managers
