/*
 * Keeps the last control values for each camera key in memory and mirrors them to a versioned JSON
 * file. The constructor loads the file once. After that, remember, forget and valuesToRestore edit
 * the in-memory map and call changed, which marks it dirty and restarts a single-shot timer, so a
 * burst of edits is written once after kWriteDelay. flush writes the whole map through QSaveFile
 * and runs on that timer and in the destructor. If the file cannot be read, or is damaged and
 * cannot be moved aside, the path is cleared: values are still kept in memory but are never
 * written.
 */
#include "controls/control_value_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

#include <cmath>

#include "base/time_source.h"
#include "base/trace.h"

namespace orvex {
namespace {

// This is the version flush writes and the only one parse accepts; a file with any other version
// counts as damaged and is moved aside by load.
constexpr int kFormatVersion = 1;

// The cameras of a well-formed file, or nothing with the reason.
std::optional<QMap<QString, QMap<QString, qint64>>> parse(const QByteArray& bytes, QString& why) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
  if (error.error != QJsonParseError::NoError) {
    why = error.errorString() + QStringLiteral(" at byte %1").arg(error.offset);
    return std::nullopt;
  }
  const QJsonObject root = document.object();
  if (!document.isObject() || root.value(QLatin1String("version")).toInt() != kFormatVersion ||
      !root.value(QLatin1String("cameras")).isObject()) {
    why = QStringLiteral("not a version %1 controls file").arg(kFormatVersion);
    return std::nullopt;
  }
  QMap<QString, QMap<QString, qint64>> cameras;
  const QJsonObject list = root.value(QLatin1String("cameras")).toObject();
  for (auto camera = list.constBegin(); camera != list.constEnd(); ++camera) {
    if (!camera.value().isObject()) {
      why = QStringLiteral("camera \"%1\" is not an object").arg(camera.key());
      return std::nullopt;
    }
    QMap<QString, qint64> values;
    const QJsonObject stored = camera.value().toObject();
    for (auto value = stored.constBegin(); value != stored.constEnd(); ++value) {
      // A non-number becomes NaN, which never equals its own trunc, so it fails the check below.
      // 3.0 passes; 3.5 fails because trunc gives 3.
      const double number = value.value().toDouble(std::nan(""));
      if (!value.value().isDouble() || std::trunc(number) != number) {
        why = QStringLiteral("camera \"%1\": \"%2\" is not an integer")
                  .arg(camera.key(), value.key());
        return std::nullopt;
      }
      values.insert(value.key(), static_cast<qint64>(number));
    }
    cameras.insert(camera.key(), values);
  }
  return cameras;
}

}  // namespace

ControlValueStore::ControlValueStore(QString filePath, QObject* parent)
    : QObject(parent), m_filePath(std::move(filePath)) {
  // Single-shot, so each changed() call moves the one pending write later instead of queueing
  // another.
  m_writeTimer.setSingleShot(true);
  connect(&m_writeTimer, &QTimer::timeout, this, [this] { flush(); });
  // Loading happens before any edit can arrive, so every later write starts from the loaded map.
  load();
}

ControlValueStore::~ControlValueStore() {
  // Writes edits the timer has not reached yet; if nothing is dirty, it returns at once.
  flush();
}

QString ControlValueStore::defaultFilePath() {
  return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
         QStringLiteral("/camera_controls.json");
}

void ControlValueStore::load() {
  QFile file(m_filePath);
  // A missing file is the normal first run: the map stays empty and the path stays set, so the
  // first flush creates the file.
  if (!file.exists()) return;
  QString why;
  std::optional<QMap<QString, QMap<QString, qint64>>> cameras;
  if (!file.open(QIODevice::ReadOnly)) {
    // Unreadable is not damaged: leave it where it is, and do not overwrite it.
    traceError(QStringLiteral("Camera controls: cannot read %1: %2; values are not kept")
                   .arg(m_filePath, file.errorString()));
    // With an empty path, flush returns false without writing, so the unreadable file is never
    // replaced.
    m_filePath.clear();
    return;
  }
  cameras = parse(file.readAll(), why);
  file.close();
  if (cameras) {
    m_cameras = std::move(*cameras);
    return;
  }
  // The copy's name gets a yyyyMMdd-HHmmss suffix, so damage found at different seconds keeps
  // separate copies. After a successful rename the path stays set and the map stays empty, so the
  // next flush writes a fresh file in its place.
  const QString aside = m_filePath + QStringLiteral(".damaged-") +
                        TimeSource::now().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  if (QFile::rename(m_filePath, aside)) {
    traceError(QStringLiteral("Camera controls: %1 is damaged (%2); set aside as %3")
                   .arg(m_filePath, why, aside));
  } else {
    traceError(QStringLiteral("Camera controls: %1 is damaged (%2) and cannot be set aside; "
                              "values are not kept")
                   .arg(m_filePath, why));
    m_filePath.clear();
  }
}

QMap<QString, qint64> ControlValueStore::storedValues(const QString& cameraKey) const {
  return m_cameras.value(cameraKey);
}

QMap<QString, qint64> ControlValueStore::valuesToRestore(const QString& key,
                                                         const QList<CameraControl>& present) {
  // An empty key, or a camera with nothing stored, gives an empty map and no write.
  if (key.isEmpty() || !m_cameras.contains(key)) return {};
  QMap<QString, qint64>& stored = m_cameras[key];
  QMap<QString, qint64> result;
  bool dropped = false;
  for (auto it = stored.begin(); it != stored.end();) {
    const auto control = std::find_if(present.cbegin(), present.cend(),
                                      [&](const CameraControl& c) { return c.id == it.key(); });
    // Stored values for controls the camera no longer reports, for buttons and for read-only
    // controls are erased from the store itself, not just skipped. That is why dropped schedules a
    // write.
    if (control == present.cend() || control->type == ControlType::button ||
        (control->flags & ControlFlag::readOnly)) {
      it = stored.erase(it);
      dropped = true;
      continue;
    }
    // Each restored value is first fitted to the control as it is now, since its range or step may
    // differ from when the value was stored.
    result.insert(it.key(), fitControlValue(*control, it.value()));
    ++it;
  }
  // A camera left with no values is removed, so the file holds no empty objects.
  if (stored.isEmpty()) m_cameras.remove(key);
  if (dropped) changed();
  return result;
}

void ControlValueStore::remember(const QString& key, const QString& controlId, qint64 value) {
  // Values are never stored under an empty key, which matches valuesToRestore ignoring it.
  if (key.isEmpty()) return;
  QMap<QString, qint64>& values = m_cameras[key];
  // Storing the same value again schedules no write; a control id not seen before is always
  // inserted.
  if (values.contains(controlId) && values.value(controlId) == value) return;
  values.insert(controlId, value);
  changed();
}

void ControlValueStore::forget(const QString& key) {
  if (m_cameras.remove(key) > 0) changed();
}

void ControlValueStore::changed() {
  m_dirty = true;
  // The timer restarts on each change, so the write waits until kWriteDelay passes with no further
  // change.
  TimeSource::start(m_writeTimer, kWriteDelay);
}

bool ControlValueStore::flush() {
  m_writeTimer.stop();
  if (!m_dirty) return true;
  // Dirty is cleared before the write is tried, so a failed write is not retried until the next
  // change. The function returns true when nothing was pending or the write succeeded.
  m_dirty = false;
  if (m_filePath.isEmpty()) return false;
  QJsonObject cameras;
  for (auto camera = m_cameras.cbegin(); camera != m_cameras.cend(); ++camera) {
    QJsonObject values;
    for (auto value = camera->cbegin(); value != camera->cend(); ++value) {
      // Values are written as JSON numbers; parse reads them back and requires each to be
      // integral.
      values.insert(value.key(), static_cast<double>(value.value()));
    }
    cameras.insert(camera.key(), values);
  }
  QJsonObject root;
  root.insert(QStringLiteral("version"), kFormatVersion);
  root.insert(QStringLiteral("cameras"), cameras);
  // Creates the config directory, which may not exist yet. QSaveFile writes to a temporary file
  // and replaces the target only on commit, so a failed write leaves the old file untouched.
  QDir().mkpath(QFileInfo(m_filePath).absolutePath());
  QSaveFile file(m_filePath);
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(QJsonDocument(root).toJson(QJsonDocument::Indented)) < 0 || !file.commit()) {
    traceError(
        QStringLiteral("Camera controls: cannot write %1: %2").arg(m_filePath, file.errorString()));
    return false;
  }
  return true;
}

}  // namespace orvex
