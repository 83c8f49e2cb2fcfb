/*
 * Shared file helpers of the capture backends: an owner-only capture folder under the user's
 * cache, exclusively created files in it, recording files with a lock beside them, a JPEG writer
 * that replaces its target by rename, and the bridge from fixture controls to picture adjustments.
 * Every file creation calls temporaryFolder() again, so the folder is recreated and its
 * permissions reset each time.
 */
#include "capture_support.h"

#include <filesystem>
#include <system_error>

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QStandardPaths>
#include <QTemporaryFile>

#include "base/durable_file.h"
#include "base/external_program.h"
#include "base/time_source.h"
#include "base/trace.h"
#include "capture/capture_service.h"
#include "capture/jpeg_file.h"
#include "controls/fixture_controls.h"

namespace orvex::capture {

QString temporaryFolder() {
  QString base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
  // Without a cache location the folder would otherwise become "/capture" at the file-system root.
  if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.cache");
  const QString folder = base + QStringLiteral("/capture");
  if (!QDir().mkpath(folder)) {
    throw CaptureError(QStringLiteral("Cannot create the capture folder %1").arg(folder));
  }
  // Captures are private to the user even where the cache folder is not.
  QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return folder;
}

QString createTemporaryFile(const QString& prefix, const QString& suffix) {
  const QString folder = temporaryFolder();
  // QTemporaryFile fills XXXXXX with a unique part and creates the file exclusively; auto-remove
  // is off so the file outlives this object.
  QTemporaryFile file(folder + QLatin1Char('/') + prefix + QStringLiteral("XXXXXX") + suffix);
  file.setAutoRemove(false);
  if (!file.open()) {
    throw CaptureError(
        QStringLiteral("Cannot create a temporary file in %1: %2").arg(folder, file.errorString()));
  }
  return file.fileName();
}

RecordingFile RecordingFile::create(const QString& suffix) {
  // The stamp is the start time from TimeSource, the product clock, turned to local time.
  const QString stamp = TimeSource::now().toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  RecordingFile file;
  file.m_path = createTemporaryFile(QStringLiteral("recording_%1_").arg(stamp), suffix);
  file.m_lock = std::make_unique<QLockFile>(file.m_path + QStringLiteral(".lock"));
  // A lock that cannot be taken only costs the crash recovery of this file.
  if (!file.m_lock->tryLock(0)) {
    trace(QStringLiteral("Cannot lock the recording %1 (error %2)")
              .arg(file.m_path)
              .arg(int(file.m_lock->error())));
  }
  return file;
}

void RecordingFile::release() {
  m_lock.reset();  // unlocks and removes the lock file
  m_path.clear();
}

QString findFfmpeg() {
  return findProgram(QStringLiteral("ffmpeg"));
}

QString writeJpeg(const QImage& image, const QString& path, int quality) {
  if (QFileInfo(path).isSymLink()) {
    return QStringLiteral("%1 is a symbolic link; not writing through it").arg(path);
  }
  QByteArray encoded;
  QBuffer buffer(&encoded);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(quality);
  // Encoding in memory first means an image that cannot be encoded fails before any file exists.
  if (!writer.write(image)) {
    return QStringLiteral("Cannot encode the picture %1: %2").arg(path, writer.errorString());
  }
  // Written whole under a new name beside `path` with our own writes, which
  // check every result (a save file takes a short write on a full disk for
  // success), then renamed over it.
  QTemporaryFile part(path + QStringLiteral(".XXXXXX.part"));
  // The part file sits beside `path` so the rename stays within one file system; it is closed at
  // once and refilled by writeWhole().
  if (!part.open()) {
    return QStringLiteral("Cannot write the picture %1: %2").arg(path, part.errorString());
  }
  const QString partPath = part.fileName();
  part.close();
  if (const file::FileError written = file::writeWhole(partPath, encoded); written.failed()) {
    return QStringLiteral("Cannot write the picture %1: %2").arg(path, written.text);
  }
  // Set before the rename, so `path` never appears with the temporary file's owner-only mode.
  file::applyUserFileMode(partPath);
  std::error_code error;
  std::filesystem::rename(QFile::encodeName(partPath).toStdString(),
                          QFile::encodeName(path).toStdString(), error);
  if (error) {
    return QStringLiteral("Cannot write the picture %1: %2")
        .arg(path, QString::fromLocal8Bit(error.message()));
  }
  // On every earlier return auto-remove stays on and the part file is deleted with `part`; here it
  // no longer exists under its own name.
  part.setAutoRemove(false);  // it is `path` now
  return {};
}

std::unique_ptr<ControlDevice> fixtureCameraControls(
    const QJsonValue& definitions, const QString& cameraName,
    std::function<void(const PictureAdjustment&)> apply) {
  FixtureControlsParse parsed = parseFixtureControls(definitions);
  if (!parsed.error.isEmpty()) {
    trace(QStringLiteral("Camera \"%1\": its fixture controls are ignored: %2")
              .arg(cameraName, parsed.error));
    return nullptr;
  }
  if (parsed.controls.isEmpty()) return nullptr;
  return createFixtureControlDevice(
      parsed.controls, [definitions = parsed.controls,
                        apply = std::move(apply)](const QMap<QString, qint64>& values) {
        if (apply) apply(pictureAdjustmentOf(definitions, values));
      });
}

}  // namespace orvex::capture
