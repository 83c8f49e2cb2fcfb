#include "ui/setting/selection_panel.h"

#include <QPainter>
#include <QVBoxLayout>

#include <utility>

#include "app_core/app_gesture.h"
#include "app_core/app_screen_info.h"
#include "app_core/overlay_service.h"

namespace orvex {

namespace {

const QColor kPanelColor(0xFF333333);
const QColor kMarkedRowColor(0xFF363636);
const QColor kMarkColor(0xFF2FA0FF);
const QColor kTrailingColor(0xFF888888);

constexpr double kBarWidth = 5;
constexpr double kBarHeight = 20;
constexpr double kBarRadius = 2;

class SelectionRow final : public QWidget {
 public:
  SelectionRow(SelectionPanel::Row row, SelectionPanel::RowLayout layout)
      : m_row(std::move(row)), m_layout(layout) {
    setFixedHeight(di(SelectionPanel::kRowHeight));
    setAttribute(Qt::WA_TranslucentBackground);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    if (m_row.marked) {
      p.setBrush(kMarkedRowColor);
      p.drawRoundedRect(QRectF(rect()), d(SelectionPanel::kRadius), d(SelectionPanel::kRadius));
    }
    const bool trailing = m_layout == SelectionPanel::RowLayout::withTrailing;
    // withTrailing: 8 of padding, the bar, 8 of space; plain: 5, bar, 5.
    const double lead = trailing ? d(8) : d(5);
    const double afterBar = trailing ? d(8) : d(5);
    if (m_row.marked) {
      p.setBrush(kMarkColor);
      p.drawRoundedRect(QRectF(lead, (height() - d(kBarHeight)) / 2, d(kBarWidth), d(kBarHeight)),
                        d(kBarRadius), d(kBarRadius));
    }
    const double textLeft = lead + d(kBarWidth) + afterBar;
    double textRight = width() - (trailing ? d(8) : d(5));
    if (trailing && !m_row.trailing.isEmpty()) {
      p.setFont(textStyle(12));
      const double trailingWidth = p.fontMetrics().horizontalAdvance(m_row.trailing);
      p.setPen(kTrailingColor);
      p.drawText(QRectF(textRight - trailingWidth, 0, trailingWidth, height()),
                 Qt::AlignVCenter | Qt::AlignRight, m_row.trailing);
      textRight -= trailingWidth + d(8);
    }
    p.setFont(textStyle(14));
    p.setPen(Qt::white);
    const QRectF textRect(textLeft, 0, std::max(0.0, textRight - textLeft), height());
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
               p.fontMetrics().elidedText(m_row.text, Qt::ElideRight, int(textRect.width())));
  }

 private:
  SelectionPanel::Row m_row;
  SelectionPanel::RowLayout m_layout;
};

}  // namespace

QCoro::Task<std::optional<QVariant>> SelectionPanel::showAnchored(SelectionPanel* panel,
                                                                  QPoint position) {
  DialogOptions options;
  options.alignment = Qt::AlignTop | Qt::AlignLeft;
  options.position = position;
  options.maskColor = QColor(Qt::transparent);
  options.animation = DialogAnimation::fade;
  options.clickMaskDismiss = true;
  const QString tag = panel->tag();
  auto showing = OverlayService::instance().showDialog(tag, panel, options);
  co_return co_await std::move(showing);
}

SelectionPanel::SelectionPanel(QString tag, double panelWidth, RowLayout layout, QWidget* parent)
    : QWidget(parent),
      m_tag(std::move(tag)),
      m_panelWidth(panelWidth),
      m_layout(layout),
      m_rows(new QVBoxLayout(this)) {
  setObjectName(m_tag);
  setAttribute(Qt::WA_TranslucentBackground);
  m_rows->setContentsMargins(0, 0, 0, 0);
  m_rows->setSpacing(0);
  setRows({});
}

SelectionPanel::~SelectionPanel() = default;

void SelectionPanel::setRows(const QList<Row>& rows) {
  while (QLayoutItem* item = m_rows->takeAt(0)) {
    if (QWidget* row = item->widget()) {
      row->hide();
      row->deleteLater();
    }
    delete item;
  }
  m_rowData = rows;
  for (const Row& row : rows) {
    auto* target = new AppGesture(new SelectionRow(row, m_layout),
                                  [this, value = row.value] { choose(value); });
    m_rows->addWidget(target);
  }
  // The overlay placed the panel at its first size: follow the rows, keeping
  // the top-left corner.
  const QSize size(di(m_panelWidth), static_cast<int>(rows.size()) * di(kRowHeight));
  setFixedSize(size);
  resize(size);
}

QList<QWidget*> SelectionPanel::rows() const {
  QList<QWidget*> found;
  for (int i = 0; i < m_rows->count(); ++i) {
    if (QWidget* row = m_rows->itemAt(i)->widget()) found << row;
  }
  return found;
}

int SelectionPanel::markedRow() const {
  for (qsizetype i = 0; i < m_rowData.size(); ++i) {
    if (m_rowData[i].marked) return static_cast<int>(i);
  }
  return -1;
}

QStringList SelectionPanel::rowTexts() const {
  QStringList texts;
  for (const Row& row : m_rowData) texts << row.text;
  return texts;
}

void SelectionPanel::choose(const QVariant& value) {
  OverlayService::instance().dismiss(m_tag, value);
}

void SelectionPanel::paintEvent(QPaintEvent*) {
  if (m_rowData.isEmpty()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(kPanelColor);
  p.drawRoundedRect(QRectF(rect()), d(kRadius), d(kRadius));
}

}  // namespace orvex
