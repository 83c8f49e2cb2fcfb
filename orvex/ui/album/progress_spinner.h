// A spinning progress indicator: a three-quarter ring turning once a second.
// The turning is decoration, not a product delay, so it runs on a plain
// animation. `diameter` is in logical pixels.
// Thread: GUI thread.
#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

namespace orvex {

class ProgressSpinner final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(ProgressSpinner)

 public:
  explicit ProgressSpinner(QColor color, QWidget* parent = nullptr);
  ~ProgressSpinner() override;
  void setDiameter(int diameter);
  [[nodiscard]] QSize sizeHint() const override { return {m_diameter, m_diameter}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QColor m_color;
  int m_diameter = 36;
  double m_angle = 0;
  QVariantAnimation* m_spin;
};

}  // namespace orvex
