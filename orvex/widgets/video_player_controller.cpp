/*
 * Plays one video through a QMediaPlayer that renders into its own video sink and audio output,
 * all of them children of the controller. Player signals and converted sink frames all end in
 * updated(). The controller keeps its own completion flag, which play(), pause(), seekTo() and
 * position_ms() consult. initialize() opens the source and waits until the media is known, has
 * failed, or the open time-out has run out.
 */
#include "widgets/video_player_controller.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

#include <qcoro/qcorotimer.h>

#include "base/time_source.h"
#include "widgets/video_frame_image.h"

namespace orvex {

VideoPlayerController::VideoPlayerController(QString path, QObject* parent)
    : QObject(parent),
      m_path(std::move(path)),
      m_player(new QMediaPlayer(this)),
      m_sink(new QVideoSink(this)),
      m_audio(new QAudioOutput(this)) {
  m_player->setVideoSink(m_sink);
  m_player->setAudioOutput(m_audio);
  // The sink sends an invalid frame while it stops or dies: the context is
  // this object, whose members the slot reads.
  connect(m_sink, &QVideoSink::videoFrameChanged, this, &VideoPlayerController::onFrame);
  connect(m_player, &QMediaPlayer::mediaStatusChanged, this, &VideoPlayerController::onStatus);
  connect(m_player, &QMediaPlayer::positionChanged, this, &VideoPlayerController::updated);
  connect(m_player, &QMediaPlayer::durationChanged, this, &VideoPlayerController::updated);
  connect(m_player, &QMediaPlayer::playbackStateChanged, this, &VideoPlayerController::updated);
}

VideoPlayerController::~VideoPlayerController() {
  // Cut before stop(), so the frames and status changes that stopping emits do not reach a
  // controller being destroyed.
  disconnect(m_sink, nullptr, this, nullptr);
  disconnect(m_player, nullptr, this, nullptr);
  m_player->stop();
}

QCoro::Task<bool> VideoPlayerController::initialize() {
  // A second call does not reopen the file.
  if (m_initialized) co_return true;
  QPointer<VideoPlayerController> self(this);
  m_player->setSource(QUrl::fromLocalFile(m_path));
  const auto known = [this] {
    const auto status = m_player->mediaStatus();
    return status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia ||
           status == QMediaPlayer::BufferingMedia || status == QMediaPlayer::EndOfMedia;
  };
  const auto failed = [this] {
    return m_player->mediaStatus() == QMediaPlayer::InvalidMedia ||
           m_player->error() != QMediaPlayer::NoError;
  };
  if (!known() && !failed()) {
    // The player reports its status by signals that may never come for a
    // broken file: look at it on a short real-time poll until the product
    // time-out runs out.
    QTimer limit;
    limit.setSingleShot(true);
    TimeSource::start(limit, kOpenTimeout);
    // Checks every 15 ms; self guards against the controller being deleted during a sleep, since
    // the lambdas read this.
    while (self && !known() && !failed() && limit.isActive()) {
      auto pausing = QCoro::sleepFor(std::chrono::milliseconds(15));
      co_await std::move(pausing);
    }
  }
  if (!self) co_return false;
  // A time-out with the status still unknown counts as not opened.
  m_initialized = known() && !failed();
  Q_EMIT updated();
  co_return m_initialized;
}

void VideoPlayerController::setLooping(bool looping) {
  // Completion is tracked only when the player plays once, which onStatus() checks through loops()
  // == 1.
  m_player->setLoops(looping ? QMediaPlayer::Infinite : 1);
}

void VideoPlayerController::play() {
  if (m_completed) {
    m_completed = false;
    // After the end, play starts over from the beginning.
    m_player->setPosition(0);
  }
  m_player->play();
  Q_EMIT updated();
}

void VideoPlayerController::pause() {
  // At the end the player has stopped on the last frame already; pausing it
  // again would rewind some backends to the start.
  if (m_completed) return;
  m_player->pause();
  Q_EMIT updated();
}

void VideoPlayerController::seekTo(qint64 position_ms) {
  if (m_completed) {
    // For an 8000 ms video that has ended, a seek to 8000 does nothing, while a seek to 3000
    // leaves the completed state and shows that frame paused.
    if (position_ms >= duration_ms()) return;
    m_completed = false;
    m_player->setPosition(position_ms);
    m_player->pause();
  } else {
    m_player->setPosition(position_ms);
  }
  Q_EMIT updated();
}

bool VideoPlayerController::isPlaying() const {
  return m_player->playbackState() == QMediaPlayer::PlayingState;
}

qint64 VideoPlayerController::position_ms() const {
  // While completed, the position reads as the full duration.
  return m_completed ? duration_ms() : m_player->position();
}

qint64 VideoPlayerController::duration_ms() const {
  return m_player->duration();
}

QSize VideoPlayerController::videoSize() const {
  // The size of the kept frame wins over the sink's report once a frame exists.
  if (!m_frame.isNull()) return m_frame.size();
  return m_sink->videoSize();
}

void VideoPlayerController::onFrame(const QVideoFrame& frame) {
  // Invalid and unconvertible frames are skipped, so the last good picture stays after the player
  // stops.
  if (!frame.isValid()) return;
  QImage image = videoFrameToImage(frame);
  if (image.isNull()) return;
  m_frame = std::move(image);
  Q_EMIT updated();
}

void VideoPlayerController::onStatus() {
  if (m_player->mediaStatus() == QMediaPlayer::EndOfMedia && m_player->loops() == 1) {
    // Looping playback never sets completion here, because its loops() differs from 1.
    m_completed = true;
  }
  Q_EMIT updated();
}

}  // namespace orvex
