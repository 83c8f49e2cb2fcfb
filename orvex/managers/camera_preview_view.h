// The live view of the selected camera: the SDK's preview for the devices
// manager's currentCameraId, replaced by a fresh one whenever that changes
// (so the empty moment of a re-bind rebuilds it).
// Thread: GUI thread. The manager must outlive the view.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class QVBoxLayout;

namespace orvex {

class DevicesManager;

class CameraPreviewView final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(CameraPreviewView)

 public:
  explicit CameraPreviewView(DevicesManager* manager, QWidget* parent = nullptr);
  ~CameraPreviewView() override;

  // The camera id the current preview was built for.
  [[nodiscard]] const QString& shownCameraId() const { return m_shownCameraId; }
  // The SDK's preview widget now inside this view.
  [[nodiscard]] QWidget* preview() const { return m_preview; }

 private:
  void rebuild(const QString& cameraId);

  QVBoxLayout* m_layout;
  QPointer<QWidget> m_preview;
  QString m_shownCameraId;
};

}  // namespace orvex
