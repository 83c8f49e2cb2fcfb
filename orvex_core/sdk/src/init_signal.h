// A one-time "camera initialised" signal that one opening awaits with a time-out.
// Thread: GUI thread.
#pragma once

#include <QObject>

namespace orvex {

class InitSignal final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(InitSignal)

 public:
  InitSignal() = default;
  ~InitSignal() override = default;

  [[nodiscard]] bool isComplete() const { return m_complete; }
  // Completes once; later calls do nothing.
  void complete() {
    if (m_complete) return;
    m_complete = true;
    Q_EMIT completed();
  }

 Q_SIGNALS:
  void completed();

 private:
  bool m_complete = false;
};

}  // namespace orvex
