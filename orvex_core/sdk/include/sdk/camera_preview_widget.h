// The live view of the bound camera, following the manager's binding status.
//
// While the status is connected and a camera id is known, it shows that
// camera's picture mirrored left-to-right, filling the widget (the parent
// sets the aspect); each camera id gets a fresh picture view, named
// "camera_preview_<id>". Otherwise a centred grey column: a spinner and
// "Initializing camera..." while connecting, else a camera-off icon,
// "Camera status: DeviceStatus.<status>" and, without a bound camera,
// "Camera ID not set".
// Thread: GUI thread. The manager must outlive the widget.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;

namespace orvex {

class UvcCameraManager;
class CameraFrameView;
class BusySpinner;

class CameraPreviewWidget final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(CameraPreviewWidget)

 public:
  CameraPreviewWidget(UvcCameraManager* manager, QString fallbackCameraId,
                      QWidget* parent = nullptr);
  ~CameraPreviewWidget() override;

  // The camera whose picture is shown, -1 while the status column is shown.
  [[nodiscard]] int shownCameraId() const;
  // The status column's lines, top to bottom (empty while the picture shows).
  [[nodiscard]] QStringList statusLines() const;

 private:
  void rebuild();

  UvcCameraManager* m_manager;
  QString m_fallbackCameraId;
  QPointer<CameraFrameView> m_frameView;
  QWidget* m_statusColumn = nullptr;
  BusySpinner* m_spinner = nullptr;
  QLabel* m_icon = nullptr;
  QLabel* m_statusText = nullptr;
  QLabel* m_idText = nullptr;
};

}  // namespace orvex
