// VideoPlayerControls: the media viewer's video view.
//
// Draws the controller's current frame fitted into the whole area (its own
// aspect ratio) and, centred 37 above the bottom, the control bar: play /
// pause, the shown position, the seek slider and the duration. While the
// controller is not initialised it shows the white spinner instead. It is
// redrawn on every playback update and every change of its SliderLogic: while
// the slider is dragged the dragged time shows at once and the seek happens
// only at the end of the drag (playback goes on meanwhile).
// The controller is not owned; the controls stop reading it when it dies.
// Thread: GUI thread.
#pragma once

#include "widgets/video_player_controller.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QSlider;

namespace orvex {

class AppGesture;
class AssetIcon;
class ProgressSpinner;
class SliderLogic;

// "MM:SS": whole minutes and seconds, each modulo 60 with a leading zero;
// hours are not shown (1 h 2 min 5 s is "02:05").
[[nodiscard]] QString formatPlaybackTime(qint64 position_ms);

class VideoPlayerControls final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(VideoPlayerControls)

 public:
  VideoPlayerControls(VideoPlayerController* controller, std::function<void()> onPlayPause,
                      std::function<void(qint64 position_ms)> onSeek, QWidget* parent = nullptr);
  ~VideoPlayerControls() override;

  [[nodiscard]] SliderLogic* sliderLogic() const { return m_slider; }
  // Tests and screenshots.
  [[nodiscard]] QWidget* bar() const { return m_bar; }
  [[nodiscard]] QSlider* slider() const { return m_seek; }
  [[nodiscard]] QLabel* positionLabel() const { return m_position; }
  [[nodiscard]] QLabel* durationLabel() const { return m_duration; }
  [[nodiscard]] AppGesture* playPauseButton() const { return m_playPause; }
  [[nodiscard]] QString playPauseIcon() const;
  // The position shown now, in milliseconds.
  [[nodiscard]] qint64 shownPosition_ms() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refresh();
  void applyMetrics();

  QPointer<VideoPlayerController> m_controller;
  std::function<void(qint64)> m_onSeek;
  SliderLogic* m_slider;
  ProgressSpinner* m_spinner;
  QWidget* m_bar;
  AppGesture* m_playPause;
  AssetIcon* m_playPauseIcon;
  QLabel* m_position;
  QSlider* m_seek;
  QLabel* m_duration;
  bool m_settingSlider = false;
};

}  // namespace orvex
