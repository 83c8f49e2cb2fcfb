// Shared fixture pieces for the media tests: an application object for the
// event loop (QCoro awaits need one), a trace recorder, and helpers.
#pragma once

#include <QCoreApplication>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <mutex>
#include <ostream>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include "app_core/trace.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace orvex::test {

// Records every trace line; traces may come from worker threads.
class TraceRecorder final {
 public:
  TraceRecorder() {
    setTraceFunction([this](const QString& text, bool) {
      std::lock_guard lock(m_mutex);
      m_lines.append(text);
    });
  }
  ~TraceRecorder() { setTraceFunction({}); }
  Q_DISABLE_COPY_MOVE(TraceRecorder)

  QStringList lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }
  bool contains(const QString& line) const { return lines().contains(line); }

 private:
  mutable std::mutex m_mutex;
  QStringList m_lines;
};

// Runs a task to its end on a nested event loop.
template <typename T>
T run(QCoro::Task<T>&& task) {
  return QCoro::waitFor(std::move(task));
}

}  // namespace orvex::test
