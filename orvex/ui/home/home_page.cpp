/*
 * Builds and runs the camera home screen: a top bar with logo, title, settings icon and device
 * chip; a left bar with the delay selector; a centre area with the offline picture or the live
 * preview; and a right bar with the round action buttons, the controls panel and the last-file
 * thumbnail. HomeLogic holds the capture state. Each signal from the logic, the devices manager,
 * the camera manager, the screen metrics or the language feeds applyState, which redraws every
 * control from that state. Sizes are computed in relayout, which ends by calling applyState, and
 * applyState calls relayout back only when a size-changing text or the panel changes. The nested
 * home widgets paint themselves and expose small setters that HomePage drives.
 */
#include "ui/home/home_page.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QVariant>

#include <chrono>
#include <cmath>
#include <memory>

#include "app_core/app_gesture.h"
#include "app_core/app_screen_info.h"
#include "app_core/app_toast.h"
#include "app_core/asset_icon.h"
#include "app_core/controllers.h"
#include "app_core/overlay_service.h"
#include "app_core/router.h"
#include "app_core/translations_service.h"
#include "base/guarded.h"
#include "base/time_source.h"
#include "intl/camera_controls_intl.h"
#include "intl/language_intl.h"
#include "managers/devices_manager.h"
#include "sdk/orvex_sdk.h"
#include "ui/home/camera_controls_panel.h"
#include "ui/home/home_logic.h"
#include "ui/home/last_file_thumbnail.h"
#include "ui/home/sound_level_meter.h"
#include "utils/app_utils.h"

namespace orvex {

namespace {

// Design units of the layout (1920 x 1080 canvas).
constexpr double kTopPadding = 20;
constexpr double kSidePadding = 30;
constexpr double kLogoHeight = 30;
constexpr double kTitleGap = 10;
constexpr double kTitleFont = 18;
constexpr double kRowGap = 12;
constexpr double kSettingsWidth = 26;
// The top bar spans padding, logo row, gap, settings row and gap: 20 + 30 + 12 + 26 + 12 = 100
// design units, and the row below starts there.
constexpr double kTopBarHeight = kTopPadding + kLogoHeight + kRowGap + kSettingsWidth + kRowGap;
constexpr double kBalanceWidth = 200;
constexpr double kChipHeight = 50;
constexpr double kChipRadius = 22;
constexpr double kChipPadding = 15;
constexpr double kChipIconWidth = 45;
constexpr double kChipGap = 8;
constexpr double kArrowWidth = 19;
constexpr double kDelayIconWidth = 35;
constexpr double kBarMargin = 35;
constexpr double kButtonSize = 62;
constexpr double kButtonGap = 21;
constexpr double kButtonIcon = 27;
constexpr double kRightTopSpace = 48;
constexpr double kThumbnailSize = 48;
constexpr double kThumbnailRadius = 5;
constexpr double kAreaLeft = 10;
constexpr double kAreaTop = 15;
constexpr double kAreaRight = 30;
constexpr double kAreaBottom = 40;
constexpr double kOfflineImageWidth = 187;
constexpr double kOfflineTextGap = 37;
constexpr double kOfflineFont = 25;
constexpr double kPillBottom = 23;
constexpr double kPillHeight = 46;
constexpr double kPillRadius = 12;
constexpr double kPillGap = 10;
constexpr double kPillFont = 20;
constexpr double kDimmedOpacity = 0.3;
// The sound level meter, right of the recording pill, centred on it.
constexpr double kMeterWidth = 120;
constexpr double kMeterHeight = 16;
// Pixel floors for the meter, so on a small window it stays at least 60 x 8 px however small the
// converted design size gets.
constexpr int kMeterMinWidth_px = 60;
constexpr int kMeterMinHeight_px = 8;

const QColor kChipColor(0xFF2C2C2C);
const QColor kOfflineTextColor(0xFF8C8C8C);
const QColor kDotColor(0xFFC8232F);
const QColor kRecordingColor(0xFFF5222D);

// Despite the name, the text colour is the `color` argument; only the default is white. The label
// is translucent so the parent's painted background shows through.
QLabel* whiteLabel(QWidget* parent, const QColor& color = Qt::white) {
  auto* label = new QLabel(parent);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  label->setAttribute(Qt::WA_TranslucentBackground);
  return label;
}

// Dims `control` to 30 % and makes it ignore taps, or undoes that.
void setDimmed(QWidget* control, bool dimmed) {
  // A disabled widget takes no mouse or keyboard input, so the opacity effect alone is not what
  // blocks taps.
  control->setEnabled(!dimmed);
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(control->graphicsEffect());
  // The effect is added only once; a second dim call finds it through graphicsEffect() and leaves
  // it.
  if (dimmed && !effect) {
    effect = new QGraphicsOpacityEffect(control);
    effect->setOpacity(kDimmedOpacity);
    control->setGraphicsEffect(effect);
  } else if (!dimmed && effect) {
    // Qt deletes the installed effect when it is replaced, so removing it needs no separate
    // delete.
    control->setGraphicsEffect(nullptr);
  }
}

}  // namespace

namespace home {

// The top bar's device chip: device icon, device title, down arrow.
class DeviceChip final : public QWidget {
 public:
  explicit DeviceChip(QWidget* parent = nullptr)
      : QWidget(parent),
        m_icon(new AssetIcon(QStringLiteral("assets/png/common/ic_device.png"), this)),
        m_text(whiteLabel(this)),
        m_arrow(new AssetIcon(QStringLiteral("assets/svg/common/ic_arrow_downward.svg"), this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    m_arrow->setTint(Qt::white);
  }

  void setText(const QString& text) {
    m_text->setText(text);
    applyMetrics();
  }
  [[nodiscard]] QString text() const { return m_text->text(); }

  // Lays out icon, text and arrow left to right and fits the chip's width to them. Example:
  // padding 15, icon 45, gap 8, text 100, arrow 19 gives 15 + 45 + 8 + 100 + 8 + 19 + 15 = 210 px
  // wide. Called from setText and from HomePage::applyMetrics, since the font and every size
  // depend on the screen metrics.
  void applyMetrics() {
    m_text->setFont(textStyle(kTitleFont));
    const int height = di(kChipHeight);
    const int iconWidth = di(kChipIconWidth);
    const int arrowWidth = di(kArrowWidth);
    const int padding = di(kChipPadding);
    const int gap = di(kChipGap);
    const int textWidth = m_text->fontMetrics().horizontalAdvance(m_text->text());
    int x = padding;
    // The icon is never taller than the chip; it is centred vertically in it.
    const int iconHeight = std::min(height, iconWidth);
    m_icon->setGeometry(x, (height - iconHeight) / 2, iconWidth, iconHeight);
    x += iconWidth + gap;
    m_text->setGeometry(x, 0, textWidth, height);
    x += textWidth + gap;
    m_arrow->setGeometry(x, (height - arrowWidth) / 2, arrowWidth, arrowWidth);
    x += arrowWidth + padding;
    setFixedSize(x, height);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kChipColor);
    // The corner radius is capped at half the height, so a short chip becomes a full capsule
    // instead of a distorted shape.
    const double radius = std::min(d(kChipRadius), height() / 2.0);
    p.drawRoundedRect(QRectF(rect()), radius, radius);
  }

 private:
  AssetIcon* m_icon;
  QLabel* m_text;
  AssetIcon* m_arrow;
};

// A round action button: white with a black icon or a text, or red with the
// white stop mark while recording.
class RoundButton final : public QWidget {
 public:
  explicit RoundButton(const QString& iconPath, QWidget* parent = nullptr)
      : QWidget(parent), m_icon(iconPath.isEmpty() ? nullptr : new AssetIcon(iconPath, this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    if (m_icon) m_icon->setTint(Qt::black);
  }

  void setText(const QString& text) {
    if (text == m_text) return;
    m_text = text;
    update();
  }
  [[nodiscard]] const QString& text() const { return m_text; }
  void setStopMark(bool stopMark) {
    if (stopMark == m_stopMark) return;
    m_stopMark = stopMark;
    // While recording, the icon hides so only the red disc and the white square show.
    if (m_icon) m_icon->setVisible(!stopMark);
    update();
  }
  [[nodiscard]] bool hasStopMark() const { return m_stopMark; }

 protected:
  void resizeEvent(QResizeEvent*) override {
    // With no icon there is nothing to place; the text is laid out at paint time.
    if (!m_icon) return;
    const int side = di(kButtonIcon);
    m_icon->setGeometry((width() - side) / 2, (height() - side) / 2, side, side);
  }

  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(m_stopMark ? kRecordingColor : QColor(Qt::white));
    p.drawEllipse(QRectF(rect()));
    // The stop mark wins over the text: a stop-marked button never draws its text.
    if (m_stopMark) {
      const double side = d(20);
      p.setBrush(Qt::white);
      p.drawRoundedRect(QRectF((width() - side) / 2, (height() - side) / 2, side, side), d(5),
                        d(5));
    } else if (!m_text.isEmpty()) {
      // The zoom label has no style of its own: the platform font, in black.
      p.setPen(Qt::black);
      p.drawText(rect(), Qt::AlignCenter, m_text);
    }
  }

 private:
  AssetIcon* m_icon;
  QString m_text;
  bool m_stopMark = false;
};

// A breathing pill over the preview: a red dot whose opacity follows the
// breathing animation, and a white text.
class Pill final : public QWidget {
 public:
  // `widthUnits` is the pill's minimum width and `dotUnits` the dot's diameter, both in design
  // units; DeviceArea makes a 180-wide pill with a 17 dot for recording and an 80-wide one with a
  // 12 dot for the countdown.
  Pill(double widthUnits, double dotUnits, QWidget* parent)
      : QWidget(parent), m_widthUnits(widthUnits), m_dotUnits(dotUnits) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

  void setText(const QString& text) {
    if (text == m_text) return;
    m_text = text;
    // A wider text widens the pill about its centre.
    const int fitted = designSize().width();
    // Example: a pill at x 100, 180 wide, that needs 220 moves to x 100 + (180 - 220) / 2 = 80, so
    // its centre stays at 190.
    if (fitted != width()) setGeometry(x() + (width() - fitted) / 2, y(), fitted, height());
    update();
  }
  [[nodiscard]] const QString& text() const { return m_text; }
  void setDotOpacity(double opacity) {
    m_dotOpacity = opacity;
    // The breathing animation calls this many times a second; a hidden pill skips the repaint.
    if (isVisible()) update();
  }
  // The design width, or wider when the text at its smallest readable size
  // needs it (a small window), with a gap at both ends.
  [[nodiscard]] QSize designSize() const {
    const double needed = d(m_dotUnits) + d(kPillGap) +
                          QFontMetricsF(textStyle(kPillFont)).horizontalAdvance(m_text) +
                          2 * d(kPillGap);
    // Needed width is dot + gap + text + two gaps, rounded up; the design width is the floor.
    return QSize(std::max(di(m_widthUnits), static_cast<int>(std::ceil(needed))), di(kPillHeight));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 128));
    p.drawRoundedRect(QRectF(rect()), d(kPillRadius), d(kPillRadius));
    const QFont font = textStyle(kPillFont);
    const QFontMetricsF metrics(font);
    const double dot = d(m_dotUnits);
    const double gap = d(kPillGap);
    const double textWidth = metrics.horizontalAdvance(m_text);
    // Dot, gap and text are centred as one group inside the pill.
    const double left = (width() - (dot + gap + textWidth)) / 2;
    QColor dotColor = kDotColor;
    // The opacity sets only the dot's alpha; the background and text are untouched.
    dotColor.setAlphaF(float(m_dotOpacity));
    p.setBrush(dotColor);
    p.drawEllipse(QRectF(left, (height() - dot) / 2, dot, dot));
    p.setFont(font);
    p.setPen(Qt::white);
    // One extra pixel of width keeps the last glyph from being clipped by rounding of the measured
    // advance.
    p.drawText(QRectF(left + dot + gap, 0, textWidth + 1, height()), Qt::AlignVCenter, m_text);
  }

 private:
  double m_widthUnits;
  double m_dotUnits;
  QString m_text;
  double m_dotOpacity = 1.0;
};

// The shutter's flash over the picture: white, fading out over kFlashTime.
// Drawn only while it fades; it never takes input.
class ShutterFlash final : public QWidget {
 public:
  // The nominal duration; flash() passes it through TimeSource::real each time before applying it.
  static constexpr std::chrono::milliseconds kFlashTime{150};

  explicit ShutterFlash(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("home_shutter_flash"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    hide();
    m_fade.setStartValue(1.0);
    m_fade.setEndValue(0.0);
    m_fade.setEasingCurve(QEasingCurve::OutQuad);
    connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
      m_opacity = value.toDouble();
      update();
    });
    // The widget hides itself when the fade ends, so it paints nothing between flashes.
    connect(&m_fade, &QVariantAnimation::finished, this, &QWidget::hide);
  }

  // Starts the flash at full strength (again, if one is fading).
  void flash() {
    // Stopping first lets a second shutter restart the fade from full strength instead of being
    // ignored.
    m_fade.stop();
    m_opacity = 1.0;
    m_fade.setDuration(static_cast<int>(TimeSource::real(kFlashTime).count()));
    show();
    // Raised so the flash paints above the preview and the pills, which are its siblings.
    raise();
    update();
    m_fade.start();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QColor white(Qt::white);
    // At full strength the white is 90 % opaque; it fades to transparent as the opacity falls to
    // 0.
    white.setAlphaF(float(0.9 * m_opacity));
    p.fillRect(rect(), white);
  }

 private:
  QVariantAnimation m_fade;
  double m_opacity = 0.0;
};

// Between the bars: the offline picture, or the live preview at the camera's
// aspect ratio with the two pills over it.
class DeviceArea final : public QWidget {
 public:
  explicit DeviceArea(QWidget* parent)
      : QWidget(parent),
        m_offline(new QWidget(this)),
        m_offlineImage(
            new AssetIcon(QStringLiteral("assets/png/common/ic_offline.png"), m_offline)),
        m_offlineText(whiteLabel(m_offline, kOfflineTextColor)),
        m_previewHost(new QWidget(this)),
        m_recordingPill(new Pill(180, 17, this)),
        m_countdownPill(new Pill(80, 12, this)),
        m_meter(new SoundLevelMeter(this)),
        m_flash(new ShutterFlash(this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    m_offlineText->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_previewHost->setObjectName(QStringLiteral("home_preview_host"));
    m_recordingPill->setObjectName(QStringLiteral("home_recording_pill"));
    m_countdownPill->setObjectName(QStringLiteral("home_countdown_pill"));
    m_recordingPill->hide();
    m_countdownPill->hide();
    m_meter->hide();
  }

  Pill* recordingPill() const { return m_recordingPill; }
  ShutterFlash* shutterFlash() const { return m_flash; }
  Pill* countdownPill() const { return m_countdownPill; }
  SoundLevelMeter* soundMeter() const { return m_meter; }
  QWidget* preview() const { return m_preview; }
  // isHidden reflects only the widget's own hide/show, so this stays true while the area or window
  // itself is hidden.
  bool isOfflineShown() const { return !m_offline->isHidden(); }

  // The offline panel and the preview host are mutually exclusive; the pills, meter and flash are
  // separate siblings and keep their own visibility.
  void setOnline(bool online) {
    m_offline->setVisible(!online);
    m_previewHost->setVisible(online);
  }

  // Builds the preview through `make` when it should show and does not
  // exist; destroys it when it should not show.
  void setPreviewShown(bool shown, const std::function<QWidget*(QWidget*)>& make) {
    // A null result from `make` leaves no preview, so the next call with `shown` true tries again.
    if (shown && !m_preview) {
      m_preview = make(m_previewHost);
      if (m_preview) {
        m_preview->setObjectName(QStringLiteral("home_preview"));
        m_preview->show();
      }
      relayout();
    } else if (!shown && m_preview) {
      // m_preview is a QPointer, so it becomes null once the widget is deleted and a later call
      // can build a new one.
      delete m_preview;
    }
  }

  void setAspectRatio(double ratio) {
    // Exact equality avoids a relayout on every applyState when the ratio has not changed.
    if (ratio == m_aspectRatio) return;
    m_aspectRatio = ratio;
    relayout();
  }

  void setOfflineText(const QString& text) { m_offlineText->setText(text); }

  void relayout() {
    // The stack inside its margins.
    const QRect stack =
        rect().adjusted(di(kAreaLeft), di(kAreaTop), -di(kAreaRight), -di(kAreaBottom));
    m_previewHost->setGeometry(stack);
    // The preview at the camera's aspect, centred in the stack; the pills sit
    // over the picture, 23 above its bottom edge.
    QSize fitted(1000, static_cast<int>(std::lround(1000 / m_aspectRatio)));
    fitted.scale(stack.size(), Qt::KeepAspectRatio);
    const QRect picture((stack.width() - fitted.width()) / 2,
                        (stack.height() - fitted.height()) / 2, fitted.width(), fitted.height());
    if (m_preview) m_preview->setGeometry(picture);
    // `picture` is relative to the preview host, but the flash and the pills are children of this
    // area, so the stack's offset is added.
    m_flash->setGeometry(picture.translated(stack.topLeft()));
    for (Pill* pill : {m_recordingPill, m_countdownPill}) {
      const QSize size = pill->designSize();
      // picture.bottom() + 1 is the picture's bottom edge, so each pill's bottom sits 23 design
      // units above it; both pills share this place.
      pill->setGeometry(stack.x() + picture.x() + (picture.width() - size.width()) / 2,
                        stack.y() + picture.bottom() + 1 - di(kPillBottom) - size.height(),
                        size.width(), size.height());
    }
    const QRect pill = m_recordingPill->geometry();
    // The meter takes its position from the recording pill's geometry just set, so it must follow
    // the pill loop.
    const QSize meter(std::max(di(kMeterWidth), kMeterMinWidth_px),
                      std::max(di(kMeterHeight), kMeterMinHeight_px));
    m_meter->setGeometry(pill.right() + 1 + di(kPillGap), pill.center().y() - meter.height() / 2,
                         meter.width(), meter.height());
    // Offline: the picture, and the text 37 below it, centred together.
    m_offline->setGeometry(rect());
    m_offlineText->setFont(textStyle(kOfflineFont));
    const int imageWidth = di(kOfflineImageWidth);
    const int imageHeight =
        static_cast<int>(std::lround(imageWidth / std::max(0.01, m_offlineImage->aspectRatio())));
    const int textHeight = m_offlineText->fontMetrics().height();
    const int total = imageHeight + di(kOfflineTextGap) + textHeight;
    const int top = (height() - total) / 2;
    m_offlineImage->setGeometry((width() - imageWidth) / 2, top, imageWidth, imageHeight);
    m_offlineText->setGeometry(0, top + imageHeight + di(kOfflineTextGap), width(), textHeight);
  }

 protected:
  void resizeEvent(QResizeEvent*) override { relayout(); }

 private:
  QWidget* m_offline;
  AssetIcon* m_offlineImage;
  QLabel* m_offlineText;
  QWidget* m_previewHost;
  QPointer<QWidget> m_preview;
  Pill* m_recordingPill;
  Pill* m_countdownPill;
  SoundLevelMeter* m_meter;
  ShutterFlash* m_flash;
  // Starts at 4:3 until applyState passes the camera's own ratio.
  double m_aspectRatio = 4.0 / 3.0;
};

}  // namespace home

// --- HomePage --------------------------------------------------------------------

HomePage::HomePage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("home_page"));
  setAutoFillBackground(false);
  // m_logic can be null; every use below checks it first.
  m_logic = Controllers::put(std::make_unique<HomeLogic>(&devicesManager()));

  // The bars come first: buildRightBar creates m_controlsPanel, which the camera connections below
  // need, and each build needs m_logic for its tap handlers.
  buildTopBar();
  buildLeftBar();
  m_deviceArea = new home::DeviceArea(this);
  buildRightBar();

  // Breathing: 0.1 -> 1.0 in one second, back in the next, without end.
  m_breathAnimation.setStartValue(0.1);
  m_breathAnimation.setEndValue(1.0);
  m_breathAnimation.setDuration(1000);
  QEasingCurve easeInOut(QEasingCurve::BezierSpline);
  easeInOut.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
  m_breathAnimation.setEasingCurve(easeInOut);
  // Both pills share one animation, so their dots breathe in step.
  connect(&m_breathAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    m_deviceArea->recordingPill()->setDotOpacity(v.toDouble());
    m_deviceArea->countdownPill()->setDotOpacity(v.toDouble());
  });
  // Reversing on each finish runs forward then backward forever; the duration applies per
  // direction.
  connect(&m_breathAnimation, &QVariantAnimation::finished, this, [this] {
    m_breathAnimation.setDirection(m_breathAnimation.direction() == QAbstractAnimation::Forward
                                       ? QAbstractAnimation::Backward
                                       : QAbstractAnimation::Forward);
    m_breathAnimation.start();
  });
  m_breathAnimation.start();

  // Without logic, state-driven updates are not connected; the camera and metric signals below
  // still reach applyState, which returns at once.
  if (m_logic) {
    connect(m_logic, &HomeLogic::stateChanged, this, &HomePage::applyState);
    connect(m_logic, &HomeLogic::shutter, this, [this] {
      if (m_deviceArea->preview()) m_deviceArea->shutterFlash()->flash();
    });
    DevicesManager& manager = m_logic->devicesManager();
    connect(&manager, &DevicesManager::selectedDeviceChanged, this, &HomePage::applyState);
    connect(&manager, &DevicesManager::lastSavedFileChanged, this, &HomePage::applyState);
  }
  UvcCameraManager& camera = orvexSDK().cameraManager();
  // A change in the camera's native size or resolution can change the preview aspect ratio that
  // applyState passes on.
  connect(&camera, &UvcCameraManager::nativeWidthChanged, this, &HomePage::applyState);
  connect(&camera, &UvcCameraManager::nativeHeightChanged, this, &HomePage::applyState);
  connect(&camera, &UvcCameraManager::currentCameraResolutionChanged, this, &HomePage::applyState);
  // The level goes to the meter alone: nothing else repaints ten times a second.
  SoundLevelMeter* meter = m_deviceArea->soundMeter();
  connect(&camera, &UvcCameraManager::soundLevelChanged, meter, &SoundLevelMeter::setPeak);
  // The panel gets the current controls now, and later lists through the signal.
  m_controlsPanel->setControls(camera.cameraControls());
  connect(&camera, &UvcCameraManager::cameraControlsChanged, m_controlsPanel,
          &CameraControlsPanel::setControls);
  connect(&AppScreenInfo::instance(), &AppScreenInfo::metricsChanged, this,
          &HomePage::applyMetrics);
  connect(&TranslationsService::instance(), &TranslationsService::languageChanged, this,
          &HomePage::applyState);
  // Runs the first full layout, which through relayout also makes the first applyState.
  applyMetrics();

  // The keyboard: Space takes a photo and R starts or stops a recording,
  // wherever the focus is in the window (Enter taps the focused control);
  // they go through the buttons, so dimmed buttons and the tap throttle
  // apply as to a click. Enabled only while this screen is the current one
  // (applyState), and they do nothing while a popup is open.
  // C opens and closes the camera controls panel the same way.
  const auto addKey = [this](QKeySequence key, AppGesture* button) {
    auto* shortcut = new QShortcut(key, this);
    shortcut->setContext(Qt::WindowShortcut);
    shortcut->setAutoRepeat(false);
    connect(shortcut, &QShortcut::activated, this, [this, key, button] {
      // Checks happen at key time, since the screen may have been left or a dialog opened after
      // the shortcut was enabled.
      if (!m_logic || !m_logic->isCurrentPage() || OverlayService::instance().dialogCount() > 0) {
        return;
      }
      // Space belongs to the focused panel control when the panel holds focus; otherwise it takes
      // a photo.
      if (key == QKeySequence(Qt::Key_Space) && deliverSpaceToPanel()) return;
      button->tap();
    });
  };
  addKey(QKeySequence(Qt::Key_Space), m_photoTarget);
  addKey(QKeySequence(Qt::Key_R), m_recordTarget);
  addKey(QKeySequence(Qt::Key_C), m_controlsTarget);
}

HomePage::~HomePage() {
  // Stopped explicitly so its finished handler cannot restart it while the page is being torn
  // down.
  m_breathAnimation.stop();
}

void HomePage::buildTopBar() {
  m_topLeft = new QWidget(this);
  m_logo = new AssetIcon(QStringLiteral("assets/png/common/ic_kestrel_logo.png"), m_topLeft);
  m_title = whiteLabel(m_topLeft);
  m_title->setObjectName(QStringLiteral("home_title"));
  m_settingsIcon = new AssetIcon(QStringLiteral("assets/svg/setting/ic_setting.svg"));
  m_settingsIcon->setTint(Qt::white);
  // A child of the page: its hit area may reach past the left column.
  m_settings = new AppGesture(
      m_settingsIcon, [this] { onSettingsTap(); }, {}, this);
  m_settings->setObjectName(QStringLiteral("home_settings"));

  m_chip = new home::DeviceChip();
  m_chipTarget = new AppGesture(
      m_chip,
      [this] {
        // spawn runs the returned task; the chip tap toggles the device through the logic.
        if (m_logic) spawn(m_logic->toogleDevice());
      },
      {}, this);
  m_chipTarget->setObjectName(QStringLiteral("home_device_chip"));
  // The chip target is handed to the logic through setDeviceSelectionKey.
  if (m_logic) m_logic->setDeviceSelectionKey(m_chipTarget);
}

void HomePage::buildLeftBar() {
  m_delayIcon = new AssetIcon(delayIconFor(0));
  m_delay = new AppGesture(
      m_delayIcon,
      [this] {
        if (m_logic) m_logic->switchDelayTakeStatus();
      },
      {}, this);
  m_delay->setObjectName(QStringLiteral("home_delay"));
}

void HomePage::buildRightBar() {
  m_photo = new home::RoundButton(QStringLiteral("assets/svg/common/ic_camera.svg"));
  m_photoTarget = new AppGesture(
      m_photo,
      [this] {
        if (m_logic) spawn(m_logic->takePhoto());
      },
      {}, this);
  m_photoTarget->setObjectName(QStringLiteral("home_photo"));

  m_record = new home::RoundButton(QStringLiteral("assets/svg/common/ic_record.svg"));
  m_recordTarget = new AppGesture(
      m_record,
      [this] {
        if (!m_logic) return;
        if (m_logic->isRecording()) {
          spawn(m_logic->stopRecording());
        } else {
          spawn(m_logic->startRecording());
        }
      },
      {}, this);
  m_recordTarget->setObjectName(QStringLiteral("home_record"));

  m_zoom = new home::RoundButton(QString());
  // Zoom and the panel toggle react to every tap, unlike the throttled photo, record, delay and
  // settings targets.
  AppGestureOptions unthrottled;
  unthrottled.throttle = false;
  m_zoomTarget = new AppGesture(
      m_zoom,
      [this] {
        if (m_logic) m_logic->zoomIn();
      },
      unthrottled, this);
  m_zoomTarget->setObjectName(QStringLiteral("home_zoom"));

  m_controlsButton = new home::RoundButton(QStringLiteral("assets/svg/common/ic_controls.svg"));
  m_controlsTarget = new AppGesture(
      m_controlsButton, [this] { setControlsPanelOpen(!m_controlsOpen); }, unthrottled, this);
  m_controlsTarget->setObjectName(QStringLiteral("home_controls"));
  m_controlsPanel = new CameraControlsPanel(this);
  m_controlsPanel->hide();

  m_thumbnail = new LastFileThumbnail();
  m_thumbTarget = new AppGesture(
      m_thumbnail, [this] { onThumbnailTap(); }, {}, this);
  m_thumbTarget->setObjectName(QStringLiteral("home_thumbnail"));
}

// Statuses 1, 2 and 3 pick the 2 s, 5 s and 10 s icons; any other value, 0 included, gives the
// closed icon.
QString HomePage::delayIconFor(int delayTakeStatus) {
  switch (delayTakeStatus) {
    case 1:
      return QStringLiteral("assets/png/common/ic_delay_2s.png");
    case 2:
      return QStringLiteral("assets/png/common/ic_delay_5s.png");
    case 3:
      return QStringLiteral("assets/png/common/ic_delay_10s.png");
    default:
      return QStringLiteral("assets/png/common/ic_delay_close.png");
  }
}

void HomePage::onSettingsTap() {
  if (!m_logic) return;
  if (m_logic->isRecording()) {
    AppToast::showWarning(orvex::tr(LanguageIntl::recordingInProgress));
    return;
  }
  const std::optional<UsbDevice>& device = m_logic->selectedDevice();
  // With no selected device the settings screen gets an empty QVariant.
  const QVariant argument = device ? QVariant::fromValue(*device) : QVariant();
  // Off this screen first, so the settings screen can show the camera itself.
  m_logic->setIsCurrentPage(false);
  if (Router::instance().push(QStringLiteral("/setting"), argument) == 0) {
    // No such route: this screen stays on top.
    m_logic->setIsCurrentPage(true);
  }
}

void HomePage::onThumbnailTap() {
  // Without logic the album still opens; only an active recording blocks it.
  if (m_logic && m_logic->isRecording()) {
    AppToast::showWarning(orvex::tr(LanguageIntl::recordingInProgress));
    return;
  }
  Router::instance().push(QStringLiteral("/album"));
}

void HomePage::setControlsPanelOpen(bool open) {
  if (open == m_controlsOpen) return;
  m_controlsOpen = open;
  // Hiding the panel moves the focus on by itself: ask where it is first.
  const bool focusInPanel = m_controlsPanel->isAncestorOf(QApplication::focusWidget());
  m_controlsPanel->setVisible(open);
  relayout();
  if (open) {
    // Focus moves into the panel on open, so keyboard users land on its first control.
    m_controlsPanel->focusFirstControl();
  } else if (focusInPanel) {
    // Focus goes back to the toggle only if it was inside the panel; otherwise it stays where the
    // user left it.
    m_controlsTarget->setFocus(Qt::ShortcutFocusReason);
  }
}

bool HomePage::deliverSpaceToPanel() {
  QWidget* focus = QApplication::focusWidget();
  // Returns false when the panel is closed or focus is outside it, so the shortcut takes a photo.
  if (!m_controlsOpen || focus == nullptr || !m_controlsPanel->isAncestorOf(focus)) return false;
  // The window's Space shortcut took the key before the control saw it: do
  // what Space does there (a slider has nothing to do with it).
  if (auto* button = qobject_cast<QAbstractButton*>(focus)) {
    button->click();
  } else if (auto* list = qobject_cast<QComboBox*>(focus)) {
    list->showPopup();
  }
  // True even for a control that ignores Space, such as a slider, so Space never takes a photo
  // while the panel holds focus.
  return true;
}

// Fonts and radii depend on the screen metrics, so they are reapplied before relayout uses the new
// sizes.
void HomePage::applyMetrics() {
  m_title->setFont(textStyle(kTitleFont));
  m_chip->applyMetrics();
  m_thumbnail->setCornerRadius(d(kThumbnailRadius));
  relayout();
}

void HomePage::relayout() {
  const int w = width();
  const int h = height();
  // Top bar: the left column, the chip centred, the balancing space.
  const int topBar = di(kTopBarHeight);
  const int side = di(kSidePadding);
  const int logoHeight = di(kLogoHeight);
  // The logo width follows its asset's aspect at the logo height; the 0.01 floor guards a zero
  // ratio.
  const int logoWidth =
      static_cast<int>(std::lround(logoHeight * std::max(0.01, m_logo->aspectRatio())));
  const int titleX = logoWidth + di(kTitleGap);
  // Two extra pixels keep the measured title from being clipped.
  const int titleWidth = m_title->fontMetrics().horizontalAdvance(m_title->text()) + 2;
  const int settingsSide = di(kSettingsWidth);
  // The left column is as wide as the logo and title or the settings icon, whichever is wider.
  const int leftWidth = std::max(titleX + titleWidth, settingsSide);
  m_topLeft->setGeometry(side, di(kTopPadding), leftWidth, topBar - di(kTopPadding));
  m_logo->setGeometry(0, 0, logoWidth, logoHeight);
  m_title->setGeometry(titleX, 0, titleWidth, logoHeight);
  m_settings->placeAround(
      QRect(side, di(kTopPadding) + logoHeight + di(kRowGap), settingsSide, settingsSide));

  const QSize chip = m_chip->size();
  // Centred over the window, but never over the left column or the balance space.
  const int chipMinX = side + leftWidth;
  const int chipMaxX = w - di(kBalanceWidth) - chip.width();
  int chipX = (w - chip.width()) / 2;
  // The clamp applies only when the room between the column and the balance space is wide enough
  // for the chip. Example: page 1920, chip 300, column ending at 230: max 1920 - 200 - 300 = 1420,
  // centre 810 stays; on a window too narrow the chip stays centred.
  if (chipMaxX >= chipMinX) chipX = std::clamp(chipX, chipMinX, chipMaxX);
  m_chipTarget->placeAround(QRect(chipX, (topBar - chip.height()) / 2 + di(kTopPadding) / 2,
                                  chip.width(), chip.height()));

  // The row below: left bar, device area, right bar.
  const int rowTop = topBar;
  // A window shorter than the top bar gives a zero-height row instead of a negative one.
  const int rowHeight = std::max(0, h - rowTop);
  const int margin = di(kBarMargin);
  const int delaySide = di(kDelayIconWidth);
  const int leftBar = margin + delaySide + margin;
  m_delay->placeAround(QRect(margin, rowTop + (rowHeight - delaySide) / 2, delaySide, delaySide));

  const int button = di(kButtonSize);
  const int rightBar = margin + button + margin;
  // The buttons sit one margin inside the right bar, whose width is margin + button + margin.
  const int buttonsX = w - rightBar + margin;
  int y = rowTop + di(kRightTopSpace);
  // Buttons stack from the top in this order, each one button plus a gap below the last.
  for (AppGesture* target : {m_photoTarget, m_recordTarget, m_zoomTarget, m_controlsTarget}) {
    target->placeAround(QRect(buttonsX, y, button, button));
    y += button + di(kButtonGap);
  }
  const int thumb = di(kThumbnailSize);
  // The thumbnail is centred under the button column and sits kAreaBottom above the page's bottom
  // edge.
  m_thumbTarget->placeAround(
      QRect(buttonsX + (button - thumb) / 2, h - di(kAreaBottom) - thumb, thumb, thumb));

  // The controls panel, when open, sits between the device area and the
  // right bar; the picture shrinks to make room.
  const int panelWidth = m_controlsOpen ? std::min(m_controlsPanel->sizeHint().width(),
                                                   std::max(0, w - leftBar - rightBar))
                                        : 0;
  m_controlsPanel->setGeometry(w - rightBar - panelWidth, rowTop, panelWidth, rowHeight);
  m_deviceArea->setGeometry(leftBar, rowTop, std::max(0, w - leftBar - rightBar - panelWidth),
                            rowHeight);
  m_deviceArea->relayout();
  // Placing ends with applyState, so visibility and texts always match the new sizes.
  applyState();
}

void HomePage::applyState() {
  // Without logic nothing is driven, so the controls keep their built look.
  if (!m_logic) return;
  const HomeLogic& logic = *m_logic;
  // Everything on screen follows from the state; the fields only fill in texts.
  bool online = true;
  bool recording = false;
  bool countdown = false;
  // Saving counts as idle here: online, with no pill showing.
  switch (logic.state()) {
    case CaptureState::offline:
      online = false;
      break;
    case CaptureState::idle:
    case CaptureState::saving:
      break;
    case CaptureState::countdown:
      countdown = true;
      break;
    case CaptureState::recording:
      recording = true;
      break;
  }

  // The delay selector and the action buttons take taps whenever a device is
  // available; what a tap does in each state is the logic's rule. The chip,
  // the settings icon and the thumbnail always take taps.
  for (QWidget* control :
       {static_cast<QWidget*>(m_delay), static_cast<QWidget*>(m_photoTarget),
        static_cast<QWidget*>(m_recordTarget), static_cast<QWidget*>(m_zoomTarget),
        static_cast<QWidget*>(m_controlsTarget)}) {
    // Offline, the delay selector and the four right buttons are dimmed and disabled; online they
    // are restored.
    setDimmed(control, !online);
  }
  // No camera, no controls: the panel closes with it.
  if (!online && m_controlsOpen) {
    setControlsPanelOpen(false);
    // Closing calls relayout, which calls applyState again with the panel closed, so this pass
    // stops to avoid doing the rest twice.
    return;  // it came back here through relayout()
  }
  // Only direct children are the shortcuts made in the constructor; each tracks whether this
  // screen is current.
  for (QShortcut* key : findChildren<QShortcut*>(Qt::FindDirectChildrenOnly)) {
    key->setEnabled(logic.isCurrentPage());
  }
  // Names for assistive technology (the chip reads its device name).
  m_settings->setAccessibleName(orvex::tr(LanguageIntl::setting));
  m_delay->setAccessibleName(orvex::tr(LanguageIntl::photoDelay));
  m_photoTarget->setAccessibleName(orvex::tr(LanguageIntl::takePhoto));
  m_recordTarget->setAccessibleName(
      orvex::tr(recording ? LanguageIntl::stopRecording : LanguageIntl::startRecording));
  m_zoomTarget->setAccessibleName(orvex::tr(LanguageIntl::zoom));
  m_controlsTarget->setAccessibleName(orvex::tr(CameraControlsIntl::cameraControls));
  m_thumbTarget->setAccessibleName(orvex::tr(LanguageIntl::album));

  // With no selected device the title reads the translated no-device text.
  const QString title =
      logic.selectedDevice() ? logic.deviceDisplayName() : orvex::tr(LanguageIntl::noDevice);
  // The title and chip widths change with the text, so relayout must run; the second pass finds
  // the text equal and goes on.
  if (m_title->text() != title) {
    m_title->setText(title);
    m_chip->setText(title);
    relayout();
    return;  // relayout() comes back here with the new sizes
  }
  m_delayIcon->setPath(delayIconFor(logic.delayTakeStatus()));
  m_record->setStopMark(recording);
  m_zoom->setText(logic.zoomLevelText());
  m_thumbnail->setFile(logic.lastSavedFile());

  m_deviceArea->setOfflineText(orvex::tr(LanguageIntl::deviceNotConnected));
  m_deviceArea->setOnline(online);
  m_deviceArea->setAspectRatio(logic.cameraAspectRatio());
  // The guard keeps the factory from calling into logic that has been destroyed before the preview
  // is built.
  const QPointer<HomeLogic> owner = m_logic;
  m_deviceArea->setPreviewShown(online && logic.isCurrentPage(), [owner](QWidget* parent) {
    return owner ? owner->cameraPreview(parent) : nullptr;
  });
  m_deviceArea->recordingPill()->setText(AppUtils::formatDuration(logic.recordSeconds()));
  m_deviceArea->recordingPill()->setVisible(recording);
  // The meter shows only while recording and when the logic allows it.
  const bool meter = recording && logic.isSoundMeterShown();
  if (meter != m_deviceArea->soundMeter()->isVisible()) {
    m_deviceArea->relayout();  // next to the pill as it is now wide
    m_deviceArea->soundMeter()->setVisible(meter);
  }
  // The text is kept current even while hidden, so the pill shows the right seconds the moment a
  // countdown starts.
  m_deviceArea->countdownPill()->setText(QString::number(logic.delaySeconds()) +
                                         QStringLiteral(" S"));
  m_deviceArea->countdownPill()->setVisible(countdown);
}

void HomePage::resizeEvent(QResizeEvent*) {
  relayout();
}

// The page paints its own black background; setAutoFillBackground(false) leaves filling to this.
void HomePage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
}

// --- inspection ------------------------------------------------------------------

QString HomePage::titleText() const {
  return m_title->text();
}
QString HomePage::chipText() const {
  return m_chip->text();
}
QString HomePage::delayIconPath() const {
  return m_delayIcon->path();
}
QString HomePage::zoomText() const {
  return m_zoom->text();
}
bool HomePage::isOfflineShown() const {
  return m_deviceArea->isOfflineShown();
}
QWidget* HomePage::preview() const {
  return m_deviceArea->preview();
}
QWidget* HomePage::shutterFlash() const {
  return m_deviceArea->shutterFlash();
}

// Returns an empty rect when there is no preview; otherwise the preview's origin is mapped into
// page coordinates and paired with its size.
QRect HomePage::previewRect() const {
  QWidget* shown = preview();
  if (!shown) return {};
  return QRect(shown->mapTo(this, QPoint(0, 0)), shown->size());
}

bool HomePage::isRecordingPillShown() const {
  return !m_deviceArea->recordingPill()->isHidden();
}
bool HomePage::isSoundMeterShown() const {
  return !m_deviceArea->soundMeter()->isHidden();
}
SoundLevelMeter* HomePage::soundMeter() const {
  return m_deviceArea->soundMeter();
}
bool HomePage::isCountdownPillShown() const {
  return !m_deviceArea->countdownPill()->isHidden();
}
QString HomePage::recordingPillText() const {
  return m_deviceArea->recordingPill()->text();
}
QString HomePage::countdownPillText() const {
  return m_deviceArea->countdownPill()->text();
}

// Both parts are needed: a control counts as dimmed only if it is disabled and carries an opacity
// effect, as setDimmed leaves it.
bool HomePage::isDimmed(const QWidget* control) {
  return !control->isEnabled() && qobject_cast<QGraphicsOpacityEffect*>(control->graphicsEffect());
}

}  // namespace orvex
