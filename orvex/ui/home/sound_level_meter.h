// SoundLevelMeter: the capture screen's live sound level while a recording
// with sound runs, beside the recording timer.
//
// A row of kSegments segments on an opaque dark box: green up to 70 % of the
// scale, yellow to 90 %, red above. The scale is in decibels (-60 dB to
// 0 dB of full scale), so speech reaches the middle. A louder peak lights
// its segments at once; then the level falls smoothly (kFall_per_s of the
// scale per second) until the next peak holds it. It repaints only itself,
// only when the number of lit segments changes, and allocates nothing per
// peak or step. The fall runs on a timer only while something is lit and
// the meter is shown.
// Thread: GUI thread.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

namespace orvex {

class SoundLevelMeter final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(SoundLevelMeter)

 public:
  static constexpr int kSegments = 12;
  static constexpr double kFloor_dB = -60.0;
  static constexpr double kFall_per_s = 0.8;

  explicit SoundLevelMeter(QWidget* parent = nullptr);
  ~SoundLevelMeter() override;

  // A new peak, 0 (silence) to 1 (full scale); values outside are clamped
  // and a value that is not a number counts as silence.
  void setPeak(double peak);
  // Back to silence at once (a new recording starts dark).
  void reset();

  // The shown level on the meter's scale, 0 to 1.
  [[nodiscard]] double level() const { return m_level; }
  // How many segments are lit.
  [[nodiscard]] int litSegments() const { return m_lit; }
  // The scale position of a peak: 0 at kFloor_dB and below, 1 at full scale.
  [[nodiscard]] static double scalePosition(double peak);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void fall();
  void setLevel(double level);

  double m_level = 0.0;
  int m_lit = 0;
  QTimer m_fallTimer;
  QElapsedTimer m_sinceStep;
};

}  // namespace orvex
