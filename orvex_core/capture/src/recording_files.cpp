#include "capture/recording_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>

#include <qcoro/qcoroprocess.h>

#include "app_core/time_source.h"
#include "capture/capture_service.h"
#include "capture_support.h"

namespace orvex {

QList<LeftoverRecording> leftoverRecordings() {
  QList<LeftoverRecording> found;
  QString folder;
  try {
    folder = capture::temporaryFolder();
  } catch (const CaptureError&) {
    return found;  // no folder: nothing was left
  }
  static const QRegularExpression kName(
      QStringLiteral(R"(^recording_(\d{8}-\d{6})_\w+\.(mp4|mkv)$)"));
  const QFileInfoList files =
      QDir(folder).entryInfoList({QStringLiteral("recording_*")}, QDir::Files, QDir::Name);
  for (const QFileInfo& file : files) {
    const QRegularExpressionMatch name = kName.match(file.fileName());
    if (!name.hasMatch()) continue;
    // A lock of a process that is gone counts as free.
    QLockFile lock(file.absoluteFilePath() + QStringLiteral(".lock"));
    if (!lock.tryLock(0)) continue;
    LeftoverRecording leftover;
    leftover.path = file.absoluteFilePath();
    leftover.startedAt = QDateTime::fromString(name.captured(1), QStringLiteral("yyyyMMdd-HHmmss"));
    if (!leftover.startedAt.isValid()) leftover.startedAt = file.lastModified();
    found << leftover;
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.startedAt < b.startedAt; });
  return found;
}

QCoro::Task<QString> remuxToMp4(QString input, QString output, std::chrono::milliseconds timeout) {
  const QString ffmpeg = capture::findFfmpeg();
  if (ffmpeg.isEmpty()) co_return QStringLiteral("the ffmpeg program was not found");
  if (QFileInfo(input).size() <= 0) co_return QStringLiteral("%1 is empty").arg(input);
  QProcess process;
  process.setProgram(ffmpeg);
  // Damaged tails are skipped, not fatal: what was decodable is what counts.
  const QStringList arguments = {QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"),
                                 QStringLiteral("-loglevel"),    QStringLiteral("error"),
                                 QStringLiteral("-err_detect"),  QStringLiteral("ignore_err"),
                                 QStringLiteral("-i"),           input,
                                 QStringLiteral("-map"),         QStringLiteral("0:v"),
                                 QStringLiteral("-c"),           QStringLiteral("copy"),
                                 QStringLiteral("-movflags"),    QStringLiteral("+faststart"),
                                 QStringLiteral("-f"),           QStringLiteral("mp4"),
                                 QStringLiteral("-y"),           output};
  process.setArguments(arguments);
  process.setStandardInputFile(QProcess::nullDevice());
  process.setStandardOutputFile(QProcess::nullDevice());
  // Read as it comes (a full pipe would stall ffmpeg); the tail is enough.
  QByteArray log;
  QObject::connect(&process, &QProcess::readyReadStandardError, &process, [&] {
    log += process.readAllStandardError();
    if (log.size() > 4096) log = log.right(4096);
  });
  auto starting = qCoro(process).start(QIODevice::ReadOnly, std::chrono::milliseconds(10000));
  const bool started = co_await std::move(starting);
  if (!started) {
    QFile::remove(output);
    co_return QStringLiteral("cannot start %1: %2").arg(ffmpeg, process.errorString());
  }
  auto finishing = qCoro(process).waitForFinished(TimeSource::real(timeout));
  const bool finished = co_await std::move(finishing);
  if (!finished) {
    process.kill();
    auto reaping = qCoro(process).waitForFinished(std::chrono::milliseconds(2000));
    co_await std::move(reaping);
    QFile::remove(output);
    co_return QStringLiteral("ffmpeg did not finish the remux of %1 in time").arg(input);
  }
  log += process.readAllStandardError();
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 ||
      QFileInfo(output).size() <= 0) {
    QFile::remove(output);
    co_return QStringLiteral("ffmpeg could not remux %1: %2")
        .arg(input, QString::fromLocal8Bit(log.right(300)).trimmed());
  }
  co_return QString();
}

}  // namespace orvex
