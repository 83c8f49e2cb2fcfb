/*
 * Builds the save progress panel: the dialog paints a rounded dark background under a vertical
 * column with the private Indicator above a centred white label. setProgress stores the fraction
 * and calls Indicator::sync, which starts or stops the spin animation. When painting, Indicator
 * reads isIndeterminate, progress and percentText back from its owner, so m_progress is the only
 * state the two share.
 */
#include "ui/home/save_progress_dialog.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

#include "intl/language_intl.h"

namespace orvex {

namespace {
const QColor kPanelColor(0xFF2C2C2C);
const QColor kTrackColor(0xFF444444);
const QColor kProgressColor(0xFF0A87FC);
constexpr int kStroke = 5;
constexpr int kTextPixelSize = 14;
constexpr int kSpinPeriod_ms = 1000;
}  // namespace

// The circular indicator: a rotating arc while indeterminate, else the
// fraction as an arc from the top, clockwise, with the percentage inside.
class SaveProgressDialog::Indicator final : public QWidget {
 public:
  explicit Indicator(SaveProgressDialog* owner) : QWidget(owner), m_owner(owner) {
    setFixedSize(kIndicatorSize, kIndicatorSize);
    m_spin = new QVariantAnimation(this);
    m_spin->setStartValue(0.0);
    m_spin->setEndValue(360.0);
    m_spin->setDuration(kSpinPeriod_ms);
    // Loop count -1 repeats the full turn every kSpinPeriod_ms until sync stops it.
    m_spin->setLoopCount(-1);
    connect(m_spin, &QVariantAnimation::valueChanged, this, [this](const QVariant& angle) {
      m_angle = angle.toDouble();
      update();
    });
  }

  void sync() {
    if (m_owner->isIndeterminate()) {
      // Starting only when not already running keeps repeated syncs from jumping the spinning arc
      // back to the top.
      if (m_spin->state() != QAbstractAnimation::Running) m_spin->start();
    } else {
      m_spin->stop();
    }
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Insetting by half the stroke keeps the 5-wide pen inside the 72 x 72 widget.
    const QRectF ring =
        QRectF(rect()).adjusted(kStroke / 2.0, kStroke / 2.0, -kStroke / 2.0, -kStroke / 2.0);
    p.setPen(QPen(kTrackColor, kStroke));
    p.drawEllipse(ring);
    p.setPen(QPen(kProgressColor, kStroke, Qt::SolidLine, Qt::RoundCap));
    // Qt's angles are in 1/16 degree, counter-clockwise from 3 o'clock.
    if (m_owner->isIndeterminate()) {
      // A quarter arc whose start moves clockwise as m_angle grows; the negative span draws it
      // clockwise.
      p.drawArc(ring, int((90 - m_angle) * 16), -90 * 16);
      return;
    }
    const double fraction = std::min(m_owner->progress(), 1.0);
    // Runs clockwise from 12 o'clock; for 0.37 the span is -lround(0.37 * 5760) = -2131
    // sixteenths, about 133 degrees.
    p.drawArc(ring, 90 * 16, -int(std::lround(fraction * 360 * 16)));
    QFont font = p.font();
    font.setPixelSize(kTextPixelSize);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(rect(), Qt::AlignCenter, m_owner->percentText());
  }

 private:
  SaveProgressDialog* m_owner;
  QVariantAnimation* m_spin;
  double m_angle = 0;
};

SaveProgressDialog::SaveProgressDialog(QWidget* parent)
    : QWidget(parent), m_indicator(new Indicator(this)), m_label(new QLabel(this)) {
  setObjectName(QStringLiteral("save_progress_dialog"));
  setAttribute(Qt::WA_TranslucentBackground);
  auto* column = new QVBoxLayout(this);
  constexpr int kSideMargin = 24;
  column->setContentsMargins(kSideMargin, 28, kSideMargin, 28);
  column->setSpacing(16);
  column->addWidget(m_indicator, 0, Qt::AlignHCenter);
  m_label->setText(orvex::tr(LanguageIntl::recordSuccessSaving));
  m_label->setAlignment(Qt::AlignCenter);
  QFont font = m_label->font();
  font.setPixelSize(kTextPixelSize);
  m_label->setFont(font);
  QPalette palette = m_label->palette();
  palette.setColor(QPalette::WindowText, Qt::white);
  m_label->setPalette(palette);
  column->addWidget(m_label);
  // Wider than kWidth when the text needs it ("Guardando archivo...").
  setFixedWidth(std::max(kWidth, m_label->sizeHint().width() + 2 * kSideMargin));
  // The fixed height is the column's need: 28 + 28 margins, the 72 indicator, 16 spacing and the
  // label's height.
  setFixedHeight(column->sizeHint().height());
  m_indicator->sync();
}

SaveProgressDialog::~SaveProgressDialog() = default;

void SaveProgressDialog::setProgress(double fraction) {
  // NaN never equals itself, so a repeated NaN is caught here; otherwise each call would re-sync
  // and re-emit progressChanged.
  if (fraction == m_progress || (std::isnan(fraction) && std::isnan(m_progress))) return;
  m_progress = fraction;
  m_indicator->sync();
  Q_EMIT progressChanged(fraction);
}

void SaveProgressDialog::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(kPanelColor);
  p.drawRoundedRect(QRectF(rect()), 12, 12);
}

bool SaveProgressDialog::isIndeterminate() const {
  return std::isnan(m_progress) || m_progress <= 0;
}

QString SaveProgressDialog::percentText() const {
  if (isIndeterminate()) return {};
  return QString::number(std::lround(m_progress * 100)) + QLatin1Char('%');
}

}  // namespace orvex
