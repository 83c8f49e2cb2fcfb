#include "app_core/app_gesture.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "app_core/easy_throttle.h"
#include "app_core/time_source.h"

namespace orvex {

AppGesture::AppGesture(QWidget* child, std::function<void()> onTap, AppGestureOptions options,
                       QWidget* parent)
    : QWidget(parent), m_child(child), m_onTap(std::move(onTap)), m_options(std::move(options)) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_TranslucentBackground);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(m_options.padding);
  layout->setSpacing(0);
  if (child) layout->addWidget(child);
  m_longPress.setSingleShot(true);
  connect(&m_longPress, &QTimer::timeout, this, [this] {
    if (!m_pressed || !m_options.onLongPress) return;
    m_longPressFired = true;
    m_options.onLongPress();
  });
}

bool AppGesture::tap() {
  if (!isEnabled() || !m_onTap) return false;
  bool ran = false;
  const auto run = [this, &ran] {
    ran = true;
    QPointer<AppGesture> guard(this);
    m_onTap();
    if (guard) emit tapped();
  };
  if (m_options.throttle) {
    EasyThrottle::throttle(run);
  } else {
    run();
  }
  return ran;
}

void AppGesture::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  m_pressed = true;
  m_longPressFired = false;
  if (m_options.onLongPress) TimeSource::start(m_longPress, kLongPress);
  event->accept();
}

void AppGesture::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !m_pressed) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  m_pressed = false;
  m_longPress.stop();
  event->accept();
  if (!m_longPressFired && rect().contains(event->position().toPoint())) tap();
}

void AppGesture::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (!event->isAutoRepeat()) tap();
      event->accept();
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

}  // namespace orvex
