#include "ui/home/last_file_thumbnail.h"

#include <QCoreApplication>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include "base/guarded.h"
#include "widgets/video_thumbnail_widget.h"

namespace orvex {

namespace {
constexpr int kBorder = 1;
constexpr int kFinishAtExit_ms = 5000;

// Decoding runs on a pool of its own: Qt's raster painting splits large
// fills and conversions across the global pool and waits for them on the
// GUI thread, so a long decode there would stall the window's painting.
// Kept to the process end; a decode still running when the application
// object goes is finished first, before Qt's own services (image plugins)
// are torn down under it.
QThreadPool* g_decodePool = nullptr;

void finishDecodes() {
  if (g_decodePool) g_decodePool->waitForDone(kFinishAtExit_ms);
}

QThreadPool& decodePool() {
  static QThreadPool* const pool = [] {
    g_decodePool = new QThreadPool();
    g_decodePool->setMaxThreadCount(1);
    qAddPostRoutine(finishDecodes);
    return g_decodePool;
  }();
  return *pool;
}
}  // namespace

LastFileThumbnail::LastFileThumbnail(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  setObjectName(QStringLiteral("last_file_thumbnail"));
}

LastFileThumbnail::~LastFileThumbnail() = default;

void LastFileThumbnail::setCornerRadius(double radius) {
  m_radius = radius;
  update();
}

void LastFileThumbnail::setFile(const std::optional<AlbumModel>& file) {
  const QString path = file ? file->path() : QString();
  if (path == m_path) return;
  m_path = path;
  ++m_generation;
  m_photo = QImage();
  delete m_video;
  if (file && file->isVideo()) {
    m_video = new VideoThumbnailWidget(path, this);
    m_video->setGeometry(rect().adjusted(kBorder, kBorder, -kBorder, -kBorder));
    m_video->show();
  } else if (file) {
    spawn(loadPhoto(path));
  }
  update();
  Q_EMIT photoChanged();
}

QImage LastFileThumbnail::coverImage(const QString& path, QSize size) {
  QImageReader reader(path);
  reader.setAutoTransform(true);
  const QImage image = reader.read();
  if (image.isNull() || size.isEmpty()) return {};
  const QImage scaled =
      image.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
  return scaled.copy((scaled.width() - size.width()) / 2, (scaled.height() - size.height()) / 2,
                     size.width(), size.height());
}

QCoro::Task<> LastFileThumbnail::loadPhoto(QString path) {
  const QPointer<LastFileThumbnail> self(this);
  const quint64 generation = m_generation;
  // Device pixels of the box, at least a small square so a box not yet laid
  // out still gets a usable picture.
  const QSize target = (size().expandedTo(QSize(48, 48)) * devicePixelRatioF());
  QFuture<QImage> decoding =
      QtConcurrent::run(&decodePool(), [path, target] { return coverImage(path, target); });
  QImage image = co_await std::move(decoding);
  if (!self || generation != m_generation) co_return;
  m_photo = std::move(image);
  update();
  Q_EMIT photoChanged();
}

void LastFileThumbnail::resizeEvent(QResizeEvent*) {
  if (m_video) m_video->setGeometry(rect().adjusted(kBorder, kBorder, -kBorder, -kBorder));
}

void LastFileThumbnail::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  if (!m_photo.isNull()) {
    QPainterPath clip;
    clip.addRoundedRect(box, m_radius, m_radius);
    p.save();
    p.setClipPath(clip);
    p.drawImage(box, m_photo);
    p.restore();
  }
  p.setPen(QPen(Qt::white, kBorder));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(box, m_radius, m_radius);
}

}  // namespace orvex
