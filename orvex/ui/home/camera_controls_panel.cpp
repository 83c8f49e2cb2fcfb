/*
 * Shows a scrollable, grouped list of editors for a CameraControls object and writes each user
 * change back through setValue. rebuild creates one Row per enabled control in a fixed group
 * order, as a switch, slider, list box or button, and records the control list as m_shape. On
 * controlsChanged, the panel re-syncs the existing editors when the shape matches, or rebuilds
 * them when it does not. sync copies the current values into the editors with their signals
 * blocked, so only user actions reach setValue. Errors show below the list, and language or
 * screen-metric changes re-run retranslate and applyMetrics.
 */
#include "ui/home/camera_controls_panel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyleOptionFocusRect>
#include <QVBoxLayout>

#include <array>
#include <cmath>

#include "app_core/app_screen_info.h"
#include "app_core/translations_service.h"
#include "intl/camera_controls_intl.h"
#include "theme/app_theme.h"

namespace orvex {
namespace {

// Design units (1920 x 1080 canvas).
constexpr double kPanelWidth = 620;
// A pixel floor: sizeHint never reports a width below this, even when the scaled design width is
// smaller.
constexpr double kPanelMinimumWidth_px = 280;
constexpr double kTitleSize = 34;
constexpr double kGroupSize = 28;
constexpr double kLabelSize = 26;
constexpr double kPadding = 28;
constexpr double kRowGap = 14;
constexpr double kGroupGap = 30;

// Well-known control ids and their names in the tables.
struct KnownName {
  const char* id;
  CameraControlsIntl key;
};
// The first matching id wins. Several driver spellings, such as exposure_auto and auto_exposure,
// map to one translated name.
constexpr std::array kKnownNames{
    KnownName{"brightness", CameraControlsIntl::brightness},
    KnownName{"contrast", CameraControlsIntl::contrast},
    KnownName{"saturation", CameraControlsIntl::saturation},
    KnownName{"hue", CameraControlsIntl::hue},
    KnownName{"hue_automatic", CameraControlsIntl::hueAutomatic},
    KnownName{"sharpness", CameraControlsIntl::sharpness},
    KnownName{"gamma", CameraControlsIntl::gamma},
    KnownName{"gain", CameraControlsIntl::gain},
    KnownName{"backlight_compensation", CameraControlsIntl::backlightCompensation},
    KnownName{"power_line_frequency", CameraControlsIntl::powerLineFrequency},
    KnownName{"white_balance_automatic", CameraControlsIntl::whiteBalanceAutomatic},
    KnownName{"white_balance_temperature_auto", CameraControlsIntl::whiteBalanceAutomatic},
    KnownName{"white_balance_temperature", CameraControlsIntl::whiteBalanceTemperature},
    KnownName{"auto_exposure", CameraControlsIntl::autoExposure},
    KnownName{"exposure_auto", CameraControlsIntl::autoExposure},
    KnownName{"exposure_time_absolute", CameraControlsIntl::exposureTimeAbsolute},
    KnownName{"exposure_absolute", CameraControlsIntl::exposureTimeAbsolute},
    KnownName{"exposure_dynamic_framerate", CameraControlsIntl::exposureDynamicFramerate},
    KnownName{"focus_automatic_continuous", CameraControlsIntl::focusAutomaticContinuous},
    KnownName{"focus_auto", CameraControlsIntl::focusAutomaticContinuous},
    KnownName{"focus_absolute", CameraControlsIntl::focusAbsolute},
    KnownName{"zoom_absolute", CameraControlsIntl::zoomAbsolute},
    KnownName{"pan_absolute", CameraControlsIntl::panAbsolute},
    KnownName{"tilt_absolute", CameraControlsIntl::tiltAbsolute},
};

// Known ids get a translated name; otherwise the device's own name is used, or the id when that
// name is empty.
QString displayName(const CameraControl& control) {
  for (const KnownName& known : kKnownNames) {
    if (control.id == QLatin1String(known.id)) return tr(known.key);
  }
  return control.name.isEmpty() ? control.id : control.name;
}

// Only the menu names Disabled, Off and Auto are translated; other names pass through as the
// device reports them.
QString menuItemText(const QString& name) {
  if (name == QLatin1String("Disabled") || name == QLatin1String("Off")) {
    return tr(CameraControlsIntl::menuOff);
  }
  if (name == QLatin1String("Auto")) return tr(CameraControlsIntl::menuAuto);
  return name;
}

// Group other and any value not matched in the switch reach the final return and show the Other
// title.
CameraControlsIntl groupKey(ControlGroup group) {
  switch (group) {
    case ControlGroup::image:
      return CameraControlsIntl::groupImage;
    case ControlGroup::whiteBalance:
      return CameraControlsIntl::groupWhiteBalance;
    case ControlGroup::exposure:
      return CameraControlsIntl::groupExposure;
    case ControlGroup::focus:
      return CameraControlsIntl::groupFocus;
    case ControlGroup::zoomPanTilt:
      return CameraControlsIntl::groupZoomPanTilt;
    case ControlGroup::other:
      break;
  }
  return CameraControlsIntl::groupOther;
}

// As in groupKey, kind other and any unmatched kind end at the generic error text.
CameraControlsIntl errorKey(ControlErrorKind kind) {
  switch (kind) {
    case ControlErrorKind::deviceGone:
      return CameraControlsIntl::errorDeviceGone;
    case ControlErrorKind::busy:
      return CameraControlsIntl::errorBusy;
    case ControlErrorKind::ioFailure:
      return CameraControlsIntl::errorIoFailure;
    case ControlErrorKind::invalidValue:
      return CameraControlsIntl::errorInvalidValue;
    case ControlErrorKind::outOfRange:
      return CameraControlsIntl::errorOutOfRange;
    case ControlErrorKind::accessDenied:
      return CameraControlsIntl::errorAccessDenied;
    case ControlErrorKind::other:
      break;
  }
  return CameraControlsIntl::errorOther;
}

// The values of an auto mode shown as a switch: on and off. A boolean is
// one; so is an exposure menu offering manual (1) and an automatic mode
// (aperture priority 3, else auto 0) and nothing else.
std::optional<std::pair<qint64, qint64>> switchValues(const CameraControl& control) {
  // A boolean switch is on at 1 and off at 0.
  if (control.type == ControlType::boolean) return std::pair<qint64, qint64>{1, 0};
  if (control.type != ControlType::menu || !isAutoModeControl(control.id)) return std::nullopt;
  QList<qint64> values;
  for (const ControlMenuItem& item : control.menuItems) values << item.value;
  // Menu values {1,3} give on 3 and off 1; {0,1} gives on 0 and off 1; {0,1,3} picks 3. {1} alone,
  // or any value such as 2, gives no switch, so the menu stays a list box.
  if (!values.contains(1)) return std::nullopt;
  for (const qint64 value : values) {
    if (value != 0 && value != 1 && value != 3) return std::nullopt;
  }
  if (values.contains(3)) return std::pair<qint64, qint64>{3, 1};
  if (values.contains(0)) return std::pair<qint64, qint64>{0, 1};
  return std::nullopt;
}

// An on/off switch drawn as a track with a knob; Space toggles it (as any
// checkable button).
class ControlSwitch final : public QAbstractButton {
 public:
  explicit ControlSwitch(QWidget* parent = nullptr) : QAbstractButton(parent) {
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
  }

  [[nodiscard]] QSize sizeHint() const override { return {46, 26}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The track is inset from the widget edges. The knob is 4 pixels smaller than the track's
    // height and sits 2 pixels from the right end when checked, or from the left end when not.
    const QRectF track = QRectF(rect()).adjusted(2, 3, -2, -3);
    const double radius = track.height() / 2;
    QColor trackColor = isChecked() ? AppTheme::kAccent : QColor(0x55, 0x5B, 0x66);
    // A disabled switch keeps its on or off colour, only darker, so its state stays readable.
    if (!isEnabled()) trackColor = trackColor.darker(170);
    p.setPen(Qt::NoPen);
    p.setBrush(trackColor);
    p.drawRoundedRect(track, radius, radius);
    const double knob = track.height() - 4;
    const double x = isChecked() ? track.right() - knob - 2 : track.left() + 2;
    p.setBrush(isEnabled() ? QColor(Qt::white) : AppTheme::kButtonDisabled);
    p.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    // The focus ring is drawn here, because this paintEvent does all the drawing itself.
    if (hasFocus()) {
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(Qt::white, 1.5, Qt::DotLine));
      p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), radius + 2, radius + 2);
    }
  }
};

// Slider positions are steps from the minimum, so a step of 10 is one
// arrow press and Page Up / Down a tenth of the range.
int positionOf(const CameraControl& control, qint64 value) {
  // Example: minimum -10, step 5 and value 15 give position 5. A step of zero or less counts as 1,
  // so the divisor is never zero.
  return static_cast<int>((value - control.minimum) / std::max<qint64>(1, control.step));
}
// This is the inverse of positionOf: position 5 with minimum -10 and step 5 gives 15. A value
// between steps, at or above the minimum, maps back to the step below it.
qint64 valueAt(const CameraControl& control, int position) {
  return control.minimum + static_cast<qint64>(position) * std::max<qint64>(1, control.step);
}

// Hands the mouse wheel over an editor to the panel's scroll area unless the
// editor has the keyboard focus: scrolling through the panel never changes a
// camera setting on the way, and the scroll does not stop over a slider or a
// list box. Once the user has clicked or tabbed into a control, the wheel
// adjusts it as usual.
class WheelToScroll final : public QObject {
 public:
  WheelToScroll(QScrollArea* scroll, QObject* parent) : QObject(parent), m_scroll(scroll) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Every event other than a wheel event passes through untouched.
    if (event->type() != QEvent::Wheel) return false;
    const auto* editor = qobject_cast<QWidget*>(watched);
    if (editor == nullptr || editor->hasFocus()) return false;
    // The wheel event goes to the vertical scroll bar and is marked handled, so the unfocused
    // editor never receives it.
    QCoreApplication::sendEvent(m_scroll->verticalScrollBar(), event);
    return true;
  }

 private:
  QScrollArea* m_scroll;
};

}  // namespace

// One Row exists per shown control. control holds its latest data, refreshed by sync; box is the
// row widget that rebuild removes; switchValues holds the on value first and is set only when the
// control is shown as a switch.
struct CameraControlsPanel::Row {
  CameraControl control;
  QWidget* box = nullptr;
  QLabel* name = nullptr;
  QLabel* value = nullptr;  // sliders only
  QWidget* editor = nullptr;
  std::optional<std::pair<qint64, qint64>> switchValues;
};

CameraControlsPanel::CameraControlsPanel(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("camera_controls_panel"));
  setAttribute(Qt::WA_StyledBackground, true);
  setStyleSheet(
      QStringLiteral("#camera_controls_panel { background: rgba(20, 22, 26, 235); }"
                     "QComboBox { color: white; background: #2A2E35; border: 1px solid #555B66; "
                     "border-radius: 4px; padding: 2px 8px; }"
                     "QComboBox:disabled { color: #9FABBA; }"
                     "QComboBox:focus { border: 1px solid #E98614; }"
                     "QComboBox QAbstractItemView { color: white; background: #2A2E35; "
                     "selection-background-color: #E98614; }"
                     "QPushButton { color: white; background: #2A2E35; border: 1px solid #555B66; "
                     "border-radius: 4px; padding: 6px 12px; }"
                     "QPushButton:focus { border: 1px solid #E98614; }"
                     "QPushButton:disabled { color: #9FABBA; }"
                     "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));

  auto* layout = new QVBoxLayout(this);
  m_title = new QLabel(this);
  m_title->setObjectName(QStringLiteral("camera_controls_title"));
  m_title->setWordWrap(true);
  layout->addWidget(m_title);

  m_scroll = new QScrollArea(this);
  m_scroll->setWidgetResizable(true);
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_scroll->viewport()->setAutoFillBackground(false);
  // The content widget has no parent until setWidget hands it to the scroll area.
  m_content = new QWidget();
  m_content->setAutoFillBackground(false);
  m_rows = new QVBoxLayout(m_content);
  m_rows->setContentsMargins(0, 0, 0, 0);
  // This single stretch keeps the rows packed at the top; rebuild inserts everything before it.
  m_rows->addStretch(1);
  m_scroll->setWidget(m_content);
  // One filter object is shared by every slider and list box that rebuild creates.
  m_wheelToScroll = new WheelToScroll(m_scroll, this);
  layout->addWidget(m_scroll, 1);

  m_note = new QLabel(this);
  m_note->setObjectName(QStringLiteral("camera_controls_note"));
  m_note->setWordWrap(true);
  layout->addWidget(m_note);

  m_error = new QLabel(this);
  m_error->setObjectName(QStringLiteral("camera_controls_error"));
  m_error->setWordWrap(true);
  m_error->setStyleSheet(QStringLiteral("color: #FF8A80;"));
  m_error->hide();
  layout->addWidget(m_error);

  m_reset = new QPushButton(this);
  m_reset->setObjectName(QStringLiteral("camera_controls_reset"));
  connect(m_reset, &QPushButton::clicked, this, [this] {
    if (!m_controls) return;
    // Hiding the error first keeps an earlier message from lingering after a reset.
    m_error->hide();
    m_controls->resetToDefaults();
  });
  layout->addWidget(m_reset);

  connect(&AppScreenInfo::instance(), &AppScreenInfo::metricsChanged, this,
          [this] { applyMetrics(); });
  connect(&TranslationsService::instance(), &TranslationsService::languageChanged, this,
          [this] { retranslate(); });
  // m_controls is still null here, so the panel starts with no rows and the note shown.
  rebuild();
  retranslate();
  applyMetrics();
}

CameraControlsPanel::~CameraControlsPanel() {
  // The editors' connections name their rows: cut them before the rows go.
  for (Row* row : std::as_const(m_order)) row->editor->disconnect(this);
  // The Row structs are heap objects owned through m_order; their widgets are children of
  // m_content and are destroyed with the panel.
  qDeleteAll(m_order);
}

// The width is the scaled design width, but never less than 280 pixels; the height is whatever the
// layout asks for.
QSize CameraControlsPanel::sizeHint() const {
  return {std::max(wpi(kPanelWidth), static_cast<int>(kPanelMinimumWidth_px)),
          QWidget::sizeHint().height()};
}

void CameraControlsPanel::setControls(CameraControls* controls) {
  // Setting the same object does nothing. A different object first drops every connection to the
  // old one, so its signals no longer reach this panel.
  if (controls == m_controls) return;
  for (const QMetaObject::Connection& connection : std::as_const(m_connections)) {
    disconnect(connection);
  }
  m_connections.clear();
  m_controls = controls;
  m_error->hide();
  if (controls != nullptr) {
    m_connections << connect(controls, &CameraControls::controlsChanged, this, [this] {
      // A value-only change keeps the editors, and any keyboard focus inside them. A change in
      // anything sameShape compares causes a rebuild.
      if (sameShape(m_controls->controls())) {
        sync();
      } else {
        rebuild();
      }
    });
    m_connections << connect(controls, &CameraControls::errorOccurred, this,
                             [this](const ControlError& error) { showError(error); });
    // When the controls object is destroyed, the panel forgets it and falls back to the empty
    // state with the note shown.
    m_connections << connect(controls, &QObject::destroyed, this, [this] {
      m_controls = nullptr;
      rebuild();
    });
  }
  rebuild();
}

// Compares only what decides which rows and editors exist and their ranges: ids in order, type,
// range, step, menu items and the disabled flag. Values and other flags may differ, and sync
// applies those.
bool CameraControlsPanel::sameShape(const QList<CameraControl>& controls) const {
  if (controls.size() != m_shape.size()) return false;
  for (qsizetype i = 0; i < controls.size(); ++i) {
    const CameraControl& a = controls[i];
    const CameraControl& b = m_shape[i];
    if (a.id != b.id || a.type != b.type || a.minimum != b.minimum || a.maximum != b.maximum ||
        a.step != b.step || a.menuItems != b.menuItems ||
        (a.flags & ControlFlag::disabled) != (b.flags & ControlFlag::disabled)) {
      return false;
    }
  }
  return true;
}

void CameraControlsPanel::rebuild() {
  // Recorded before the editors go, so focus can move into the new rows instead of being lost.
  const bool hadFocus = m_content->isAncestorOf(QApplication::focusWidget());
  for (Row* row : std::as_const(m_order)) {
    // Disconnecting first keeps a late signal from an old editor out of a lambda whose Row is
    // about to be freed.
    row->editor->disconnect(this);
    row->box->deleteLater();
    // The widget is deleted later, not at once, and hidden meanwhile so it leaves the panel right
    // away.
    row->box->hide();
  }
  qDeleteAll(m_order);
  m_order.clear();
  m_byId.clear();
  for (QLabel* title : std::as_const(m_groupTitles)) {
    title->deleteLater();
    title->hide();
  }
  m_groupTitles.clear();
  // The stretch stays last.
  while (m_rows->count() > 1) delete m_rows->takeAt(0);

  // This is the snapshot sameShape compares against later. With no controls object it is empty and
  // no rows are built.
  m_shape = m_controls ? m_controls->controls() : QList<CameraControl>{};
  int insertAt = 0;
  // Groups are laid out in this fixed order whatever the device's order; within a group, the
  // device's order is kept.
  for (const ControlGroup group :
       {ControlGroup::image, ControlGroup::whiteBalance, ControlGroup::exposure,
        ControlGroup::focus, ControlGroup::zoomPanTilt, ControlGroup::other}) {
    bool titled = false;
    for (const CameraControl& control : std::as_const(m_shape)) {
      // Disabled controls get no row, and a group whose controls are all disabled gets no title.
      if (control.group != group || (control.flags & ControlFlag::disabled)) continue;
      if (!titled) {
        auto* title = new QLabel(m_content);
        // The group is stored on the label so retranslate can find its title key.
        title->setProperty("controlGroup", static_cast<int>(group));
        title->setWordWrap(true);
        m_groupTitles << title;
        m_rows->insertWidget(insertAt++, title);
        titled = true;
      }
      auto* row = new Row;
      row->control = control;
      row->box = new QWidget(m_content);
      row->name = new QLabel(row->box);
      row->name->setWordWrap(true);
      // A switch takes priority over the type: a boolean, or an auto-mode menu that passes
      // switchValues, becomes a ControlSwitch. Other integers get a slider, menus get a list box,
      // and anything else gets a button.
      row->switchValues = switchValues(control);
      auto* rowLayout = new QVBoxLayout(row->box);
      rowLayout->setContentsMargins(0, 0, 0, 0);
      rowLayout->setSpacing(4);
      auto* head = new QHBoxLayout();
      head->setContentsMargins(0, 0, 0, 0);
      head->addWidget(row->name, 1);
      rowLayout->addLayout(head);
      const QString id = control.id;
      if (row->switchValues) {
        auto* toggle = new ControlSwitch(row->box);
        head->addWidget(toggle, 0, Qt::AlignVCenter);
        row->editor = toggle;
        // The lambdas capture the raw Row pointer. Every rebuild and the destructor disconnect the
        // editor from this panel before freeing the rows.
        connect(toggle, &QAbstractButton::toggled, this, [this, row](bool on) {
          if (m_controls) {
            m_controls->setValue(row->control.id,
                                 on ? row->switchValues->first : row->switchValues->second);
          }
        });
      } else if (control.type == ControlType::integer) {
        row->value = new QLabel(row->box);
        row->value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        head->addWidget(row->value, 0, Qt::AlignVCenter);
        auto* slider = new QSlider(Qt::Horizontal, row->box);
        AppTheme::styleSlider(slider);
        // Disabled (an auto mode is on) looks it; the keyboard focus shows.
        slider->setStyleSheet(
            slider->styleSheet() +
            QStringLiteral("QSlider::sub-page:horizontal:disabled { background: #555B66; }"
                           "QSlider::handle:horizontal:disabled { background: #9FABBA; }"
                           "QSlider:focus { background: #3A3F48; border-radius: 6px; }"));
        slider->setFocusPolicy(Qt::StrongFocus);
        slider->installEventFilter(m_wheelToScroll);
        // The slider counts steps. For example, minimum 0, maximum 255 and step 1 give 255
        // positions, and a page step of lround(25.5) = 26.
        const int steps = positionOf(control, control.maximum);
        slider->setRange(0, steps);
        slider->setSingleStep(1);
        slider->setPageStep(std::max(1, static_cast<int>(std::lround(steps / 10.0))));
        slider->setMinimumHeight(28);
        rowLayout->addWidget(slider);
        row->editor = slider;
        connect(slider, &QSlider::valueChanged, this, [this, row](int position) {
          const qint64 value = valueAt(row->control, position);
          // The value label updates on every move, even when there is no controls object.
          row->value->setText(QString::number(value));
          if (m_controls) m_controls->setValue(row->control.id, value);
        });
      } else if (control.type == ControlType::menu || control.type == ControlType::integerMenu) {
        auto* list = new QComboBox(row->box);
        list->setFocusPolicy(Qt::StrongFocus);
        list->installEventFilter(m_wheelToScroll);
        for (const ControlMenuItem& item : control.menuItems) {
          list->addItem(menuItemText(item.name), item.value);
        }
        rowLayout->addWidget(list);
        row->editor = list;
        // Index -1 sends nothing. The item data holds the device's menu value, which can differ
        // from the index.
        connect(list, &QComboBox::currentIndexChanged, this, [this, row, list](int index) {
          if (m_controls && index >= 0) {
            m_controls->setValue(row->control.id, list->itemData(index).toLongLong());
          }
        });
      } else {  // a button
        auto* button = new QPushButton(row->box);
        rowLayout->addWidget(button);
        row->editor = button;
        connect(button, &QPushButton::clicked, this, [this, row] {
          // A button control is written with 1 on each click.
          if (m_controls) m_controls->setValue(row->control.id, 1);
        });
      }
      // Object names follow the control id. The label's buddy links it to its editor for
      // mnemonics.
      row->editor->setObjectName(QStringLiteral("control_") + id);
      row->name->setBuddy(row->editor);
      m_rows->insertWidget(insertAt++, row->box);
      // A zero-height spacer follows each row; applyMetrics sizes it to the row gap.
      m_rows->insertSpacing(insertAt++, 0);  // the gap, sized in applyMetrics
      m_order << row;
      m_byId.insert(id, row);
    }
  }
  retranslate();
  applyMetrics();
  sync();
  // Focus is restored only if it was in the old rows, so a rebuild does not take focus from
  // elsewhere.
  if (hadFocus) focusFirstControl();
}

void CameraControlsPanel::sync() {
  // No controls object: the service reaches none for this camera.
  m_note->setVisible(!m_controls || (m_controls->isLoaded() && m_order.isEmpty()));
  if (!m_controls) {
    m_reset->setEnabled(false);
    return;
  }
  // A gone device disables every editor but leaves their last values shown.
  const bool gone = m_controls->isDeviceGone();
  bool anyAdjustable = false;
  for (const CameraControl& control : m_controls->controls()) {
    Row* row = m_byId.value(control.id);
    // Controls without a row, such as disabled ones, are skipped.
    if (row == nullptr) continue;
    row->control = control;
    const bool enabled = control.isAdjustable() && !gone;
    anyAdjustable = anyAdjustable || enabled;
    row->editor->setEnabled(enabled);
    row->name->setEnabled(enabled);
    // Signals are blocked so writing the device's value into an editor does not send it back
    // through setValue.
    const QSignalBlocker blocker(row->editor);
    if (row->switchValues) {
      static_cast<QAbstractButton*>(row->editor)
          ->setChecked(control.value == row->switchValues->first);
    } else if (auto* slider = qobject_cast<QSlider*>(row->editor)) {
      // A drag in progress keeps its own position.
      if (!slider->isSliderDown()) slider->setValue(positionOf(control, control.value));
      // The label shows the slider's stepped value, which during a drag is the dragged value.
      row->value->setText(QString::number(valueAt(control, slider->value())));
    } else if (auto* list = qobject_cast<QComboBox*>(row->editor)) {
      // A value missing from the menu gives index -1, which leaves no item selected.
      list->setCurrentIndex(list->findData(control.value));
    }
  }
  // Reset is enabled only when at least one shown control can be adjusted now.
  m_reset->setEnabled(anyAdjustable);
}

void CameraControlsPanel::showError(const ControlError& error) {
  m_error->setText(orvex::tr(errorKey(error.kind)));
  m_error->show();
  // A lost device runs sync at once, which disables the editors.
  if (error.kind == ControlErrorKind::deviceGone) sync();
}

void CameraControlsPanel::retranslate() {
  m_title->setText(orvex::tr(CameraControlsIntl::cameraControls));
  m_reset->setText(orvex::tr(CameraControlsIntl::resetToDefaults));
  m_reset->setAccessibleName(m_reset->text());
  m_note->setText(orvex::tr(CameraControlsIntl::noControls));
  for (QLabel* title : std::as_const(m_groupTitles)) {
    title->setText(
        orvex::tr(groupKey(static_cast<ControlGroup>(title->property("controlGroup").toInt()))));
  }
  for (Row* row : std::as_const(m_order)) {
    const QString name = displayName(row->control);
    row->name->setText(name);
    row->editor->setAccessibleName(name);
    if (auto* button = qobject_cast<QPushButton*>(row->editor)) button->setText(name);
    if (auto* list = qobject_cast<QComboBox*>(row->editor)) {
      // Menu texts are rewritten by index, bounded by both counts, because the list items were
      // added from the same menuItems in order.
      for (int i = 0; i < list->count() && i < row->control.menuItems.size(); ++i) {
        list->setItemText(i, menuItemText(row->control.menuItems[i].name));
      }
    }
  }
  // A shown device-gone message is retranslated; other error texts stay in the language they
  // appeared in.
  if (m_error->isVisible() && m_controls && m_controls->isDeviceGone()) {
    m_error->setText(orvex::tr(CameraControlsIntl::errorDeviceGone));
  }
}

void CameraControlsPanel::applyMetrics() {
  const int pad = di(kPadding);
  layout()->setContentsMargins(pad, pad, pad, pad);
  layout()->setSpacing(di(kRowGap));
  m_title->setFont(textStyle(kTitleSize, 700));
  m_note->setFont(textStyle(kLabelSize));
  m_error->setFont(textStyle(kLabelSize));
  m_reset->setFont(textStyle(kLabelSize));
  for (QLabel* title : std::as_const(m_groupTitles)) {
    title->setFont(textStyle(kGroupSize, 700));
    title->setContentsMargins(0, di(kGroupGap), 0, 0);
  }
  for (Row* row : std::as_const(m_order)) {
    row->name->setFont(textStyle(kLabelSize));
    if (row->value) row->value->setFont(textStyle(kLabelSize));
    row->editor->setFont(textStyle(kLabelSize));
  }
  for (int i = 0; i < m_rows->count(); ++i) {
    // Only spacers that are not last get the gap. The final item is the stretch, which is also a
    // spacer item.
    if (QSpacerItem* gap = m_rows->itemAt(i)->spacerItem(); gap && i + 1 < m_rows->count()) {
      gap->changeSize(0, di(kRowGap));
    }
  }
  // The layout is invalidated so the new spacer sizes take effect in the next layout pass.
  m_rows->invalidate();
  updateGeometry();
}

void CameraControlsPanel::focusFirstControl() {
  const auto focusable = [](const Row* row) { return row->editor->isEnabled(); };
  // Brightness is preferred, then the first enabled row in panel order, then the reset button. If
  // none of these qualifies, focus stays where it is.
  if (Row* brightness = m_byId.value(QStringLiteral("brightness"));
      brightness && focusable(brightness)) {
    brightness->editor->setFocus(Qt::TabFocusReason);
    m_scroll->ensureWidgetVisible(brightness->box);
    return;
  }
  for (Row* row : std::as_const(m_order)) {
    if (focusable(row)) {
      row->editor->setFocus(Qt::TabFocusReason);
      m_scroll->ensureWidgetVisible(row->box);
      return;
    }
  }
  if (m_reset->isEnabled()) m_reset->setFocus(Qt::TabFocusReason);
}

QWidget* CameraControlsPanel::editorFor(const QString& id) const {
  const Row* row = m_byId.value(id);
  return row ? row->editor : nullptr;
}

QLabel* CameraControlsPanel::valueLabelFor(const QString& id) const {
  const Row* row = m_byId.value(id);
  return row ? row->value : nullptr;
}

void CameraControlsPanel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Each time the panel is shown, focus moves to its first usable control.
  focusFirstControl();
}

}  // namespace orvex
