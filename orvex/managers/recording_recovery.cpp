#include "managers/recording_recovery.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>

#include <qcoro/qcorofuture.h>

#include "base/background_pool.h"
#include "base/durable_file.h"
#include "base/trace.h"
#include "capture/recording_files.h"
#include "utils/app_utils.h"

namespace orvex {
namespace {

// Copies `source`'s streams into a new album video named for `startedAt`;
// yields its path, or "" (traced) when `source` cannot be read or the copy
// cannot be written (`diskFull` set when the disk was full). The copy is
// verified and synced before it gets its name; `source` is never touched.
QCoro::Task<QString> remuxIntoAlbum(QString source, QDateTime startedAt, QString album,
                                    bool* diskFull) {
  // Written under a name the album does not list, then renamed into place:
  // a crash never leaves a half-written video behind a good name.
  QTemporaryFile part(QDir(album).filePath(QStringLiteral(".recovering_XXXXXX")));
  part.setAutoRemove(false);
  if (!part.open()) {
    trace(QStringLiteral("Recovery: cannot write in %1: %2").arg(album, part.errorString()));
    co_return QString();
  }
  const QString partPath = part.fileName();
  part.close();
  auto remuxing = remuxVerified(source, partPath);
  const RemuxOutcome remuxed = co_await std::move(remuxing);
  if (!remuxed.error.isEmpty()) {
    QFile::remove(partPath);
    if (remuxed.diskFull) *diskFull = true;
    trace(QStringLiteral("Recovery: %1 cannot be recovered: %2").arg(source, remuxed.error));
    co_return QString();
  }
  const QString wanted = QDir(album).filePath(
      QStringLiteral("Video_") + AppUtils::formatDateTime(startedAt) + QStringLiteral(".mp4"));
  // Never replaces a file; a name taken meanwhile gets the next.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const QString target = AppUtils::freeCapturePath(wanted, {});
    // Two fsyncs and a rename: on a worker, never on the GUI thread.
    QFuture<file::FileError> moving = QtConcurrent::run(
        fileStepsPool(), [partPath, target] { return file::moveNoReplace(partPath, target); });
    const file::FileError moved = co_await moving;
    if (!moved.failed()) co_return target;
    if (moved.code != EEXIST) {
      if (moved.diskFull()) *diskFull = true;
      trace(QStringLiteral("Recovery: cannot name %1: %2").arg(target, moved.text));
      break;
    }
  }
  QFile::remove(partPath);
  trace(QStringLiteral("Recovery: no free name for %1").arg(wanted));
  co_return QString();
}

void removeLeftover(const QString& path) {
  QFile::remove(path);
  QFile::remove(path + QStringLiteral(".lock"));  // a dead run's stale lock
}

}  // namespace

QCoro::Task<RecoveryReport> recoverRecordings(QString albumFolder) {
  RecoveryReport report;
  const QString album = QDir::cleanPath(albumFolder);
  if (album.isEmpty() || !QDir().mkpath(album)) co_return report;

  // The capture service's files of recordings that never stopped.
  for (const LeftoverRecording& leftover : leftoverRecordings()) {
    if (QFileInfo(leftover.path).size() <= 0) {
      // Cut off before anything was written: there is nothing to keep.
      removeLeftover(leftover.path);
      report.removed << leftover.path;
      continue;
    }
    auto recovering = remuxIntoAlbum(leftover.path, leftover.startedAt, album, &report.diskFull);
    const QString video = co_await std::move(recovering);
    if (video.isEmpty()) {
      report.failed << leftover.path;
      continue;
    }
    removeLeftover(leftover.path);
    trace(QStringLiteral("Recovered recording %1 as %2").arg(leftover.path, video));
    report.recovered << video;
  }

  // Re-encodes cut off: "<name>_tmp.mp4" beside "<name>.mp4".
  const QFileInfoList temporaries = QDir(album).entryInfoList(
      {QStringLiteral("Video_*_tmp.mp4")}, QDir::Files | QDir::Hidden, QDir::Name);
  for (const QFileInfo& tmp : temporaries) {
    const QString base = tmp.fileName().chopped(int(QStringLiteral("_tmp.mp4").size()));
    const QString video = QDir(album).filePath(base + QStringLiteral(".mp4"));
    if (QFileInfo::exists(video)) {
      // The recording itself is complete (the new video replaces it in one
      // rename, or not at all): the half-written re-encode goes.
      QFile::remove(tmp.absoluteFilePath());
      trace(QStringLiteral("Removed an unfinished re-encode: ") + tmp.absoluteFilePath());
      report.removed << tmp.absoluteFilePath();
      continue;
    }
    const QDateTime startedAt = QDateTime::fromString(
        base.mid(int(QStringLiteral("Video_").size())), QStringLiteral("yyyyMMdd-HHmmss"));
    auto recovering =
        remuxIntoAlbum(tmp.absoluteFilePath(), startedAt.isValid() ? startedAt : tmp.lastModified(),
                       album, &report.diskFull);
    const QString recovered = co_await std::move(recovering);
    if (recovered.isEmpty()) {
      report.failed << tmp.absoluteFilePath();
      continue;
    }
    QFile::remove(tmp.absoluteFilePath());
    trace(QStringLiteral("Recovered %1 as %2").arg(tmp.absoluteFilePath(), recovered));
    report.recovered << recovered;
  }
  co_return report;
}

}  // namespace orvex
