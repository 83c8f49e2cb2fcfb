/*
 * Builds the settings screen: a top bar with a back button, a left column holding the setting rows
 * (camera resolution, recording resolution, record sound, recording quality) with about and
 * version panels below, and a right column with the live preview. The constructor creates the
 * SettingLogic controller, registers it with Controllers::put, and connects it, the devices
 * manager, the camera manager, screen metrics and the language to three refresh steps. retranslate
 * sets the fixed texts, applyMetrics sets every size and font from design units, and applyState
 * copies the controller's and manager's values into the rows and attaches or removes the preview.
 * The build functions add zero-size spacers that applyMetrics later resizes by layout index, so
 * the order of the added items and the indices used there must stay in step.
 */
#include "ui/setting/setting_page.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QVBoxLayout>

#include <memory>

#include "app_core/app_bar.h"
#include "app_core/app_gesture.h"
#include "app_core/app_screen_info.h"
#include "app_core/asset_icon.h"
#include "app_core/controllers.h"
#include "app_core/router.h"
#include "app_core/translations_service.h"
#include "base/guarded.h"
#include "intl/language_intl.h"
#include "managers/devices_manager.h"
#include "sdk/orvex_sdk.h"
#include "sdk/usb_device.h"
#include "theme/app_theme.h"
#include "ui/setting/setting_logic.h"
#include "utils/resolution_format.h"

namespace orvex {

namespace {

const QColor kPanelColor(0xFF1C1C1C);
const QColor kValueBoxColor(0xFF2C2C2C);
const QColor kValueBoxBorder(0xFF5C5C5C);
const QColor kEmptyPreview(0xFFB7B7B7);

// Shown in both the camera and video rows whenever no usable device is available.
const QString kDash = QStringLiteral("--");
// Shown when the devices manager has no recording resolution.
const QString kDefaultRecordLabel = QStringLiteral("1280P 16:9 30fps");

// Design units of the screen.
constexpr double kSideMargin = 48;
// These design units are applied only inside the applyMetrics functions, so a metrics change
// resizes everything by running those functions again.
constexpr double kTitleSize = 40;
constexpr double kTitleGap = 34;
constexpr double kColumnGap = 25;
constexpr double kPanelRadius = 5;
constexpr double kRowHeight = 72;
constexpr double kDividerHeight = 2;
constexpr double kRowLead = 25;
constexpr double kRowIconWidth = 29;
constexpr double kRowIconGap = 22;
constexpr double kRowTitleSize = 20;
constexpr double kRowTrail = 22;
constexpr double kValueSize = 18;
constexpr double kValuePadX = 12;
constexpr double kValuePadY = 6;
constexpr double kValueArrowGap = 8;
constexpr double kValueArrowWidth = 19;
constexpr double kValueRadius = 4;
constexpr double kAboutGap = 30;
constexpr double kAboutTitleSize = 24;
constexpr double kAboutPanelGap = 10;
constexpr double kInfoPanelHeight = 66;
constexpr double kInfoLead = 17;
constexpr double kAboutLogoWidth = 45;
constexpr double kAboutLogoGap = 10;
constexpr double kInfoTextSize = 20;
constexpr double kInfoTextGap = 18;
constexpr double kCopyrightSize = 18;
constexpr double kVersionGap = 18;
// A 4:3 box (516 / 387 = 1.333...), so a 4:3 camera fills it exactly.
constexpr double kPreviewWidth = 516;
constexpr double kPreviewHeight = 387;
constexpr double kCaptionGap = 10;
constexpr double kCaptionSize = 20;
constexpr double kBackWidth = 13;
constexpr double kBackHeight = 19;
constexpr double kBarLogoWidth = 29;
constexpr double kBarNameSize = 18;
constexpr double kBarGap = 10;
// The sound row: its source line under the title, and the switch.
constexpr double kSourceSize = 16;
// The sound source line is drawn in white at 60% alpha, below the title.
constexpr double kSourceOpacity = 0.6;
constexpr double kRowPadY = 6;
constexpr double kSwitchWidth = 52;
constexpr double kSwitchHeight = 30;
constexpr double kSwitchGap = 16;

// The same logo appears in the top bar and in the about panel.
const QString kLogo = QStringLiteral("assets/png/common/ic_kestrel_logo.png");

void styleLabel(QLabel* label, double pixelSize, int weight, double opacity = 1.0) {
  label->setFont(textStyle(pixelSize, weight));
  QPalette palette = label->palette();
  QColor color(Qt::white);
  color.setAlphaF(static_cast<float>(opacity));
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
}

// An icon `widthUnits` wide at the picture's own aspect ratio.
void sizeIcon(QWidget* widget, double widthUnits) {
  // The cast needs the widget to really be an AssetIcon; every caller here passes one. An aspect
  // ratio of 0 or less falls back to square. Example: with d(widthUnits) = 40.0 and aspect 1.6,
  // the height is int(40 / 1.6 + 0.5) = 25, never under 1.
  auto* icon = static_cast<AssetIcon*>(widget);
  const double aspect = icon->aspectRatio() > 0 ? icon->aspectRatio() : 1.0;
  icon->setFixedSize(di(widthUnits), std::max(1, static_cast<int>(d(widthUnits) / aspect + 0.5)));
}

}  // namespace

namespace setting {

// A very dark grey rounded panel.
class Panel final : public QWidget {
 public:
  explicit Panel(QWidget* parent = nullptr) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kPanelColor);
    // The whole widget area is filled as one rounded rectangle, with no border.
    p.drawRoundedRect(QRectF(rect()), d(kPanelRadius), d(kPanelRadius));
  }
};

// The value box: the value text and the down arrow in a bordered box.
class ValueBox final : public QWidget {
 public:
  ValueBox() {
    m_text = new QLabel(this);
    m_arrow = new AssetIcon(QStringLiteral("assets/svg/common/ic_arrow_downward.svg"), this);
    m_arrow->setTint(Qt::white);
    m_layout = new QHBoxLayout(this);
    m_layout->addWidget(m_text);
    m_layout->addWidget(m_arrow);
    // Run once here so the box has its size before the first layout; SettingRow::applyMetrics
    // calls it again on every metrics change.
    applyMetrics();
  }

  void applyMetrics() {
    m_layout->setContentsMargins(di(kValuePadX), di(kValuePadY), di(kValuePadX), di(kValuePadY));
    m_layout->setSpacing(di(kValueArrowGap));
    styleLabel(m_text, kValueSize, 400);
    sizeIcon(m_arrow, kValueArrowWidth);
  }

  void setText(const QString& text) { m_text->setText(text); }
  [[nodiscard]] QString text() const { return m_text->text(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kValueBoxBorder, 1));
    p.setBrush(kValueBoxColor);
    // Inset by half a pixel so the 1 px border lies on pixel centres and is not clipped at the
    // widget's edges.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), d(kValueRadius),
                      d(kValueRadius));
  }

 private:
  QLabel* m_text;
  AssetIcon* m_arrow;
  QHBoxLayout* m_layout;
};

// One settings row: icon, title, free space, the value box (the anchor).
class SettingRow final : public QWidget {
 public:
  SettingRow(const QString& iconPath, std::function<void()> onTap, QWidget* parent = nullptr)
      : QWidget(parent) {
    m_icon = new AssetIcon(iconPath, this);
    m_icon->setTint(Qt::white);
    m_title = new QLabel(this);
    m_box = new ValueBox();
    // The box is wrapped in an AppGesture that receives the tap handler; that wrapper is what
    // target() returns, what the controller uses as the popup anchor, and what carries the
    // accessible name and description.
    m_target = new AppGesture(m_box, std::move(onTap), {}, this);
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    // Layout item indices: 0 lead spacer, 1 icon, 2 icon gap, 3 title, 4 stretch, 5 gesture
    // target, 6 trail spacer; applyMetrics resizes spacers 0, 2 and 6 by these indices.
    m_layout->addSpacing(0);  // the lead, sized in applyMetrics
    m_layout->addWidget(m_icon);
    m_layout->addSpacing(0);
    m_layout->addWidget(m_title);
    m_layout->addStretch(1);
    m_layout->addWidget(m_target, 0, Qt::AlignVCenter);
    m_layout->addSpacing(0);
    applyMetrics();
  }

  void applyMetrics() {
    setFixedHeight(di(kRowHeight));
    m_layout->itemAt(0)->spacerItem()->changeSize(di(kRowLead), 0);
    m_layout->itemAt(2)->spacerItem()->changeSize(di(kRowIconGap), 0);
    m_layout->itemAt(6)->spacerItem()->changeSize(di(kRowTrail), 0);
    // changeSize on a spacer does not update the layout by itself, so the layout is invalidated to
    // pick up the new sizes.
    m_layout->invalidate();
    sizeIcon(m_icon, kRowIconWidth);
    styleLabel(m_title, kRowTitleSize, 400);
    m_box->applyMetrics();
    // Keeps the tappable value box at least the minimum hit height even when the scaled row is
    // small.
    m_target->setMinimumHeight(AppGesture::kMinimumHit_px);
  }

  // The value box is named by the row's title and described by its value.
  void setTitle(const QString& title) {
    m_title->setText(title);
    m_target->setAccessibleName(title);
  }
  void setValue(const QString& value) {
    m_box->setText(value);
    m_target->setAccessibleDescription(value);
  }
  [[nodiscard]] QString value() const { return m_box->text(); }
  [[nodiscard]] AppGesture* target() const { return m_target; }

 private:
  AssetIcon* m_icon;
  QLabel* m_title;
  ValueBox* m_box;
  AppGesture* m_target;
  QHBoxLayout* m_layout;
};

// An on/off switch in the screen's style: a track with a knob, the accent
// colour when on. Space toggles it and Tab reaches it (a focus ring shows).
class Switch final : public QAbstractButton {
 public:
  explicit Switch(QWidget* parent = nullptr) : QAbstractButton(parent) {
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    applyMetrics();
  }

  // Never under the smallest hit area, whatever the window's scale.
  void applyMetrics() {
    // Example: with a minimum hit of 44 px the switch is at least 80 x 44 px, whatever di gives
    // for 52 x 30.
    setFixedSize(std::max(di(kSwitchWidth), AppGesture::kMinimumHit_px * 2 - 8),
                 std::max(di(kSwitchHeight), AppGesture::kMinimumHit_px));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The track is inset 2 px on every side; a radius of half its height makes it pill-shaped.
    const QRectF track = QRectF(rect()).adjusted(2, 2, -2, -2);
    const double radius = track.height() / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? AppTheme::kAccent : kValueBoxBorder);
    p.drawRoundedRect(track, radius, radius);
    // The knob is 6 px shorter than the track, leaving a 3 px margin, and sits at the left end
    // when off and the right end when on. Example: a 44 px high widget has a 40 px track and a 34
    // px knob.
    const double knob = track.height() - 6;
    const double x = isChecked() ? track.right() - knob - 3 : track.left() + 3;
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x, track.top() + 3, knob, knob));
    // The dotted ring is drawn only while the switch has keyboard focus, just inside the widget's
    // edge.
    if (hasFocus()) {
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(Qt::white, 1.5, Qt::DotLine));
      p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), radius + 1, radius + 1);
    }
  }
};

// A one-line text that shows what fits of its text, ending in "…", and
// never widens its row.
class ElidedLabel final : public QLabel {
 public:
  explicit ElidedLabel(QWidget* parent = nullptr) : QLabel(parent) {
    // An Ignored horizontal policy with a 1 px minimum lets the layout give this label any width,
    // so long source names never push the switch off the row.
    setMinimumWidth(1);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }
  void setFullText(const QString& text) {
    m_full = text;
    elide();
  }
  [[nodiscard]] const QString& fullText() const { return m_full; }
  void elide() {
    // The full text is kept in m_full and only the shortened copy is displayed; the width is
    // clamped to at least 1 so that eliding before the first layout has a usable width.
    setText(fontMetrics().elidedText(m_full, Qt::ElideRight, std::max(1, contentsRect().width())));
  }

 protected:
  // The fit depends on both width and font, so the text is shortened again after a resize and
  // after a font change (styleLabel changes the font).
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    elide();
  }
  void changeEvent(QEvent* event) override {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) elide();
  }

 private:
  QString m_full;
};

// The "Record sound" row: icon, the title with where the sound comes from
// beneath it, the switch. At least a settings row high, taller when the
// two lines need it (a small window keeps texts at their smallest size).
class SoundRow final : public QWidget {
 public:
  SoundRow(std::function<void(bool)> onToggle, QWidget* parent = nullptr) : QWidget(parent) {
    m_icon = new AssetIcon(QStringLiteral("assets/svg/setting/ic_microphone.svg"), this);
    m_icon->setTint(Qt::white);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("setting_sound_title"));
    m_source = new ElidedLabel(this);
    m_source->setObjectName(QStringLiteral("setting_sound_source"));
    m_switch = new Switch(this);
    m_switch->setObjectName(QStringLiteral("setting_sound_switch"));
    // Only the user's toggles reach onToggle; setOn changes the state with signals blocked.
    connect(m_switch, &QAbstractButton::toggled, this,
            [onToggle = std::move(onToggle)](bool on) { onToggle(on); });
    m_texts = new QVBoxLayout();
    m_texts->setContentsMargins(0, 0, 0, 0);
    m_texts->setSpacing(0);
    // The stretches above and below centre the two text lines vertically in the row.
    m_texts->addStretch(1);
    m_texts->addWidget(m_title);
    m_texts->addWidget(m_source);
    m_texts->addStretch(1);
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_layout->addSpacing(0);  // the lead
    m_layout->addWidget(m_icon);
    m_layout->addSpacing(0);
    m_layout->addLayout(m_texts, 1);
    m_layout->addSpacing(0);  // before the switch
    m_layout->addWidget(m_switch, 0, Qt::AlignVCenter);
    m_layout->addSpacing(0);  // the trail
    applyMetrics();
  }

  void applyMetrics() {
    // Layout item indices: 0 lead, 1 icon, 2 icon gap, 3 text column, 4 gap before the switch, 5
    // switch, 6 trail; only the even items are spacers.
    m_layout->itemAt(0)->spacerItem()->changeSize(di(kRowLead), 0);
    m_layout->itemAt(2)->spacerItem()->changeSize(di(kRowIconGap), 0);
    m_layout->itemAt(4)->spacerItem()->changeSize(di(kSwitchGap), 0);
    m_layout->itemAt(6)->spacerItem()->changeSize(di(kRowTrail), 0);
    m_layout->invalidate();
    sizeIcon(m_icon, kRowIconWidth);
    styleLabel(m_title, kRowTitleSize, 400);
    styleLabel(m_source, kSourceSize, 400, kSourceOpacity);
    m_switch->applyMetrics();
    const int texts = QFontMetrics(m_title->font()).height() +
                      QFontMetrics(m_source->font()).height() + 2 * di(kRowPadY);
    setFixedHeight(std::max(di(kRowHeight), texts));
  }

  // The switch is named by the title and described by the source.
  void setTitle(const QString& title) {
    m_title->setText(title);
    m_switch->setAccessibleName(title);
  }
  void setSource(const QString& source) {
    m_source->setFullText(source);
    m_switch->setAccessibleDescription(source);
  }
  void setOn(bool on) {
    // Signals are blocked while applyState copies the stored option into the switch, so syncing
    // never calls setRecordSound back; the early return skips repaints when nothing changed.
    if (m_switch->isChecked() == on) return;
    const QSignalBlocker quiet(m_switch);
    m_switch->setChecked(on);
    m_switch->update();
  }
  [[nodiscard]] QAbstractButton* toggle() const { return m_switch; }
  [[nodiscard]] QString source() const { return m_source->fullText(); }

 private:
  AssetIcon* m_icon;
  QLabel* m_title;
  ElidedLabel* m_source;
  Switch* m_switch;
  QVBoxLayout* m_texts;
  QHBoxLayout* m_layout;
};

// The 516 x 387 preview box: the live view at the camera's aspect ratio,
// centred and clipped to the rounded corners, on a transparent background;
// an empty light grey box without an available device.
class PreviewBox final : public QWidget {
 public:
  explicit PreviewBox(QWidget* parent = nullptr) : QWidget(parent) {}

  void setPreview(QWidget* preview) {
    // The previous preview is deleted and the new one is adopted as a child; passing null brings
    // back the empty grey box. m_preview is a QPointer, so a preview destroyed elsewhere reads as
    // null here.
    delete m_preview;
    m_preview = preview;
    if (m_preview) {
      m_preview->setParent(this);
      m_preview->show();
    }
    relayout();
    update();
  }
  [[nodiscard]] QWidget* preview() const { return m_preview; }

  // Fits the preview at the camera's aspect ratio: full width first, full height if that is too
  // tall, then centres it. Example: in 516 x 387 at 16:9 the height is 516 / 1.778 = 290.25, which
  // fits, giving 516 x 290 at y = 48; at 9:16 the width would need 917 px of height, so it becomes
  // about 218 x 387, centred horizontally.
  void relayout() {
    if (!m_preview) return;
    const double aspect = cameraAspect();
    QSizeF size(width(), width() / aspect);
    if (size.height() > height()) size = QSizeF(height() * aspect, height());
    const QRect area(QPoint(static_cast<int>((width() - size.width()) / 2),
                            static_cast<int>((height() - size.height()) / 2)),
                     size.toSize());
    m_preview->setGeometry(area);
    // Clip to the box's rounded corners, in the preview's coordinates.
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), d(kPanelRadius), d(kPanelRadius));
    path.translate(-area.topLeft());
    // The box's rounded outline, moved into the preview's coordinates, becomes its mask, so only
    // corners that touch the box's edges are cut off.
    m_preview->setMask(QRegion(path.toFillPolygon().toPolygon()));
  }

 protected:
  void resizeEvent(QResizeEvent*) override { relayout(); }
  void paintEvent(QPaintEvent*) override {
    // With a preview nothing is painted, so the area around a narrower picture stays transparent.
    if (m_preview) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kEmptyPreview);
    p.drawRoundedRect(QRectF(rect()), d(kPanelRadius), d(kPanelRadius));
  }

 private:
  // Width / height of the picture: the native size, else the current camera
  // resolution, else 4:3.
  static double cameraAspect() {
    const OrvexSDK& sdk = orvexSDK();
    // Both parts are checked to be above 0 before dividing, so the result is never a division by
    // zero; 4:3 is the last fallback.
    if (sdk.nativeWidth() > 0 && sdk.nativeHeight() > 0) {
      return static_cast<double>(sdk.nativeWidth()) / sdk.nativeHeight();
    }
    const CameraResolution resolution = sdk.currentCameraResolution();
    if (orvex::width(resolution) > 0 && orvex::height(resolution) > 0) {
      return static_cast<double>(orvex::width(resolution)) / orvex::height(resolution);
    }
    return 4.0 / 3.0;
  }

  QPointer<QWidget> m_preview;
};

}  // namespace setting

SettingPage::SettingPage(const QVariant& argument, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("setting_page"));
  std::optional<UsbDevice> device;
  // A navigation argument that is not a UsbDevice leaves the device empty; the controller then
  // works with the manager's selected device.
  if (argument.canConvert<UsbDevice>()) device = argument.value<UsbDevice>();
  m_logic = Controllers::put(std::make_unique<SettingLogic>(&devicesManager(), std::move(device)));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  buildTopBar();
  layout->addWidget(m_bar);
  buildBody();
  layout->addWidget(m_body, 1);

  // m_logic is null-checked wherever it is used, so the page still builds and shows without a
  // controller.
  if (m_logic) {
    m_logic->setResolutionKey(m_cameraRow->target());
    m_logic->setRecordKey(m_videoRow->target());
    m_logic->setQualityKey(m_qualityRow->target());
    connect(m_logic, &SettingLogic::currentResolutionChanged, this, [this] { applyState(); });
    connect(m_logic, &SettingLogic::isDeviceAvailableChanged, this, [this] { applyState(); });
    connect(m_logic, &SettingLogic::isConnectedChanged, this, [this] { applyState(); });
  }
  connect(&devicesManager(), &DevicesManager::recordResolutionChanged, this,
          [this] { applyState(); });
  UvcCameraManager& camera = orvexSDK().cameraManager();
  // A native size change alters the aspect ratio, so the preview is fitted again.
  connect(&camera, &UvcCameraManager::nativeWidthChanged, this,
          [this] { m_previewBox->relayout(); });
  connect(&camera, &UvcCameraManager::nativeHeightChanged, this,
          [this] { m_previewBox->relayout(); });
  connect(&camera, &UvcCameraManager::soundInputChanged, this, [this] { applyState(); });
  connect(&camera, &UvcCameraManager::recordingOptionsChanged, this, [this] { applyState(); });
  connect(&AppScreenInfo::instance(), &AppScreenInfo::metricsChanged, this,
          [this] { applyMetrics(); });
  // The values have words too (the sound source, the quality).
  connect(&TranslationsService::instance(), &TranslationsService::languageChanged, this, [this] {
    retranslate();
    applyState();
  });
  // Texts, then sizes and fonts, then values, so the first paint already shows the full state.
  retranslate();
  applyMetrics();
  applyState();
}

SettingPage::~SettingPage() = default;

void SettingPage::buildTopBar() {
  // Widgets are created without a parent and become children of the layouts or wrappers they are
  // added to.
  m_barLeft = new QWidget();
  auto* left = new QHBoxLayout(m_barLeft);
  left->setContentsMargins(0, 0, 0, 0);
  m_backIcon = new AssetIcon(QStringLiteral("assets/svg/common/ic_back.svg"));
  m_back = new AppGesture(m_backIcon, [this] { goBack(); });
  m_back->setObjectName(QStringLiteral("setting_back"));
  m_barLogo = new AssetIcon(kLogo);
  m_barName = new QLabel();
  left->addWidget(m_back, 0, Qt::AlignVCenter);
  left->addWidget(m_barLogo, 0, Qt::AlignVCenter);
  left->addWidget(m_barName, 0, Qt::AlignVCenter);
  AppBarOptions options;
  options.color = QColor(Qt::black);
  options.left = m_barLeft;
  m_bar = APPBar::bar(options);
}

void SettingPage::buildBody() {
  m_body = new QWidget();
  auto* body = new QVBoxLayout(m_body);
  m_title = new QLabel();
  body->addWidget(m_title);
  // Body item indices: 0 title, 1 title gap spacer, 2 column layout; applyMetrics resolves them by
  // these numbers.
  body->addSpacing(0);  // title gap

  auto* columns = new QHBoxLayout();
  columns->setContentsMargins(0, 0, 0, 0);
  columns->setSpacing(0);
  body->addLayout(columns, 1);

  // Left column.
  auto* left = new QVBoxLayout();
  left->setContentsMargins(0, 0, 0, 0);
  left->setSpacing(0);
  m_settingsPanel = new setting::Panel();
  auto* rows = new QVBoxLayout(m_settingsPanel);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  // Turns a SettingLogic member function into a tap handler: the task is started only when a
  // controller exists and its device is both available and connected; otherwise the tap is
  // ignored.
  const auto whenUsable = [this](auto operation) {
    return [this, operation] {
      if (m_logic && m_logic->isDeviceAvailable() && m_logic->isConnected()) {
        spawn((m_logic->*operation)());
      }
    };
  };
  m_cameraRow = new setting::SettingRow(QStringLiteral("assets/svg/common/ic_camera.svg"),
                                        whenUsable(&SettingLogic::switchResolution));
  m_cameraRow->target()->setObjectName(QStringLiteral("setting_camera_value"));
  m_videoRow = new setting::SettingRow(QStringLiteral("assets/svg/common/ic_record.svg"),
                                       whenUsable(&SettingLogic::switchRecord));
  m_videoRow->target()->setObjectName(QStringLiteral("setting_video_value"));
  // Sound and quality are the app's, not the device's: usable without one.
  m_soundRow = new setting::SoundRow([this](bool on) {
    if (m_logic) m_logic->setRecordSound(on);
  });
  m_qualityRow =
      new setting::SettingRow(QStringLiteral("assets/svg/setting/ic_quality.svg"), [this] {
        if (m_logic) spawn(m_logic->switchQuality());
      });
  m_qualityRow->target()->setObjectName(QStringLiteral("setting_quality_value"));
  // Each divider is recorded in m_dividers so applyMetrics can set its height on every metrics
  // change.
  const auto divider = [this] {
    auto* line = new QWidget();
    line->setAutoFillBackground(true);
    QPalette dividerPalette = line->palette();
    dividerPalette.setColor(QPalette::Window, Qt::black);
    line->setPalette(dividerPalette);
    m_dividers << line;
    return line;
  };
  rows->addWidget(m_cameraRow);
  rows->addWidget(divider());
  rows->addWidget(m_videoRow);
  rows->addWidget(divider());
  rows->addWidget(m_soundRow);
  rows->addWidget(divider());
  rows->addWidget(m_qualityRow);
  // Left column indices: 0 settings panel, 1 about gap, 2 about title, 3 about panel gap, 4 about
  // panel, 5 version gap, 6 version panel, 7 stretch.
  left->addWidget(m_settingsPanel);
  left->addSpacing(0);  // about gap
  m_aboutTitle = new QLabel();
  left->addWidget(m_aboutTitle);
  left->addSpacing(0);  // about panel gap

  m_aboutPanel = new setting::Panel();
  auto* about = new QHBoxLayout(m_aboutPanel);
  about->setContentsMargins(0, 0, 0, 0);
  about->setSpacing(0);
  m_aboutLogo = new AssetIcon(kLogo);
  m_aboutName = new QLabel();
  m_copyright = new QLabel();
  m_copyright->setMinimumWidth(1);  // long translations are cut, never widen the screen
  about->addSpacing(0);
  about->addWidget(m_aboutLogo, 0, Qt::AlignVCenter);
  about->addSpacing(0);
  about->addWidget(m_aboutName);
  about->addSpacing(0);
  about->addWidget(m_copyright, 1);
  left->addWidget(m_aboutPanel);
  left->addSpacing(0);  // version gap

  m_versionPanel = new setting::Panel();
  auto* version = new QHBoxLayout(m_versionPanel);
  version->setContentsMargins(0, 0, 0, 0);
  version->setSpacing(0);
  m_versionTitle = new QLabel();
  m_version = new QLabel(kVersionText);
  // Version panel indices: 0 lead, 1 title, 2 text gap, 3 version text, 4 stretch.
  version->addSpacing(0);
  version->addWidget(m_versionTitle);
  version->addSpacing(0);
  version->addWidget(m_version);
  version->addStretch(1);
  left->addWidget(m_versionPanel);
  left->addStretch(1);

  // Preview column.
  auto* right = new QVBoxLayout();
  right->setContentsMargins(0, 0, 0, 0);
  right->setSpacing(0);
  m_previewBox = new setting::PreviewBox();
  m_previewBox->setObjectName(QStringLiteral("setting_preview_box"));
  m_previewCaption = new QLabel();
  // Right column indices: 0 preview box, 1 caption gap, 2 caption, 3 stretch.
  right->addWidget(m_previewBox);
  right->addSpacing(0);  // caption gap
  right->addWidget(m_previewCaption);
  right->addStretch(1);

  // Columns: 0 left (stretch 1, takes spare width), 1 column gap, 2 right (stretch 0, sized by the
  // fixed preview box).
  columns->addLayout(left, 1);
  columns->addSpacing(0);  // column gap
  columns->addLayout(right, 0);
}

// Recomputes every size and font from the design units; it runs at construction and on each screen
// metrics change, and depends on the item indices set up in the build functions.
void SettingPage::applyMetrics() {
  // Top bar.
  static_cast<QHBoxLayout*>(m_barLeft->layout())->setSpacing(di(kBarGap));
  m_back->fitChild(QSize(di(kBackWidth), di(kBackHeight)));
  sizeIcon(m_barLogo, kBarLogoWidth);
  styleLabel(m_barName, kBarNameSize, 400);

  // Body.
  auto* body = static_cast<QVBoxLayout*>(m_body->layout());
  body->setContentsMargins(di(kSideMargin), 0, di(kSideMargin), 0);
  body->setSpacing(0);
  body->itemAt(1)->spacerItem()->changeSize(0, di(kTitleGap));
  styleLabel(m_title, kTitleSize, 400);

  m_cameraRow->applyMetrics();
  m_videoRow->applyMetrics();
  m_soundRow->applyMetrics();
  m_qualityRow->applyMetrics();
  for (QWidget* line : std::as_const(m_dividers)) line->setFixedHeight(di(kDividerHeight));

  // The columns layout is item 2 of the body and the left column is item 0 of the columns.
  auto* columns = static_cast<QHBoxLayout*>(body->itemAt(2)->layout());
  auto* left = static_cast<QVBoxLayout*>(columns->itemAt(0)->layout());
  columns->itemAt(1)->spacerItem()->changeSize(di(kColumnGap), 0);
  left->itemAt(1)->spacerItem()->changeSize(0, di(kAboutGap));
  left->itemAt(3)->spacerItem()->changeSize(0, di(kAboutPanelGap));
  left->itemAt(5)->spacerItem()->changeSize(0, di(kVersionGap));
  styleLabel(m_aboutTitle, kAboutTitleSize, 700);

  m_aboutPanel->setFixedHeight(di(kInfoPanelHeight));
  auto* about = static_cast<QHBoxLayout*>(m_aboutPanel->layout());
  about->itemAt(0)->spacerItem()->changeSize(di(kInfoLead), 0);
  about->itemAt(2)->spacerItem()->changeSize(di(kAboutLogoGap), 0);
  about->itemAt(4)->spacerItem()->changeSize(di(kInfoTextGap), 0);
  sizeIcon(m_aboutLogo, kAboutLogoWidth);
  styleLabel(m_aboutName, kInfoTextSize, 400);
  styleLabel(m_copyright, kCopyrightSize, 400, 0.5);

  m_versionPanel->setFixedHeight(di(kInfoPanelHeight));
  auto* version = static_cast<QHBoxLayout*>(m_versionPanel->layout());
  version->itemAt(0)->spacerItem()->changeSize(di(kInfoLead), 0);
  version->itemAt(2)->spacerItem()->changeSize(di(kInfoTextGap), 0);
  styleLabel(m_versionTitle, kInfoTextSize, 400);
  styleLabel(m_version, kInfoTextSize, 400, 0.7);

  auto* right = static_cast<QVBoxLayout*>(columns->itemAt(2)->layout());
  right->itemAt(1)->spacerItem()->changeSize(0, di(kCaptionGap));
  m_previewBox->setFixedSize(di(kPreviewWidth), di(kPreviewHeight));
  styleLabel(m_previewCaption, kCaptionSize, 400);

  // changeSize does not invalidate the layouts, so each layout whose spacers changed is
  // invalidated here.
  for (QLayout* l : {static_cast<QLayout*>(body), static_cast<QLayout*>(columns),
                     static_cast<QLayout*>(left), static_cast<QLayout*>(right),
                     static_cast<QLayout*>(about), static_cast<QLayout*>(version)}) {
    l->invalidate();
  }
  // The box has just got its fixed size, so the preview's fit and mask are worked out again for
  // it.
  m_previewBox->relayout();
  update();
}

// Only fixed texts are set here; texts that depend on state (sound source, quality) are set by
// applyState, which is why a language change runs both.
void SettingPage::retranslate() {
  const QString appName = orvex::tr(LanguageIntl::appName);
  m_barName->setText(appName);
  m_title->setText(orvex::tr(LanguageIntl::setting));
  m_cameraRow->setTitle(orvex::tr(LanguageIntl::cameraSetting));
  m_videoRow->setTitle(orvex::tr(LanguageIntl::videoSetting));
  m_soundRow->setTitle(orvex::tr(LanguageIntl::recordSound));
  m_qualityRow->setTitle(orvex::tr(LanguageIntl::recordingQuality));
  m_aboutTitle->setText(orvex::tr(LanguageIntl::about));
  m_aboutName->setText(appName);
  m_copyright->setText(orvex::tr(LanguageIntl::copyright));
  m_versionTitle->setText(orvex::tr(LanguageIntl::appVersion));
  m_previewCaption->setText(orvex::tr(LanguageIntl::preview));
  m_back->setAccessibleName(orvex::tr(LanguageIntl::back));
}

void SettingPage::applyState() {
  // Available means the controller reports a device; usable also needs the SDK to be connected.
  // The two resolution rows show values only when usable, otherwise dashes.
  const bool available = m_logic && m_logic->isDeviceAvailable();
  const bool usable = available && m_logic->isConnected();
  if (usable) {
    const std::optional<CameraResolution> resolution = m_logic->currentResolution();
    // Without a current resolution the row shows whatever formatResolution makes of 0 x 0.
    m_cameraRow->setValue(
        resolution ? formatResolution(orvex::width(*resolution), orvex::height(*resolution))
                   : formatResolution(0, 0));
    // The devices manager always holds a recording resolution; the default
    // label stands for none.
    const QString label = devicesManager().recordResolution().label();
    m_videoRow->setValue(label.isEmpty() ? kDefaultRecordLabel : label);
  } else {
    m_cameraRow->setValue(kDash);
    m_videoRow->setValue(kDash);
  }
  if (m_logic) {
    // Sound and quality come from the app-wide recording options and are refreshed even without a
    // device.
    const RecordingOptions options = m_logic->recordingOptions();
    m_soundRow->setOn(options.sound);
    m_soundRow->setSource(SettingLogic::soundInputText(orvexSDK().cameraManager().soundInput()));
    m_qualityRow->setValue(SettingLogic::qualityText(options.quality));
  }
  // The preview is attached once when a device becomes available and removed (and deleted by
  // setPreview) when it goes away; repeated calls in the same state change nothing.
  if (available && !m_previewBox->preview()) {
    m_previewBox->setPreview(devicesManager().cameraPreview());
  } else if (!available && m_previewBox->preview()) {
    m_previewBox->setPreview(nullptr);
  }
}

void SettingPage::goBack() {
  Router& router = Router::instance();
  // When popUntil returns false, offAll("/home") is used instead, so going back always ends on the
  // home route.
  if (!router.popUntil(QStringLiteral("/home"))) router.offAll(QStringLiteral("/home"));
}

// The accessors hand out the controller and the widgets and texts of the screen; the value texts
// are whatever applyState last wrote.
SettingLogic* SettingPage::logic() const {
  return m_logic;
}
AppGesture* SettingPage::cameraValueBox() const {
  return m_cameraRow->target();
}
AppGesture* SettingPage::videoValueBox() const {
  return m_videoRow->target();
}
QString SettingPage::cameraValueText() const {
  return m_cameraRow->value();
}
QString SettingPage::videoValueText() const {
  return m_videoRow->value();
}
QAbstractButton* SettingPage::soundSwitch() const {
  return m_soundRow->toggle();
}
QString SettingPage::soundSourceText() const {
  return m_soundRow->source();
}
AppGesture* SettingPage::qualityValueBox() const {
  return m_qualityRow->target();
}
QString SettingPage::qualityValueText() const {
  return m_qualityRow->value();
}
QWidget* SettingPage::preview() const {
  return m_previewBox->preview();
}
QWidget* SettingPage::previewBox() const {
  return m_previewBox;
}

void SettingPage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The whole page is filled black behind its children.
  p.fillRect(rect(), Qt::black);
}

}  // namespace orvex
