// The save progress dialog the capture logic shows while a stopped recording
// is finalised and re-encoded (overlay tag "save_progress_dialog").
//
// A dark panel, 180 wide or as wide as its text needs, with a 72 x 72
// circular indicator and "Saving...".
// While the progress is 0, below 0 or not a number the indicator spins
// without a value and shows no text; above 0 it shows the fraction and the
// rounded percentage ("37%"). Sizes are plain logical pixels (not scaled).
// It has no buttons: the capture logic closes it.
// Thread: GUI thread.
#pragma once

#include <QWidget>

class QLabel;
class QVariantAnimation;

namespace orvex {

class SaveProgressDialog final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(SaveProgressDialog)
  Q_PROPERTY(double progress READ progress WRITE setProgress NOTIFY progressChanged)

 public:
  static constexpr int kWidth = 180;
  static constexpr int kIndicatorSize = 72;

  explicit SaveProgressDialog(QWidget* parent = nullptr);
  ~SaveProgressDialog() override;

  [[nodiscard]] double progress() const { return m_progress; }
  void setProgress(double fraction);
  // The text inside the indicator: "" while it spins, else "37%".
  [[nodiscard]] QString percentText() const;
  // Whether the indicator spins without a value.
  [[nodiscard]] bool isIndeterminate() const;

 Q_SIGNALS:
  void progressChanged(double fraction);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  class Indicator;
  double m_progress = 0;
  Indicator* m_indicator;
  QLabel* m_label;
};

}  // namespace orvex
