// Photos and recordings of the bound camera.
#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <cmath>
#include <stdexcept>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <qcoro/qcorofuture.h>

#include "app_core/time_source.h"
#include "app_core/trace.h"
#include "photo_codec.h"
#include "sdk/uvc_camera_manager.h"
#include "sdk_text.h"

namespace orvex {
namespace {

// What a worker step yields: a value, or the text of its failure (exceptions
// do not cross the thread pool intact).
template <typename T>
struct WorkerResult {
  T value{};
  QString error;
};

// Lowers the calling thread's scheduling weight for good (Linux: nice +5,
// which threads it starts inherit); elsewhere does nothing.
bool lowerThisThreadsWeight() {
#ifdef Q_OS_LINUX
  const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, thread);
  return errno == 0 && ::setpriority(PRIO_PROCESS, thread, nice + 5) == 0;
#else
  return false;
#endif
}

// The pool the photo and recording steps run on. Its threads run at a lower
// weight than the GUI thread, so a photo encoded on every core still leaves
// the GUI thread the larger share of a busy core and the window keeps its
// frame rate. Its own pool: the weight stays with the threads.
// Kept to the process end like the other process-wide services; a step still
// running when the application object goes is finished first, before Qt's
// own services are torn down under it.
QThreadPool* g_captureWorkers = nullptr;

void finishCaptureSteps() {
  if (g_captureWorkers) g_captureWorkers->waitForDone(5000);
}

QThreadPool& captureWorkers() {
  static QThreadPool* const pool = [] {
    g_captureWorkers = new QThreadPool();
    g_captureWorkers->setObjectName(QStringLiteral("capture workers"));
    qAddPostRoutine(finishCaptureSteps);
    return g_captureWorkers;
  }();
  return *pool;
}

// Runs `fn` (blocking, thread-safe) on the capture workers and awaits it,
// keeping the GUI thread free.
template <typename Fn>
auto onWorker(Fn fn) -> QCoro::Task<WorkerResult<decltype(fn())>> {
  using T = decltype(fn());
  // Named, not a temporary inside co_await: g++ 12 destroys such temporaries twice.
  auto guarded = [fn = std::move(fn)]() -> WorkerResult<T> {
    static thread_local const bool lowered = lowerThisThreadsWeight();
    Q_UNUSED(lowered)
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
  const QString error =
      jpeg ? photo::writeJpeg(fitted, destination) : photo::writePng(fitted, destination);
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
  try {
    co_return co_await _takePictureWindows(std::move(path), width, height);
  } catch (...) {
    failure = std::current_exception();
  }
  trace(QStringLiteral("Error taking picture: ") + errorText(failure));
  co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> UvcCameraManager::_takePictureWindows(QString path, int width,
                                                                          int height) {
  const QString temp = co_await m_captureService->takePicture(m_cameraId);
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
  co_await m_captureService->startVideoRecording(m_cameraId);
  m_recordingPath = path;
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
  trace(QStringLiteral("Stopping video recording for camera: %1").arg(m_cameraId));
  const QString temp = co_await m_captureService->stopVideoRecording(m_cameraId);
  trace(QStringLiteral("Video recording stopped, temp path: ") + temp);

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

  makeParentDirectory(output);
  auto copy = [temp, output] { return photo::copyFileWhole(temp, output); };
  auto copied = co_await onWorker(std::move(copy));
  if (!copied.error.isEmpty()) throw std::runtime_error(copied.error.toStdString());
  if (!copied.value.isEmpty()) throw std::runtime_error(copied.value.toStdString());
  trace(QStringLiteral("Video copied to: ") + output);

  deleteTemp(temp, true);
  m_recordingPath.reset();
  co_return output;
}

}  // namespace orvex
