/*
 * Displays an SVG or bitmap asset scaled to fit the widget, keeping its aspect ratio and centring
 * it, with an optional colour tint. setPath() reloads only when the path changes. Paths starting
 * with "assets/" are read from Qt resources. A missing file is logged once per path and draws
 * nothing. Tinting renders into an offscreen image at the device pixel ratio and recolours every
 * painted pixel while keeping its alpha.
 */
#include "app_core/asset_icon.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSet>
#include <QSvgRenderer>

#include "base/trace.h"

namespace orvex {

AssetIcon::AssetIcon(const QString& path, QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  setPath(path);
}

AssetIcon::AssetIcon(const QString& path, QSize size, QWidget* parent) : AssetIcon(path, parent) {
  setFixedSize(size);
}

QString AssetIcon::resourcePath(const QString& path) {
  // For example, "assets/svg/x.svg" becomes ":/assets/svg/x.svg"; other paths are used as they
  // are.
  if (path.startsWith(QLatin1String("assets/"))) return QStringLiteral(":/") + path;
  return path;
}

void AssetIcon::setPath(const QString& path) {
  if (path == m_path) return;
  m_path = path;
  load();
  updateGeometry();
  update();
}

void AssetIcon::setTint(std::optional<QColor> tint) {
  m_tint = tint;
  update();
}

void AssetIcon::load() {
  // The previous renderer is freed before loading, so switching paths does not keep old renderers
  // alive.
  delete m_svg;
  m_svg = nullptr;
  m_pixmap = QPixmap();
  const QString file = resourcePath(m_path);
  // An empty path leaves nothing loaded, so paintEvent() draws nothing.
  if (m_path.isEmpty()) return;
  if (!QFile::exists(file)) {
    // Shared by all icons, so each missing file is reported only once per process.
    static QSet<QString> reported;
    if (!reported.contains(file)) {
      reported.insert(file);
      traceError(QStringLiteral("AssetIcon: missing picture ") + file);
    }
    return;
  }
  // A case-insensitive ".svg" extension picks the vector renderer; anything else loads as a
  // pixmap.
  if (file.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
    m_svg = new QSvgRenderer(file, this);
  } else {
    m_pixmap = QPixmap(file);
  }
}

double AssetIcon::aspectRatio() const {
  QSizeF size;
  if (m_svg) size = m_svg->defaultSize();
  if (!m_pixmap.isNull()) size = m_pixmap.size();
  // A zero or missing size falls back to a square ratio of 1.0.
  return size.width() > 0 && size.height() > 0 ? size.width() / size.height() : 1.0;
}

QSize AssetIcon::sizeHint() const {
  if (m_svg) return m_svg->defaultSize();
  // Uses the device-independent size, so a high-DPI image is not reported at its pixel size.
  if (!m_pixmap.isNull()) return m_pixmap.deviceIndependentSize().toSize();
  return {16, 16};
}

void AssetIcon::paintEvent(QPaintEvent*) {
  if (!m_svg && m_pixmap.isNull()) return;
  // Fit, keep the aspect ratio, centre.
  QSizeF fitted = QSizeF(aspectRatio(), 1.0).scaled(QSizeF(size()), Qt::KeepAspectRatio);
  const QRectF target((width() - fitted.width()) / 2.0, (height() - fitted.height()) / 2.0,
                      fitted.width(), fitted.height());
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  if (!m_tint) {
    if (m_svg) {
      m_svg->render(&painter, target);
    } else {
      painter.drawPixmap(target, m_pixmap, QRectF(m_pixmap.rect()));
    }
    return;
  }
  const double ratio = devicePixelRatioF();
  // The layer is sized in device pixels so the tinted result stays sharp on high-DPI screens.
  QImage layer((target.size() * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
  layer.setDevicePixelRatio(ratio);
  layer.fill(Qt::transparent);
  {
    QPainter p(&layer);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF local(QPointF(0, 0), target.size());
    if (m_svg) {
      m_svg->render(&p, local);
    } else {
      p.drawPixmap(local, m_pixmap, QRectF(m_pixmap.rect()));
    }
    // SourceIn keeps the fill only where the icon painted, giving the tint colour with the icon's
    // alpha.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(local, *m_tint);
  }
  painter.drawImage(target.topLeft(), layer);
}

}  // namespace orvex
