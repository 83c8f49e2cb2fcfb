/*
 * Holds the zoom state shared between the viewer's logic and the photo view, and runs the view
 * that decodes, fits, zooms, pans and draws the picture. Requests flow one way: the controller
 * stores a new scale or rotation and emits changeRequested() or resetRequested(). The view applies
 * the request within its limits and sends its real state back through report(). The view keeps its
 * own scale, rotation and pan, and every zoom by wheel or by fit is reported the same way. Loading
 * starts in the constructor, and until the decode finishes, no fit, zoom or painting happens.
 */
#include "widgets/media_zoom_image_view.h"

#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <QtConcurrent/QtConcurrent>

#include <qcoro/qcorofuture.h>

#include "base/background_pool.h"

namespace orvex {

void MediaZoomController::setScale(double scale) {
  m_scale = scale;
  // Any explicit scale ends the "still the first fit" state, so a later resize no longer refits.
  m_initial = false;
  Q_EMIT changeRequested();
}

void MediaZoomController::setRotation(double radians) {
  m_rotation = radians;
  m_initial = false;
  Q_EMIT changeRequested();
}

void MediaZoomController::reset() {
  m_scale.reset();
  m_rotation = 0;
  // The scale goes back to none here; the view's fit fills it in through report().
  m_initial = true;
  Q_EMIT resetRequested();
}

void MediaZoomController::report(std::optional<double> scale, double rotation, bool initial) {
  m_scale = scale;
  m_rotation = rotation;
  m_initial = initial;
  Q_EMIT stateReported(scale, rotation, initial);
}

MediaZoomImageView::MediaZoomImageView(QString path, MediaZoomController* controller,
                                       QWidget* parent)
    : QWidget(parent), m_path(std::move(path)), m_controller(controller) {
  setAttribute(Qt::WA_TranslucentBackground);
  if (m_controller) {
    connect(m_controller, &MediaZoomController::changeRequested, this,
            &MediaZoomImageView::applyController);
    connect(m_controller, &MediaZoomController::resetRequested, this, [this] {
      // Cleared so that a fit that cannot run yet (no picture, or zero size) is retried by the
      // next resize.
      m_fitted = false;
      fit();
    });
  }
  load();
}

MediaZoomImageView::~MediaZoomImageView() = default;

QCoro::Task<> MediaZoomImageView::load() {
  QPointer<MediaZoomImageView> self(this);
  // Copied so the worker lambda does not read the widget, which may be gone by then.
  const QString path = m_path;
  // Decoded on a pool of its own: decodes queued on Qt's global pool would
  // hold up painting, which splits its large fills across that pool.
  static QThreadPool* const decodes = createBackgroundPool(QStringLiteral("viewer decodes"), 1);
  auto reading = QtConcurrent::run(decodes, [path] {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    QSize size = reader.size();
    // Oversized pictures are decoded already shrunk, e.g. 16384 x 4096 becomes 8192 x 2048.
    if (size.isValid() && std::max(size.width(), size.height()) > kMaxSide) {
      size.scale(kMaxSide, kMaxSide, Qt::KeepAspectRatio);
      reader.setScaledSize(size);
    }
    return reader.read();
  });
  QImage image = co_await std::move(reading);
  // The widget may have been destroyed while the decode ran.
  if (!self) co_return;
  m_failed = image.isNull();
  m_image = std::move(image);
  fit();
  update();
  Q_EMIT loaded();
}

double MediaZoomImageView::fitScale() const {
  // 1 stands in until the picture and a laid-out size exist.
  if (m_image.isNull() || width() <= 0 || height() <= 0) return 1;
  // The smaller ratio shows the whole picture; a 1000 x 500 view and a 4000 x 1000 picture give
  // min(0.25, 0.5) = 0.25.
  return std::min(static_cast<double>(width()) / m_image.width(),
                  static_cast<double>(height()) / m_image.height());
}

void MediaZoomImageView::fit() {
  if (m_image.isNull() || width() <= 0 || height() <= 0) return;
  m_scale = fitScale();
  m_rotation = 0;
  m_pan = {};
  m_fitted = true;
  if (m_controller) m_controller->report(m_scale, m_rotation, true);
  update();
}

void MediaZoomImageView::applyController() {
  if (!m_controller || m_image.isNull()) return;
  const double fitted = fitScale();
  if (const auto scale = m_controller->scale()) {
    // The applied scale is kept between 0.5 and 4 times the fit; with no requested scale the
    // current one stays.
    m_scale = std::clamp(*scale, fitted * kMinOfFit, fitted * kMaxOfFit);
  }
  m_rotation = m_controller->rotation();
  // Reports the clamped value, so the controller ends up with the scale actually shown.
  m_controller->report(m_scale, m_rotation, false);
  update();
}

void MediaZoomImageView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (!m_fitted || (m_controller && m_controller->isInitial())) fit();
}

void MediaZoomImageView::wheelEvent(QWheelEvent* event) {
  if (m_image.isNull()) return;
  // One notch (120 units) multiplies the scale by 1.1; backward notches divide it.
  const double steps = event->angleDelta().y() / 120.0;
  if (steps == 0) return;
  const double fitted = fitScale();
  const double scale =
      std::clamp(m_scale * std::pow(1.1, steps), fitted * kMinOfFit, fitted * kMaxOfFit);
  // Keep the point under the pointer where it is.
  const QPointF centre = QPointF(width(), height()) / 2 + m_pan;
  const QPointF pointer = event->position();
  // With the scale going from 1 to 1.1 and the pointer 100 px right of centre, pan moves 10 px
  // left, so the pixel under the pointer stays put.
  m_pan += (pointer - centre) * (1 - scale / m_scale);
  m_scale = scale;
  if (m_controller) m_controller->report(m_scale, m_rotation, false);
  update();
}

void MediaZoomImageView::mousePressEvent(QMouseEvent* event) {
  m_dragFrom = event->position();
}

void MediaZoomImageView::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return;
  // Pans only while the left button is held; the press recorded the start.
  m_pan += event->position() - m_dragFrom;
  m_dragFrom = event->position();
  update();
}

void MediaZoomImageView::paintEvent(QPaintEvent* /*event*/) {
  if (m_image.isNull()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // Translate, then rotate, then scale: the picture is centred on the view centre plus the pan and
  // turns about its own middle.
  painter.translate(QPointF(width(), height()) / 2 + m_pan);
  painter.rotate(qRadiansToDegrees(m_rotation));
  painter.scale(m_scale, m_scale);
  painter.drawImage(QPointF(-m_image.width() / 2.0, -m_image.height() / 2.0), m_image);
}

}  // namespace orvex
