#include "widgets/video_thumbnail_widget.h"

#include <QMediaPlayer>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

#include "base/time_source.h"
#include "media/video_thumbnailer.h"
#include "widgets/video_frame_image.h"

namespace orvex {

namespace {

const QColor kBoxColor(0xFF1A1A1A);
constexpr double kIconOpacity = 0.38;
constexpr int kIconSize = 24;
// Frames this close before the target count as the target's (frame times are
// rounded by some backends).
constexpr qint64 kFrameTolerance_us = 50'000;

// A video camera, drawn in a 24 x 24 box.
void drawCameraIcon(QPainter& p, const QRectF& box) {
  p.save();
  p.translate(box.topLeft());
  p.scale(box.width() / 24.0, box.height() / 24.0);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, int(255 * kIconOpacity)));
  p.drawRoundedRect(QRectF(2, 6, 13.5, 12), 2, 2);
  QPainterPath lens;
  lens.moveTo(16.5, 10.5);
  lens.lineTo(22, 7);
  lens.lineTo(22, 17);
  lens.lineTo(16.5, 13.5);
  lens.closeSubpath();
  p.drawPath(lens);
  p.restore();
}

}  // namespace

VideoThumbnailWidget::VideoThumbnailWidget(QString path, QWidget* parent)
    : QWidget(parent), m_path(std::move(path)) {
  m_waiting = true;
  VideoThumbnailer::instance().request(
      m_path, VideoThumbnailer::kLargeSize, this,
      [this](VideoThumbnailer::Outcome outcome, const QImage& frame) {
        m_waiting = false;
        switch (outcome) {
          case VideoThumbnailer::Outcome::frame:
            m_frame = frame;
            m_frameTaken = true;
            m_ready = true;
            update();
            Q_EMIT finished(true);
            return;
          case VideoThumbnailer::Outcome::failed:
            fail();
            return;
          case VideoThumbnailer::Outcome::noGenerator:
            startPlayer();
            return;
        }
      });
}

void VideoThumbnailWidget::startPlayer() {
  m_player = new QMediaPlayer(this);
  m_sink = new QVideoSink(this);
  m_player->setVideoSink(m_sink);
  // The sink reports an invalid frame synchronously while it stops or dies:
  // these connections end with this widget (and release() cuts them first).
  connect(m_player, &QMediaPlayer::mediaStatusChanged, this, &VideoThumbnailWidget::onMediaStatus);
  connect(m_player, &QMediaPlayer::errorOccurred, this, &VideoThumbnailWidget::fail);
  connect(m_sink, &QVideoSink::videoFrameChanged, this, &VideoThumbnailWidget::onFrame);
  TimeSource::singleShot(kFrameTimeout, this, [this] {
    if (!m_frameTaken) fail();
  });
  m_player->setSource(QUrl::fromLocalFile(m_path));
}

VideoThumbnailWidget::~VideoThumbnailWidget() {
  release();
}

void VideoThumbnailWidget::release() {
  if (m_sink) disconnect(m_sink, nullptr, this, nullptr);
  if (m_player) {
    disconnect(m_player, nullptr, this, nullptr);
    m_player->stop();
    m_player->setVideoSink(nullptr);
    delete m_player;
  }
  delete m_sink;
}

void VideoThumbnailWidget::onMediaStatus() {
  if (!m_player) return;
  switch (m_player->mediaStatus()) {
    case QMediaPlayer::LoadedMedia:
      if (m_target_ms >= 0) return;
      m_target_ms = m_player->duration() >= kFramePosition.count() ? kFramePosition.count() : 0;
      if (m_target_ms > 0) m_player->setPosition(m_target_ms);
      // Decoding runs only while the player plays; the first frame at the
      // target ends it at once, and nothing is ever shown but that frame.
      m_player->play();
      return;
    case QMediaPlayer::EndOfMedia:
      // The video ended before the target (its last frame lies just before
      // 1 s): the newest frame seen is the closest there is.
      if (!m_frameTaken && !m_frame.isNull()) {
        finish();
      } else if (!m_frameTaken) {
        fail();
      }
      return;
    case QMediaPlayer::InvalidMedia:
      fail();
      return;
    default:
      return;
  }
}

void VideoThumbnailWidget::onFrame(const QVideoFrame& frame) {
  if (m_frameTaken || m_failed || m_target_ms < 0 || !frame.isValid()) return;
  const qint64 start_us = frame.startTime();
  const qint64 at_us = start_us >= 0 ? start_us : (m_player ? m_player->position() * 1000 : 0);
  QImage image = videoFrameToImage(frame);
  if (image.isNull()) return;
  m_frame = std::move(image);
  m_framePosition_us = start_us;
  if (at_us + kFrameTolerance_us < m_target_ms * 1000) {
    // Before the target: some backends ignore a seek made before playback
    // started; ask again once now that frames flow.
    if (!m_seekRepeated && m_player) {
      m_seekRepeated = true;
      m_player->setPosition(m_target_ms);
    }
    return;
  }
  finish();
}

void VideoThumbnailWidget::finish() {
  m_frameTaken = true;
  // Shared with everyone else who shows this video.
  VideoThumbnailer::instance().store(m_path, m_frame);
  // Released on the next turn: the sink is still delivering this frame.
  QMetaObject::invokeMethod(
      this,
      [this] {
        release();
        m_ready = true;
        update();
        Q_EMIT finished(true);
      },
      Qt::QueuedConnection);
}

void VideoThumbnailWidget::fail() {
  if (m_frameTaken || m_failed) return;
  m_failed = true;
  m_frame = QImage();
  m_framePosition_us = -1;
  QMetaObject::invokeMethod(
      this,
      [this] {
        release();
        update();
        Q_EMIT finished(false);
      },
      Qt::QueuedConnection);
}

QRect VideoThumbnailWidget::frameRect(QSize frameSize, const QRect& area) {
  const int w = frameSize.width() > 0 ? frameSize.width() : 640;
  const int h = frameSize.height() > 0 ? frameSize.height() : 360;
  const QSize fitted = QSize(w, h).scaled(area.size(), Qt::KeepAspectRatio);
  const QPoint topLeft(area.x() + (area.width() - fitted.width()) / 2,
                       area.y() + (area.height() - fitted.height()) / 2);
  return QRect(topLeft, fitted);
}

void VideoThumbnailWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  if (m_ready && !m_frame.isNull()) {
    p.drawImage(frameRect(m_frame.size(), rect()), m_frame);
    return;
  }
  p.fillRect(rect(), kBoxColor);
  p.setRenderHint(QPainter::Antialiasing);
  const double side = std::min<double>(kIconSize, std::min(width(), height()) * 0.6);
  drawCameraIcon(p, QRectF((width() - side) / 2, (height() - side) / 2, side, side));
}

}  // namespace orvex
