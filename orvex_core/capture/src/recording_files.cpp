/*
 * Finds recordings left in the capture's temporary folder by processes that are gone, and checks
 * and converts such files by running ffprobe and ffmpeg. leftoverRecordings lists the files no
 * live process holds a lock on, oldest first. probeVideo asks ffprobe twice: first whether the
 * first picture decodes, then how far the intact packets reach. remuxVerified copies the streams
 * into MP4 without re-encoding, probes the copy, compares its duration with the source's, and
 * syncs it to disk; any failure after the ffmpeg run removes the output. Every external run goes
 * through runToEnd, which bounds it in time and keeps the tail of its error output.
 */
#include "capture/recording_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <optional>

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcoroprocess.h>

#include "base/background_pool.h"
#include "base/durable_file.h"
#include "base/external_program.h"
#include "base/time_source.h"
#include "capture/capture_service.h"
#include "capture_support.h"

namespace orvex {

// Yields an empty list when the temporary folder cannot be had; otherwise one entry per matching
// file that could be locked, sorted by start time.
QList<LeftoverRecording> leftoverRecordings() {
  QList<LeftoverRecording> found;
  QString folder;
  try {
    folder = capture::temporaryFolder();
  } catch (const CaptureError&) {
    return found;  // no folder: nothing was left
  }
  // The name carries the start time as eight date digits, a dash and six time digits, followed by
  // a word and an mp4 or mkv extension; other recording_* files are ignored.
  static const QRegularExpression kName(
      QStringLiteral(R"(^recording_(\d{8}-\d{6})_\w+\.(mp4|mkv)$)"));
  const QFileInfoList files =
      QDir(folder).entryInfoList({QStringLiteral("recording_*")}, QDir::Files, QDir::Name);
  for (const QFileInfo& file : files) {
    const QRegularExpressionMatch name = kName.match(file.fileName());
    if (!name.hasMatch()) continue;
    // A lock of a process that is gone counts as free.
    QLockFile lock(file.absoluteFilePath() + QStringLiteral(".lock"));
    // A zero wait makes a file that a live recording still holds be skipped at once. The lock is
    // released again when `lock` goes out of scope at the end of each pass, so the caller gets the
    // file unlocked.
    if (!lock.tryLock(0)) continue;
    LeftoverRecording leftover;
    leftover.path = file.absoluteFilePath();
    leftover.startedAt = QDateTime::fromString(name.captured(1), QStringLiteral("yyyyMMdd-HHmmss"));
    // Digits that form no real time, such as a month of 13, fall back to the file's modification
    // time.
    if (!leftover.startedAt.isValid()) leftover.startedAt = file.lastModified();
    found << leftover;
  }
  // The files come in name order, and a stable sort keeps that order among equal start times.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.startedAt < b.startedAt; });
  return found;
}

namespace {

// Runs `program` with `arguments` to its end, reading its error output as it
// comes (a full pipe would stall it). Yields false when it could not start
// or did not end within `timeout` (real time); it is killed then.
QCoro::Task<bool> runToEnd(QProcess& process, QString program, QStringList arguments,
                           std::chrono::milliseconds timeout, QByteArray& log,
                           QByteArray* output = nullptr) {
  process.setProgram(program);
  process.setArguments(arguments);
  process.setStandardInputFile(QProcess::nullDevice());
  // Without a caller buffer the standard output goes to the null device, so it cannot fill a pipe
  // either.
  if (output == nullptr) process.setStandardOutputFile(QProcess::nullDevice());
  killWithParent(process);
  QObject::connect(&process, &QProcess::readyReadStandardError, &process, [&process, &log] {
    log += process.readAllStandardError();
    // Only the last 4096 bytes are kept, which is enough for the 300-byte tails the callers quote.
    if (log.size() > 4096) log = log.right(4096);
  });
  if (output != nullptr) {
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &process,
                     [&process, output] { *output += process.readAllStandardOutput(); });
  }
  // Starting may take up to 10 s, separate from `timeout`.
  auto starting = qCoro(process).start(QIODevice::ReadOnly, std::chrono::milliseconds(10000));
  if (!co_await std::move(starting)) co_return false;
  auto finishing = qCoro(process).waitForFinished(timeout);
  // After a timeout the process is killed and given up to 2 s to end before false is returned.
  if (!co_await std::move(finishing)) {
    process.kill();
    auto reaping = qCoro(process).waitForFinished(std::chrono::milliseconds(2000));
    co_await std::move(reaping);
    co_return false;
  }
  // Reads what the signals had not delivered before the end. True only means the process ended;
  // callers check its exit status and code themselves.
  log += process.readAllStandardError();
  if (output != nullptr) *output += process.readAllStandardOutput();
  co_return true;
}

}  // namespace

// Yields facts with an empty error when both runs ended; decodable is true only when the first run
// counted at least one read frame.
QCoro::Task<VideoFacts> probeVideo(QString path, std::chrono::milliseconds timeout) {
  VideoFacts facts;
  const QString ffprobe = findProgram(QStringLiteral("ffprobe"));
  if (ffprobe.isEmpty()) {
    facts.error = QStringLiteral("the ffprobe program was not found");
    co_return facts;
  }
  // First: does the first picture decode?
  {
    QProcess process;
    QByteArray log;
    QByteArray output;
    const QStringList arguments = {QStringLiteral("-v"),
                                   QStringLiteral("error"),
                                   QStringLiteral("-select_streams"),
                                   QStringLiteral("v:0"),
                                   QStringLiteral("-read_intervals"),
                                   QStringLiteral("%+#1"),
                                   QStringLiteral("-count_frames"),
                                   QStringLiteral("-show_entries"),
                                   QStringLiteral("stream=nb_read_frames"),
                                   QStringLiteral("-of"),
                                   QStringLiteral("default=noprint_wrappers=1"),
                                   path};
    // -read_intervals %+#1 reads just one packet from the start and -count_frames decodes it, so
    // the output is a single line like nb_read_frames=1.
    auto running = runToEnd(process, ffprobe, arguments, timeout, log, &output);
    if (!co_await std::move(running)) {
      facts.error = QStringLiteral("ffprobe could not read %1 in time").arg(path);
      co_return facts;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
      facts.error = QStringLiteral("ffprobe cannot read %1: %2")
                        .arg(path, QString::fromLocal8Bit(log.right(300)).trimmed());
      co_return facts;
    }
    for (const QByteArray& line : output.split('\n')) {
      const QByteArray trimmed = line.trimmed();
      if (trimmed.startsWith("nb_read_frames=")) {
        // Skips the 15 characters of the nb_read_frames= prefix.
        facts.decodable = trimmed.mid(15).toLongLong() > 0;
      }
    }
  }
  // An undecodable file that gave no error returns without the second run, so its duration stays
  // unset.
  if (!facts.decodable) co_return facts;
  // Then: how far its intact packets reach. A file cut off in the middle of
  // a fragment declares more than it holds; the truncated packet is dropped.
  QProcess process;
  QByteArray log;
  QByteArray output;
  const QStringList arguments = {QStringLiteral("-v"),
                                 QStringLiteral("error"),
                                 QStringLiteral("-fflags"),
                                 QStringLiteral("+discardcorrupt"),
                                 QStringLiteral("-select_streams"),
                                 QStringLiteral("v:0"),
                                 QStringLiteral("-show_entries"),
                                 QStringLiteral("packet=pts_time,duration_time"),
                                 QStringLiteral("-of"),
                                 QStringLiteral("csv=p=0"),
                                 path};
  // Each output line is a packet's start and duration in seconds, separated by a comma.
  auto running = runToEnd(process, ffprobe, arguments, timeout, log, &output);
  if (!co_await std::move(running)) {
    facts.error = QStringLiteral("ffprobe could not read %1 in time").arg(path);
    co_return facts;
  }
  // From the first packet's start to the last one's end: containers differ
  // in where their time starts (a copy into MP4 starts at 0).
  std::optional<double> first_s;
  std::optional<double> end_s;
  for (const QByteArray& line : output.split('\n')) {
    const QList<QByteArray> fields = line.trimmed().split(',');
    if (fields.size() < 2) continue;
    bool ptsOk = false;
    bool durationOk = false;
    const double pts_s = fields[0].toDouble(&ptsOk);
    const double duration_s = fields[1].toDouble(&durationOk);
    // A line without a readable start time is skipped, and a missing duration counts as 0. For
    // example, packets at 1.0 and 3.0 with 0.5 each give first 1.0, end 3.5 and a duration of 2.5.
    if (!ptsOk) continue;
    first_s = std::min(first_s.value_or(pts_s), pts_s);
    end_s = std::max(end_s.value_or(pts_s), pts_s + (durationOk ? duration_s : 0));
  }
  // When no packet had a readable start time, duration_s keeps its default.
  if (first_s && end_s) facts.duration_s = *end_s - *first_s;
  co_return facts;
}

QCoro::Task<RemuxOutcome> remuxVerified(QString input, QString output,
                                        std::chrono::milliseconds timeout) {
  RemuxOutcome outcome;
  const QString ffmpeg = capture::findFfmpeg();
  if (ffmpeg.isEmpty()) {
    outcome.error = QStringLiteral("the ffmpeg program was not found");
    co_return outcome;
  }
  // A missing input also reports size 0 and fails here.
  if (QFileInfo(input).size() <= 0) {
    outcome.error = QStringLiteral("%1 is empty").arg(input);
    co_return outcome;
  }
  // The source's duration becomes the measure that the copy must match.
  auto probingInput = probeVideo(input);
  const VideoFacts source = co_await std::move(probingInput);
  if (!source.error.isEmpty() || !source.decodable) {
    outcome.error = source.error.isEmpty()
                        ? QStringLiteral("%1 holds no decodable picture").arg(input)
                        : source.error;
    co_return outcome;
  }
  QProcess process;
  QByteArray log;
  // -xerror ends the run at the first error, -c copy keeps the streams unencoded, +faststart puts
  // the index at the front, and -y overwrites an existing output.
  const QStringList arguments = {
      QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-loglevel"),
      QStringLiteral("error"), QStringLiteral("-xerror"),
      // The truncated last packet of a file cut
      // off mid-fragment is dropped, not an error.
      QStringLiteral("-fflags"), QStringLiteral("+discardcorrupt"), QStringLiteral("-i"), input,
      // The picture, and the sound where there is one.
      QStringLiteral("-map"), QStringLiteral("0:v"), QStringLiteral("-map"), QStringLiteral("0:a?"),
      QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-movflags"),
      QStringLiteral("+faststart"), QStringLiteral("-f"), QStringLiteral("mp4"),
      QStringLiteral("-y"), output};
  auto running = runToEnd(process, ffmpeg, arguments, TimeSource::real(timeout), log);
  const bool ended = co_await std::move(running);
  // Each failure from here on removes the partial output and marks diskFull when the log says so,
  // without clearing a diskFull set earlier.
  const auto fail = [&](QString error) {
    QFile::remove(output);
    outcome.error = std::move(error);
    outcome.diskFull = outcome.diskFull || file::textSaysDiskFull(QString::fromLocal8Bit(log));
    return outcome;
  };
  // process.error() tells a program that never started apart from a run that outlasted the
  // timeout.
  if (!ended) {
    co_return fail(
        process.error() == QProcess::FailedToStart
            ? QStringLiteral("cannot start %1: %2").arg(ffmpeg, process.errorString())
            : QStringLiteral("ffmpeg did not finish the remux of %1 in time").arg(input));
  }
  // A clean exit is not enough: an empty output also counts as a failure.
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 ||
      QFileInfo(output).size() <= 0) {
    co_return fail(QStringLiteral("ffmpeg could not remux %1: %2")
                       .arg(input, QString::fromLocal8Bit(log.right(300)).trimmed()));
  }
  auto probingOutput = probeVideo(output);
  const VideoFacts copy = co_await std::move(probingOutput);
  // A copy that is shorter than the source, or that no longer decodes, is discarded.
  if (!copy.decodable || !file::durationsAgree(source.duration_s, copy.duration_s)) {
    co_return fail(QStringLiteral("the remux of %1 is incomplete (%2 s of %3 s%4)")
                       .arg(input)
                       .arg(copy.duration_s)
                       .arg(source.duration_s)
                       .arg(copy.decodable ? QString() : QStringLiteral(", not decodable")));
  }
  // A whole recording's fsync waits for the disk: on a worker.
  QFuture<file::FileError> syncing =
      QtConcurrent::run(fileStepsPool(), [output] { return file::syncFile(output); });
  // Awaiting the future suspends this coroutine instead of blocking its thread while the worker
  // syncs.
  const file::FileError synced = co_await syncing;
  if (synced.failed()) {
    outcome.diskFull = synced.diskFull();
    co_return fail(synced.text);
  }
  // Success is an outcome whose error is empty.
  co_return outcome;
}

}  // namespace orvex
