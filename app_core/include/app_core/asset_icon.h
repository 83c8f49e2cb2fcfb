// An icon or picture from the application's resources (":/assets/...").
//
// Draws an SVG (QSvgRenderer) or a raster picture scaled into its rectangle,
// keeping the aspect ratio and centred, optionally tinted with one colour
// (every opaque pixel takes the colour). A missing resource draws nothing and
// is traced once. Size it like any widget (setFixedSize / a layout).
// Thread: GUI thread.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <optional>

class QSvgRenderer;

namespace orvex {

class AssetIcon final : public QWidget {
  Q_OBJECT

 public:
  // `path` like "assets/svg/common/ic_back.svg" or ":/assets/..."
  explicit AssetIcon(const QString& path, QWidget* parent = nullptr);
  AssetIcon(const QString& path, QSize size, QWidget* parent = nullptr);

  void setPath(const QString& path);
  [[nodiscard]] QString path() const { return m_path; }
  void setTint(std::optional<QColor> tint);
  // The picture's own width / height (1 when unknown).
  [[nodiscard]] double aspectRatio() const;
  [[nodiscard]] QSize sizeHint() const override;

  // ":/assets/..." for "assets/..."; other paths unchanged.
  [[nodiscard]] static QString resourcePath(const QString& path);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void load();

  QString m_path;
  QSvgRenderer* m_svg = nullptr;
  QPixmap m_pixmap;
  std::optional<QColor> m_tint;
};

}  // namespace orvex
