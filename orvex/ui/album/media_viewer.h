// MediaViewer: one photo or video of the album at a time, full window on
// black, opened by the album over itself as an unnamed route (openMediaViewer)
// and closed by going back one route.
//
// Bands from top to bottom: the top bar (back, logo, name, the "Selected1"
// marker, delete, show in file manager, copy), the centre band (previous
// arrow, the page of the current item, next arrow) and the tool bar (photo:
// rotate, zoom percentage, zoom out / in with their disabled icons at the
// bounds, original size, full screen; otherwise only full screen, active for
// a video). Full screen hides the bars and arrows and shows a floating exit
// button. The viewer takes the keyboard focus: Left/Right move, Up/Down zoom,
// Space plays or pauses, F11 enters or leaves full screen, Escape leaves full
// screen or closes, Delete deletes.
// Only the current item is ever loaded: a photo page holds a
// MediaZoomImageView, a video page the spinner until the video is ready and
// then VideoPlayerControls.
// Thread: GUI thread.
#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

#include "models/album_model.h"
#include "ui/album/media_viewer_logic.h"
#include "ui/album/video_player_controls.h"
#include "widgets/media_zoom_image_view.h"

class QHBoxLayout;
class QLabel;
class QStackedLayout;

namespace orvex {

class AppGesture;
class AssetIcon;

class MediaViewer final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(MediaViewer)

 public:
  // Registers a new MediaViewerLogic under tag() with the album's AlbumLogic
  // (looked up in the controller registry).
  MediaViewer(int index, QList<AlbumModel> files, QWidget* parent = nullptr);
  ~MediaViewer() override;

  [[nodiscard]] const QString& tag() const { return m_tag; }
  [[nodiscard]] MediaViewerLogic* logic() const { return m_logic; }

  // Tests and screenshots.
  [[nodiscard]] QWidget* topBar() const { return m_topBar; }
  [[nodiscard]] QWidget* toolBar() const { return m_toolBar; }
  [[nodiscard]] AppGesture* previousButton() const { return m_previous; }
  [[nodiscard]] AppGesture* nextButton() const { return m_next; }
  [[nodiscard]] AppGesture* zoomInButton() const { return m_zoomIn; }
  [[nodiscard]] AppGesture* zoomOutButton() const { return m_zoomOut; }
  [[nodiscard]] AppGesture* exitFullScreenButton() const { return m_exitFullScreen; }
  [[nodiscard]] QLabel* scaleLabel() const { return m_scaleLabel; }
  [[nodiscard]] MediaZoomImageView* imageView() const { return m_imageView; }
  // The current item's page (the photo view, or the video page).
  [[nodiscard]] QWidget* mediaPage() const { return m_page; }
  [[nodiscard]] VideoPlayerControls* videoControls() const { return m_videoControls; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  // Pages on a horizontal drag or swipe over the media and on the wheel with
  // Shift (or a horizontal wheel), wherever in the media area they happen.
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Next (+1) or previous (-1) item on the next event-loop turn.
  void pageLater(int step);
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void build();
  // Names the icon-only controls for assistive technology.
  void nameControls();
  void applyMetrics();
  void showPage();
  void showVideoState();
  void updateToolBar();
  void updateFullScreen();
  void leaveWindowFullScreen();

  QString m_tag;
  QPointer<MediaViewerLogic> m_logic;
  QWidget* m_topBar = nullptr;
  AssetIcon* m_backIcon = nullptr;
  AssetIcon* m_logo = nullptr;
  QLabel* m_appName = nullptr;
  AssetIcon* m_markerIcon = nullptr;
  QLabel* m_markerText = nullptr;
  AppGesture* m_back = nullptr;
  AppGesture* m_marker = nullptr;
  QList<AppGesture*> m_topActions;
  AppGesture* m_previous = nullptr;
  AppGesture* m_next = nullptr;
  QHBoxLayout* m_centre = nullptr;
  QWidget* m_pager = nullptr;
  QPointer<QWidget> m_page;
  QPointer<MediaZoomImageView> m_imageView;
  QPointer<VideoPlayerControls> m_videoControls;
  std::optional<QPointF> m_swipeFrom;  // global press position of a possible swipe
  int m_wheelPaging = 0;               // wheel eighths of a degree not yet paged
  QWidget* m_toolBar = nullptr;
  QWidget* m_photoTools = nullptr;
  AppGesture* m_rotate = nullptr;
  QLabel* m_scaleLabel = nullptr;
  AppGesture* m_zoomOut = nullptr;
  AssetIcon* m_zoomOutIcon = nullptr;
  AppGesture* m_zoomIn = nullptr;
  AssetIcon* m_zoomInIcon = nullptr;
  AppGesture* m_origin = nullptr;
  AppGesture* m_photoFullScreen = nullptr;
  AppGesture* m_otherFullScreen = nullptr;
  AppGesture* m_exitFullScreen = nullptr;
  // The window this viewer made full screen, and its state before.
  QPointer<QWidget> m_fullScreenWindow;
  Qt::WindowStates m_windowStateBefore;
};

// Opens the viewer over the current route on `index` of `files`.
void openMediaViewer(int index, const QList<AlbumModel>& files);

}  // namespace orvex
