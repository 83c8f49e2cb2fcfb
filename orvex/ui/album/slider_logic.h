// SliderLogic: the seek slider's drag state. While a drag runs the controls
// show dragValue instead of the playback position; the seek itself happens
// once, when the drag ends.
// Thread: GUI thread.
#pragma once

#include <QObject>

namespace orvex {

class SliderLogic final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(SliderLogic)
  Q_PROPERTY(bool isDragging READ isDragging NOTIFY changed)
  Q_PROPERTY(double dragValue READ dragValue NOTIFY changed)

 public:
  explicit SliderLogic(QObject* parent = nullptr) : QObject(parent) {}

  [[nodiscard]] bool isDragging() const { return m_isDragging; }
  // Milliseconds.
  [[nodiscard]] double dragValue() const { return m_dragValue; }

  // A change during the drag.
  void drag(double value_ms) {
    m_isDragging = true;
    m_dragValue = value_ms;
    Q_EMIT changed();
  }
  // The end of the drag; returns the position to seek to, in whole milliseconds.
  qint64 endDrag(double value_ms) {
    m_isDragging = false;
    m_dragValue = value_ms;
    Q_EMIT changed();
    return static_cast<qint64>(value_ms);
  }

 Q_SIGNALS:
  void changed();

 private:
  bool m_isDragging = false;
  double m_dragValue = 0;
};

}  // namespace orvex
