#include "media/video_compressor.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QProcess>
#include <QPromise>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

#include <qcoro/qcorofuture.h>
#include <qcoro/qcoroprocess.h>

#include "base/background_pool.h"
#include "base/durable_file.h"
#include "base/external_program.h"
#include "base/time_source.h"
#include "base/trace.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;

// g++ 12 destroys temporaries of a co_await expression twice (a lambda's
// captures, a coroutine's by-value arguments): whatever is awaited here is a
// named variable first.

#ifdef Q_OS_WIN
const QString kProgramName = QStringLiteral("ffmpeg.exe");
#else
const QString kProgramName = QStringLiteral("ffmpeg");
#endif

// Reading a file's header takes ffmpeg well under a second; a probe that
// hangs (a file on a dead network share) must not hold the compression.
constexpr std::chrono::milliseconds kProbeTimeout = 10s;
// Reaping a killed probe.
constexpr std::chrono::milliseconds kReapTimeout = 2s;

double secondsOf(const QRegularExpressionMatch& m) {
  return m.captured(1).toDouble() * 3600.0 + m.captured(2).toDouble() * 60.0 +
         m.captured(3).toDouble();
}

// Sets the process up so it can never wait on us: no standard input, standard
// output discarded (ffmpeg writes nothing useful there), standard error read.
// On Linux the kernel ends it when this process dies (a crash or a kill
// would otherwise leave an encoder running and a _tmp file growing).
void prepare(QProcess& process, const QString& program, const QStringList& arguments) {
  process.setProgram(program);
  process.setArguments(arguments);
  process.setStandardInputFile(QProcess::nullDevice());
  process.setStandardOutputFile(QProcess::nullDevice());
  killWithParent(process);
}

// Starts the process and resumes once it is running or has failed to start.
// QProcess reports an exec failure only later, through errorOccurred, and
// never through started(); awaiting started() alone would wait for a time-out.
QCoro::Task<bool> start(QProcess& process) {
  QPromise<void> settled;
  QFuture<void> whenSettled = settled.future();
  settled.start();
  {
    QObject context;
    QObject::connect(&process, &QProcess::started, &context, [&settled] { settled.finish(); });
    QObject::connect(&process, &QProcess::errorOccurred, &context,
                     [&settled](QProcess::ProcessError error) {
                       if (error == QProcess::FailedToStart) settled.finish();
                     });
    process.start(QIODevice::ReadOnly);
    if (process.state() == QProcess::Starting) co_await whenSettled;
  }
  co_return process.state() != QProcess::NotRunning || process.error() != QProcess::FailedToStart;
}

// The input's duration from "ffmpeg -i <input>" (which ends with an error
// because no output is named; only its report is wanted). 0 when unknown.
QCoro::Task<double> probeDurationSeconds(QString ffmpegPath, QString inputPath) {
  QProcess probe;
  const QStringList arguments{QStringLiteral("-i"), inputPath};
  prepare(probe, ffmpegPath, arguments);
  QCoro::Task<bool> starting = start(probe);
  if (!co_await std::move(starting)) co_return 0.0;
  if (probe.state() != QProcess::NotRunning) {
    QCoro::Task<bool> finishing = qCoro(probe).waitForFinished(TimeSource::real(kProbeTimeout));
    if (!co_await std::move(finishing)) {
      probe.kill();
      QCoro::Task<bool> reaping = qCoro(probe).waitForFinished(kReapTimeout);
      co_await std::move(reaping);
      co_return 0.0;
    }
  }
  QStringDecoder decoder(QStringDecoder::System);
  const QString report = decoder.decode(probe.readAllStandardError());
  co_return VideoCompressor::parseDurationSeconds(report).value_or(0.0);
}

std::filesystem::path toFsPath(const QString& path) {
#ifdef Q_OS_WIN
  return std::filesystem::path(path.toStdWString());
#else
  return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

// Puts `source` in place of `target` in one step: first the data reaches the
// disk, then one rename replaces the directory entry, so `target` names either
// the whole old file or the whole new one, whenever the process dies. (QFile::
// rename refuses an existing target, and a copy would rewrite the recording in
// place.) Blocking; runs on a worker. "" on success, else the reason.
file::FileError replaceAtomically(const QString& source, const QString& target) {
  if (file::FileError synced = file::syncFile(source); synced.failed()) return synced;
  std::error_code error;
  std::filesystem::rename(toFsPath(source), toFsPath(target), error);
  if (error) {
    return {QStringLiteral("cannot replace %1: %2")
                .arg(target, QString::fromLocal8Bit(error.message().c_str())),
            error.value()};
  }
  file::applyUserFileMode(target);
  return file::syncFolder(QFileInfo(target).absolutePath());
}

}  // namespace

VideoCompressor::VideoCompressor(Lookup lookup) : m_lookup(std::move(lookup)) {}

QString VideoCompressor::besideExecutablePath() const {
  return programBesideExecutable(QStringLiteral("ffmpeg"),
                                 ProgramLookup{m_lookup.executableDir, m_lookup.searchPath});
}

QString VideoCompressor::findFfmpeg() const {
  return findProgram(QStringLiteral("ffmpeg"),
                     ProgramLookup{m_lookup.executableDir, m_lookup.searchPath});
}

// Every file we write is BT.601, limited range, and says so. Players guess the
// colours of an untagged stream from its size (BT.709 from 720p up), which
// turned red orange and cyan blue. The scaler converts from the input's tags
// (untagged input counts as BT.601, as ffmpeg wrote it) to BT.601; BT.601 rather
// than BT.709 because the toolkit's playback converts BT.601 right on every
// path (its BT.709 conversion is off).
const QString VideoCompressor::kOutputColourConversion =
    QStringLiteral(":out_color_matrix=bt601:out_range=tv");

QStringList VideoCompressor::colourTagArguments() {
  return {QStringLiteral("-colorspace"),      QStringLiteral("smpte170m"),
          QStringLiteral("-color_primaries"), QStringLiteral("smpte170m"),
          QStringLiteral("-color_trc"),       QStringLiteral("smpte170m"),
          QStringLiteral("-color_range"),     QStringLiteral("tv")};
}

// 30 frames a second by the fps filter, after the scaler (which then sees
// each recorded frame once): it puts every frame in the slot nearest its
// time. The output option -r moves frames of a 15 fps recording one slot
// early, which put the picture 33 ms ahead of its sound.
const QString VideoCompressor::kOutputRate = QStringLiteral(",fps=30");

QString VideoCompressor::videoFilter(RecordResolution target) {
  const QString w = QString::number(target.width());
  const QString h = QString::number(target.height());
  if (target.isSquare()) {
    return QStringLiteral(
               "scale=w=%1:h=%2:force_original_aspect_ratio=increase%3,crop=%1:%2,"
               "setsar=1:1%4")
        .arg(w, h, kOutputColourConversion, kOutputRate);
  }
  return QStringLiteral("scale=w=%1:h=%2:force_original_aspect_ratio=decrease%3,setsar=1:1%4")
      .arg(w, h, kOutputColourConversion, kOutputRate);
}

QStringList VideoCompressor::ffmpegArguments(const QString& inputPath, RecordResolution target,
                                             const QString& outputPath) {
  QStringList arguments{QStringLiteral("-i"),       inputPath,
                        QStringLiteral("-vf"),      videoFilter(target),
                        QStringLiteral("-c:v"),     QStringLiteral("libx264"),
                        QStringLiteral("-crf"),     QStringLiteral("23"),
                        QStringLiteral("-preset"),  QStringLiteral("fast"),
                        QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                        QStringLiteral("-c:a"),     QStringLiteral("aac")};
  // ffmpeg ends a write that fails (a full disk) with exit code 0 and a cut
  // file unless told to stop at the first error.
  arguments << colourTagArguments() << QStringLiteral("-xerror") << QStringLiteral("-y")
            << outputPath;
  return arguments;
}

void CompressionCancel::removePartialOutputs() {
  for (const QString& path : std::exchange(m_partialOutputs, {})) {
    if (!QFileInfo::exists(path)) continue;
    trace(QFile::remove(path) ? QStringLiteral("Partial re-encode removed: ") + path
                              : QStringLiteral("Partial re-encode could not be removed: ") + path);
  }
}

QString VideoCompressor::temporaryPathFor(const QString& recordingPath) {
  const QFileInfo recording(recordingPath);
  return recording.path() + QLatin1Char('/') + recording.completeBaseName() +
         QStringLiteral("_tmp.mp4");
}

std::optional<double> VideoCompressor::parseDurationSeconds(const QString& probeOutput) {
  static const QRegularExpression kDuration(QStringLiteral(R"(Duration: (\d+):(\d+):(\d+\.\d+))"));
  const QRegularExpressionMatch m = kDuration.match(probeOutput);
  if (!m.hasMatch()) return std::nullopt;
  return secondsOf(m);
}

std::optional<double> VideoCompressor::progressOfChunk(const QString& chunk, double totalSeconds) {
  static const QRegularExpression kTime(QStringLiteral(R"(time=(\d+):(\d+):(\d+\.\d+))"));
  if (totalSeconds <= 0) return std::nullopt;
  const QRegularExpressionMatch m = kTime.match(chunk);  // the first time= of the chunk
  if (!m.hasMatch()) return std::nullopt;
  return std::clamp(secondsOf(m) / totalSeconds, 0.0, 0.99);
}

QCoro::Task<VideoCompressor::RunResult> VideoCompressor::runFfmpegWithProgress(
    QString ffmpegPath, QStringList arguments, QString inputPath, ProgressCallback onProgress,
    std::shared_ptr<CompressionCancel> cancel) {
  QCoro::Task<double> probing = probeDurationSeconds(ffmpegPath, inputPath);
  const double totalSeconds = co_await std::move(probing);

  QProcess process;
  prepare(process, ffmpegPath, arguments);
  // Progress lines end with "\r" and a slow reader gets several at once: each
  // chunk is examined whole, as it arrives. The decoder keeps a character cut
  // between two chunks.
  QStringDecoder decoder(QStringDecoder::System);
  // Progress restarts the stall watchdog; a run that reports nothing for
  // kStallLimit (a hung encoder, a dead network share) is ended.
  QTimer watchdog;
  watchdog.setSingleShot(true);
  bool stalled = false;
  bool cancelled = false;
  bool diskFull = false;
  const auto readChunk = [&] {
    const QString chunk = decoder.decode(process.readAllStandardError());
    if (file::textSaysDiskFull(chunk)) diskFull = true;
    if (chunk.contains(QStringLiteral("time=")) || chunk.contains(QStringLiteral("frame="))) {
      if (watchdog.isActive()) TimeSource::start(watchdog, kStallLimit);
    }
    if (const auto fraction = progressOfChunk(chunk, totalSeconds); fraction && onProgress) {
      onProgress(*fraction);
    }
  };
  QObject::connect(&process, &QProcess::readyReadStandardError, &process, readChunk);
  QObject::connect(&watchdog, &QTimer::timeout, &process, [&] {
    stalled = true;
    process.kill();
  });
  if (cancel) {
    if (cancel->isCancelled()) co_return RunResult{false, QStringLiteral("cancelled"), false, true};
    QObject::connect(cancel.get(), &CompressionCancel::cancelled, &process, [&] {
      cancelled = true;
      process.kill();
    });
  }

  QCoro::Task<bool> starting = start(process);
  if (!co_await std::move(starting)) {
    co_return RunResult{
        false, QStringLiteral("cannot start %1: %2").arg(ffmpegPath, process.errorString())};
  }
  if (process.state() != QProcess::NotRunning) {
    TimeSource::start(watchdog, kStallLimit);
    QCoro::Task<bool> finishing = qCoro(process).waitForFinished(std::chrono::milliseconds{-1});
    co_await std::move(finishing);
    watchdog.stop();
  }
  readChunk();  // whatever arrived with the end
  if (stalled) {
    co_return RunResult{false,
                        QStringLiteral("ffmpeg made no progress for %1 s and was ended")
                            .arg(kStallLimit.count() / 1000),
                        true, false};
  }
  if (cancelled) co_return RunResult{false, QStringLiteral("cancelled"), false, true};
  if (process.exitStatus() == QProcess::CrashExit) {
    co_return RunResult{false, QStringLiteral("ffmpeg crashed: ") + process.errorString()};
  }
  if (process.exitCode() != 0) {
    RunResult failed{false, QStringLiteral("ffmpeg exited with code %1").arg(process.exitCode())};
    failed.diskFull = diskFull;
    if (diskFull) failed.error += QStringLiteral(" (the disk is full)");
    co_return failed;
  }
  co_return RunResult{true, {}};
}

QCoro::Task<CompressionOutcome> VideoCompressor::compressVideo(
    QString recordingPath, RecordResolution target, ProgressCallback onProgress,
    std::shared_ptr<CompressionCancel> cancel) const {
  const auto finish = [&onProgress] {
    if (onProgress) onProgress(1.0);
  };
  const QString ffmpeg = findFfmpeg();
  if (ffmpeg.isEmpty()) {
    trace(QStringLiteral("%1 not found at %2, skipping compression")
              .arg(kProgramName, besideExecutablePath()));
    finish();
    co_return CompressionOutcome::ffmpegMissing;
  }

  const QString tmp = temporaryPathFor(recordingPath);
  if (cancel) cancel->addPartialOutput(tmp);
  CompressionOutcome outcome = CompressionOutcome::ffmpegFailed;
  try {
    const QStringList arguments = ffmpegArguments(recordingPath, target, tmp);
    QCoro::Task<RunResult> running =
        runFfmpegWithProgress(ffmpeg, arguments, recordingPath, onProgress, cancel);
    const RunResult run = co_await std::move(running);
    if (!run.succeeded) {
      // A failed run may leave a partial file: it never replaces the recording.
      traceError(QStringLiteral("ffmpeg error: ") + run.error);
      outcome = run.stalled     ? CompressionOutcome::stalled
                : run.cancelled ? CompressionOutcome::cancelled
                : run.diskFull  ? CompressionOutcome::diskFull
                                : CompressionOutcome::ffmpegFailed;
    } else if (QFileInfo(tmp).size() > 0) {
      // The copy must hold the whole recording before it takes its place.
      // Both are whole files here (a cut recording was remuxed before it
      // came to be re-encoded), so the durations their headers declare are
      // read, with the ffmpeg at hand; a cut file's header overstates, which
      // is why remuxVerified() counts packets with ffprobe instead. Both
      // compare by file::durationsAgree.
      QCoro::Task<double> probingSource = probeDurationSeconds(ffmpeg, recordingPath);
      const double source_s = co_await std::move(probingSource);
      QCoro::Task<double> probingCopy = probeDurationSeconds(ffmpeg, tmp);
      const double copy_s = co_await std::move(probingCopy);
      if (!file::durationsAgree(source_s, copy_s)) {
        traceError(QStringLiteral("ffmpeg error: the re-encoded file lasts %1 s of %2 s, kept "
                                  "the recording")
                       .arg(copy_s)
                       .arg(source_s));
        outcome = CompressionOutcome::incompleteOutput;
      } else {
        QFuture<file::FileError> replacement =
            QtConcurrent::run(fileStepsPool(), &replaceAtomically, tmp, recordingPath);
        const file::FileError error = co_await replacement;
        if (!error.failed()) {
          trace(QStringLiteral("Windows video compression succeeded: ") + recordingPath);
          outcome = CompressionOutcome::compressed;
        } else {
          traceError(QStringLiteral("ffmpeg error: ") + error.text);
          outcome =
              error.diskFull() ? CompressionOutcome::diskFull : CompressionOutcome::replaceFailed;
        }
      }
    } else {
      trace(QStringLiteral("Windows video compression: output file is empty or missing, skipped"));
      outcome = CompressionOutcome::emptyOutput;
    }
  } catch (const std::exception& e) {
    traceError(QStringLiteral("ffmpeg error: ") + QString::fromUtf8(e.what()));
    outcome = CompressionOutcome::ffmpegFailed;
  }
  if (QFileInfo::exists(tmp)) QFile::remove(tmp);
  if (cancel) cancel->forgetPartialOutput(tmp);
  finish();
  co_return outcome;
}

}  // namespace orvex
