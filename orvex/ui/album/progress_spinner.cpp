/*
 * Paints a three-quarter ring whose start angle follows an endless one-second animation from 0 to
 * 360 degrees. Each animation step stores the angle and schedules a repaint, and showing or hiding
 * the widget starts or stops the animation.
 */
#include "ui/album/progress_spinner.h"

#include <QPainter>
#include <QVariantAnimation>

namespace orvex {

ProgressSpinner::ProgressSpinner(QColor color, QWidget* parent)
    : QWidget(parent), m_color(color), m_spin(new QVariantAnimation(this)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  m_spin->setStartValue(0.0);
  m_spin->setEndValue(360.0);
  m_spin->setDuration(1000);
  // A loop count of -1 repeats the animation until hideEvent stops it.
  m_spin->setLoopCount(-1);
  connect(m_spin, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    m_angle = value.toDouble();
    update();
  });
}

ProgressSpinner::~ProgressSpinner() = default;

void ProgressSpinner::setDiameter(int diameter) {
  m_diameter = diameter;
  updateGeometry();
  update();
}

void ProgressSpinner::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  m_spin->start();
}

void ProgressSpinner::hideEvent(QHideEvent* event) {
  m_spin->stop();
  QWidget::hideEvent(event);
}

void ProgressSpinner::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const int side = std::min({m_diameter, width(), height()});
  // The pen width is a tenth of the side, at least 2: a side of 36 gives 3.6.
  const double pen = std::max(2.0, side / 10.0);
  QRectF ring(0, 0, side - pen, side - pen);
  ring.moveCenter(QRectF(rect()).center());
  painter.setPen(QPen(m_color, pen, Qt::SolidLine, Qt::RoundCap));
  // Qt arc angles are in sixteenths of a degree; negating the growing angle turns the arc
  // clockwise.
  painter.drawArc(ring, static_cast<int>(-m_angle * 16), 270 * 16);
}

}  // namespace orvex
