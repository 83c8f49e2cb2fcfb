#include "ui/album/album_thumbnail_loader.h"

#include <QFutureWatcher>
#include <QImageReader>
#include <QTimer>
#include <QtConcurrent/QtConcurrent>

#include <algorithm>
#include <memory>

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include "base/background_pool.h"

namespace orvex {
namespace {

// Photo thumbnails are decoded on a background pool of their own (decodes
// queued on Qt's global pool would stall a scroll step).
QThreadPool& decodePool() {
  static QThreadPool* const pool = createBackgroundPool(QStringLiteral("thumbnail decodes"),
                                                        std::max(1, QThread::idealThreadCount()));
  return *pool;
}

}  // namespace

AlbumThumbnailLoader::AlbumThumbnailLoader(QObject* parent) : QObject(parent) {
  m_cache.setMaxCost(kCacheBytes);
}

AlbumThumbnailLoader::~AlbumThumbnailLoader() {
  for (const QPointer<QObject>& job : std::as_const(m_videoJobs)) delete job.data();
}

void AlbumThumbnailLoader::setTargetSize(QSize size) {
  if (size == m_target) return;
  m_target = size;
  // Failures do not depend on the size; thumbnails are redone as asked for.
}

QImage AlbumThumbnailLoader::thumbnail(const QString& path) const {
  const Entry* entry = m_cache.object(path);
  return entry ? entry->image : QImage();
}

bool AlbumThumbnailLoader::isCurrent(const QString& path) const {
  if (m_failed.contains(path)) return true;
  const Entry* entry = m_cache.object(path);
  return entry && entry->target == m_target;
}

QImage AlbumThumbnailLoader::decodeFitted(const QString& path, QSize target) {
  QImageReader reader(path);
  reader.setAutoTransform(true);
  QSize size = reader.size();
  if (size.isValid() && target.isValid()) {
    // The scaled size applies before the turn that makes the picture upright.
    const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    const QSize box = turned ? target.transposed() : target;
    size.scale(box, Qt::KeepAspectRatio);
    reader.setScaledSize(size.expandedTo(QSize(1, 1)));
  }
  QImage image = reader.read();
  if (image.isNull()) return {};
  if (image.format() != QImage::Format_ARGB32_Premultiplied &&
      image.format() != QImage::Format_RGB32) {
    image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                          : QImage::Format_RGB32);
  }
  return image;
}

void AlbumThumbnailLoader::want(const QList<ThumbnailRequest>& requests) {
  m_queue.clear();
  QSet<QString> wantedVideos;
  for (const ThumbnailRequest& request : requests) {
    if (m_failed.contains(request.path)) continue;
    const Entry* entry = m_cache.object(request.path);
    if (entry && entry->target == m_target) continue;
    if (request.isVideo) wantedVideos.insert(request.path);
    if (m_photoRunning.contains(request.path) || m_videoJobs.contains(request.path)) continue;
    m_queue.append(request);
  }
  // Video loads hold a player each: drop those of files no longer shown.
  for (auto it = m_videoJobs.begin(); it != m_videoJobs.end();) {
    if (wantedVideos.contains(it.key())) {
      ++it;
      continue;
    }
    // Released on a later turn: stopping a player takes a while, and the
    // scroll step that dropped it should paint first.
    if (QObject* job = it.value()) job->deleteLater();
    it = m_videoJobs.erase(it);
  }
  pump();
}

void AlbumThumbnailLoader::pump() {
  // Opening a player is done on this thread and takes a while: one per turn
  // of the event loop, so the window paints between them.
  bool videoStarted = false;
  bool videoWaiting = false;
  for (qsizetype i = 0; i < m_queue.size();) {
    const ThumbnailRequest request = m_queue.at(i);
    if (request.isVideo) {
      if (!m_videoLoader || m_videoJobs.size() >= kVideoJobs || videoStarted) {
        videoWaiting = videoWaiting || (m_videoLoader && m_videoJobs.size() < kVideoJobs);
        ++i;
        continue;
      }
      m_queue.removeAt(i);
      startVideo(request.path);
      videoStarted = true;
    } else {
      if (m_photoJobs >= kPhotoJobs) {
        ++i;
        continue;
      }
      m_queue.removeAt(i);
      startPhoto(request.path);
    }
  }
  if (videoWaiting && !m_pumpQueued) {
    m_pumpQueued = true;
    QTimer::singleShot(0, this, [this] {
      m_pumpQueued = false;
      pump();
    });
  }
}

void AlbumThumbnailLoader::startPhoto(const QString& path) {
  const QSize target = m_target;
  ++m_photoJobs;
  m_photoRunning.insert(path);
  auto* watcher = new QFutureWatcher<QImage>(this);
  connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, path, target] {
    watcher->deleteLater();
    --m_photoJobs;
    m_photoRunning.remove(path);
    store(path, watcher->result(), target);
    pump();
  });
  watcher->setFuture(QtConcurrent::run(&decodePool(), [path, target] {
    lowerThisThreadsWeightOnce();
    return decodeFitted(path, target);
  }));
}

void AlbumThumbnailLoader::startVideo(const QString& path) {
  const QSize target = m_target;
  QPointer<AlbumThumbnailLoader> self(this);
  // The job may answer synchronously; register it only if it did not.
  auto answered = std::make_shared<bool>(false);
  auto own = std::make_shared<QPointer<QObject>>();
  QObject* job =
      m_videoLoader(path, this, [self, path, target, answered, own](std::optional<QImage> frame) {
        *answered = true;
        if (!self) return;
        // Only this load's own entry: a load dropped by a scroll may still
        // answer while a newer one for the same file runs.
        if (QObject* mine = *own) {
          if (self->m_videoJobs.value(path) == mine) self->m_videoJobs.remove(path);
          mine->deleteLater();
        }
        QImage fitted;
        if (frame && !frame->isNull()) {
          fitted = frame->scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
          if (fitted.isNull()) fitted = *frame;
        }
        self->store(path, fitted, target);
        self->pump();
      });
  if (!job) return;
  *own = job;
  if (*answered) {
    job->deleteLater();
  } else {
    m_videoJobs.insert(path, job);
  }
}

void AlbumThumbnailLoader::store(const QString& path, const QImage& image, QSize target) {
  if (image.isNull()) {
    m_failed.insert(path);
    m_cache.remove(path);
  } else {
    const qsizetype bytes = std::max<qsizetype>(image.sizeInBytes(), 1);
    m_cache.insert(path, new Entry{image, target}, bytes);
  }
  Q_EMIT loaded(path);
}

}  // namespace orvex
