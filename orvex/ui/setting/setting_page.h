// SettingPage: the settings screen on the route "/setting".
//
// Shows the active camera's two per-device settings (camera resolution and
// recording resolution) in a panel of two rows, an About section (app name,
// rights-reserved line, version) and, beside them, the same live preview the
// capture screen shows (the capture screen destroys its own while this one
// covers it). Every decision is SettingLogic's, which the page creates from
// the route's navigation argument (the capture screen's selected device) and
// registers as its route's controller. Tapping a value box opens its popup
// through the logic, only while a device is available and connected.
// Sizes are design units of the 1920 x 1080 canvas (orvex::d, fonts
// orvex::textStyle), applied again whenever the window's metrics change.
// Thread: GUI thread.
#pragma once

#include <QPointer>
#include <QVariant>
#include <QWidget>

class QLabel;

namespace orvex {

class AppGesture;
class SettingLogic;

namespace setting {
class Panel;
class SettingRow;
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
  QWidget* m_divider = nullptr;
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
