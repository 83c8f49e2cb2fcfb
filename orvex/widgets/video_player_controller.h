// VideoPlayerController: plays one video file for the media viewer.
//
// Wraps a QMediaPlayer with its own QVideoSink (and an audio output) and keeps
// the newest valid frame, so the view can paint it and the picture stays when
// the player ends or stops. initialize() opens the file and completes once
// the player knows the media (true) or gave up on it (false, also after
// kOpenTimeout of product time).
//
// End of the video: the player stops by itself; the controller then reports
// isCompleted() with the position at the duration and keeps the last frame.
// play() from there starts again at the beginning; seekTo() before the end
// shows the frame there (paused).
//
// updated() is emitted on every change a view or listener reads (position,
// duration, playing state, completion, frame).
// Lifetime: owns the player; destroying it releases the file. Paths are handed
// to the player as local file URLs, never interpreted.
// Thread: GUI thread.
#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <chrono>

#include <qcoro/qcorotask.h>

class QAudioOutput;
class QMediaPlayer;
class QVideoFrame;
class QVideoSink;

namespace orvex {

class VideoPlayerController final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(VideoPlayerController)

 public:
  static constexpr std::chrono::milliseconds kOpenTimeout{10000};

  explicit VideoPlayerController(QString path, QObject* parent = nullptr);
  ~VideoPlayerController() override;

  [[nodiscard]] const QString& path() const { return m_path; }
  // Opens the file; true once the player knows the media.
  QCoro::Task<bool> initialize();
  [[nodiscard]] bool isInitialized() const { return m_initialized; }

  // false: stop at the end (the default); true: start over.
  void setLooping(bool looping);
  void play();
  void pause();
  void seekTo(qint64 position_ms);

  [[nodiscard]] bool isPlaying() const;
  [[nodiscard]] bool isCompleted() const { return m_completed; }
  [[nodiscard]] qint64 position_ms() const;
  [[nodiscard]] qint64 duration_ms() const;
  // The video's own size (invalid until known).
  [[nodiscard]] QSize videoSize() const;
  // The newest valid frame (null before the first).
  [[nodiscard]] const QImage& frame() const { return m_frame; }

  [[nodiscard]] QMediaPlayer* player() const { return m_player; }

 Q_SIGNALS:
  void updated();

 private:
  void onFrame(const QVideoFrame& frame);
  void onStatus();

  QString m_path;
  QMediaPlayer* m_player;
  QVideoSink* m_sink;
  QAudioOutput* m_audio;
  bool m_initialized = false;
  bool m_completed = false;
  QImage m_frame;
};

}  // namespace orvex
