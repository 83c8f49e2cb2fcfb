/*
 * Makes any child widget tappable by mouse, keyboard and assistive technology, with an optional
 * long press, throttling, focus ring and tooltip. A mouse press starts a single-shot long-press
 * timer. The release taps only if it lands inside the widget and the long press has not fired.
 * Space, Return and Enter also tap. A factory installed once per process presents each AppGesture
 * as an accessible button whose press action calls tap(). fitChild() and placeAround() grow the
 * widget to at least kMinimumHit_px per side and keep the visual part centred in it.
 */
#include "app_core/app_gesture.h"

#include <algorithm>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QVBoxLayout>

#include "app_core/easy_throttle.h"
#include "base/time_source.h"

namespace orvex {

namespace {

const QColor kFocusRingColor(0xFF2FA0FF);
constexpr int kFocusRingWidth = 2;

// A button to assistive technology; its press action taps.
class AppGestureAccessible final : public QAccessibleWidget {
 public:
  explicit AppGestureAccessible(AppGesture* target)
      : QAccessibleWidget(target, QAccessible::Button) {}

  QString text(QAccessible::Text kind) const override {
    // The spoken name falls back to the visible label texts when no accessible name is set.
    if (kind == QAccessible::Name) return gesture()->spokenName();
    return QAccessibleWidget::text(kind);
  }

  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& action) override {
    // Only the press action is handled; other action names are ignored.
    if (action == pressAction()) gesture()->tap();
  }

 private:
  AppGesture* gesture() const { return static_cast<AppGesture*>(widget()); }
};

QAccessibleInterface* accessibleFactory(const QString& className, QObject* object) {
  // Qt asks the factory by class name. Returning nullptr leaves every other class to the other
  // factories or the default.
  if (className == QLatin1String("orvex::AppGesture") && object && object->isWidgetType()) {
    return new AppGestureAccessible(static_cast<AppGesture*>(object));
  }
  return nullptr;
}

}  // namespace

// Drawn over the child (which covers the target), never taking input.
class AppGesture::FocusRing final : public QWidget {
 public:
  explicit FocusRing(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    // Starts hidden; only keyboard focus in focusInEvent shows it.
    hide();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kFocusRingColor, kFocusRingWidth));
    p.setBrush(Qt::NoBrush);
    // Inset by half the pen width so the stroke stays inside the widget: a 2 px pen moves each
    // edge in by 1 px.
    const QRectF ring = QRectF(rect()).adjusted(kFocusRingWidth / 2.0, kFocusRingWidth / 2.0,
                                                -kFocusRingWidth / 2.0, -kFocusRingWidth / 2.0);
    // The radius is capped at 6 and at half the smaller side; for example, a 10x8 ring gets radius
    // 4.
    const double radius = std::min({6.0, ring.width() / 2, ring.height() / 2});
    p.drawRoundedRect(ring, radius, radius);
  }
};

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
  m_ring = new FocusRing(this);
  // The static is initialised only once, so the factory is installed once however many gestures
  // are created.
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(accessibleFactory);
    return true;
  }();
  Q_UNUSED(factoryInstalled);
  m_longPress.setSingleShot(true);
  connect(&m_longPress, &QTimer::timeout, this, [this] {
    // Guards against a timeout that arrives after the release or when no long-press handler is
    // set.
    if (!m_pressed || !m_options.onLongPress) return;
    // Recorded so the matching release does not also tap.
    m_longPressFired = true;
    m_options.onLongPress();
  });
}

bool AppGesture::tap() {
  // A disabled widget or a missing callback makes tap() return false without doing anything.
  if (!isEnabled() || !m_onTap) return false;
  bool ran = false;
  // ran is set inside the callable, so the result is true only if run() executed before throttle()
  // returned.
  const auto run = [this, &ran] {
    ran = true;
    // The tap callback may destroy this widget; the guard skips emitting tapped() in that case.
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

bool AppGesture::isFocusRingShown() const {
  return !m_ring->isHidden();
}

QString AppGesture::spokenName() const {
  if (!accessibleName().isEmpty()) return accessibleName();
  QStringList texts;
  for (const QLabel* label : findChildren<QLabel*>()) {
    if (!label->isHidden() && !label->text().isEmpty()) texts << label->text();
  }
  // Visible label texts are joined with spaces; the result is empty if no visible label has text.
  return texts.join(u' ');
}

bool AppGesture::isIconOnly() const {
  const QList<QLabel*> labels = findChildren<QLabel*>();
  return std::none_of(labels.cbegin(), labels.cend(), [](const QLabel* label) {
    // "Icon only" means no visible label carries any text.
    return !label->isHidden() && !label->text().isEmpty();
  });
}

void AppGesture::fitChild(QSize childSize, QMargins padding) {
  if (m_child) m_child->setFixedSize(childSize);
  const QSize wanted =
      childSize + QSize(padding.left() + padding.right(), padding.top() + padding.bottom());
  // Example: a 24x24 child with 4 px padding wants 32x32, then grows to the minimum hit size. An
  // odd leftover such as 5 gives 2 to the left or top and 3 to the right or bottom.
  const QSize target = wanted.expandedTo(QSize(kMinimumHit_px, kMinimumHit_px));
  // The growth is shared by both sides.
  const int extraWidth = target.width() - wanted.width();
  const int extraHeight = target.height() - wanted.height();
  layout()->setContentsMargins(padding.left() + extraWidth / 2, padding.top() + extraHeight / 2,
                               padding.right() + extraWidth - extraWidth / 2,
                               padding.bottom() + extraHeight - extraHeight / 2);
  setFixedSize(target);
}

void AppGesture::placeAround(const QRect& visual) {
  const QSize target = visual.size().expandedTo(QSize(kMinimumHit_px, kMinimumHit_px));
  const int left = (target.width() - visual.width()) / 2;
  const int top = (target.height() - visual.height()) / 2;
  layout()->setContentsMargins(left, top, target.width() - visual.width() - left,
                               target.height() - visual.height() - top);
  // Shifted up and left by the added margin, so the visual stays where it was and the hit area
  // extends around it.
  setGeometry(QRect(visual.topLeft() - QPoint(left, top), target));
}

bool AppGesture::event(QEvent* event) {
  // Qt sends ToolTip once the pointer has rested for the platform's delay.
  if (event->type() == QEvent::ToolTip && toolTip().isEmpty() && !accessibleName().isEmpty() &&
      isIconOnly()) {
    QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), accessibleName(), this);
    return true;
  }
  return QWidget::event(event);
}

void AppGesture::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  // The ring appears only for Tab or Backtab focus, not for focus gained by clicking.
  if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason) {
    m_ring->setGeometry(rect());
    // Raised above the child so the ring is drawn on top of it.
    m_ring->raise();
    m_ring->show();
  }
}

void AppGesture::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  m_ring->hide();
}

void AppGesture::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Keeps the ring covering the whole widget after a resize.
  m_ring->setGeometry(rect());
}

void AppGesture::mousePressEvent(QMouseEvent* event) {
  // Any mouse press hides the ring, even one that does not tap.
  m_ring->hide();
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  m_pressed = true;
  m_longPressFired = false;
  // The timer runs only when a long-press handler exists, so m_longPressFired stays false
  // otherwise.
  if (m_options.onLongPress) TimeSource::start(m_longPress, kLongPress);
  event->accept();
}

void AppGesture::mouseReleaseEvent(QMouseEvent* event) {
  // A release without a matching left press here is passed on to the base class.
  if (event->button() != Qt::LeftButton || !m_pressed) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  m_pressed = false;
  m_longPress.stop();
  event->accept();
  // Releasing outside the widget cancels; dragging off and letting go does not tap.
  if (!m_longPressFired && rect().contains(event->position().toPoint())) tap();
}

void AppGesture::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Auto-repeats are ignored, so holding a key taps once. They are still accepted so they do
      // not reach the parent.
      if (!event->isAutoRepeat()) tap();
      event->accept();
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

}  // namespace orvex
