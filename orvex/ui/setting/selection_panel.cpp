/*
 * Builds the shared list panel. setRows turns Row data into SelectionRow widgets, each wrapped in
 * an AppGesture tap target. It sizes the panel to the widest row's needs times the row count, and
 * moves an already shown panel so it keeps its right edge. showAnchored turns the caller's
 * position into a right edge and top, then hands the panel to the overlay service. A tap calls
 * choose, which dismisses the dialog under the panel's tag with the row's value; that completes
 * the task showAnchored awaits. The panel paints its grey rounded body, and each row paints only
 * its marking.
 */
#include "ui/setting/selection_panel.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

#include "app_core/app_gesture.h"
#include "app_core/app_screen_info.h"
#include "app_core/overlay_service.h"

namespace orvex {

namespace {

// A row is a tap target: never lower than a finger or a mouse can hit.
int rowHeight() {
  // Worked example: if di(45) scales below kMinimumHit_px, every row uses kMinimumHit_px instead.
  // The panel's height and each row's fixed height then stay consistent because both call this.
  return std::max(di(SelectionPanel::kRowHeight), AppGesture::kMinimumHit_px);
}

const QColor kPanelColor(0xFF333333);
const QColor kMarkedRowColor(0xFF363636);
const QColor kMarkColor(0xFF2FA0FF);
const QColor kTrailingColor(0xFF888888);

constexpr double kBarWidth = 5;
constexpr double kBarHeight = 20;
constexpr double kBarRadius = 2;

// Lead, bar and gap before a row's text, and the padding after it.
struct RowMetrics {
  double lead;
  double afterBar;
  double trailingGap;
  double end;
};

// The marking bar sits at lead. textLeft adds the bar width and afterBar. Worked example for plain
// at scale 1: 5 + 5 + 5, so texts start at 15.
RowMetrics rowMetrics(SelectionPanel::RowLayout layout) {
  // withTrailing: 8 of padding, the bar, 8 of space; plain: 5, bar, 5.
  if (layout == SelectionPanel::RowLayout::withTrailing) return {d(8), d(8), d(8), d(8)};
  return {d(5), d(5), 0, d(5)};
}

QLabel* rowLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(font);
  // Plain text, so a label such as a resolution string is never read as markup.
  label->setTextFormat(Qt::PlainText);
  // Mouse events pass through the label to the AppGesture target that wraps the row, so a tap
  // anywhere on the row chooses it.
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  return label;
}

// One row: the painted background and marking bar, the texts as labels.
class SelectionRow final : public QWidget {
 public:
  SelectionRow(const SelectionPanel::Row& row, SelectionPanel::RowLayout layout)
      : m_marked(row.marked),
        m_metrics(rowMetrics(layout)),
        m_text(rowLabel(row.text, textStyle(14), Qt::white, this)),
        m_trailing(layout == SelectionPanel::RowLayout::withTrailing && !row.trailing.isEmpty()
                       ? rowLabel(row.trailing, textStyle(12), kTrailingColor, this)
                       : nullptr) {
    setFixedHeight(rowHeight());
    setAttribute(Qt::WA_TranslucentBackground);
    m_text->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    if (m_trailing) m_trailing->setAlignment(Qt::AlignVCenter | Qt::AlignRight);
  }

  // The width the row needs to show its texts whole.
  [[nodiscard]] int neededWidth() const {
    // Worked example for a plain row at scale 1 with text 100 wide: 15 + 100 + 5 = 120. The result
    // is rounded up, so the text is never clipped.
    double width = textLeft() + m_text->sizeHint().width() + m_metrics.end;
    if (m_trailing) width += m_metrics.trailingGap + m_trailing->sizeHint().width();
    return static_cast<int>(std::ceil(width));
  }

 protected:
  void resizeEvent(QResizeEvent*) override {
    // Layout runs from the right edge: the trailing label goes flush against the end padding, then
    // the gap. The main text gets whatever width remains, never below 0.
    double right = width() - m_metrics.end;
    if (m_trailing) {
      const int trailingWidth = m_trailing->sizeHint().width();
      m_trailing->setGeometry(int(right) - trailingWidth, 0, trailingWidth, height());
      right -= trailingWidth + m_metrics.trailingGap;
    }
    const int left = int(std::lround(textLeft()));
    m_text->setGeometry(left, 0, std::max(0, int(right) - left), height());
  }

  void paintEvent(QPaintEvent*) override {
    // Unmarked rows paint nothing, so the panel's grey shows through. Only the bar's offset is
    // reserved for them.
    if (!m_marked) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kMarkedRowColor);
    p.drawRoundedRect(QRectF(rect()), d(SelectionPanel::kRadius), d(SelectionPanel::kRadius));
    p.setBrush(kMarkColor);
    p.drawRoundedRect(
        QRectF(m_metrics.lead, (height() - d(kBarHeight)) / 2, d(kBarWidth), d(kBarHeight)),
        d(kBarRadius), d(kBarRadius));
  }

 private:
  [[nodiscard]] double textLeft() const {
    return m_metrics.lead + d(kBarWidth) + m_metrics.afterBar;
  }

  bool m_marked;
  RowMetrics m_metrics;
  QLabel* m_text;
  QLabel* m_trailing;
};

}  // namespace

QCoro::Task<std::optional<QVariant>> SelectionPanel::showAnchored(SelectionPanel* panel,
                                                                  QPoint position) {
  DialogOptions options;
  options.alignment = Qt::AlignTop | Qt::AlignLeft;
  // `position` is where a panel of the design width goes; a panel that grew
  // for its texts keeps the same right edge.
  panel->m_right = position.x() + di(panel->m_panelWidth);
  panel->m_top = position.y();
  options.position = panel->placement();
  options.maskColor = QColor(Qt::transparent);
  options.animation = DialogAnimation::fade;
  options.clickMaskDismiss = true;
  // The tag is read before showDialog, which takes the panel.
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
  // An empty row list gives the panel its design width and zero height before any rows arrive.
  // m_right is still unset here, so no dialog is moved.
  setRows({});
}

SelectionPanel::~SelectionPanel() = default;

void SelectionPanel::setRows(const QList<Row>& rows) {
  // Old rows are hidden at once and deleted on a later event-loop turn. Each layout item is
  // deleted here.
  while (QLayoutItem* item = m_rows->takeAt(0)) {
    if (QWidget* row = item->widget()) {
      row->hide();
      row->deleteLater();
    }
    delete item;
  }
  m_rowData = rows;
  // The design width, or wider where a text would not fit whole (texts keep
  // a readable size in a small window while the design width shrinks).
  int width = di(m_panelWidth);
  for (const Row& row : rows) {
    auto* content = new SelectionRow(row, m_layout);
    width = std::max(width, content->neededWidth());
    // Each target keeps its own copy of the row's value, so a tap reports the value the row was
    // built with.
    auto* target = new AppGesture(content, [this, value = row.value] { choose(value); });
    m_rows->addWidget(target);
  }
  // Follows the rows; once shown, a new width keeps the right edge.
  const QSize size(width, static_cast<int>(rows.size()) * rowHeight());
  setFixedSize(size);
  resize(size);
  // The dialog is moved only after showAnchored has set m_right, and only while the overlay's
  // dialog under this tag is this panel.
  if (m_right && OverlayService::instance().dialogContent(m_tag) == this) {
    OverlayService::instance().moveDialog(m_tag, placement());
  }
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

QPoint SelectionPanel::placement() const {
  // Before the panel is shown, m_right is empty and the result is x 0. The left edge is never
  // negative.
  return {std::max(0, m_right.value_or(0) - width()), m_top};
}

void SelectionPanel::choose(const QVariant& value) {
  OverlayService::instance().dismiss(m_tag, value);
}

void SelectionPanel::paintEvent(QPaintEvent*) {
  // With no rows, nothing is painted at all.
  if (m_rowData.isEmpty()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(kPanelColor);
  p.drawRoundedRect(QRectF(rect()), d(kRadius), d(kRadius));
}

}  // namespace orvex
