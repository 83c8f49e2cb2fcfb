/*
 * Holds the viewer's state: the item list and its current index, the photo's zoom and rotation
 * relative to its fitted size, and the controller of a current video. Navigation sets the index,
 * emits the signals the view listens to, then calls initMedia, which either starts a video or
 * disposes the video state and resets the photo. Zoom travels both ways: zoomTo, rotateImage and
 * resetScale push changes into MediaZoomController, and its stateReported comes back through
 * onZoomReport. Video setup is asynchronous and is guarded by a generation counter that every
 * dispose bumps. onInit must run before use, and onClose releases the subscription and the video.
 */
#include "ui/album/media_viewer_logic.h"

#include <cmath>
#include <stdexcept>

#include "app_core/app_toast.h"
#include "app_core/router.h"
#include "base/guarded.h"
#include "intl/language_intl.h"
#include "ui/album/album_logic.h"
#include "widgets/media_zoom_image_view.h"
#include "widgets/video_player_controller.h"

namespace orvex {
namespace {

// Reports echo what zoomTo set; a rounding step must not move the value off
// its bound (the buttons compare against the bounds).
constexpr double kSameScale = 1e-9;

}  // namespace

// The zoom controller is owned as a child of this object. The starting index takes effect only in
// onInit.
MediaViewerLogic::MediaViewerLogic(int initialIndex, QList<AlbumModel> mediaList,
                                   AlbumLogic* albumLogic)
    : m_mediaList(std::move(mediaList)),
      m_albumLogic(albumLogic),
      m_initialIndex(initialIndex),
      m_zoomController(new MediaZoomController(this)) {}

MediaViewerLogic::~MediaViewerLogic() {
  disposeVideoState();
}

AlbumModel MediaViewerLogic::currentMedia() const {
  // Throws on an empty list, so callers check emptiness first. The index is clamped: 7 in a list
  // of 5 gives item 4.
  if (m_mediaList.isEmpty()) throw std::runtime_error("Media list is empty");
  const int index = std::clamp(m_currentIndex, 0, static_cast<int>(m_mediaList.size()) - 1);
  return m_mediaList.at(index);
}

bool MediaViewerLogic::currentIsVideo() const {
  return !m_mediaList.isEmpty() && currentMedia().isVideo();
}

void MediaViewerLogic::setCurrentIndex(int index) {
  // Setting the same index emits nothing, so the view keeps its page.
  if (m_currentIndex == index) return;
  m_currentIndex = index;
  Q_EMIT currentIndexChanged();
}

void MediaViewerLogic::setVideoInitialized(bool initialized) {
  // Emits even when the value is unchanged, so the view always re-reads the video state.
  m_isVideoInitialized = initialized;
  Q_EMIT videoChanged();
}

// --- lifecycle ---------------------------------------------------------------

void MediaViewerLogic::onInit() {
  // Order matters: the index first, so the view builds the page; then the jump request; then the
  // zoom subscription; and only then initMedia.
  Controller::onInit();
  setCurrentIndex(m_initialIndex);
  Q_EMIT pageJumpRequested(m_initialIndex);
  m_zoomSubscription = connect(m_zoomController, &MediaZoomController::stateReported, this,
                               &MediaViewerLogic::onZoomReport);
  initMedia(m_initialIndex);
}

void MediaViewerLogic::onClose() {
  // The zoom reports stop before the video is released and the base close runs.
  QObject::disconnect(m_zoomSubscription);
  disposeVideoState();
  Controller::onClose();
}

void MediaViewerLogic::initMedia(int index) {
  // Out-of-range indices are ignored.
  if (index < 0 || index >= m_mediaList.size()) return;
  const AlbumModel& item = m_mediaList.at(index);
  if (item.isVideo()) {
    m_hasBaseScale = false;
    // The video is initialised in the background. Only the base scale is cleared here, and the
    // previous video is disposed inside initVideo.
    spawn(initVideo(item.path()));
  } else {
    disposeVideoState();
    resetPhotoState();
  }
}

void MediaViewerLogic::resetPhotoState() {
  m_zoomController->reset();
  m_rotation = 0;
  m_scale = 1.0;
  m_hasBaseScale = false;
  Q_EMIT zoomChanged();
}

// --- video ------------------------------------------------------------------------

QCoro::Task<> MediaViewerLogic::initVideo(QString path) {
  // Any previous controller is released first. The generation taken here identifies this attempt.
  disposeVideoState();
  m_completionHandled = false;
  const quint64 generation = ++m_videoGeneration;
  QPointer<MediaViewerLogic> self(this);
  auto* controller = new VideoPlayerController(path, this);
  m_videoController = controller;
  // Emitted before waiting, while the video is not yet initialised, so the view shows its spinner
  // meanwhile.
  Q_EMIT videoChanged();
  auto initialising = controller->initialize();
  const bool ready = co_await std::move(initialising);
  // Another item (or the close) came first: that path released the controller.
  if (!self || generation != m_videoGeneration || m_videoController != controller) co_return;
  if (!ready) {
    // On failure the video stays uninitialised and videoChanged fires again.
    setVideoInitialized(false);
    co_return;
  }
  // Without looping, the end of the video is reported as completion, which onVideoUpdate handles.
  controller->setLooping(false);
  attachVideoListener();
  controller->play();
  // A video always reads as 100 % on the tool bar.
  m_scale = 1.0;
  Q_EMIT zoomChanged();
  setVideoInitialized(true);
}

void MediaViewerLogic::disposeVideoState() {
  // Bumping the generation makes any pending initVideo drop its result.
  ++m_videoGeneration;
  if (m_videoController) {
    detachVideoListener();
    VideoPlayerController* controller = m_videoController;
    m_videoController = nullptr;
    // The controller is paused now and deleted later on the event loop.
    controller->pause();
    controller->deleteLater();
  }
  m_completionHandled = false;
  m_isVideoInitialized = false;
  Q_EMIT videoChanged();
}

void MediaViewerLogic::attachVideoListener() {
  // Detaching first keeps at most one connection to the controller.
  detachVideoListener();
  if (!m_videoController) return;
  m_videoListener = connect(m_videoController, &VideoPlayerController::updated, this,
                            &MediaViewerLogic::onVideoUpdate);
}

void MediaViewerLogic::detachVideoListener() {
  QObject::disconnect(m_videoListener);
}

void MediaViewerLogic::onVideoUpdate() {
  VideoPlayerController* controller = m_videoController;
  // The end of playback is handled once. togglePlayPause clears m_completionHandled and attaches
  // the listener again for a replay.
  if (!controller || !controller->isInitialized() || m_completionHandled) return;
  if (controller->duration_ms() == 0 || !controller->isCompleted()) return;
  m_completionHandled = true;
  detachVideoListener();
  // Seeks to the full duration and pauses, so the player stays at the end.
  controller->seekTo(controller->duration_ms());
  controller->pause();
}

void MediaViewerLogic::togglePlayPause() {
  VideoPlayerController* controller = m_videoController;
  if (!controller || !controller->isInitialized()) return;
  if (controller->isPlaying()) {
    controller->pause();
    return;
  }
  m_completionHandled = false;
  attachVideoListener();
  controller->play();
}

void MediaViewerLogic::seekTo(qint64 position_ms) {
  if (!m_videoController || !m_videoController->isInitialized()) return;
  m_videoController->seekTo(position_ms);
}

// --- photo --------------------------------------------------------------------------

void MediaViewerLogic::onZoomReport(std::optional<double> scale, double rotation, bool initial) {
  // Reports are ignored for an empty list, for a video, or when there is no scale.
  if (m_mediaList.isEmpty() || currentIsVideo() || !scale) return;
  // A fit (a new photo, the original size, a resize before any zoom) is the
  // new 100 %.
  if (initial) m_hasBaseScale = false;
  // The first report after a fit becomes the base. For example, base 0.4 and a report of 0.8 give
  // a relative 2.0, shown as 200 %, clamped to the bounds.
  if (!m_hasBaseScale) {
    m_baseScale = *scale;
    m_hasBaseScale = true;
  }
  const double relative = std::clamp(*scale / m_baseScale, kMinScale, kMaxScale);
  if (std::abs(relative - m_scale) > kSameScale) m_scale = relative;
  m_rotation = rotation;
  Q_EMIT zoomChanged();
}

void MediaViewerLogic::zoomTo(double value) {
  if (m_mediaList.isEmpty() || currentIsVideo()) return;
  const double clamped = std::clamp(value, kMinScale, kMaxScale);
  // At a bound the clamped value equals the current one, so nothing is sent again.
  if (clamped == m_scale) return;
  m_scale = clamped;
  // Example: base 0.4 and a clamped 1.5 set the controller's scale to 0.6. Without a base, the
  // controller's current scale, or 1.0, serves as the reference.
  const double reference = m_hasBaseScale ? m_baseScale : m_zoomController->scale().value_or(1.0);
  Q_EMIT zoomChanged();
  m_zoomController->setScale(reference * clamped);
}

void MediaViewerLogic::zoomIn() {
  zoomTo(m_scale * kZoomStep);
}

void MediaViewerLogic::zoomOut() {
  zoomTo(m_scale / kZoomStep);
}

void MediaViewerLogic::resetScale() {
  if (m_mediaList.isEmpty() || currentIsVideo()) return;
  m_scale = 1.0;
  // The base is taken again from the controller's next report.
  m_hasBaseScale = false;
  m_rotation = 0;
  Q_EMIT zoomChanged();
  m_zoomController->reset();
}

void MediaViewerLogic::rotateImage() {
  if (m_mediaList.isEmpty() || currentIsVideo()) return;
  // Each call adds a quarter turn, and the rotation accumulates: four taps reach 2π.
  m_rotation += M_PI / 2;
  Q_EMIT zoomChanged();
  m_zoomController->setRotation(m_rotation);
}

// --- navigation ----------------------------------------------------------------------

void MediaViewerLogic::next() {
  // At the last item nothing moves, and a toast says so.
  if (m_currentIndex < m_mediaList.size() - 1) {
    setCurrentIndex(m_currentIndex + 1);
    Q_EMIT pageJumpRequested(m_currentIndex);
    initMedia(m_currentIndex);
  } else {
    AppToast::showError(orvex::tr(LanguageIntl::lastFile));
  }
}

void MediaViewerLogic::previous() {
  if (m_currentIndex < 1) {
    AppToast::showError(orvex::tr(LanguageIntl::firstFile));
    return;
  }
  setCurrentIndex(m_currentIndex - 1);
  Q_EMIT pageJumpRequested(m_currentIndex);
  initMedia(m_currentIndex);
}

// Ignores the current page and pages out of range. Unlike next and previous, it emits no
// pageJumpRequested.
void MediaViewerLogic::onPageChanged(int page) {
  if (page == m_currentIndex || page < 0 || page >= m_mediaList.size()) return;
  setCurrentIndex(page);
  initMedia(page);
}

void MediaViewerLogic::toggleFullScreen() {
  m_isFullScreen = !m_isFullScreen;
  Q_EMIT fullScreenChanged();
}

// --- album operations ------------------------------------------------------------------

void MediaViewerLogic::shareCurrentMedia() {
  if (m_mediaList.isEmpty() || !m_albumLogic) return;
  spawn(m_albumLogic->shareFile(currentMedia()));
}

void MediaViewerLogic::copyCurrentMedia() {
  if (m_mediaList.isEmpty() || !m_albumLogic) return;
  spawn(m_albumLogic->onFolderTap2Preview(currentMedia()));
}

QCoro::Task<> MediaViewerLogic::deleteCurrentMedia() {
  if (m_mediaList.isEmpty() || !m_albumLogic) co_return;
  QPointer<MediaViewerLogic> self(this);
  auto deleting = m_albumLogic->deleteFile(currentMedia());
  const bool deleted = co_await std::move(deleting);
  // Closes only if this object still exists after the wait and the album reports the file as
  // deleted.
  if (self && deleted) closeViewer();
}

void MediaViewerLogic::closeViewer() {
  // Only the viewer's own route is closed, and only while it is on top.
  Router& router = Router::instance();
  const auto top = router.current();
  // Compares the top route's id with this logic's route, so another route on top, or an already
  // closed viewer, is left alone.
  if (!top || top->id != routeId() || isClosed()) return;
  router.pop();
}

}  // namespace orvex
