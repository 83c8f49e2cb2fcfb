// Photos and recordings of the bound camera.
#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QRandomGenerator>
#include <QStorageInfo>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <qcoro/qcorofuture.h>

#include "base/background_pool.h"
#include "base/durable_file.h"
#include "base/guarded.h"
#include "base/time_source.h"
#include "base/trace.h"
#include "capture/jpeg_file.h"
#include "capture/recording_files.h"
#include "photo_codec.h"
#include "sdk/uvc_camera_manager.h"
#include "sdk_text.h"

namespace orvex {
namespace {

// A photo the user asked for as JPEG: the best the format gives.
constexpr int kPhotoQuality = 100;

// Less room than this left where a photo failed: the disk counts as full.
constexpr qint64 kNearlyFull_bytes = 1 << 20;

// What a worker step yields: a value, or the text of its failure (exceptions
// do not cross the thread pool intact).
template <typename T>
struct WorkerResult {
  T value{};
  QString error;
};

// The pool the photo and recording steps run on (see background_pool.h).
QThreadPool& captureWorkers() {
  static QThreadPool* const pool = createBackgroundPool(QStringLiteral("capture workers"));
  return *pool;
}

// Runs `fn` (blocking, thread-safe) on the capture workers and awaits it,
// keeping the GUI thread free.
template <typename Fn>
auto onWorker(Fn fn) -> QCoro::Task<WorkerResult<decltype(fn())>> {
  using T = decltype(fn());
  // Named, not a temporary inside co_await: g++ 12 destroys such temporaries twice.
  auto guarded = [fn = std::move(fn)]() -> WorkerResult<T> {
    lowerThisThreadsWeightOnce();
    try {
      return {fn(), {}};
    } catch (const std::exception& e) {
      return {T{}, QString::fromUtf8(e.what())};
    } catch (...) {
      return {T{}, QStringLiteral("unknown exception")};
    }
  };
  QFuture<WorkerResult<T>> future = QtConcurrent::run(&captureWorkers(), std::move(guarded));
  co_return co_await future;
}

void deleteTemp(const QString& temp, bool traceSuccess) {
  QFile file(temp);
  if (file.remove()) {
    if (traceSuccess) trace(QStringLiteral("Temp file deleted: ") + temp);
  } else {
    trace(QStringLiteral("Warning: Could not delete temp file: ") + file.errorString());
  }
}

void makeParentDirectory(const QString& path) {
  const QString parent = QFileInfo(path).absolutePath();
  if (!QDir(parent).exists() && !QDir().mkpath(parent)) {
    throw std::runtime_error("Cannot create directory " + parent.toStdString());
  }
}

}  // namespace

// --- photo steps (worker thread) ---------------------------------------------

QSize UvcCameraManager::fitSize(QSize image, int width, int height) {
  if (width <= 0 || height <= 0 || image.isEmpty() || image == QSize(width, height)) return image;
  const double aspect = static_cast<double>(image.width()) / image.height();
  if (std::abs(aspect - static_cast<double>(width) / height) > 0.01) {
    const auto fittedHeight = static_cast<int>(std::lround(width / aspect));
    if (height < fittedHeight) {
      width = static_cast<int>(std::lround(height * aspect));
    } else {
      height = fittedHeight;
    }
  }
  // A sliver of a picture still keeps one row or column.
  return {std::max(1, width), std::max(1, height)};
}

QString UvcCameraManager::_resizeAndSave(const QImage& image, const QString& destination, int width,
                                         int height) {
  const QSize size = fitSize(image.size(), width, height);
  const QImage fitted = size == image.size()
                            ? image
                            : image.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  const qsizetype dot = destination.lastIndexOf(u'.');
  const QString extension = destination.mid(dot + 1).toLower();
  const bool jpeg = extension == QStringLiteral("jpg") || extension == QStringLiteral("jpeg");
  const QString error = jpeg ? capture::writeJpeg(fitted, destination, kPhotoQuality)
                             : photo::writePng(fitted, destination);
  if (!error.isEmpty()) throw std::runtime_error(error.toStdString());
  return destination;
}

std::optional<QString> UvcCameraManager::_processImageFile(const QString& tempPath,
                                                           const QString& destination, int width,
                                                           int height) {
  try {
    QFile file(tempPath);
    if (!file.open(QIODevice::ReadOnly)) {
      throw std::runtime_error("Cannot read " + tempPath.toStdString() + ": " +
                               file.errorString().toStdString());
    }
    QByteArray bytes = file.readAll();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    // Pictures carrying an orientation tag are turned upright before fitting.
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull()) {
      trace(QStringLiteral("Failed to decode image"));
      return std::nullopt;
    }
    return _resizeAndSave(image, destination, width, height);
  } catch (const std::exception& e) {
    trace(QStringLiteral("Error processing image file: ") + QString::fromUtf8(e.what()));
    const QString copyError = photo::copyFileWhole(tempPath, destination);
    if (!copyError.isEmpty()) throw std::runtime_error(copyError.toStdString());
    return destination;
  }
}

// --- photo ------------------------------------------------------------------

QCoro::Task<std::optional<QString>> UvcCameraManager::takePicture(QString path, int width,
                                                                  int height) {
  std::exception_ptr failure;
  m_lastPictureDiskFull = false;
  try {
    co_return co_await _takePictureWindows(path, width, height);
  } catch (const CaptureError& error) {
    m_lastPictureDiskFull = error.kind() == CaptureErrorKind::diskFull;
    failure = std::current_exception();
  } catch (...) {
    failure = std::current_exception();
  }
  const QString error = errorText(failure);
  // Qt's file classes do not always pass the system's reason on: a folder
  // without room left counts too.
  const QStorageInfo storage(QFileInfo(path).absolutePath());
  m_lastPictureDiskFull = m_lastPictureDiskFull || file::textSaysDiskFull(error) ||
                          (storage.isValid() && storage.bytesAvailable() < kNearlyFull_bytes);
  trace(QStringLiteral("Error taking picture: ") + error);
  co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> UvcCameraManager::_takePictureWindows(QString path, int width,
                                                                          int height) {
  auto taking = m_captureService->takeStill(m_cameraId);
  const CaptureService::Still still = co_await std::move(taking);
  if (!still.image.isNull()) {
    // In memory already: fitted and encoded on a worker, no file in between.
    makeParentDirectory(path);
    auto save = [image = still.image, path, width, height] {
      return _resizeAndSave(image, path, width, height);
    };
    auto saved = co_await onWorker(std::move(save));
    if (!saved.error.isEmpty()) throw std::runtime_error(saved.error.toStdString());
    trace(QStringLiteral("Picture taken and resized successfully: ") + path);
    co_return saved.value;
  }
  const QString temp = still.file;
  std::exception_ptr failure;
  std::optional<QString> written;
  try {
    makeParentDirectory(path);
    auto process = [temp, path, width, height] {
      return _processImageFile(temp, path, width, height);
    };
    auto processed = co_await onWorker(std::move(process));
    if (!processed.error.isEmpty()) throw std::runtime_error(processed.error.toStdString());
    if (processed.value) {
      trace(QStringLiteral("Picture taken and resized successfully: ") + path);
      written = processed.value;
    } else {
      // Not decodable: keep the capture byte for byte under the destination name.
      auto copy = [temp, path] { return photo::copyFileWhole(temp, path); };
      auto copied = co_await onWorker(std::move(copy));
      if (!copied.error.isEmpty()) throw std::runtime_error(copied.error.toStdString());
      if (!copied.value.isEmpty()) throw std::runtime_error(copied.value.toStdString());
      trace(QStringLiteral("Picture taken successfully: ") + path);
      written = path;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  deleteTemp(temp, false);
  if (failure) std::rethrow_exception(failure);
  co_return written;
}

// --- recording -----------------------------------------------------------------

namespace {

// Settles `event` when the scope ends, however it ends, then runs `then`.
class SettleOnExit {
 public:
  SettleOnExit(std::shared_ptr<Settled> event, std::function<void()> then)
      : m_event(std::move(event)), m_then(std::move(then)) {}
  ~SettleOnExit() {
    m_event->settle();
    m_then();
  }
  SettleOnExit(const SettleOnExit&) = delete;
  SettleOnExit& operator=(const SettleOnExit&) = delete;

 private:
  std::shared_ptr<Settled> m_event;
  std::function<void()> m_then;
};

bool underWay(const std::shared_ptr<Settled>& event) {
  return event && !event->isSettled();
}

// Puts the recorded file at `destination` without ever replacing a file
// there, not even one that appears meanwhile (file::moveNoReplace: synced,
// renamed or copied whole, the source removed last). Blocking; runs on a
// worker. On failure the source is intact.
file::FileError moveFileWhole(const QString& source, const QString& destination) {
  return file::moveNoReplace(source, destination);
}

// A new, unused name beside `destination` that the album does not list.
QString partNameBeside(const QString& destination) {
  const QFileInfo info(destination);
  return info.absolutePath() +
         QStringLiteral("/.saving_%1_%2.mp4")
             .arg(info.completeBaseName())
             .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
}

}  // namespace

bool UvcCameraManager::isRecordingBusy() const {
  return m_recordingPath.has_value() || underWay(m_startInFlight) || underWay(m_stopInFlight);
}

void UvcCameraManager::noteRecordingBusy() {
  const bool busy = isRecordingBusy();
  if (busy == m_wasRecordingBusy) return;
  m_wasRecordingBusy = busy;
  Q_EMIT recordingBusyChanged(busy);
}

void UvcCameraManager::setRecordingPath(std::optional<QString> path) {
  m_recordingPath = std::move(path);
  noteRecordingBusy();
}

QCoro::Task<> Settled::wait(std::shared_ptr<Settled> event) {
  if (!event || event->isSettled()) co_return;
  QFuture<void> settled = event->m_promise.future();
  co_await settled;
}

QCoro::Task<bool> UvcCameraManager::startRecording(QString path,
                                                   std::function<void(const QString&)> onError) {
  std::exception_ptr failure;
  try {
    co_return co_await _startRecordingWindows(std::move(path));
  } catch (...) {
    failure = std::current_exception();
  }
  const QString error = errorText(failure);
  trace(QStringLiteral("Error starting recording: ") + error);
  if (onError) onError(error);
  co_return false;
}

QCoro::Task<bool> UvcCameraManager::_startRecordingWindows(QString path) {
  if (underWay(m_startInFlight) || underWay(m_stopInFlight)) {
    throw std::runtime_error("a recording is being started or stopped");
  }
  const auto started = std::make_shared<Settled>();
  m_startInFlight = started;
  noteRecordingBusy();
  const SettleOnExit settle(started, [this] { noteRecordingBusy(); });
  const int cameraId = m_cameraId;
  m_lastFailure.reset();
  co_await m_captureService->startVideoRecording(cameraId);
  setRecordingPath(path);
  m_recordingCameraId = cameraId;
  trace(QStringLiteral("Started recording: ") + path);
  co_return true;
}

QCoro::Task<std::optional<QString>> UvcCameraManager::stopRecording() {
  std::exception_ptr failure;
  try {
    co_return co_await _stopRecordingWindows();
  } catch (...) {
    failure = std::current_exception();
  }
  trace(QStringLiteral("Error stopping recording: ") + errorText(failure));
  trace(QStringLiteral("Stack trace: ") + stackTraceText(failure));
  co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> UvcCameraManager::_stopRecordingWindows() {
  // A stop pressed while the start is still awaited stops what it started.
  if (underWay(m_startInFlight)) {
    auto starting = Settled::wait(m_startInFlight);
    co_await std::move(starting);
  }
  if (underWay(m_stopInFlight)) {
    // Another stop (a camera that goes) is saving this recording: its result
    // is this stop's result.
    const std::optional<QString> intended = m_recordingPath;
    auto stopping = Settled::wait(m_stopInFlight);
    co_await std::move(stopping);
    if (intended && m_lastSavedRecording == *intended) co_return *intended;
    throw std::runtime_error("the recording was stopped by another stop, which failed");
  }
  const auto stopped = std::make_shared<Settled>();
  m_stopInFlight = stopped;
  noteRecordingBusy();
  const SettleOnExit settle(stopped, [this] { noteRecordingBusy(); });

  const int cameraId = m_recordingCameraId != -1 ? m_recordingCameraId : m_cameraId;
  trace(QStringLiteral("Stopping video recording for camera: %1").arg(cameraId));
  QString temp;
  std::optional<CaptureError> unfinished;
  try {
    auto stopping = m_captureService->stopVideoRecording(cameraId);
    temp = co_await std::move(stopping);
  } catch (const CaptureError& error) {
    unfinished = error;
  }
  m_recordingCameraId = -1;
  if (unfinished) {
    // The recording is over either way; what the capture layer kept of it is
    // the recording (recording anew would put another clip in its place).
    m_lastFailure = RecordingFailure{unfinished->kind(), unfinished->keptFile()};
    if (unfinished->keptFile().isEmpty()) {
      setRecordingPath(std::nullopt);
      throw *unfinished;
    }
    trace(QStringLiteral("The recording could not be finished (%1); saving what was kept: %2")
              .arg(unfinished->message(), unfinished->keptFile()));
  } else {
    trace(QStringLiteral("Video recording stopped, temp path: ") + temp);
  }

  QString output;
  if (m_recordingPath && !m_recordingPath->isEmpty()) {
    if (m_recordingPath->contains(u'/') || m_recordingPath->contains(u'\\')) {
      output = *m_recordingPath;
    } else {
      output = QDir::tempPath() + u'/' + *m_recordingPath;
    }
  } else {
    output = QDir::tempPath() +
             QStringLiteral("/video_%1.mp4").arg(TimeSource::now().toMSecsSinceEpoch());
  }
  trace(QStringLiteral("Final output path: ") + output);
  if (unfinished) {
    setRecordingPath(std::nullopt);
    auto salvaging = saveKeptRecording(unfinished->keptFile(), output, unfinished->kind());
    co_return co_await std::move(salvaging);
  }
  auto saving = saveRecording(temp, output);
  co_return co_await std::move(saving);
}

QCoro::Task<QString> UvcCameraManager::saveKeptRecording(QString keptFile, QString destination,
                                                         CaptureErrorKind kind) {
  m_lastFailure = RecordingFailure{kind, keptFile};
  QString error;
  bool diskFull = kind == CaptureErrorKind::diskFull;
  try {
    makeParentDirectory(destination);
  } catch (const std::exception& e) {
    error = QString::fromUtf8(e.what());
  }
  const QString part = partNameBeside(destination);
  if (error.isEmpty()) {
    // A cut-off file becomes a plain MP4 of what it holds, verified (decodes,
    // lasts as long as the kept file, synced) before anything is moved.
    auto remuxing = remuxVerified(keptFile, part);
    const RemuxOutcome remuxed = co_await std::move(remuxing);
    error = remuxed.error;
    diskFull = diskFull || remuxed.diskFull;
  }
  if (error.isEmpty()) {
    auto move = [part, destination] { return moveFileWhole(part, destination); };
    auto moved = co_await onWorker(std::move(move));
    error = !moved.error.isEmpty() ? moved.error : moved.value.text;
    diskFull = diskFull || moved.value.diskFull();
  }
  if (!error.isEmpty()) {
    QFile::remove(part);
    if (diskFull) m_lastFailure->kind = CaptureErrorKind::diskFull;
    trace(QStringLiteral("Recording kept at %1: it could not be saved to %2: %3")
              .arg(keptFile, destination, error));
    throw std::runtime_error(error.toStdString());
  }
  // The album copy is complete and on the disk: only now does the kept file go.
  QFile::remove(keptFile);
  m_lastFailure.reset();
  m_lastSavedRecording = destination;
  trace(QStringLiteral("Kept recording saved to: ") + destination);
  co_return destination;
}

QCoro::Task<QString> UvcCameraManager::saveRecording(QString recordedFile, QString destination) {
  m_unsaved.reset();
  std::exception_ptr failure;
  bool diskFull = false;
  try {
    makeParentDirectory(destination);
    auto move = [recordedFile, destination] { return moveFileWhole(recordedFile, destination); };
    auto moved = co_await onWorker(std::move(move));
    if (!moved.error.isEmpty()) throw std::runtime_error(moved.error.toStdString());
    diskFull = moved.value.diskFull();
    if (moved.value.failed()) throw std::runtime_error(moved.value.text.toStdString());
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // What was recorded stays where it is, for a retry (and, failing that,
    // for the next start's recovery); a retry must not record anew over it.
    m_unsaved = UnsavedRecording{recordedFile, destination};
    m_lastFailure = RecordingFailure{
        diskFull ? CaptureErrorKind::diskFull : CaptureErrorKind::other, recordedFile};
    trace(QStringLiteral("Recording kept at %1: it could not be saved to %2")
              .arg(recordedFile, destination));
    std::rethrow_exception(failure);
  }
  m_lastSavedRecording = destination;
  m_lastFailure.reset();
  trace(QStringLiteral("Video copied to: ") + destination);
  trace(QStringLiteral("Temp file deleted: ") + recordedFile);
  setRecordingPath(std::nullopt);
  co_return destination;
}

QCoro::Task<std::optional<QString>> UvcCameraManager::retrySavingRecording() {
  if (!m_unsaved) co_return std::nullopt;
  const UnsavedRecording unsaved = *m_unsaved;
  std::exception_ptr failure;
  try {
    auto saving = saveRecording(unsaved.recordedFile, unsaved.destination);
    co_return co_await std::move(saving);
  } catch (...) {
    failure = std::current_exception();
  }
  trace(QStringLiteral("Error saving recording: ") + errorText(failure));
  co_return std::nullopt;
}

QCoro::Task<> UvcCameraManager::keepRunningRecording(QString reason) {
  if (underWay(m_stopInFlight)) {
    // A stop is under way and saves the recording itself.
    auto stopping = Settled::wait(m_stopInFlight);
    co_await std::move(stopping);
    co_return;
  }
  if (underWay(m_startInFlight)) {
    auto starting = Settled::wait(m_startInFlight);
    co_await std::move(starting);
  }
  if (!m_recordingPath || m_recordingCameraId == -1) co_return;
  trace(QStringLiteral("Keeping the running recording: ") + reason);
  auto stopping = stopRecording();
  const std::optional<QString> kept = co_await std::move(stopping);
  // Whatever happened, no recording runs on this camera any more.
  setRecordingPath(std::nullopt);
  m_recordingCameraId = -1;
  if (kept) {
    trace(QStringLiteral("Recording kept: ") + *kept);
    Q_EMIT recordingKept(*kept);
  }
}

void UvcCameraManager::onRecordingFailed(int cameraId, CaptureErrorKind kind,
                                         const QString& description) {
  if (cameraId != m_recordingCameraId || !m_recordingPath) return;
  trace(QStringLiteral("The recording on camera %1 ended by itself: %2")
            .arg(cameraId)
            .arg(description));
  spawn(endInterruptedRecording(kind));
}

QCoro::Task<> UvcCameraManager::endInterruptedRecording(CaptureErrorKind kind) {
  if (underWay(m_stopInFlight)) co_return;  // a stop under way reports it itself
  if (underWay(m_startInFlight)) {
    auto starting = Settled::wait(m_startInFlight);
    co_await std::move(starting);
  }
  if (!m_recordingPath || m_recordingCameraId == -1) co_return;
  auto stopping = stopRecording();
  const std::optional<QString> saved = co_await std::move(stopping);
  setRecordingPath(std::nullopt);
  m_recordingCameraId = -1;
  if (m_lastFailure && m_lastFailure->kind == CaptureErrorKind::diskFull) {
    kind = CaptureErrorKind::diskFull;
  }
  Q_EMIT recordingInterrupted(kind, saved.value_or(QString()));
}

void UvcCameraManager::onCameraError(int cameraId, const QString& description) {
  if (cameraId != m_cameraId) return;
  trace(QStringLiteral("Camera %1 failed: %2").arg(cameraId).arg(description));
  setStatus(std::nullopt, DeviceStatus::disconnected, description);
  if (m_recordingCameraId == cameraId) {
    spawn(keepRunningRecording(QStringLiteral("the camera failed: ") + description));
  }
}

}  // namespace orvex
