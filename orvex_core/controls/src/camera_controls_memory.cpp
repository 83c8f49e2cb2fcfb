/*
 * Binds the controls' signals to the store: each value the worker confirms written is remembered
 * under the camera key, and a finished reset forgets that camera. restoreOnce runs from the
 * constructor and on every controlsChanged, so stored values are applied once, whether the
 * controls were loaded before or after construction.
 */
#include "controls/camera_controls_memory.h"

#include "controls/camera_controls.h"
#include "controls/control_value_store.h"

namespace orvex {

CameraControlsMemory::CameraControlsMemory(CameraControls* controls, ControlValueStore* store,
                                           QString cameraKey, QObject* parent)
    : QObject(parent), m_controls(controls), m_store(store), m_cameraKey(std::move(cameraKey)) {
  connect(controls, &CameraControls::controlsChanged, this, &CameraControlsMemory::restoreOnce);
  connect(controls, &CameraControls::valueWritten, this,
          [this](const QString& id, qint64 value) { m_store->remember(m_cameraKey, id, value); });
  connect(controls, &CameraControls::defaultsRestored, this,
          [this] { m_store->forget(m_cameraKey); });
  restoreOnce();
}

void CameraControlsMemory::restoreOnce() {
  if (m_restored || !m_controls->isLoaded()) return;
  // Set before applyValues, because applying later emits controlsChanged again and would otherwise
  // re-apply.
  m_restored = true;
  const QMap<QString, qint64> values =
      m_store->valuesToRestore(m_cameraKey, m_controls->controls());
  if (!values.isEmpty()) m_controls->applyValues(values);
}

}  // namespace orvex
