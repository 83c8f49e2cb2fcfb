// SettingPage: the settings screen on the route "/setting".
//
// Shows the active camera's two per-device settings (camera resolution and
// recording resolution) and the app's two recording settings (record sound,
// with where the sound comes from, and the recording quality) in a panel of
// four rows, an About section (app name, rights-reserved line, version) and,
// beside them, the same live preview the capture screen shows (the capture
// screen destroys its own while this one covers it). Every decision is
// SettingLogic's, which the page creates from the route's navigation
// argument (the capture screen's selected device) and registers as its
// route's controller. Tapping a resolution value box opens its popup through
// the logic, only while a device is available and connected; the sound switch
// and the quality box work with or without a device.
// Sizes are design units of the 1920 x 1080 canvas (orvex::d, fonts
// orvex::textStyle), applied again whenever the window's metrics change.
// Thread: GUI thread.
#pragma once

#include <QList>
#include <QPointer>
#include <QVariant>
#include <QWidget>

class QAbstractButton;
class QLabel;

namespace orvex {

class AppGesture;
class SettingLogic;

namespace setting {
class Panel;
class SettingRow;
class SoundRow;
class PreviewBox;
}  // namespace setting

class SettingPage final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(SettingPage)

 public:
  // `argument`: the route's navigation argument (a UsbDevice, or nothing).
  explicit SettingPage(const QVariant& argument = {}, QWidget* parent = nullptr);
  ~SettingPage() override;

  static inline const QString kVersionText = QStringLiteral("1.0.0(15)");

  [[nodiscard]] SettingLogic* logic() const;

  // The controls, for tests and screenshots.
  [[nodiscard]] AppGesture* backButton() const { return m_back; }
  [[nodiscard]] AppGesture* cameraValueBox() const;  // the resolution anchor
  [[nodiscard]] AppGesture* videoValueBox() const;   // the record anchor
  [[nodiscard]] QString cameraValueText() const;
  [[nodiscard]] QString videoValueText() const;
  // "Record sound": its switch, and the words under its title saying where
  // the sound comes from (whole, also when the row shows less of them).
  [[nodiscard]] QAbstractButton* soundSwitch() const;
  [[nodiscard]] QString soundSourceText() const;
  // "Recording quality": the value box (the quality popup's anchor) and its text.
  [[nodiscard]] AppGesture* qualityValueBox() const;
  [[nodiscard]] QString qualityValueText() const;
  // The live preview while it exists, else nullptr.
  [[nodiscard]] QWidget* preview() const;
  // The 516 x 387 preview box.
  [[nodiscard]] QWidget* previewBox() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void buildTopBar();
  void buildBody();
  void applyMetrics();
  void retranslate();
  // The values of both rows and the preview, from the logic's state.
  void applyState();
  void goBack();

  QPointer<SettingLogic> m_logic;
  QWidget* m_bar = nullptr;
  QWidget* m_barLeft = nullptr;
  AppGesture* m_back = nullptr;
  QWidget* m_backIcon = nullptr;
  QWidget* m_barLogo = nullptr;
  QLabel* m_barName = nullptr;
  QWidget* m_body = nullptr;
  QLabel* m_title = nullptr;
  setting::Panel* m_settingsPanel = nullptr;
  setting::SettingRow* m_cameraRow = nullptr;
  setting::SettingRow* m_videoRow = nullptr;
  setting::SoundRow* m_soundRow = nullptr;
  setting::SettingRow* m_qualityRow = nullptr;
  QList<QWidget*> m_dividers;
  QLabel* m_aboutTitle = nullptr;
  setting::Panel* m_aboutPanel = nullptr;
  QWidget* m_aboutLogo = nullptr;
  QLabel* m_aboutName = nullptr;
  QLabel* m_copyright = nullptr;
  setting::Panel* m_versionPanel = nullptr;
  QLabel* m_versionTitle = nullptr;
  QLabel* m_version = nullptr;
  setting::PreviewBox* m_previewBox = nullptr;
  QLabel* m_previewCaption = nullptr;
};

}  // namespace orvex
