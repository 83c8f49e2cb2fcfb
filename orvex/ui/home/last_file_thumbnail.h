// The capture screen's thumbnail of the newest album file: a box with a
// white 1-wide border and rounded corners holding nothing (no file), the
// photo cropped to fill (decoded and scaled on a worker thread of its own,
// never Qt's global pool, which the GUI thread's painting waits on), or a
// VideoThumbnailWidget for any other file (a new one whenever the path
// changes). Taps are handled by the AppGesture around it.
// Thread: GUI thread.
#pragma once

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

#include <qcoro/qcorotask.h>

#include "models/album_model.h"
#include "widgets/video_thumbnail_widget.h"

namespace orvex {

class LastFileThumbnail final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(LastFileThumbnail)

 public:
  explicit LastFileThumbnail(QWidget* parent = nullptr);
  ~LastFileThumbnail() override;

  // Shows `file` (none: empty). The same path again changes nothing.
  void setFile(const std::optional<AlbumModel>& file);
  [[nodiscard]] const QString& shownPath() const { return m_path; }
  // The decoded photo (null for none, a video, or while decoding).
  [[nodiscard]] const QImage& photo() const { return m_photo; }
  [[nodiscard]] VideoThumbnailWidget* video() const { return m_video; }
  // Corner radius in logical pixels (the screen scales it).
  void setCornerRadius(double radius);

  // Blocking: the photo at `path` turned upright, scaled to cover `size`
  // and cropped to it around the centre; null when it cannot be read.
  [[nodiscard]] static QImage coverImage(const QString& path, QSize size);

 Q_SIGNALS:
  void photoChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QCoro::Task<> loadPhoto(QString path);

  QString m_path;
  QImage m_photo;
  QPointer<VideoThumbnailWidget> m_video;
  double m_radius = 5;
  quint64 m_generation = 0;
};

}  // namespace orvex
