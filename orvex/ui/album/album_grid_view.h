// AlbumGridView: the album's grid of thumbnails.
//
// Three columns of 4:3 cells (25 between rows, 23 between columns, 7 of
// horizontal padding; design units scaled with d()). Only the cells in view
// are drawn and only their thumbnails are loaded (AlbumThumbnailLoader), so
// the grid opens at once for any number of files. A cell shows its photo
// fitted inside (whole picture, corners rounded 6) or a grey image icon when
// it cannot be decoded; a video cell shows its still frame (or the dark box
// with the camera icon until it has one) and the video mark; a selected cell
// in selection mode shows the selection mark.
//
// A press held for AppGesture::kLongPress (TimeSource) is a long press; a
// release on the pressed cell before that is a tap (with Ctrl or Shift held:
// controlTapped or shiftTapped, never a long press). Taps are not throttled,
// so quick successive taps each count. A right click on a cell asks for its
// context menu.
// Thread: GUI thread.
#pragma once

#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
#include <QPixmap>
#include <QPoint>
#include <QSet>
#include <QString>
#include <QTimer>

#include "models/album_model.h"
#include "ui/album/album_thumbnail_loader.h"

namespace orvex {

class AlbumGridView final : public QAbstractScrollArea {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(AlbumGridView)

 public:
  static constexpr int kColumns = 3;

  explicit AlbumGridView(QWidget* parent = nullptr);
  ~AlbumGridView() override;

  void setFiles(const QList<AlbumModel>& files);
  [[nodiscard]] const QList<AlbumModel>& files() const { return m_files; }
  void setSelection(bool selectMode, const QList<AlbumModel>& selected);

  [[nodiscard]] AlbumThumbnailLoader& loader() { return *m_loader; }
  // The cell of `index` in viewport coordinates (may lie outside the view).
  [[nodiscard]] QRect cellRect(int index) const;
  [[nodiscard]] QSize cellSize() const;
  // The index of the cell at `viewportPoint`, or -1.
  [[nodiscard]] int indexAt(QPoint viewportPoint) const;
  // The cells at least partly in view, in order.
  [[nodiscard]] QList<int> visibleIndexes() const;
  // Frames drawn with at least one cell (benchmarks wait for the first).
  [[nodiscard]] int paintedFrames() const { return m_paintedFrames; }

 Q_SIGNALS:
  void tapped(const orvex::AlbumModel& model);
  void longPressed(const orvex::AlbumModel& model);
  void controlTapped(const orvex::AlbumModel& model);
  void shiftTapped(const orvex::AlbumModel& model);
  // `globalPos`: where the menu opens.
  void contextMenuRequested(const orvex::AlbumModel& model, QPoint globalPos);
  void framePainted();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void relayout();
  void requestVisible();
  [[nodiscard]] int rowPitch() const;
  [[nodiscard]] int contentHeight() const;
  [[nodiscard]] QPixmap icon(const QString& path, QSize size, double opacity = 1.0) const;
  void paintCell(QPainter& painter, int index, const QRect& cell) const;

  AlbumThumbnailLoader* m_loader;
  QList<AlbumModel> m_files;
  QSet<QString> m_selected;
  bool m_selectMode = false;
  QTimer m_longPress;
  int m_pressedIndex = -1;
  QPoint m_pressPoint;
  bool m_longPressFired = false;
  int m_paintedFrames = 0;
  mutable QHash<QString, QPixmap> m_icons;
};

}  // namespace orvex
