// The side panel of the capture screen with the open camera's own controls.
//
// It shows what the camera reports, grouped (Image, White balance, Exposure,
// Focus, Zoom / pan / tilt, Other): integers as sliders with their value,
// booleans and auto modes as switches, menus as lists, buttons as buttons;
// a manual control is disabled while its auto mode is on (the camera's
// inactive flag), read-only and grabbed controls too, disabled ones are not
// shown. One "Reset to defaults" button; a one-line note for a camera
// without controls; one line for the last error.
//
// Keyboard: focusFirstControl() (called when the panel is shown) puts the
// focus on the first control, Brightness when the camera has it; Tab moves
// on; on a slider the arrows step it, Page Up / Page Down by a tenth of its
// range, Home / End to its minimum / maximum; Space toggles a switch.
//
// Every change goes to CameraControls::setValue(), which coalesces a drag
// and writes on its worker; the panel never touches the device.
// Thread: GUI thread.
#pragma once

#include <QMap>
#include <QPointer>
#include <QWidget>

#include "controls/camera_controls.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace orvex {

class CameraControlsPanel final : public QWidget {
  Q_OBJECT

 public:
  explicit CameraControlsPanel(QWidget* parent = nullptr);
  ~CameraControlsPanel() override;
  Q_DISABLE_COPY_MOVE(CameraControlsPanel)

  // The controls to show (not owned; null for none). The panel follows them
  // until another is set or they are destroyed.
  void setControls(CameraControls* controls);
  [[nodiscard]] CameraControls* controls() const { return m_controls; }

  // Gives the focus to the first enabled control (Brightness when present).
  void focusFirstControl();

  // For tests and the screen: the widget that edits control `id` (a QSlider,
  // a switch (QAbstractButton), a QComboBox or a QPushButton), null if none.
  [[nodiscard]] QWidget* editorFor(const QString& id) const;
  [[nodiscard]] QLabel* valueLabelFor(const QString& id) const;
  [[nodiscard]] QPushButton* resetButton() const { return m_reset; }
  [[nodiscard]] QLabel* noteLabel() const { return m_note; }
  [[nodiscard]] QLabel* errorLabel() const { return m_error; }

  [[nodiscard]] QSize sizeHint() const override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  struct Row;

  void rebuild();
  void sync();
  void showError(const ControlError& error);
  void retranslate();
  void applyMetrics();
  [[nodiscard]] bool sameShape(const QList<CameraControl>& controls) const;

  QPointer<CameraControls> m_controls;
  QLabel* m_title = nullptr;
  QScrollArea* m_scroll = nullptr;
  QObject* m_wheelToScroll = nullptr;  // the editors' wheel goes to m_scroll unless focused
  QWidget* m_content = nullptr;
  QVBoxLayout* m_rows = nullptr;
  QLabel* m_note = nullptr;
  QLabel* m_error = nullptr;
  QPushButton* m_reset = nullptr;
  QList<QLabel*> m_groupTitles;
  QMap<QString, Row*> m_byId;
  QList<Row*> m_order;           // rows as shown
  QList<CameraControl> m_shape;  // the controls the rows were built for
  QList<QMetaObject::Connection> m_connections;
};

}  // namespace orvex
