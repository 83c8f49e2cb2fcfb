// AlbumThumbnailLoader: the album grid's thumbnails, decoded at cell size off
// the UI thread and kept in a bounded cache.
//
// Photos are decoded on a pool of their own (at a lower weight than the GUI
// thread) with QImageReader at the
// size that fits the cell (upright, aspect kept); a file that cannot be
// decoded is remembered as failed. Video frames come from the VideoFrameLoader
// (one still frame per file, VideoThumbnailWidget by default) and are scaled
// to the cell as well.
//
// Only what the grid asks for is loaded: want() replaces the queue with the
// visible files in order; files that scrolled away before their turn are
// never read, and unfinished video loads of such files are cancelled.
// At most kPhotoJobs photo decodes and kVideoJobs video loads run at once;
// video loads (cache look-ups on workers; a player on the GUI thread only
// without ffmpeg) start one per turn of the event loop, and dropped ones are
// released on a later turn.
// The cache holds at most kCacheBytes of pixels (least recently used go
// first), so scrolling through any number of files keeps memory bounded.
// Thread: GUI thread; the decoding runs on workers.
#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>

namespace orvex {

// Starts loading one still frame of the video at `path`; calls `done` once on
// the GUI thread with the frame (none when the file cannot be read). Deleting
// the returned object (owned by `parent`) cancels the load.
using VideoFrameLoader = std::function<QObject*(const QString& path, QObject* parent,
                                                std::function<void(std::optional<QImage>)> done)>;

struct ThumbnailRequest {
  QString path;
  bool isVideo = false;
};

class AlbumThumbnailLoader final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(AlbumThumbnailLoader)

 public:
  static constexpr int kPhotoJobs = 4;
  static constexpr int kVideoJobs = 6;
  static constexpr qsizetype kCacheBytes = 96LL * 1024 * 1024;

  explicit AlbumThumbnailLoader(QObject* parent = nullptr);
  ~AlbumThumbnailLoader() override;

  void setVideoFrameLoader(VideoFrameLoader loader) { m_videoLoader = std::move(loader); }
  // The size thumbnails are made at; a new size makes new thumbnails (the
  // cached ones still show until then).
  void setTargetSize(QSize size);
  [[nodiscard]] QSize targetSize() const { return m_target; }

  // The cached thumbnail (null when there is none).
  [[nodiscard]] QImage thumbnail(const QString& path) const;
  [[nodiscard]] bool hasFailed(const QString& path) const { return m_failed.contains(path); }
  // Whether `path` has its final look at the current target size (a
  // thumbnail made for an earlier size, or none yet, is not).
  [[nodiscard]] bool isCurrent(const QString& path) const;
  // Replaces the queue with `requests` (in order); starts what it can.
  void want(const QList<ThumbnailRequest>& requests);
  [[nodiscard]] int runningJobs() const {
    return m_photoJobs + static_cast<int>(m_videoJobs.size());
  }
  [[nodiscard]] qsizetype cachedBytes() const { return m_cache.totalCost(); }

  // Blocking: the photo at `path`, upright, scaled to fit `target` (null when
  // it cannot be decoded).
  [[nodiscard]] static QImage decodeFitted(const QString& path, QSize target);

 Q_SIGNALS:
  // A thumbnail arrived or a file failed.
  void loaded(const QString& path);

 private:
  void pump();
  void startPhoto(const QString& path);
  void startVideo(const QString& path);
  void store(const QString& path, const QImage& image, QSize target);

  struct Entry {
    QImage image;
    QSize target;
  };
  VideoFrameLoader m_videoLoader;
  QSize m_target;
  QCache<QString, Entry> m_cache;
  QSet<QString> m_failed;
  QList<ThumbnailRequest> m_queue;
  QSet<QString> m_photoRunning;
  int m_photoJobs = 0;
  QHash<QString, QPointer<QObject>> m_videoJobs;
  bool m_pumpQueued = false;
};

}  // namespace orvex
