/*
 * Builds the video view: a spinner while the controller is not ready, otherwise the fitted frame
 * with a bottom bar of play/pause, position, slider and duration. The slider's press, moves and
 * release drive a SliderLogic. Its changed signal and the controller's updated signal both lead to
 * refresh, which rewrites the labels, icon and slider and schedules a repaint. The seek goes out
 * only on release, through the onSeek callback. applyMetrics recomputes fonts and sizes whenever
 * the screen metrics change.
 */
#include "ui/album/video_player_controls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QSlider>

#include "app_core/app_gesture.h"
#include "app_core/app_screen_info.h"
#include "app_core/asset_icon.h"
#include "intl/language_intl.h"
#include "ui/album/progress_spinner.h"
#include "ui/album/slider_logic.h"
#include "widgets/video_player_controller.h"

namespace orvex {
namespace {

// A press on the seek track jumps the handle there and keeps dragging it, so a
// click seeks to the clicked time (the press and release run the usual drag).
class SeekTrackStyle final : public QProxyStyle {
 public:
  // Making the left button an absolute-set button, and no button a page-set button, moves the
  // handle straight to the pressed spot instead of stepping by a page.
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == QStyle::SH_Slider_AbsoluteSetButtons) return Qt::LeftButton;
    if (hint == QStyle::SH_Slider_PageSetButtons) return Qt::NoButton;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

constexpr double kBarWidth = 736;
constexpr double kBarHeight = 45;
constexpr double kBarBottom = 37;
constexpr double kBarRadius = 6;
const QString kPlayIcon = QStringLiteral("assets/svg/album/ic_play.svg");
const QString kPauseIcon = QStringLiteral("assets/svg/album/ic_pause.svg");

// The bar's rounded translucent box.
class ControlBar final : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent* /*event*/) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), d(kBarRadius), d(kBarRadius));
    painter.fillPath(box, QColor(0, 0, 0, 0x88));
  }
};

}  // namespace

// Negative positions count as zero. For example, 3,725,000 ms is 3725 s, which gives 62 % 60 = 2
// minutes and 5 seconds, so "02:05".
QString formatPlaybackTime(qint64 position_ms) {
  const qint64 seconds = std::max<qint64>(0, position_ms) / 1000;
  return QStringLiteral("%1:%2")
      .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
      .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

VideoPlayerControls::VideoPlayerControls(VideoPlayerController* controller,
                                         std::function<void()> onPlayPause,
                                         std::function<void(qint64)> onSeek, QWidget* parent)
    : QWidget(parent),
      m_controller(controller),
      m_onSeek(std::move(onSeek)),
      m_slider(new SliderLogic(this)),
      m_spinner(new ProgressSpinner(Qt::white, this)),
      m_bar(new ControlBar(this)),
      m_playPauseIcon(new AssetIcon(kPlayIcon)),
      m_position(new QLabel),
      m_seek(new QSlider(Qt::Horizontal)),
      m_duration(new QLabel) {
  m_playPause = new AppGesture(m_playPauseIcon, std::move(onPlayPause));
  auto* row = new QHBoxLayout(m_bar);
  row->setSpacing(0);
  row->addWidget(m_playPause);
  row->addWidget(m_position);
  row->addWidget(m_seek, 1);
  row->addWidget(m_duration);
  for (QLabel* label : {m_position, m_duration}) {
    label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
  }
  m_seek->setFocusPolicy(Qt::NoFocus);
  // The track is thin; the area that takes a press is as high as a button.
  m_seek->setMinimumHeight(AppGesture::kMinimumHit_px);
  // Before the style sheet, which draws on top of this style.
  auto* trackStyle = new SeekTrackStyle;
  // Parented to the slider so the style is deleted with it; QWidget::setStyle does not take
  // ownership.
  trackStyle->setParent(m_seek);
  m_seek->setStyle(trackStyle);
  m_seek->setStyleSheet(QStringLiteral(
      "QSlider::groove:horizontal { height: 3px; background: #848484; border: none; }"
      "QSlider::sub-page:horizontal { background: #0A87FC; height: 3px; }"
      "QSlider::add-page:horizontal { background: #848484; height: 3px; }"
      "QSlider::handle:horizontal { background: #0A87FC; width: 14px; height: 14px;"
      " margin: -6px 0; border-radius: 7px; }"));
  connect(m_seek, &QSlider::valueChanged, this, [this](int value) {
    // m_settingSlider marks refresh's own setValue calls, and changes made while the handle is not
    // held are ignored, so only a user drag updates the drag value.
    if (m_settingSlider || !m_seek->isSliderDown()) return;
    m_slider->drag(value);
  });
  // The drag state begins at the press, so the position label shows the slider's value before the
  // handle moves.
  connect(m_seek, &QSlider::sliderPressed, this, [this] { m_slider->drag(m_seek->value()); });
  connect(m_seek, &QSlider::sliderReleased, this, [this] {
    // endDrag clears the drag state before the seek is requested, so the label falls back to the
    // controller's position afterwards.
    const qint64 target = m_slider->endDrag(m_seek->value());
    if (m_onSeek) m_onSeek(target);
  });
  connect(m_slider, &SliderLogic::changed, this, &VideoPlayerControls::refresh);
  // With a null controller nothing connects, and refresh and paintEvent treat the view as not
  // ready.
  if (m_controller) {
    connect(m_controller, &VideoPlayerController::updated, this, &VideoPlayerControls::refresh);
  }
  connect(&AppScreenInfo::instance(), &AppScreenInfo::metricsChanged, this,
          &VideoPlayerControls::applyMetrics);
  // Both run once here, so the widgets have fonts, sizes and text before the first metrics change
  // or playback update.
  applyMetrics();
  refresh();
}

VideoPlayerControls::~VideoPlayerControls() = default;

QString VideoPlayerControls::playPauseIcon() const {
  return m_playPauseIcon->path();
}

qint64 VideoPlayerControls::shownPosition_ms() const {
  // While dragging, the dragged time takes precedence over the playback position, which keeps
  // advancing meanwhile.
  if (m_slider->isDragging()) return static_cast<qint64>(m_slider->dragValue());
  return m_controller ? m_controller->position_ms() : 0;
}

void VideoPlayerControls::applyMetrics() {
  const QFont font = textStyle(14);
  m_position->setFont(font);
  m_duration->setFont(font);
  // The cast relies on the constructor giving m_bar a QHBoxLayout.
  auto* row = static_cast<QHBoxLayout*>(m_bar->layout());
  row->setContentsMargins(di(20), 0, di(30), 0);
  m_playPause->fitChild(QSize(di(16), di(16)), QMargins(di(10), di(5), di(10), di(5)));
  m_position->setContentsMargins(di(10), 0, di(10), 0);
  m_duration->setContentsMargins(di(10), 0, 0, 0);
  m_spinner->setDiameter(di(48));
  // A null event makes resizeEvent only reposition the children, because a metrics change alters
  // the scaled sizes without a real resize.
  resizeEvent(nullptr);
}

void VideoPlayerControls::resizeEvent(QResizeEvent* event) {
  if (event) QWidget::resizeEvent(event);
  m_spinner->setGeometry(rect());
  // The bar uses the scaled design width, but is never wider than the view and never narrower than
  // 1 pixel.
  const int barWidth = std::max(1, std::min(di(kBarWidth), width()));
  // High enough for the play button's hit area in a small window.
  m_bar->setFixedSize(barWidth, std::max(di(kBarHeight), AppGesture::kMinimumHit_px));
  // The bar is centred horizontally, with its bottom edge di(kBarBottom) above the view's bottom.
  m_bar->move((width() - barWidth) / 2, height() - di(kBarBottom) - m_bar->height());
}

void VideoPlayerControls::refresh() {
  const bool ready = m_controller && m_controller->isInitialized();
  m_spinner->setVisible(!ready);
  m_bar->setVisible(ready);
  if (!ready) {
    update();
    return;
  }
  // The maximum is at least 1, so a zero or unknown duration still gives the slider a non-empty
  // range.
  const qint64 maximum = std::max<qint64>(1, m_controller->duration_ms());
  const qint64 shown = shownPosition_ms();
  m_position->setText(formatPlaybackTime(shown));
  m_duration->setText(formatPlaybackTime(m_controller->duration_ms()));
  const QString icon = m_controller->isPlaying() ? kPauseIcon : kPlayIcon;
  // The path is compared first because refresh runs on every playback update.
  if (m_playPauseIcon->path() != icon) m_playPauseIcon->setPath(icon);
  m_playPause->setAccessibleName(
      orvex::tr(m_controller->isPlaying() ? LanguageIntl::pause : LanguageIntl::play));
  m_seek->setAccessibleName(orvex::tr(LanguageIntl::playbackPosition));
  // While the user holds the handle, the slider is left alone so playback updates do not pull it
  // away from the pointer. The flag keeps the resulting valueChanged out of the drag state.
  if (!m_seek->isSliderDown()) {
    m_settingSlider = true;
    m_seek->setMaximum(static_cast<int>(maximum));
    m_seek->setValue(static_cast<int>(std::clamp<qint64>(shown, 0, maximum)));
    m_settingSlider = false;
  }
  update();
}

void VideoPlayerControls::paintEvent(QPaintEvent* /*event*/) {
  // Nothing is painted until the controller is initialised; the spinner child covers the view
  // during that time.
  if (!m_controller || !m_controller->isInitialized()) return;
  const QImage& frame = m_controller->frame();
  if (frame.isNull()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  QSizeF size = QSizeF(m_controller->videoSize());
  // An empty video size falls back to the widget's own size, so the frame then fills the view.
  if (size.isEmpty()) size = QSizeF(this->size());
  // The frame is fitted with its aspect ratio kept: a 1920x1080 video in an 800x600 view becomes
  // 800x450, drawn 75 pixels down from the top.
  const QSizeF shown = size.scaled(QSizeF(this->size()), Qt::KeepAspectRatio);
  const QRectF target((width() - shown.width()) / 2, (height() - shown.height()) / 2, shown.width(),
                      shown.height());
  painter.drawImage(target, frame);
}

}  // namespace orvex
