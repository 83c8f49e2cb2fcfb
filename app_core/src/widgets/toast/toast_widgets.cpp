/*
 * Paints the toast widgets: a message bubble, a spinning loading indicator and a confirmation
 * dialog. ToastMsgWidget sizes its label from font metrics within 85% of the screen width and
 * draws its dark box above a transparent bottom strip kBottomOffset tall. ToastLoadingWidget
 * reserves room for a spinner that paintEvent() draws from an endlessly looping angle animation.
 * ToastBaseWidget owns an empty layout that build() clears and refills through the subclass's
 * buildContent() at 15% of the screen width, and it rebuilds whenever the screen metrics change.
 * ToastConfirmWidget fills that layout with a title, content, a divider and cancel/confirm
 * buttons.
 */
#include "app_core/toast_widgets.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <climits>
#include <cmath>

#include "app_core/app_gesture.h"
#include "app_core/app_screen_info.h"
#include "app_core/app_toast_intl.h"

namespace orvex {
namespace {

QLabel* whiteLabel(const QString& text, const QFont& font, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(font);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  // Plain text, so markup in a message is shown literally rather than interpreted.
  label->setTextFormat(Qt::PlainText);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, Qt::white);
  label->setPalette(palette);
  return label;
}

QFont pixelFont(int pixelSize, int weight) {
  QFont font;
  font.setPixelSize(pixelSize);
  // Weights are given as 400 and 700 and used directly as QFont::Weight values.
  font.setWeight(static_cast<QFont::Weight>(weight));
  return font;
}

// A one-pixel line of the confirmation dialog.
class LineWidget final : public QWidget {
 public:
  explicit LineWidget(QWidget* parent = nullptr) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(0xFFBFBFC5)); }
};

}  // namespace

// --- ToastMsgWidget ---

ToastMsgWidget::ToastMsgWidget(const QString& text, QWidget* parent)
    : QWidget(parent), m_text(text) {
  constexpr int kPadding = 16;
  const QFont font = pixelFont(18, 400);
  const double window = AppScreenInfo::instance().width();
  // Falls back to 400 when the screen width is unknown. Example: a width of 1000 gives an 850 box
  // and 818 px of text.
  const int maxBox = window > 0 ? static_cast<int>(window * 0.85) : 400;
  // The text gets at least 20 px even when the padding would leave less.
  const int maxText = std::max(20, maxBox - 2 * kPadding);
  // An unbounded height means only the width limits wrapping.
  const QRect bounds = QFontMetrics(font).boundingRect(QRect(0, 0, maxText, INT_MAX),
                                                       Qt::TextWordWrap | Qt::AlignCenter, text);
  m_label = whiteLabel(text, font, this);
  m_label->setFixedSize(bounds.width() + 2, bounds.height());
  auto* layout = new QVBoxLayout(this);
  // The extra bottom margin creates the strip that boxRect() leaves unpainted.
  layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding + kBottomOffset);
  layout->addWidget(m_label);
  setFixedSize(layout->sizeHint());
}

QRect ToastMsgWidget::boxRect() const {
  return rect().adjusted(0, 0, 0, -kBottomOffset);
}

void ToastMsgWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0xFF2C2C2C));
  painter.drawRoundedRect(boxRect(), 10, 10);
}

// --- ToastLoadingWidget ---

namespace {
constexpr int kSpinnerSize = 36;
constexpr int kSpinnerStroke = 4;
constexpr int kLoadingPadding = 16;
}  // namespace

ToastLoadingWidget::ToastLoadingWidget(const QString& message, QWidget* parent)
    : QWidget(parent), m_message(message) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kLoadingPadding, kLoadingPadding, kLoadingPadding, kLoadingPadding);
  layout->setSpacing(0);
  // Only a blank gap here; the spinner itself is painted in paintEvent().
  layout->addSpacing(kSpinnerSize);
  if (!message.isEmpty()) {
    layout->addSpacing(14);
    m_label = whiteLabel(message, pixelFont(14, 400), this);
    m_label->setMaximumWidth(300);
    layout->addWidget(m_label);
  }
  // The widget is at least 36 + 2 * 16 = 68 px wide, even without a message.
  setMinimumWidth(kSpinnerSize + 2 * kLoadingPadding);
  setFixedSize(layout->sizeHint().expandedTo(minimumSize()));
  // The indicator turns once a second for as long as it is shown.
  m_spin = new QVariantAnimation(this);
  m_spin->setStartValue(0.0);
  m_spin->setEndValue(360.0);
  m_spin->setDuration(1000);
  // A loop count of -1 repeats until the widget, which owns the animation, is destroyed.
  m_spin->setLoopCount(-1);
  connect(m_spin, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    m_angle = value.toDouble();
    update();
  });
  m_spin->start();
}

void ToastLoadingWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0, 0, 0, 153));
  painter.drawRoundedRect(rect(), 5, 5);
  // Inset by half the 4 px stroke, so the arc is drawn on a 32x32 square that stays within the 36
  // px spinner area.
  const QRectF spinner((width() - kSpinnerSize) / 2.0 + kSpinnerStroke / 2.0,
                       kLoadingPadding + kSpinnerStroke / 2.0, kSpinnerSize - kSpinnerStroke,
                       kSpinnerSize - kSpinnerStroke);
  QPen pen(Qt::white, kSpinnerStroke);
  pen.setCapStyle(Qt::SquareCap);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  // A quarter-to-three-quarter arc that breathes while it turns.
  const double sweep = 90 + 180 * std::abs(std::sin(m_angle * M_PI / 360.0));
  // QPainter arcs are measured in 1/16 degree, and a negative start angle moves the arc clockwise
  // as the angle grows.
  painter.drawArc(spinner, static_cast<int>(-m_angle * 16), static_cast<int>(sweep * 16));
}

// --- ToastBaseWidget ---

ToastBaseWidget::ToastBaseWidget(QWidget* parent) : QWidget(parent) {
  m_layout = new QVBoxLayout(this);
  m_layout->setContentsMargins(0, 0, 0, 0);
  m_layout->setSpacing(0);
  // Rebuilt whenever the screen metrics change, because the width depends on them.
  connect(&AppScreenInfo::instance(), &AppScreenInfo::metricsChanged, this,
          &ToastBaseWidget::build);
}

int ToastBaseWidget::boxWidth() {
  // 15% of the screen width, rounded and at least 1; for example, 1000 gives 150.
  return std::max(1, static_cast<int>(std::lround(AppScreenInfo::instance().width() * 0.15)));
}

void ToastBaseWidget::build() {
  // Empties the previous content. Widgets are deleted later rather than at once, so one still
  // handling an event is not freed under it.
  while (QLayoutItem* item = m_layout->takeAt(0)) {
    if (QWidget* widget = item->widget()) widget->deleteLater();
    // Row layouts added by buildContent() are emptied one level deep, then deleted with their
    // widgets.
    if (QLayout* layout = item->layout()) {
      while (QLayoutItem* inner = layout->takeAt(0)) {
        if (inner->widget()) inner->widget()->deleteLater();
        delete inner;
      }
      layout->deleteLater();
    }
    delete item;
  }
  const int width = boxWidth();
  buildContent(m_layout, width);
  // The layout is activated first so heightForWidth() reflects the new contents.
  m_layout->activate();
  // Word-wrapped labels make the height depend on the width when the layout supports it.
  const int height = m_layout->hasHeightForWidth() ? m_layout->heightForWidth(width)
                                                   : m_layout->sizeHint().height();
  setFixedSize(width, height);
}

void ToastBaseWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0xFF2C2C2C));
  painter.drawRoundedRect(rect(), 12, 12);
}

// --- ToastConfirmWidget ---

ToastConfirmWidget::ToastConfirmWidget(ToastConfirmTexts texts, bool showCancel,
                                       std::function<void()> onCancel,
                                       std::function<void()> onConfirm, QWidget* parent)
    : ToastBaseWidget(parent),
      m_texts(std::move(texts)),
      m_showCancel(showCancel),
      m_onCancel(std::move(onCancel)),
      m_onConfirm(std::move(onConfirm)) {
  // build() is called here, once the members buildContent() reads are set.
  build();
}

void ToastConfirmWidget::buildContent(QVBoxLayout* layout, int width) {
  layout->addSpacing(di(20));
  // Leaves di(16) on each side for the text, but never less than 1 px.
  const int textWidth = std::max(1, width - 2 * di(16));
  auto addText = [&](const QString& text, int weight) -> QLabel* {
    // An empty title or content gets no row, and its member pointer stays null.
    if (text.isEmpty()) return nullptr;
    QLabel* label = whiteLabel(text, t(pixelFont(18, weight)), this);
    label->setFixedWidth(textWidth);
    auto* row = new QHBoxLayout();
    row->setContentsMargins(di(16), 0, di(16), di(8));
    row->addWidget(label);
    layout->addLayout(row);
    return label;
  };
  m_title = addText(m_texts.title, 700);
  m_content = addText(m_texts.content, 400);
  layout->addSpacing(di(12));
  auto* line = new LineWidget(this);
  line->setFixedHeight(1);
  layout->addWidget(line);

  auto* buttons = new QHBoxLayout();
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(0);
  // Buttons are never shorter than the minimum hit size.
  const int buttonHeight = std::max(AppGesture::kMinimumHit_px, di(52));
  auto makeButton = [&](const QString& text, QColor color, int weight,
                        std::function<void()> onTap) {
    // Created without a parent; the AppGesture's layout takes it as its child.
    QLabel* label = whiteLabel(text, t(pixelFont(18, weight)), nullptr);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    auto* button = new AppGesture(label, std::move(onTap), {}, this);
    button->setFixedHeight(buttonHeight);
    return button;
  };
  // Reset each build so a pointer from an earlier build is not kept when cancel is hidden.
  m_cancel = nullptr;
  if (m_showCancel) {
    // Falls back to the translated default text when no cancel text is given.
    m_cancel = makeButton(m_texts.cancelText.value_or(orvex::tr(AppToastIntl::cancel)),
                          QColor(0xFFCCCCCC), 400, m_onCancel);
    // Both buttons get stretch 1, so cancel and confirm split the width equally on either side of
    // the 1 px divider.
    buttons->addWidget(m_cancel, 1);
    auto* divider = new LineWidget(this);
    divider->setFixedSize(1, buttonHeight);
    buttons->addWidget(divider);
  }
  m_confirm = makeButton(m_texts.confirmText.value_or(orvex::tr(AppToastIntl::sure)), Qt::white,
                         700, m_onConfirm);
  buttons->addWidget(m_confirm, 1);
  layout->addLayout(buttons);
}

}  // namespace orvex
