// Test support: every trace line while alive, with the real time it arrived.
// Replaces the trace function (one recorder at a time) and puts none back
// when destroyed. Traces may come from worker threads.
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include "base/trace.h"

namespace orvex::test {

class TraceRecorder final {
 public:
  TraceRecorder() {
    m_clock.start();
    setTraceFunction([this](const QString& text, bool) {
      QMutexLocker lock(&m_mutex);
      m_lines << text;
      m_times_ms << m_clock.elapsed();
    });
  }
  ~TraceRecorder() { setTraceFunction({}); }
  Q_DISABLE_COPY_MOVE(TraceRecorder)

  [[nodiscard]] QStringList lines() const {
    QMutexLocker lock(&m_mutex);
    return m_lines;
  }
  void clear() {
    QMutexLocker lock(&m_mutex);
    m_lines.clear();
    m_times_ms.clear();
  }
  [[nodiscard]] bool has(const QString& line) const { return lines().contains(line); }
  [[nodiscard]] qsizetype count(const QString& line) const { return lines().count(line); }
  [[nodiscard]] QStringList startingWith(const QString& prefix) const {
    QStringList found;
    for (const QString& line : lines()) {
      if (line.startsWith(prefix)) found << line;
    }
    return found;
  }
  // When each line starting with `prefix` arrived (ms since the recorder started).
  [[nodiscard]] QList<qint64> timesOf(const QString& prefix) const {
    QMutexLocker lock(&m_mutex);
    QList<qint64> times;
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
      if (m_lines[i].startsWith(prefix)) times << m_times_ms[i];
    }
    return times;
  }

 private:
  mutable QMutex m_mutex;
  QElapsedTimer m_clock;
  QStringList m_lines;
  QList<qint64> m_times_ms;
};

}  // namespace orvex::test
