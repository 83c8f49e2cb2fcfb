#include "ui/album/album_video_frames.h"

#include <QPointer>

#include "media/video_thumbnailer.h"
#include "widgets/video_thumbnail_widget.h"

namespace orvex {
namespace {

// Owns the hidden widget for the loader (a QObject parent cannot own a widget).
class FrameJob final : public QObject {
 public:
  FrameJob(const QString& path, QObject* parent)
      : QObject(parent), m_widget(new VideoThumbnailWidget(path)) {
    m_widget->setAttribute(Qt::WA_DontShowOnScreen);
  }
  ~FrameJob() override { delete m_widget.data(); }
  Q_DISABLE_COPY_MOVE(FrameJob)

  [[nodiscard]] VideoThumbnailWidget* widget() const { return m_widget; }

 private:
  QPointer<VideoThumbnailWidget> m_widget;
};

// Without ffmpeg: the frame from a hidden widget's own player.
QObject* frameFromPlayer(const QString& path, QObject* parent,
                         std::function<void(std::optional<QImage>)> done) {
  auto* job = new FrameJob(path, parent);
  VideoThumbnailWidget* widget = job->widget();
  const auto answer = [widget, done = std::move(done)](bool ready) {
    if (ready) {
      done(widget->frame());
    } else {
      done(std::nullopt);
    }
  };
  if (widget->isReady() || widget->hasFailed()) {
    answer(widget->isReady());
    return job;
  }
  QObject::connect(widget, &VideoThumbnailWidget::finished, job, answer);
  return job;
}

}  // namespace

VideoFrameLoader videoThumbnailFrames() {
  return [](const QString& path, QObject* parent,
            std::function<void(std::optional<QImage>)> done) -> QObject* {
    // The job is the request's lifetime: deleting it drops the request.
    auto* job = new QObject(parent);
    VideoThumbnailer::instance().request(
        path, VideoThumbnailer::kLargeSize, job,
        [job, path, done](VideoThumbnailer::Outcome outcome, const QImage& frame) {
          switch (outcome) {
            case VideoThumbnailer::Outcome::frame:
              done(frame);
              return;
            case VideoThumbnailer::Outcome::failed:
              done(std::nullopt);
              return;
            case VideoThumbnailer::Outcome::noGenerator:
              // Owned by the job, so dropping the job cancels it too.
              frameFromPlayer(path, job, done);
              return;
          }
        });
    return job;
  };
}

}  // namespace orvex
