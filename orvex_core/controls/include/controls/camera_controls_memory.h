// Binds one open camera's controls to the value store: the values the user
// changed are remembered under the camera's key (its USB identity as text), and put back when that
// camera's controls are read for the first time (after a re-plug, a camera
// switch or a restart, whoever opens the camera creates a new CameraControls
// and a new memory beside it).
// Thread: the UI thread, like both objects it binds; it must not outlive
// either (parent it to the CameraControls).
#pragma once

#include <QObject>
#include <QString>

namespace orvex {

class CameraControls;
class ControlValueStore;

class CameraControlsMemory final : public QObject {
  Q_OBJECT

 public:
  CameraControlsMemory(CameraControls* controls, ControlValueStore* store, QString cameraKey,
                       QObject* parent = nullptr);
  Q_DISABLE_COPY_MOVE(CameraControlsMemory)

 private:
  void restoreOnce();

  CameraControls* m_controls;
  ControlValueStore* m_store;
  QString m_cameraKey;  // see ControlValueStore
  bool m_restored = false;
};

}  // namespace orvex
