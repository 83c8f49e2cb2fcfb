/*
 * Draws a three-column grid of thumbnails inside a scroll area, computing every cell's place from
 * the viewport width and the scroll bar value instead of keeping child widgets. relayout() runs on
 * resize, screen metric change and new files: it sizes the scroll range, tells the loader the cell
 * size and asks it only for the visible files; scrolling asks again and repaints. When the loader
 * reports a file, only its on-screen cell is repainted. Mouse press, move and release share
 * m_pressedIndex and the long-press timer, so a release becomes a tap only when no long press
 * fired and the pointer stayed near the pressed cell.
 */
#include "ui/album/album_grid_view.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QSvgRenderer>

#include "app_core/app_gesture.h"
#include "app_core/app_screen_info.h"
#include "app_core/asset_icon.h"
#include "base/time_source.h"

namespace orvex {
namespace {

constexpr double kRowSpacing = 25;
constexpr double kColumnSpacing = 23;
constexpr double kHorizontalPadding = 7;
constexpr double kCornerRadius = 6;
constexpr double kMarkSize = 34;
constexpr double kMarkLeft = 8;
constexpr double kMarkRight = 8;
constexpr double kMarkTop = 7;
constexpr int kBrokenIconSize = 40;
constexpr int kVideoIconSize = 24;
const QColor kVideoBox(0xFF1A1A1A);
const QColor kBrokenIcon(0xFF8A8A8A);

// Largest rectangle of the picture's aspect that fits in the box, centred; e.g. 160 x 90 in a 160
// x 120 box gives 160 x 90 at top 15. An empty size fills the whole box.
QRectF fitted(QSizeF picture, const QRectF& box) {
  if (picture.isEmpty()) return box;
  const QSizeF size = picture.scaled(box.size(), Qt::KeepAspectRatio);
  return QRectF(box.center().x() - size.width() / 2, box.center().y() - size.height() / 2,
                size.width(), size.height());
}

}  // namespace

AlbumGridView::AlbumGridView(QWidget* parent)
    : QAbstractScrollArea(parent), m_loader(new AlbumThumbnailLoader(this)) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  viewport()->setAutoFillBackground(false);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  m_longPress.setSingleShot(true);
  // The index check covers a press on a cell whose index is no longer in the list; setting
  // m_longPressFired makes the coming release skip its tap.
  connect(&m_longPress, &QTimer::timeout, this, [this] {
    if (m_pressedIndex < 0 || m_pressedIndex >= m_files.size()) return;
    m_longPressFired = true;
    Q_EMIT longPressed(m_files.at(m_pressedIndex));
  });
  connect(m_loader, &AlbumThumbnailLoader::loaded, this, [this](const QString& path) {
    // Repaint only when the file is on screen. A thumbnail decoded for the
    // size before a resize is shown, and asked for again at the new size
    // (the request made at the resize skipped it while it was running).
    for (int index : visibleIndexes()) {
      if (m_files.at(index).path() == path) {
        viewport()->update(cellRect(index));
        if (!m_loader->isCurrent(path)) requestVisible();
        return;
      }
    }
  });
  // d() and di() scale design units by the screen metrics, so every size here changes and the
  // layout must be recomputed.
  connect(&AppScreenInfo::instance(), &AppScreenInfo::metricsChanged, this, [this] { relayout(); });
}

AlbumGridView::~AlbumGridView() = default;

void AlbumGridView::setFiles(const QList<AlbumModel>& files) {
  m_files = files;
  m_pressedIndex = -1;
  m_longPress.stop();
  relayout();
}

void AlbumGridView::setSelection(bool selectMode, const QList<AlbumModel>& selected) {
  m_selectMode = selectMode;
  m_selected.clear();
  for (const AlbumModel& model : selected) m_selected.insert(model.path());
  viewport()->update();
}

QSize AlbumGridView::cellSize() const {
  // With a 400-wide viewport at scale 1: 400 - 14 - 46 = 340, so cells are 113 wide and 113 * 3 /
  // 4 = 84 high. Both are clamped to at least 1 so rowPitch() stays positive.
  const double width =
      viewport()->width() - 2 * d(kHorizontalPadding) - (kColumns - 1) * d(kColumnSpacing);
  const int cellWidth = std::max(1, static_cast<int>(width / kColumns));
  return {cellWidth, std::max(1, cellWidth * 3 / 4)};
}

int AlbumGridView::rowPitch() const {
  return cellSize().height() + di(kRowSpacing);
}

int AlbumGridView::contentHeight() const {
  // Rows round up, and the last row has no spacing below it: 7 files give 3 rows, 3 * 109 - 25 =
  // 302 with 84-high cells.
  const qsizetype rows = (m_files.size() + kColumns - 1) / kColumns;
  if (rows == 0) return 0;
  return static_cast<int>(rows * rowPitch() - di(kRowSpacing));
}

QRect AlbumGridView::cellRect(int index) const {
  const QSize cell = cellSize();
  const int row = index / kColumns;
  const int column = index % kColumns;
  const int x =
      static_cast<int>(d(kHorizontalPadding) + column * (cell.width() + d(kColumnSpacing)));
  // Subtracting the scroll value turns content positions into viewport positions, which is why
  // scrolling needs no stored offsets.
  const int y = row * rowPitch() - verticalScrollBar()->value();
  return {QPoint(x, y), cell};
}

int AlbumGridView::indexAt(QPoint viewportPoint) const {
  const int pitch = rowPitch();
  if (pitch <= 0) return -1;
  const int y = viewportPoint.y() + verticalScrollBar()->value();
  if (y < 0) return -1;
  // A point in the spacing below a row maps to that row, but no cell contains it, so the loop ends
  // at -1.
  const int row = y / pitch;
  for (int column = 0; column < kColumns; ++column) {
    const int index = row * kColumns + column;
    if (index >= m_files.size()) return -1;
    if (cellRect(index).contains(viewportPoint)) return index;
  }
  return -1;
}

QList<int> AlbumGridView::visibleIndexes() const {
  QList<int> indexes;
  const int pitch = rowPitch();
  if (pitch <= 0 || m_files.isEmpty()) return indexes;
  const int top = verticalScrollBar()->value();
  const int firstRow = top / pitch;
  // Integer division includes a row that is only partly in view at the bottom; the early return
  // stops at the last file of a partial row.
  const int lastRow = (top + viewport()->height()) / pitch;
  for (int row = firstRow; row <= lastRow; ++row) {
    for (int column = 0; column < kColumns; ++column) {
      const int index = row * kColumns + column;
      if (index >= m_files.size()) return indexes;
      indexes.append(index);
    }
  }
  return indexes;
}

void AlbumGridView::relayout() {
  const int range = std::max(0, contentHeight() - viewport()->height());
  verticalScrollBar()->setRange(0, range);
  verticalScrollBar()->setPageStep(viewport()->height());
  // A wheel or arrow step moves a third of a row.
  verticalScrollBar()->setSingleStep(std::max(1, rowPitch() / 3));
  // The loader gets the new size before the requests below so they are made at that size.
  m_loader->setTargetSize(cellSize());
  requestVisible();
  viewport()->update();
}

void AlbumGridView::requestVisible() {
  QList<ThumbnailRequest> requests;
  for (int index : visibleIndexes()) {
    const AlbumModel& file = m_files.at(index);
    requests.append({file.path(), file.isVideo()});
  }
  m_loader->want(requests);
}

void AlbumGridView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  relayout();
}

// Positions come from the scroll bar value in cellRect(), so a repaint and fresh requests are all
// a scroll needs.
void AlbumGridView::scrollContentsBy(int /*dx*/, int /*dy*/) {
  requestVisible();
  viewport()->update();
}

QPixmap AlbumGridView::icon(const QString& path, QSize size, double opacity) const {
  const qreal ratio = devicePixelRatioF();
  // The device pixel ratio is part of the key, so moving to a screen of another density renders
  // anew instead of reusing a blurry pixmap.
  const QString key = QStringLiteral("%1|%2x%3|%4|%5")
                          .arg(path)
                          .arg(size.width())
                          .arg(size.height())
                          .arg(opacity)
                          .arg(ratio);
  auto found = m_icons.constFind(key);
  if (found != m_icons.cend()) return *found;
  // Allocated in device pixels and tagged with the ratio so it paints at `size` logical pixels and
  // stays sharp.
  QPixmap pixmap(size * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QSvgRenderer renderer(AssetIcon::resourcePath(path));
  renderer.setAspectRatioMode(Qt::KeepAspectRatio);
  QPainter painter(&pixmap);
  painter.setOpacity(opacity);
  renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
  painter.end();
  m_icons.insert(key, pixmap);
  return pixmap;
}

// A photo with no thumbnail that has not failed draws nothing yet; the cell stays background until
// the loader reports it and the view repaints it.
void AlbumGridView::paintCell(QPainter& painter, int index, const QRect& cell) const {
  const AlbumModel& file = m_files.at(index);
  const double radius = d(kCornerRadius);
  const QImage thumbnail = m_loader->thumbnail(file.path());
  if (file.isVideo()) {
    if (!thumbnail.isNull()) {
      QPainterPath clip;
      const QRectF target = fitted(thumbnail.size(), cell);
      clip.addRoundedRect(target, radius, radius);
      painter.save();
      painter.setClipPath(clip);
      painter.drawImage(target, thumbnail);
      painter.restore();
    } else {
      // The thumbnail's own look until (or instead of) a frame.
      QPainterPath box;
      box.addRoundedRect(QRectF(cell), radius, radius);
      painter.fillPath(box, kVideoBox);
      const QSize side(kVideoIconSize, kVideoIconSize);
      painter.drawPixmap(QRect(cell.center() - QPoint(side.width() / 2, side.height() / 2), side),
                         icon(QStringLiteral("assets/svg/common/ic_record.svg"), side, 0.38));
    }
    const int mark = di(kMarkSize);
    painter.drawPixmap(QRect(cell.left() + di(kMarkLeft), cell.top() + di(kMarkTop), mark, mark),
                       icon(QStringLiteral("assets/svg/common/ic_video.svg"), QSize(mark, mark)));
  } else if (!thumbnail.isNull()) {
    QPainterPath clip;
    const QRectF target = fitted(thumbnail.size(), cell);
    clip.addRoundedRect(target, radius, radius);
    painter.save();
    painter.setClipPath(clip);
    painter.drawImage(target, thumbnail);
    painter.restore();
  } else if (m_loader->hasFailed(file.path())) {
    const int side = di(kBrokenIconSize);
    QPixmap broken = icon(QStringLiteral("assets/svg/common/ic_image.svg"), QSize(side, side));
    QPainter tint(&broken);
    // SourceIn keeps the icon's alpha and replaces its colour with grey.
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(broken.rect(), kBrokenIcon);
    tint.end();
    painter.drawPixmap(QRect(cell.center() - QPoint(side / 2, side / 2), QSize(side, side)),
                       broken);
  }
  if (m_selectMode && m_selected.contains(file.path())) {
    const int mark = di(kMarkSize);
    // QRect::right() is left + width - 1, hence the +1 to align the mark with the true right edge.
    painter.drawPixmap(
        QRect(cell.right() + 1 - di(kMarkRight) - mark, cell.top() + di(kMarkTop), mark, mark),
        icon(QStringLiteral("assets/svg/common/ic_media_selected.svg"), QSize(mark, mark)));
  }
}

void AlbumGridView::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QList<int> visible = visibleIndexes();
  for (int index : visible) {
    const QRect cell = cellRect(index);
    // Only cells inside the dirty area are painted, e.g. the single cell updated when its
    // thumbnail arrives.
    if (cell.intersects(event->rect())) paintCell(painter, index, cell);
  }
  if (!visible.isEmpty()) {
    ++m_paintedFrames;
    Q_EMIT framePainted();
  }
}

void AlbumGridView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mousePressEvent(event);
    return;
  }
  m_pressedIndex = indexAt(event->position().toPoint());
  m_pressPoint = event->position().toPoint();
  m_longPressFired = false;
  // A Ctrl- or Shift-click is a click however long it is held.
  const bool modified = event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier);
  // The timer starts only on a cell, so a press on the gaps can never become a long press.
  if (m_pressedIndex >= 0 && !modified) TimeSource::start(m_longPress, AppGesture::kLongPress);
}

void AlbumGridView::mouseMoveEvent(QMouseEvent* event) {
  if (m_pressedIndex >= 0 && (event->position().toPoint() - m_pressPoint).manhattanLength() >
                                 QApplication::startDragDistance()) {
    // Moving past the drag distance cancels both the long press and the tap, so a drag to scroll
    // selects nothing.
    m_longPress.stop();
    m_pressedIndex = -1;
  }
  QAbstractScrollArea::mouseMoveEvent(event);
}

void AlbumGridView::mouseReleaseEvent(QMouseEvent* event) {
  m_longPress.stop();
  // The pressed index is cleared whatever the outcome, so a later release without a press does
  // nothing.
  const int pressed = std::exchange(m_pressedIndex, -1);
  if (event->button() != Qt::LeftButton || pressed < 0 || m_longPressFired) return;
  // The release must land on the same cell that was pressed.
  if (indexAt(event->position().toPoint()) != pressed || pressed >= m_files.size()) return;
  const AlbumModel& model = m_files.at(pressed);
  // Shift is checked first, so a click with both Shift and Ctrl held is a shift tap.
  if (event->modifiers() & Qt::ShiftModifier) {
    Q_EMIT shiftTapped(model);
  } else if (event->modifiers() & Qt::ControlModifier) {
    Q_EMIT controlTapped(model);
  } else {
    Q_EMIT tapped(model);
  }
}

void AlbumGridView::contextMenuEvent(QContextMenuEvent* event) {
  // From the mouse: the cell under the pointer (the event comes through the
  // viewport, in its coordinates); from the keyboard, none.
  const int index = event->reason() == QContextMenuEvent::Mouse ? indexAt(event->pos()) : -1;
  if (index < 0 || index >= m_files.size()) {
    // Ignoring passes the event on to the parent, so a keyboard request or a click on a gap can
    // open another menu there.
    event->ignore();
    return;
  }
  event->accept();
  Q_EMIT contextMenuRequested(m_files.at(index), event->globalPos());
}

}  // namespace orvex
