// MediaViewerLogic: the media viewer's controller.
//
// Registered under the viewer's own tag ("mediaViewer_<ms since epoch>"), so
// every opened viewer has its own; disposed with the viewer's route. Holds the
// items, the current index, the photo zoom (relative to the first fit of the
// current photo, 0.5 … 4.0) and rotation, the current video's controller and
// the full-screen flag; delete, show-in-file-manager and copy go through the
// album's AlbumLogic.
//
// Only the current item is loaded; moving to another item releases the
// previous video first, and each photo starts at its fit without rotation.
// A video plays at once, stops on its last frame at the end and starts from
// the beginning when played again.
// Thread: GUI thread.
#pragma once

#include "widgets/video_player_controller.h"

#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

#include "app_core/controllers.h"
#include "models/album_model.h"

namespace orvex {

class AlbumLogic;
class MediaZoomController;

class MediaViewerLogic final : public Controller {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(MediaViewerLogic)
  Q_PROPERTY(int currentIndex READ currentIndex NOTIFY currentIndexChanged)
  Q_PROPERTY(double scale READ scale NOTIFY zoomChanged)
  Q_PROPERTY(double rotation READ rotation NOTIFY zoomChanged)
  Q_PROPERTY(bool isVideoInitialized READ isVideoInitialized NOTIFY videoChanged)
  Q_PROPERTY(bool isFullScreen READ isFullScreen NOTIFY fullScreenChanged)

 public:
  static constexpr double kMinScale = 0.5;
  static constexpr double kMaxScale = 4.0;
  static constexpr double kZoomStep = 1.2;

  MediaViewerLogic(int initialIndex, QList<AlbumModel> mediaList, AlbumLogic* albumLogic);
  ~MediaViewerLogic() override;

  [[nodiscard]] const QList<AlbumModel>& mediaList() const { return m_mediaList; }
  [[nodiscard]] int initialIndex() const { return m_initialIndex; }
  [[nodiscard]] int currentIndex() const { return m_currentIndex; }
  // The item at currentIndex (clamped); throws std::runtime_error
  // ("Media list is empty") for an empty list.
  [[nodiscard]] AlbumModel currentMedia() const;
  [[nodiscard]] bool currentIsVideo() const;
  [[nodiscard]] double scale() const { return m_scale; }
  [[nodiscard]] double rotation() const { return m_rotation; }
  [[nodiscard]] double baseScale() const { return m_baseScale; }
  [[nodiscard]] bool hasBaseScale() const { return m_hasBaseScale; }
  [[nodiscard]] bool isVideoInitialized() const { return m_isVideoInitialized; }
  [[nodiscard]] bool isFullScreen() const { return m_isFullScreen; }
  [[nodiscard]] MediaZoomController* zoomController() const { return m_zoomController; }
  [[nodiscard]] VideoPlayerController* videoController() const { return m_videoController; }
  [[nodiscard]] AlbumLogic* albumLogic() const { return m_albumLogic; }

  void initMedia(int index);
  void next();
  void previous();
  // The pager moved to `page` by itself.
  void onPageChanged(int page);
  void zoomIn();
  void zoomOut();
  void resetScale();
  void rotateImage();
  void togglePlayPause();
  void seekTo(qint64 position_ms);
  void toggleFullScreen();
  void shareCurrentMedia();
  void copyCurrentMedia();
  QCoro::Task<> deleteCurrentMedia();
  void closeViewer();

 Q_SIGNALS:
  void currentIndexChanged();
  // The pager is to show `page` at once (no animation).
  void pageJumpRequested(int page);
  void zoomChanged();
  // isVideoInitialized or the video controller changed.
  void videoChanged();
  void fullScreenChanged();

 protected:
  void onInit() override;
  void onClose() override;

 private:
  QCoro::Task<> initVideo(QString path);
  void disposeVideoState();
  void resetPhotoState();
  void onZoomReport(std::optional<double> scale, double rotation, bool initial);
  void attachVideoListener();
  void detachVideoListener();
  void onVideoUpdate();
  void zoomTo(double value);
  void setCurrentIndex(int index);
  void setVideoInitialized(bool initialized);

  QList<AlbumModel> m_mediaList;
  QPointer<AlbumLogic> m_albumLogic;
  int m_initialIndex;
  int m_currentIndex = 0;
  MediaZoomController* m_zoomController;
  QMetaObject::Connection m_zoomSubscription;
  double m_rotation = 0;
  double m_scale = 1.0;
  double m_baseScale = 1.0;
  bool m_hasBaseScale = false;
  bool m_isVideoInitialized = false;
  QPointer<VideoPlayerController> m_videoController;
  QMetaObject::Connection m_videoListener;
  bool m_completionHandled = false;
  bool m_isFullScreen = false;
  quint64 m_videoGeneration = 0;
};

}  // namespace orvex
