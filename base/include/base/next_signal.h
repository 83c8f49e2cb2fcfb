// The wait for "the next signal, or a deadline" that never resumes twice.
//
// QCoro's own awaiter of a signal with a time-out is not safe where the signal
// can fire twice in one turn of the event loop: a queued call of its awaiter
// then runs after the awaiter is gone and stops its freed timer. Code that
// waits for a signal with a time-out uses nextSignal() instead.
#pragma once

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <memory>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

namespace orvex {

// Resumes after the first of the `wanted` signals of `sender` or once `timeout` (real
// time) passed, whichever comes first. Waits loop on it ("until the state
// changed, or the deadline"). The wait resumes on a later turn of the
// event loop however often the signals fire in this one: awaiting a signal
// itself in such a loop can resume a coroutine that already went on.
// Thread: the sender's.
template <typename Sender, typename... Signals>
QCoro::Task<> nextOfSignals(Sender* sender, std::chrono::milliseconds timeout, Signals... wanted) {
  // A promise settled once, awaited as a future.
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  QFuture<void> settled = promise->future();
  const auto settleOnce = [promise] {
    if (!promise->future().isFinished()) promise->finish();
  };
  QObject context;
  (QObject::connect(sender, wanted, &context, settleOnce), ...);
  QTimer::singleShot(std::max(timeout, std::chrono::milliseconds(0)), &context, settleOnce);
  co_await settled;
}

// The same for one signal.
template <typename Sender, typename Signal>
QCoro::Task<> nextSignal(Sender* sender, Signal signal, std::chrono::milliseconds timeout) {
  return nextOfSignals(sender, timeout, signal);
}

}  // namespace orvex
