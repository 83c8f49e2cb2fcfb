// SelectionPanel: the body the settings screen's two anchored popups share.
//
// A grey panel (0xFF333333, radius 8) of the design width (wider when a row's
// texts need it: they keep a readable size in a small window) holding one 45-high
// row per entry, in order. A marked row has the background 0xFF363636 and a
// blue (0xFF2FA0FF) upright bar 5 x 20 at its left; unmarked rows keep an
// invisible bar of the same size, so texts line up. Tapping a row closes the
// overlay dialog tagged tag() with the row's value. The panel's height
// follows its rows. Sizes are design units (orvex::d).
// Thread: GUI thread. The overlay service owns the panel once shown.
#pragma once

#include <QList>
#include <QPoint>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <optional>

#include <qcoro/qcorotask.h>

class QVBoxLayout;

namespace orvex {

class SelectionPanel : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(SelectionPanel)

 public:
  static constexpr double kRowHeight = 45;
  static constexpr double kRadius = 8;

  // How a row lays out its texts.
  enum class RowLayout {
    // padding 8 | bar | 8 | text (free width) | 8 | trailing text | 8
    withTrailing,
    // 5 | bar | 5 | text
    plain,
  };

  struct Row {
    QString text;
    QString trailing;  // withTrailing only
    bool marked = false;
    QVariant value;
  };

  ~SelectionPanel() override;

  // Shows `panel` (owned by the overlay from now on) as the dialog tag() at
  // `position` over a transparent mask with a fade; completes with the row
  // value it was closed with, or none (on the next turn of the event loop).
  static QCoro::Task<std::optional<QVariant>> showAnchored(SelectionPanel* panel, QPoint position);

  [[nodiscard]] const QString& tag() const { return m_tag; }
  // The row targets, in list order (tests tap them).
  [[nodiscard]] QList<QWidget*> rows() const;
  // The index of the first marked row, or -1.
  [[nodiscard]] int markedRow() const;
  // The rows' texts, in order.
  [[nodiscard]] QStringList rowTexts() const;

 protected:
  SelectionPanel(QString tag, double panelWidth, RowLayout layout, QWidget* parent);
  void setRows(const QList<Row>& rows);
  void paintEvent(QPaintEvent* event) override;

 private:
  void choose(const QVariant& value);
  // The top-left corner for the current width, keeping the right edge.
  [[nodiscard]] QPoint placement() const;

  QString m_tag;
  double m_panelWidth;
  RowLayout m_layout;
  QList<Row> m_rowData;
  QVBoxLayout* m_rows;
  // The right edge and top in window coordinates, once shown.
  std::optional<int> m_right;
  int m_top = 0;
};

}  // namespace orvex
