#include "media/video_thumbnailer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QThreadPool>
#include <QUrl>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>

#ifdef Q_OS_UNIX
#include <signal.h>
#endif

#include "base/external_program.h"
#include "media/album_index.h"

namespace orvex {
namespace {

constexpr int kFfmpegTimeout_ms = 30000;
// Frames are taken here when the video lasts at least this long.
constexpr int kFramePosition_s = 1;
const char* const kUriKey = "Thumb::URI";
const char* const kMTimeKey = "Thumb::MTime";
const char* const kSizeKey = "Thumb::Size";
const char* const kFailFolder = "fail/pivora";

// Cache look-ups: cheap, a few at once. Frames are made one at a time (each
// is a whole ffmpeg process). Both kept to the process end; work still
// running when the application object goes is finished first.
QThreadPool* g_readers = nullptr;
QThreadPool* g_makers = nullptr;
// Set when the application ends: no new ffmpeg starts, the running one is
// killed, so the exit never waits for a frame nobody will see.
std::atomic<bool> g_quitting{false};
std::mutex g_makerMutex;
qint64 g_makerPid = 0;  // the running frame maker's ffmpeg, 0 = none (one at a time)

// Bounds what the exit waits for the pools once their work is cancelled.
constexpr int kExitWait_ms = 1500;

void finishThumbnailWork() {
  g_quitting = true;
  if (g_readers) g_readers->clear();
  if (g_makers) g_makers->clear();
  {
    const std::lock_guard lock(g_makerMutex);
#ifdef Q_OS_UNIX
    if (g_makerPid > 0) ::kill(static_cast<pid_t>(g_makerPid), SIGKILL);
#endif
  }
  if (g_readers) g_readers->waitForDone(kExitWait_ms);
  if (g_makers) g_makers->waitForDone(kExitWait_ms);
}

void makePools() {
  static const bool made = [] {
    g_readers = new QThreadPool();
    g_readers->setMaxThreadCount(2);
    g_makers = new QThreadPool();
    g_makers->setMaxThreadCount(1);
    qAddPostRoutine(finishThumbnailWork);
    return true;
  }();
  Q_UNUSED(made)
}

QString thumbnailsRoot() {
  return cacheHome() + QStringLiteral("/thumbnails/");
}

QString md5Name(const QString& path) {
  return QString::fromLatin1(QCryptographicHash::hash(VideoThumbnailer::uriOf(path).toUtf8(),
                                                      QCryptographicHash::Md5)
                                 .toHex()) +
         QStringLiteral(".png");
}

QString flavourFolder(int side) {
  return side <= VideoThumbnailer::kNormalSize ? QStringLiteral("normal") : QStringLiteral("large");
}

// The file's modification time in whole seconds, none when it is gone.
std::optional<qint64> mtimeOf(const QFileInfo& info) {
  const QDateTime modified = info.lastModified();
  if (!modified.isValid() || !info.isFile()) return std::nullopt;
  return modified.toSecsSinceEpoch();
}

// Reads the cache file at `file` when it describes `uri` at `mtime`. The
// keys are read from the decoded image: the reader's own text() takes a
// "::" in a key for its "key: value" separator.
QImage readValid(const QString& file, const QString& uri, qint64 mtime) {
  QImageReader reader(file, "png");
  QImage image = reader.read();
  if (image.isNull() || image.text(QString::fromLatin1(kUriKey)) != uri) return {};
  bool ok = false;
  const double stamp = image.text(QString::fromLatin1(kMTimeKey)).toDouble(&ok);
  if (!ok || static_cast<qint64>(std::floor(stamp)) != mtime) return {};
  return image;
}

// Creates `folder` with its parents, private to the user as the cache's
// layout asks.
bool makePrivateFolder(const QString& folder) {
  if (!QDir().mkpath(folder)) return false;
  QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return true;
}

// Writes `image` with the keys of `path` to `target`, whole: a temporary
// file beside it (private) renamed into place, so a reader never sees half.
bool writeEntry(QImage image, const QString& target, const QString& path, qint64 mtime,
                qint64 size) {
  if (!makePrivateFolder(QFileInfo(target).absolutePath())) return false;
  image.setText(QString::fromLatin1(kUriKey), VideoThumbnailer::uriOf(path));
  image.setText(QString::fromLatin1(kMTimeKey), QString::number(mtime));
  image.setText(QString::fromLatin1(kSizeKey), QString::number(size));
  image.setText(QStringLiteral("Software"), QStringLiteral("Pivora"));
  QTemporaryFile temporary(target + QStringLiteral(".XXXXXX"));
  temporary.setAutoRemove(true);
  if (!temporary.open()) return false;
  QImageWriter writer(&temporary, "png");
  if (!writer.write(image) || !temporary.flush()) return false;
  temporary.close();
  if (std::rename(QFile::encodeName(temporary.fileName()).constData(),
                  QFile::encodeName(target).constData()) != 0) {
    return false;
  }
  temporary.setAutoRemove(false);
  return true;
}

QImage fittedTo(const QImage& frame, int side) {
  if (frame.width() <= side && frame.height() <= side) return frame;
  return frame.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// One frame of `path` from ffmpeg, at `seek_s` seconds, fitted inside the
// large size (never enlarged); null when it gives none.
QImage ffmpegFrame(const QString& ffmpeg, const QString& path, int seek_s) {
  QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error")};
  if (seek_s > 0) args << QStringLiteral("-ss") << QString::number(seek_s);
  const QString side = QString::number(VideoThumbnailer::kLargeSize);
  args << QStringLiteral("-i") << path << QStringLiteral("-map") << QStringLiteral("0:v:0")
       << QStringLiteral("-frames:v") << QStringLiteral("1") << QStringLiteral("-vf")
       << QStringLiteral("scale=w='min(%1,iw)':h='min(%1,ih)':force_original_aspect_ratio=decrease")
              .arg(side)
       << QStringLiteral("-f") << QStringLiteral("image2pipe") << QStringLiteral("-c:v")
       << QStringLiteral("png") << QStringLiteral("pipe:1");
  QProcess process;
  process.setStandardInputFile(QProcess::nullDevice());
  // This worker waits for its child, so the child dies with the application.
  killWithParent(process);
  if (g_quitting) return {};
  process.start(ffmpeg, args);
  {
    const std::lock_guard lock(g_makerMutex);
    g_makerPid = process.processId();
    // The exit began meanwhile: it may have missed this child.
    if (g_quitting) process.kill();
  }
  const bool finished = process.waitForFinished(kFfmpegTimeout_ms);
  {
    const std::lock_guard lock(g_makerMutex);
    g_makerPid = 0;
  }
  if (!finished) {
    process.kill();
    process.waitForFinished(1000);
    return {};
  }
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return {};
  return QImage::fromData(process.readAllStandardOutput(), "png");
}

QImage displayable(QImage image) {
  if (image.isNull()) return image;
  const QImage::Format format =
      image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
  return image.format() == format ? image : image.convertToFormat(format);
}

}  // namespace

VideoThumbnailer& VideoThumbnailer::instance() {
  static VideoThumbnailer thumbnailer;
  return thumbnailer;
}

QString VideoThumbnailer::uriOf(const QString& path) {
  return QString::fromLatin1(
      QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded(QUrl::FullyEncoded));
}

QString VideoThumbnailer::cachePathOf(const QString& path, int maxSide) {
  return thumbnailsRoot() + flavourFolder(maxSide) + u'/' + md5Name(path);
}

QString VideoThumbnailer::ffmpegProgram() {
  return findProgram(QStringLiteral("ffmpeg"));
}

QImage VideoThumbnailer::cachedFrame(const QString& path, int maxSide) {
  const QFileInfo info(path);
  const std::optional<qint64> mtime = mtimeOf(info);
  if (!mtime) return {};
  const QString uri = uriOf(path);
  // The size that serves best first, then the other one.
  const int first = maxSide <= kNormalSize ? kNormalSize : kLargeSize;
  for (const int side : {first, first == kNormalSize ? kLargeSize : kNormalSize}) {
    QImage image = readValid(cachePathOf(path, side), uri, *mtime);
    if (!image.isNull()) return displayable(fittedTo(image, side));
  }
  return {};
}

namespace {

bool failedBefore(const QString& path) {
  const QFileInfo info(path);
  const std::optional<qint64> mtime = mtimeOf(info);
  if (!mtime) return true;  // no file: nothing to make
  return !readValid(thumbnailsRoot() + QString::fromLatin1(kFailFolder) + u'/' + md5Name(path),
                    VideoThumbnailer::uriOf(path), *mtime)
              .isNull();
}

void storeFrame(const QString& path, const QImage& frame) {
  const QFileInfo info(path);
  const std::optional<qint64> mtime = mtimeOf(info);
  if (!mtime || frame.isNull()) return;
  for (const int side : {VideoThumbnailer::kLargeSize, VideoThumbnailer::kNormalSize}) {
    writeEntry(fittedTo(frame, side), VideoThumbnailer::cachePathOf(path, side), path, *mtime,
               info.size());
  }
}

}  // namespace

QImage VideoThumbnailer::makeFrame(const QString& path, const QString& ffmpeg) {
  const QFileInfo info(path);
  const std::optional<qint64> mtime = mtimeOf(info);
  if (!mtime) return {};
  // The frame at 1 s; a video shorter than that gives none there, and then
  // its first frame is taken.
  QImage frame = ffmpegFrame(ffmpeg, path, kFramePosition_s);
  if (frame.isNull()) frame = ffmpegFrame(ffmpeg, path, 0);
  if (frame.isNull()) {
    // Remembered, so the file is not decoded again until it changes.
    QImage mark(1, 1, QImage::Format_ARGB32);
    mark.fill(Qt::transparent);
    writeEntry(mark, thumbnailsRoot() + QString::fromLatin1(kFailFolder) + u'/' + md5Name(path),
               path, *mtime, info.size());
    return {};
  }
  storeFrame(path, frame);
  return displayable(frame);
}

void VideoThumbnailer::store(const QString& path, const QImage& frame) {
  makePools();
  g_makers->start([path, frame] { storeFrame(path, frame); });
}

void VideoThumbnailer::waitUntilIdle() {
  makePools();
  // Readers hand work to the makers, never the other way round.
  g_readers->waitForDone();
  g_makers->waitForDone();
}

void VideoThumbnailer::request(const QString& path, int maxSide, QObject* context, Done done) {
  makePools();
  // Cleared on the GUI thread when the context goes: its requests are then
  // skipped, and no answer reaches it.
  auto alive = std::make_shared<std::atomic<bool>>(true);
  QObject::connect(context, &QObject::destroyed, [alive] { alive->store(false); });
  auto answer = [alive, context, done](Outcome outcome, QImage frame) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [alive, context, done, outcome, frame = std::move(frame)] {
          if (alive->load() && context) done(outcome, frame);
        },
        Qt::QueuedConnection);
  };
  g_readers->start([path, maxSide, alive, answer] {
    if (!alive->load() || g_quitting) return;
    QImage cached = cachedFrame(path, maxSide);
    if (!cached.isNull()) {
      answer(Outcome::frame, std::move(cached));
      return;
    }
    if (failedBefore(path)) {
      answer(Outcome::failed, {});
      return;
    }
    const QString ffmpeg = ffmpegProgram();
    if (ffmpeg.isEmpty()) {
      answer(Outcome::noGenerator, {});
      return;
    }
    g_makers->start([path, maxSide, alive, answer, ffmpeg] {
      if (!alive->load() || g_quitting) return;
      const QImage frame = makeFrame(path, ffmpeg);
      if (frame.isNull()) {
        answer(Outcome::failed, {});
      } else {
        answer(Outcome::frame, maxSide <= kNormalSize ? fittedTo(frame, kNormalSize) : frame);
      }
    });
  });
}

}  // namespace orvex
