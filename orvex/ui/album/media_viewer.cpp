/*
 * Shows one album item at a time on a black page and turns user input into calls on a
 * MediaViewerLogic that the viewer registers under its own tag. The logic's signals drive the
 * view: currentIndexChanged rebuilds the page, videoChanged swaps the spinner for the player
 * controls, zoomChanged refreshes the tool bar, and fullScreenChanged hides the bars and switches
 * the window state. An application-wide event filter turns swipes and horizontal wheel turns over
 * the media area into queued paging. Every button callback checks m_logic first, so taps made
 * after the logic is gone do nothing.
 */
#include "ui/album/media_viewer.h"

#include <QAbstractSlider>
#include <QApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "app_core/app_gesture.h"
#include "app_core/app_screen_info.h"
#include "app_core/asset_icon.h"
#include "app_core/controllers.h"
#include "app_core/router.h"
#include "app_core/translations_service.h"
#include "base/guarded.h"
#include "intl/language_intl.h"
#include "ui/album/album_logic.h"
#include "ui/album/media_viewer_logic.h"
#include "ui/album/progress_spinner.h"
#include "ui/album/video_player_controls.h"
#include "widgets/media_zoom_image_view.h"

namespace orvex {
namespace {

// Each zoom button has a normal and a disabled icon, and updateToolBar picks one by whether the
// scale sits at its bound.
const QString kZoomIn = QStringLiteral("assets/svg/album/ic_zoom_in.svg");
const QString kZoomInDisabled = QStringLiteral("assets/svg/album/ic_zoom_in_dis.svg");
const QString kZoomOut = QStringLiteral("assets/svg/album/ic_zoom_out.svg");
const QString kZoomOutDisabled = QStringLiteral("assets/svg/album/ic_zoom_out_dis.svg");

// The button takes the icon as its child. The sizing helpers and the zoom icon pointers read it
// back through child() and cast it to AssetIcon.
AppGesture* iconButton(const QString& path, std::function<void()> onTap) {
  return new AppGesture(new AssetIcon(path), std::move(onTap));
}

void sizeButton(AppGesture* button, QSize icon, int padding) {
  button->fitChild(icon, padding);
}

// The square-ish size of an icon `height` high, at its picture's aspect.
QSize iconSize(AppGesture* button, int height) {
  // Worked example: at aspect 1.5 and a height of 23, the width is 34 (34.5 truncated). The max
  // keeps the width at least 1 when the aspect is tiny or zero.
  const auto* icon = static_cast<AssetIcon*>(button->child());
  return {std::max(1, static_cast<int>(height * icon->aspectRatio())), height};
}

}  // namespace

// The factory captures the index and the list by value, so each viewer the router builds gets its
// own copy of the list.
void openMediaViewer(int index, const QList<AlbumModel>& files) {
  RouteOptions options;
  options.opaque = true;
  Router::instance().pushWidget(
      [index, files](const RouteInfo&) -> QWidget* { return new MediaViewer(index, files); },
      options);
}

// The tag includes the current millisecond time, so viewers opened at different moments register
// their logic under different keys.
MediaViewer::MediaViewer(int index, QList<AlbumModel> files, QWidget* parent)
    : QWidget(parent),
      m_tag(QStringLiteral("mediaViewer_") + QString::number(QDateTime::currentMSecsSinceEpoch())) {
  // Strong focus lets keyPressEvent receive the arrows, Space, F11, Escape and Delete.
  setFocusPolicy(Qt::StrongFocus);
  // Presses and wheel turns go to the widget under the pointer (the photo, the
  // video frame): watch them on their way there.
  qApp->installEventFilter(this);
  // The result may be null. In that case the logic's share, copy and delete return without doing
  // anything.
  auto* album = Controllers::find<AlbumLogic>();
  // The widgets must exist before the logic is registered, because the first signals reach
  // showPage and updateToolBar, which touch them.
  build();
  auto logic = std::make_unique<MediaViewerLogic>(index, std::move(files), album);
  MediaViewerLogic* raw = logic.get();
  // Wire before registering: registering runs onInit, which shows the first item.
  connect(raw, &MediaViewerLogic::currentIndexChanged, this, &MediaViewer::showPage);
  connect(raw, &MediaViewerLogic::zoomChanged, this, &MediaViewer::updateToolBar);
  connect(raw, &MediaViewerLogic::videoChanged, this, &MediaViewer::showVideoState);
  connect(raw, &MediaViewerLogic::fullScreenChanged, this, &MediaViewer::updateFullScreen);
  connect(&TranslationsService::instance(), &TranslationsService::languageChanged, this, [this] {
    m_appName->setText(orvex::tr(LanguageIntl::appName));
    m_markerText->setText(orvex::tr(LanguageIntl::selected) + QStringLiteral("1"));
    nameControls();
  });
  // m_logic holds the raw pointer before put() because registering runs onInit, whose
  // currentIndexChanged reaches showPage. showPage returns at once while m_logic is null. The next
  // assignment keeps what put() returns.
  m_logic = raw;
  m_logic = Controllers::put(std::move(logic), m_tag);
  connect(&AppScreenInfo::instance(), &AppScreenInfo::metricsChanged, this,
          &MediaViewer::applyMetrics);
  // Once registration is done, the sizes are applied, and the page and the bar visibility are
  // rebuilt from the logic's current state.
  applyMetrics();
  showPage();
  updateFullScreen();
}

// Stops watching application events and gives the window back the state it had before this viewer
// made it full screen.
MediaViewer::~MediaViewer() {
  qApp->removeEventFilter(this);
  leaveWindowFullScreen();
}

namespace {

// A swipe: at least this far sideways, and mostly sideways.
constexpr int kSwipeMinimum_px = 60;

// Walks from the pressed widget up to the pager. A slider or a gesture button on the way means the
// event belongs to that control, so it must not start a swipe or page.
bool insideControl(QWidget* widget, const QWidget* area) {
  for (QWidget* w = widget; w && w != area; w = w->parentWidget()) {
    if (qobject_cast<QAbstractSlider*>(w) || qobject_cast<AppGesture*>(w)) return true;
  }
  return false;
}

}  // namespace

// Several wheel steps queue several calls, and each one pages once. m_logic is checked again
// because the logic may be gone by the time the call runs.
void MediaViewer::pageLater(int step) {
  // The page that received the event is deleted by paging: page once its
  // delivery is over.
  QMetaObject::invokeMethod(
      this,
      [this, step] {
        if (!m_logic) return;
        if (step > 0) {
          m_logic->next();
        } else {
          m_logic->previous();
        }
      },
      Qt::QueuedConnection);
}

bool MediaViewer::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  // A quick second press arrives as a double click instead of a press.
  const bool press = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick;
  // Only presses, releases and wheel turns matter. Every other event passes untouched.
  if (!press && type != QEvent::MouseButtonRelease && type != QEvent::Wheel) {
    return false;
  }
  auto* widget = qobject_cast<QWidget*>(watched);
  // Only events aimed at the pager or its descendants are considered, and only while the viewer is
  // visible and the event is not inside a control.
  if (!m_logic || !widget || !isVisible() ||
      !(widget == m_pager || m_pager->isAncestorOf(widget)) || insideControl(widget, m_pager)) {
    return false;
  }
  // A zoomed photo pans on a drag and zooms on the wheel; it pages only at its fitted size.
  const bool zoomed =
      m_imageView && m_logic->zoomController() && !m_logic->zoomController()->isInitial();
  if (type == QEvent::Wheel) {
    auto* wheel = static_cast<QWheelEvent*>(event);
    const QPoint delta = wheel->angleDelta();
    const bool shift = wheel->modifiers() & Qt::ShiftModifier;
    // With Shift some platforms turn the vertical wheel into a horizontal one.
    const int amount = delta.x() != 0 ? delta.x() : (shift ? delta.y() : 0);
    if (amount == 0 || (!shift && delta.y() != 0)) return false;
    // Partial steps from fine-grained wheels add up. Three turns of -40 page once on the third,
    // and any remainder is kept for later turns.
    m_wheelPaging += amount;
    while (m_wheelPaging <= -120) {
      m_wheelPaging += 120;
      pageLater(+1);
    }
    while (m_wheelPaging >= 120) {
      m_wheelPaging -= 120;
      pageLater(-1);
    }
    // The wheel event is consumed even when the accumulated amount has not yet reached a step.
    return true;
  }
  auto* mouse = static_cast<QMouseEvent*>(event);
  if (mouse->button() != Qt::LeftButton) return false;
  if (press) {
    // An origin is recorded only at the fitted size. A zoomed photo's drag is a pan, so its
    // release finds no origin and does not page. The press itself always continues to its target.
    m_swipeFrom = zoomed ? std::nullopt : std::optional<QPointF>(mouse->globalPosition());
    return false;
  }
  if (!m_swipeFrom) return false;
  const QPointF moved = mouse->globalPosition() - *m_swipeFrom;
  // The origin is cleared here, so each press can page at most once.
  m_swipeFrom.reset();
  // Example: with an 800 px wide pager the threshold is max(60, 100) = 100. A move of (120, 50)
  // pages, but (120, 70) does not, because 120 < 2 × 70.
  const int minimum = std::max(kSwipeMinimum_px, m_pager->width() / 8);
  if (std::abs(moved.x()) < minimum || std::abs(moved.x()) < 2 * std::abs(moved.y())) return false;
  // Content follows the finger: dragging to the left brings the next item.
  pageLater(moved.x() < 0 ? +1 : -1);
  // The release is never consumed, so the widget underneath still sees it.
  return false;
}

// Builds three bands in a vertical layout: the top bar, the centre band with the pager, and the
// tool bar. The floating exit button is a direct child outside the layout, and resizeEvent places
// it. Widgets that applyMetrics resizes are kept in fields.
void MediaViewer::build() {
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(0);

  // Top bar.
  m_topBar = new QWidget;
  auto* top = new QHBoxLayout(m_topBar);
  top->setSpacing(0);
  m_backIcon = new AssetIcon(QStringLiteral("assets/svg/common/ic_back.svg"));
  m_back = new AppGesture(m_backIcon, [this] {
    if (m_logic) m_logic->closeViewer();
  });
  top->addWidget(m_back);
  m_logo = new AssetIcon(QStringLiteral("assets/png/common/ic_kestrel_logo.png"));
  top->addWidget(m_logo);
  m_appName = new QLabel(orvex::tr(LanguageIntl::appName));
  m_appName->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
  top->addWidget(m_appName);
  top->addStretch(1);
  auto* marker = new QWidget;
  auto* markerRow = new QHBoxLayout(marker);
  markerRow->setContentsMargins(0, 0, 0, 0);
  m_markerIcon = new AssetIcon(QStringLiteral("assets/png/common/ic_cancel_sel.png"));
  m_markerText = new QLabel(orvex::tr(LanguageIntl::selected) + QStringLiteral("1"));
  m_markerText->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
  markerRow->addWidget(m_markerIcon);
  markerRow->addWidget(m_markerText);
  // The marker closes the viewer just like the back button does.
  m_marker = new AppGesture(marker, [this] {
    if (m_logic) m_logic->closeViewer();
  });
  top->addWidget(m_marker);
  m_topActions = {
      iconButton(QStringLiteral("assets/svg/common/ic_delete.svg"),
                 [this] {
                   // Deletion is a coroutine that spawn starts. The viewer closes only after the
                   // album reports that the file was deleted.
                   if (m_logic) spawn(m_logic->deleteCurrentMedia());
                 }),
      iconButton(QStringLiteral("assets/svg/common/ic_share.svg"),
                 [this] {
                   if (m_logic) m_logic->shareCurrentMedia();
                 }),
      iconButton(QStringLiteral("assets/svg/common/ic_file_path.svg"),
                 [this] {
                   if (m_logic) m_logic->copyCurrentMedia();
                 }),
  };
  for (AppGesture* action : m_topActions) top->addWidget(action);
  layout->addWidget(m_topBar);

  // Centre band.
  m_centre = new QHBoxLayout;
  m_centre->setSpacing(0);
  m_previous = iconButton(QStringLiteral("assets/svg/album/ic_previous.svg"), [this] {
    if (m_logic) m_logic->previous();
  });
  m_next = iconButton(QStringLiteral("assets/svg/album/ic_next.svg"), [this] {
    if (m_logic) m_logic->next();
  });
  // The pager's layout holds the current page, which showPage replaces. eventFilter watches
  // presses and wheel turns aimed at it.
  m_pager = new QWidget;
  auto* pagerLayout = new QVBoxLayout(m_pager);
  pagerLayout->setContentsMargins(0, 0, 0, 0);
  m_centre->addWidget(m_previous, 0, Qt::AlignVCenter);
  m_centre->addWidget(m_pager, 1);
  m_centre->addWidget(m_next, 0, Qt::AlignVCenter);
  layout->addLayout(m_centre, 1);

  // Tool bar.
  m_toolBar = new QWidget;
  auto* tools = new QHBoxLayout(m_toolBar);
  tools->setContentsMargins(0, 0, 0, 0);
  m_photoTools = new QWidget;
  auto* photo = new QHBoxLayout(m_photoTools);
  photo->setContentsMargins(0, 0, 0, 0);
  m_rotate = iconButton(QStringLiteral("assets/svg/album/ic_rotation.svg"), [this] {
    if (m_logic) m_logic->rotateImage();
  });
  m_scaleLabel = new QLabel;
  m_scaleLabel->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
  m_zoomOut = iconButton(kZoomOut, [this] {
    if (m_logic) m_logic->zoomOut();
  });
  // The icon pointers are kept so updateToolBar can switch between the normal and disabled
  // pictures.
  m_zoomOutIcon = static_cast<AssetIcon*>(m_zoomOut->child());
  m_zoomIn = iconButton(kZoomIn, [this] {
    if (m_logic) m_logic->zoomIn();
  });
  m_zoomInIcon = static_cast<AssetIcon*>(m_zoomIn->child());
  m_origin = iconButton(QStringLiteral("assets/svg/album/ic_origin_scale.svg"), [this] {
    if (m_logic) m_logic->resetScale();
  });
  m_photoFullScreen = iconButton(QStringLiteral("assets/svg/album/ic_fullscreen.svg"), [this] {
    if (m_logic) m_logic->toggleFullScreen();
  });
  for (QWidget* item : std::initializer_list<QWidget*>{m_rotate, m_scaleLabel, m_zoomOut, m_zoomIn,
                                                       m_origin, m_photoFullScreen}) {
    photo->addWidget(item);
  }
  // A second full-screen button, shown in place of the photo tools whenever the current item is
  // not a photo.
  m_otherFullScreen = iconButton(QStringLiteral("assets/svg/album/ic_fullscreen.svg"), [this] {
    if (m_logic) m_logic->toggleFullScreen();
  });
  tools->addStretch(1);
  tools->addWidget(m_photoTools);
  tools->addWidget(m_otherFullScreen);
  tools->addStretch(1);
  layout->addWidget(m_toolBar);

  // Floating exit button (full screen only).
  auto* exitIcon = new AssetIcon(QStringLiteral("assets/svg/album/ic_exit_fullscreen.svg"));
  exitIcon->setTint(QColor(Qt::white));
  // The button is parented to the viewer itself rather than added to a layout, so it floats above
  // the centre band.
  m_exitFullScreen = new AppGesture(
      exitIcon,
      [this] {
        if (m_logic) m_logic->toggleFullScreen();
      },
      {}, this);
  // Keys belong to the viewer: no button keeps the focus (Space would tap it).
  for (AppGesture* button : findChildren<AppGesture*>()) button->setFocusPolicy(Qt::NoFocus);
  nameControls();
}

// Runs again on every language change, together with the label texts. at() requires exactly the
// three top actions that build() creates.
void MediaViewer::nameControls() {
  const std::pair<AppGesture*, LanguageIntl> names[] = {
      {m_back, LanguageIntl::back},
      {m_marker, LanguageIntl::cancel},
      {m_topActions.at(0), LanguageIntl::deleteFiles},
      {m_topActions.at(1), LanguageIntl::showInFolder},
      {m_topActions.at(2), LanguageIntl::copyToFolder},
      {m_previous, LanguageIntl::previousFile},
      {m_next, LanguageIntl::nextFile},
      {m_rotate, LanguageIntl::rotate},
      {m_zoomOut, LanguageIntl::zoomOut},
      {m_zoomIn, LanguageIntl::zoomIn},
      {m_origin, LanguageIntl::originalSize},
      {m_photoFullScreen, LanguageIntl::fullScreen},
      {m_otherFullScreen, LanguageIntl::fullScreen},
      {m_exitFullScreen, LanguageIntl::exitFullScreen},
  };
  for (const auto& [control, key] : names) control->setAccessibleName(orvex::tr(key));
}

// Runs again on every metricsChanged and on every full-screen change. The pager's side gap drops
// to 0 in full screen so the media uses the whole width.
void MediaViewer::applyMetrics() {
  const bool full = m_logic && m_logic->isFullScreen();
  layout()->setContentsMargins(0, di(20), 0, di(15));
  m_topBar->setFixedHeight(di(70));
  m_topBar->layout()->setContentsMargins(di(20), 0, di(40), 0);
  m_back->fitChild(QSize(di(13), di(19)));
  const int logoWidth = di(29);
  // The logo's height follows its picture. For example, a width of 29 at aspect 2 gives a height
  // of 14.
  m_logo->setFixedSize(logoWidth, static_cast<int>(logoWidth / m_logo->aspectRatio()));
  m_appName->setFont(textStyle(20));
  m_markerIcon->setFixedSize(di(17), di(17));
  m_markerText->setFont(textStyle(18));
  m_marker->setMinimumHeight(AppGesture::kMinimumHit_px);
  for (AppGesture* action : m_topActions) sizeButton(action, QSize(di(23), di(23)), di(8));
  m_centre->setContentsMargins(di(15), 0, di(15), 0);
  m_centre->setSpacing(0);
  sizeButton(m_previous, QSize(di(31), di(63)), 0);
  sizeButton(m_next, QSize(di(31), di(63)), 0);
  const int gap = full ? 0 : di(52);
  m_pager->setContentsMargins(gap, 0, gap, 0);
  m_toolBar->layout()->setContentsMargins(0, di(12), 0, di(12));
  static_cast<QHBoxLayout*>(m_photoTools->layout())->setSpacing(di(15));
  sizeButton(m_rotate, iconSize(m_rotate, di(26)), di(8));
  for (AppGesture* button : {m_zoomOut, m_zoomIn, m_origin, m_photoFullScreen}) {
    sizeButton(button, iconSize(button, di(23)), di(8));
  }
  sizeButton(m_otherFullScreen, iconSize(m_otherFullScreen, di(33)), di(8));
  m_scaleLabel->setFont(textStyle(18));
  sizeButton(m_exitFullScreen, QSize(di(40), di(40)), di(8));
  // Called with a null event only to place the exit button again, since its size may just have
  // changed. The null event skips the base handler.
  resizeEvent(nullptr);
}

void MediaViewer::resizeEvent(QResizeEvent* event) {
  if (event) QWidget::resizeEvent(event);
  // Places the button near the top-right corner and raises it above the pager it overlaps.
  m_exitFullScreen->move(width() - di(35) - m_exitFullScreen->width(), di(22));
  m_exitFullScreen->raise();
}

// Deletes the previous page and clears the view pointers that referred into it. An empty list
// leaves the pager blank. A video page starts as an empty stacked layout, which showVideoState
// fills.
void MediaViewer::showPage() {
  if (!m_logic) return;
  delete m_page.data();
  m_imageView = nullptr;
  m_videoControls = nullptr;
  if (m_logic->mediaList().isEmpty()) return;
  const AlbumModel item = m_logic->currentMedia();
  if (item.isVideo()) {
    m_page = new QWidget;
    auto* pageLayout = new QStackedLayout(m_page);
    Q_UNUSED(pageLayout);
  } else {
    m_imageView = new MediaZoomImageView(item.path(), m_logic->zoomController());
    m_page = m_imageView;
  }
  m_pager->layout()->addWidget(m_page);
  showVideoState();
  updateToolBar();
}

void MediaViewer::showVideoState() {
  // Photo pages, where m_imageView is set, and a missing page are left alone.
  if (!m_logic || !m_page || m_imageView) return;
  // The video page: the spinner until the video is ready, then the controls.
  auto* pageLayout = static_cast<QStackedLayout*>(m_page->layout());
  const bool ready = m_logic->isVideoInitialized() && m_logic->videoController();
  // The "controller" property records which controller the controls were built for. If the same
  // ready controller is still current, nothing is rebuilt.
  if (ready && m_videoControls &&
      m_videoControls->property("controller").value<QObject*>() ==
          static_cast<QObject*>(m_logic->videoController())) {
    return;
  }
  while (pageLayout->count() > 0) delete pageLayout->takeAt(0)->widget();
  m_videoControls = nullptr;
  if (ready) {
    // The callbacks hold a QPointer, so taps and seeks made after the logic is deleted do nothing.
    QPointer<MediaViewerLogic> logic = m_logic;
    m_videoControls = new VideoPlayerControls(
        m_logic->videoController(),
        [logic] {
          if (logic) logic->togglePlayPause();
        },
        [logic](qint64 position_ms) {
          if (logic) logic->seekTo(position_ms);
        });
    m_videoControls->setProperty("controller",
                                 QVariant::fromValue<QObject*>(m_logic->videoController()));
    pageLayout->addWidget(m_videoControls);
  } else {
    auto* spinner = new ProgressSpinner(Qt::white);
    spinner->setDiameter(di(48));
    pageLayout->addWidget(spinner);
  }
  updateToolBar();
}

void MediaViewer::updateToolBar() {
  if (!m_logic) return;
  // An empty list counts as "not a photo". The other full-screen button is then shown but stays
  // disabled, since it is enabled only for a video.
  const bool photo = !m_logic->mediaList().isEmpty() && !m_logic->currentIsVideo();
  m_photoTools->setVisible(photo);
  m_otherFullScreen->setVisible(!photo);
  m_otherFullScreen->setEnabled(m_logic->currentIsVideo());
  const double scale = m_logic->scale();
  // Example: a scale of 1.25 is shown as "125%", rounded to the nearest whole percent.
  m_scaleLabel->setText(QString::number(std::lround(scale * 100)) + QStringLiteral("%"));
  // A button at its bound is disabled and shows its disabled icon.
  const bool canZoomOut = scale > MediaViewerLogic::kMinScale;
  const bool canZoomIn = scale < MediaViewerLogic::kMaxScale;
  m_zoomOut->setEnabled(canZoomOut);
  m_zoomIn->setEnabled(canZoomIn);
  m_zoomOutIcon->setPath(canZoomOut ? kZoomOut : kZoomOutDisabled);
  m_zoomInIcon->setPath(canZoomIn ? kZoomIn : kZoomInDisabled);
}

void MediaViewer::updateFullScreen() {
  const bool full = m_logic && m_logic->isFullScreen();
  m_topBar->setVisible(!full);
  m_toolBar->setVisible(!full);
  m_previous->setVisible(!full);
  m_next->setVisible(!full);
  m_exitFullScreen->setVisible(full);
  applyMetrics();
  // The window goes full screen with the viewer, and back to the state it
  // had; a window that was full screen already stays so.
  QWidget* top = window();
  // When the viewer is itself the top-level window, its window state is left as it is.
  if (top == this) return;
  if (full && !top->isFullScreen()) {
    m_fullScreenWindow = top;
    m_windowStateBefore = top->windowState();
    top->setWindowState(m_windowStateBefore | Qt::WindowFullScreen);
  } else if (!full) {
    // leaveWindowFullScreen does nothing unless this viewer saved a window state.
    leaveWindowFullScreen();
  }
}

void MediaViewer::leaveWindowFullScreen() {
  // The saved state is restored only once. The pointer is then cleared, so the destructor's call
  // after leaving full screen does nothing. A deleted window also leaves a null pointer.
  if (!m_fullScreenWindow) return;
  m_fullScreenWindow->setWindowState(m_windowStateBefore);
  m_fullScreenWindow = nullptr;
}

void MediaViewer::keyPressEvent(QKeyEvent* event) {
  if (!m_logic) return;
  switch (event->key()) {
    case Qt::Key_Left:
      m_logic->previous();
      break;
    case Qt::Key_Right:
      m_logic->next();
      break;
    case Qt::Key_Up:
      m_logic->zoomIn();
      break;
    case Qt::Key_Down:
      m_logic->zoomOut();
      break;
    // On a photo this reaches togglePlayPause, which returns because no video controller exists.
    case Qt::Key_Space:
      m_logic->togglePlayPause();
      break;
    case Qt::Key_F11:
      m_logic->toggleFullScreen();
      break;
    // Escape works in two steps: it leaves full screen first, and only then closes the viewer.
    case Qt::Key_Escape:
      if (m_logic->isFullScreen()) {
        m_logic->toggleFullScreen();
      } else {
        m_logic->closeViewer();
      }
      break;
    case Qt::Key_Delete:
      spawn(m_logic->deleteCurrentMedia());
      break;
    default:
      // Keys not listed here go to the base handler.
      QWidget::keyPressEvent(event);
  }
}

void MediaViewer::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Taking the focus on show makes the keys work without a click first.
  setFocus(Qt::OtherFocusReason);
}

void MediaViewer::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  // Fills the whole viewer with black, behind every band.
  painter.fillRect(rect(), Qt::black);
}

}  // namespace orvex
