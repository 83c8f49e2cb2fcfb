// The control values the user changed, kept per camera.
//
// One JSON file (camera_controls.json in the settings folder) holds, per
// camera key, the controls the user set and their values:
//   {"version": 1, "cameras": {"046d:0825:ABC123": {"brightness": 12}}}
// The key is the camera's USB identity as text (capture's
// UsbIdentity::key(): vendor, product and serial, or the port path without
// a serial); the store takes it as given, so it does not depend on capture.
// An empty key is a camera that cannot be told apart: nothing is kept.
// It is read once at construction and written whole (QSaveFile) a short
// product delay after the last change, and at flush() and destruction. A
// file that cannot be read as such is renamed aside
// ("camera_controls.json.damaged-<time stamp>") with a trace line, and the
// store starts empty; nothing else is lost.
//
// Thread: the thread that created the store (the UI thread). The file is
// small; writes happen at most about once a second while the user drags.
#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>

#include "controls/camera_controls.h"

namespace orvex {

class ControlValueStore final : public QObject {
  Q_OBJECT

 public:
  // After the last change, the file is written this much later (product delay).
  static constexpr std::chrono::milliseconds kWriteDelay{1000};

  // Reads `filePath` now (an absent file is an empty store).
  explicit ControlValueStore(QString filePath, QObject* parent = nullptr);
  // Writes pending changes.
  ~ControlValueStore() override;
  Q_DISABLE_COPY_MOVE(ControlValueStore)

  // "<settings folder>/camera_controls.json" (QStandardPaths::AppConfigLocation).
  [[nodiscard]] static QString defaultFilePath();
  [[nodiscard]] const QString& filePath() const { return m_filePath; }

  // The values stored for the camera, as stored.
  [[nodiscard]] QMap<QString, qint64> storedValues(const QString& cameraKey) const;

  // The stored values fitted to the controls the camera reports now: each
  // clamped into its present range (fitControlValue()); controls the camera
  // no longer reports, and read-only controls and buttons, are dropped from
  // the result and from the store.
  [[nodiscard]] QMap<QString, qint64> valuesToRestore(const QString& cameraKey,
                                                      const QList<CameraControl>& present);

  // Keeps `value` for `controlId` of the camera. Empty keys are ignored.
  void remember(const QString& cameraKey, const QString& controlId, qint64 value);
  // Drops everything stored for the camera (after "Reset to defaults").
  void forget(const QString& cameraKey);

  // Writes pending changes now; false (and a trace line) when the write failed.
  bool flush();

 private:
  void load();
  void changed();

  QString m_filePath;
  QMap<QString, QMap<QString, qint64>> m_cameras;  // identity key → control id → value
  QTimer m_writeTimer;
  bool m_dirty = false;
};

}  // namespace orvex
