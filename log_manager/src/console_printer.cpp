/*
 * Implements ConsolePrinter with one process-wide PrinterState guarded by a mutex. Unthrottled,
 * print writes at once. Throttled, it queues the line and drains the queue against a per-burst
 * character budget. When lines remain, a single-shot timer on the application object refills the
 * budget after kBurstPause and drains again. A sink installed by tests replaces stdout and skips
 * flushing. Functions ending in Locked expect the caller to hold the mutex.
 */
#include "log_manager/console_printer.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>

#include "base/time_source.h"
#include "log_manager_test_support/test_hooks.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;

constexpr auto kBurstPause = 1000ms;

struct PrinterState {
  std::mutex mutex;
  bool throttled = false;
  bool enabled = true;
  std::deque<QString> queue;
  // Characters left in the current burst; each written line costs its length plus one for the
  // newline.
  int budgetChars = ConsolePrinter::kBurstChars;
  QElapsedTimer burstStarted;
  bool resumeScheduled = false;
  std::function<void(const QString&)> sink;
};

PrinterState& state() {
  static PrinterState s;
  return s;
}

void write(PrinterState& s, const QString& line) {
  if (s.sink) {
    s.sink(line);
    return;
  }
  const QByteArray bytes = line.toUtf8();
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
  std::fputc('\n', stdout);
}

void drainLocked(PrinterState& s);

void scheduleResumeLocked(PrinterState& s) {
  // Without an application there is no timer; queued lines then wait for a later print, which
  // drains once a pause has passed.
  if (s.resumeScheduled || QCoreApplication::instance() == nullptr) return;
  s.resumeScheduled = true;
  TimeSource::singleShot(kBurstPause, QCoreApplication::instance(), [] {
    PrinterState& st = state();
    std::lock_guard lock(st.mutex);
    st.resumeScheduled = false;
    st.budgetChars = ConsolePrinter::kBurstChars;
    st.burstStarted.restart();
    drainLocked(st);
  });
}

// Writes queued lines while the burst has budget; the rest waits for the pause.
void drainLocked(PrinterState& s) {
  // A fresh budget starts when no burst has begun yet or a full pause has passed since the last
  // one began.
  if (!s.burstStarted.isValid() ||
      s.burstStarted.elapsed() >= TimeSource::real(kBurstPause).count()) {
    s.budgetChars = ConsolePrinter::kBurstChars;
    s.burstStarted.restart();
  }
  bool wrote = false;
  // The check runs before each write, so the last line of a burst may overrun the budget. For
  // example, 99-character lines cost 100 each, so 123 lines go out and the budget ends at -12.
  while (!s.queue.empty() && s.budgetChars > 0) {
    write(s, s.queue.front());
    s.budgetChars -= static_cast<int>(s.queue.front().size()) + 1;
    s.queue.pop_front();
    wrote = true;
  }
  if (wrote && !s.sink) std::fflush(stdout);
  if (!s.queue.empty()) scheduleResumeLocked(s);
}

}  // namespace

void ConsolePrinter::print(const QString& line) {
  PrinterState& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.enabled) return;
  if (!s.throttled) {
    write(s, line);
    if (!s.sink) std::fflush(stdout);
    return;
  }
  s.queue.push_back(line);
  // While a resume is pending, new lines only queue, so they stay behind the lines already
  // waiting.
  if (!s.resumeScheduled) drainLocked(s);
}

void ConsolePrinter::setThrottled(bool throttled) {
  PrinterState& s = state();
  std::lock_guard lock(s.mutex);
  s.throttled = throttled;
  if (!throttled) {
    // Turning throttling off writes every waiting line at once, with no budget.
    while (!s.queue.empty()) {
      write(s, s.queue.front());
      s.queue.pop_front();
    }
  }
}

void ConsolePrinter::setEnabled(bool enabled) {
  PrinterState& s = state();
  std::lock_guard lock(s.mutex);
  s.enabled = enabled;
  // Switching off also discards lines waiting for the next burst.
  if (!enabled) s.queue.clear();
}

bool ConsolePrinter::isThrottled() {
  PrinterState& s = state();
  std::lock_guard lock(s.mutex);
  return s.throttled;
}

void test::setConsoleSink(std::function<void(const QString&)> sink) {
  PrinterState& s = state();
  std::lock_guard lock(s.mutex);
  s.sink = std::move(sink);
}

}  // namespace orvex
