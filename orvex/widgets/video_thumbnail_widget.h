// VideoThumbnailWidget: one still frame of a video file.
//
// On construction it asks the shared thumbnail cache for the frame
// (VideoThumbnailer: the frame at 1 s when the video lasts at least 1 s,
// else its first, made on a worker by ffmpeg when the cache has none). Only
// without ffmpeg does it open the file with its own QMediaPlayer and
// QVideoSink (no audio output), seek the same way and keep the first frame
// decoded there (stored in the cache for next time); the player is released
// as soon as that frame is kept. Until then, and for good when the file
// cannot be read as a video (or the player gives no frame within
// kFrameTimeout), it draws a dark box (0xFF1A1A1A) with a centred video
// camera icon in white at 38 % opacity. Once ready it draws the frame at its
// own aspect ratio, scaled to fit the widget (a width or height that is not
// above 0 counts as 640 or 360).
//
// Paths are never interpreted: the file is handed to the player as a local
// file URL. A new widget is made whenever the path changes.
//
// Lifetime: destroying the widget releases the player, also while it is still
// opening the file; nothing the player emits afterwards reaches the widget.
// Thread: GUI thread.
#pragma once

#include <QImage>
#include <QMediaPlayer>
#include <QPointer>
#include <QString>
#include <QVideoSink>
#include <QWidget>

#include <chrono>

class QVideoFrame;

namespace orvex {

class VideoThumbnailWidget final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(VideoThumbnailWidget)

 public:
  // Frames at or after this position are taken for a video of at least 1 s.
  static constexpr std::chrono::milliseconds kFramePosition{1000};
  // Product time after which a file that gave no frame counts as unreadable.
  static constexpr std::chrono::milliseconds kFrameTimeout{10000};

  explicit VideoThumbnailWidget(QString path, QWidget* parent = nullptr);
  ~VideoThumbnailWidget() override;

  [[nodiscard]] const QString& path() const { return m_path; }
  [[nodiscard]] bool isReady() const { return m_ready; }
  // The file could not be opened or gave no frame: the dark box stays.
  [[nodiscard]] bool hasFailed() const { return m_failed; }
  // The kept frame (null until ready).
  [[nodiscard]] const QImage& frame() const { return m_frame; }
  // Position of the kept frame in the video; -1 until ready or when unknown
  // (always for a frame from the cache).
  [[nodiscard]] qint64 framePosition_us() const { return m_framePosition_us; }
  // Whether a player is still held (for tests of the release).
  [[nodiscard]] bool holdsPlayer() const { return m_player != nullptr; }
  // Whether the answer of the thumbnail cache is still awaited.
  [[nodiscard]] bool isWaiting() const { return m_waiting; }
  // Where the frame is drawn inside `area` (aspect kept, centred).
  [[nodiscard]] static QRect frameRect(QSize frameSize, const QRect& area);

 Q_SIGNALS:
  // The frame is kept (ready) or the file failed; emitted once.
  void finished(bool ready);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void startPlayer();
  void onMediaStatus();
  void onFrame(const QVideoFrame& frame);
  // Keeps m_frame: the player is released and the widget becomes ready.
  void finish();
  void fail();
  void release();

  QString m_path;
  QPointer<QMediaPlayer> m_player;
  QPointer<QVideoSink> m_sink;
  qint64 m_target_ms = -1;  // the seek target once the duration is known
  bool m_seekRepeated = false;
  bool m_frameTaken = false;  // finish() is on its way
  bool m_ready = false;
  bool m_waiting = false;
  bool m_failed = false;
  QImage m_frame;
  qint64 m_framePosition_us = -1;
};

}  // namespace orvex
