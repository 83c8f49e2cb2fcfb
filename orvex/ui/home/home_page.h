// HomePage: the capture screen on the route "/home".
//
// Shows the selected camera's live picture and the capture controls; every
// decision is HomeLogic's, which the page creates and registers as its
// route's controller. Layout, top to bottom: the top bar (logo, device title
// and settings icon at the left, the device chip in the middle, a 200-wide
// balancing space at the right), then one row: the delay selector, the
// device area (offline picture, or the mirrored live preview at the camera's
// aspect ratio, with the recording and countdown pills over its bottom
// edge, and the sound level meter right of the recording pill while a
// recording with sound runs) and the right bar
// (photo, record, zoom and camera controls buttons, the newest-file
// thumbnail). The camera controls panel, when open, takes its width from the
// device area's right side, beside the right bar, so it never covers the
// buttons. Sizes are
// design units of the 1920 x 1080 canvas (orvex::d, fonts orvex::t), applied
// again whenever the window's metrics change.
//
// applyState() is the one place that derives what every control shows and
// whether it takes taps, from HomeLogic::state() and its fields.
//
// The live preview exists only while the device is available and "/home" is
// the current route: it is destroyed when another route covers the screen
// (so the settings screen can show its own view of the camera) and built
// again when "/home" is on top.
// Thread: GUI thread.
#pragma once

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include "app_core/app_gesture.h"
#include "app_core/route_observers.h"

class QLabel;

namespace orvex {

class AssetIcon;
class CameraControlsPanel;
class HomeLogic;
class LastFileThumbnail;
class SoundLevelMeter;

namespace home {
class DeviceChip;
class DeviceArea;
class RoundButton;
class Pill;
}  // namespace home

class HomePage final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(HomePage)

 public:
  explicit HomePage(QWidget* parent = nullptr);
  ~HomePage() override;

  [[nodiscard]] HomeLogic* logic() const { return m_logic; }
  // The pills' breathing opacity, 0.1 .. 1.0, forward and back every second.
  [[nodiscard]] QVariantAnimation& breathAnimation() { return m_breathAnimation; }

  // The controls, for tests and screenshots (object names in brackets).
  [[nodiscard]] AppGesture* settingsButton() const { return m_settings; }        // home_settings
  [[nodiscard]] AppGesture* deviceChip() const { return m_chipTarget; }          // home_device_chip
  [[nodiscard]] AppGesture* delaySelector() const { return m_delay; }            // home_delay
  [[nodiscard]] AppGesture* photoButton() const { return m_photoTarget; }        // home_photo
  [[nodiscard]] AppGesture* recordButton() const { return m_recordTarget; }      // home_record
  [[nodiscard]] AppGesture* zoomButton() const { return m_zoomTarget; }          // home_zoom
  [[nodiscard]] AppGesture* controlsButton() const { return m_controlsTarget; }  // home_controls
  [[nodiscard]] AppGesture* thumbnailButton() const { return m_thumbTarget; }    // home_thumbnail
  [[nodiscard]] LastFileThumbnail* thumbnail() const { return m_thumbnail; }
  [[nodiscard]] CameraControlsPanel* controlsPanel() const { return m_controlsPanel; }
  [[nodiscard]] bool isControlsPanelOpen() const { return m_controlsOpen; }
  // Opens the camera controls panel with the focus on its first control, or
  // closes it with the focus back on its button (the C key and the button).
  void setControlsPanelOpen(bool open);
  [[nodiscard]] QString titleText() const;
  [[nodiscard]] QString chipText() const;
  [[nodiscard]] QString delayIconPath() const;
  [[nodiscard]] QString zoomText() const;
  [[nodiscard]] bool isOfflineShown() const;
  // The live preview while it exists, else nullptr.
  [[nodiscard]] QWidget* preview() const;
  // The white flash over the preview when a photo is taken (visible while it fades).
  [[nodiscard]] QWidget* shutterFlash() const;
  // Where the preview sits inside the page (empty without one).
  [[nodiscard]] QRect previewRect() const;
  [[nodiscard]] bool isRecordingPillShown() const;
  [[nodiscard]] bool isCountdownPillShown() const;
  // The sound level meter beside the recording timer (recordings with sound).
  [[nodiscard]] bool isSoundMeterShown() const;
  [[nodiscard]] SoundLevelMeter* soundMeter() const;
  [[nodiscard]] QString recordingPillText() const;
  [[nodiscard]] QString countdownPillText() const;
  // Whether a control is dimmed to 30 % and ignores taps.
  [[nodiscard]] static bool isDimmed(const QWidget* control);

  // The delay selector's icon for a delay mode.
  [[nodiscard]] static QString delayIconFor(int delayTakeStatus);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void buildTopBar();
  void buildLeftBar();
  void buildRightBar();
  // Sizes and fonts for the current window metrics.
  void applyMetrics();
  void relayout();
  // Derives every control from HomeLogic's state.
  void applyState();
  void onSettingsTap();
  void onThumbnailTap();
  // Space while a control of the panel has the focus: the control's (a
  // switch toggles, a list opens), not the photo button's. True when the
  // focus was in the panel.
  bool deliverSpaceToPanel();

  QPointer<HomeLogic> m_logic;
  QVariantAnimation m_breathAnimation;

  QWidget* m_topLeft = nullptr;
  AssetIcon* m_logo = nullptr;
  QLabel* m_title = nullptr;
  AppGesture* m_settings = nullptr;
  AssetIcon* m_settingsIcon = nullptr;
  home::DeviceChip* m_chip = nullptr;
  AppGesture* m_chipTarget = nullptr;
  AppGesture* m_delay = nullptr;
  AssetIcon* m_delayIcon = nullptr;
  home::DeviceArea* m_deviceArea = nullptr;
  home::RoundButton* m_photo = nullptr;
  home::RoundButton* m_record = nullptr;
  home::RoundButton* m_zoom = nullptr;
  AppGesture* m_photoTarget = nullptr;
  AppGesture* m_recordTarget = nullptr;
  AppGesture* m_zoomTarget = nullptr;
  home::RoundButton* m_controlsButton = nullptr;
  AppGesture* m_controlsTarget = nullptr;
  CameraControlsPanel* m_controlsPanel = nullptr;
  bool m_controlsOpen = false;
  LastFileThumbnail* m_thumbnail = nullptr;
  AppGesture* m_thumbTarget = nullptr;
};

}  // namespace orvex
