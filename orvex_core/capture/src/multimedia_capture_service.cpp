#include "capture/multimedia_capture_service.h"

#include <QAudioInput>
#include <QCamera>
#include <QCameraDevice>
#include <QDeadlineTimer>
#include <QFile>
#include <QHash>
#include <QImageCapture>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QMediaRecorder>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>

#include <qcoro/qcorosignal.h>

#include "app_core/time_source.h"
#include "app_core/trace.h"
#include "capture_support.h"

namespace orvex {

struct MultimediaCaptureService::Camera {
  int id = 0;
  quint64 serial = 0;  // unique over the service's life, unlike the id
  CameraDescription description;
  QByteArray deviceId;
  MediaSettings settings;
  // Declared so that the session goes first and the devices after it.
  std::unique_ptr<QCamera> camera;
  std::unique_ptr<QImageCapture> imageCapture;
  std::unique_ptr<QMediaRecorder> recorder;
  std::unique_ptr<QVideoSink> sink;
  std::unique_ptr<QAudioInput> audioInput;
  std::unique_ptr<QMediaCaptureSession> session;
  // Set while a preview frame converts on the thread pool; shared with it.
  std::shared_ptr<std::atomic<bool>> converting = std::make_shared<std::atomic<bool>>(false);

  bool initialized = false;
  bool unplugged = false;
  QString failure;  // the camera's error, once it failed
  QSize frameSize_px;
  QImage lastFrame;
  QHash<int, QString> savedPictures;   // capture request → file
  QHash<int, QString> failedPictures;  // capture request → error
  QString recordingPath;
  QString recorderError;
};

namespace {

LensDirection lensFromPosition(QCameraDevice::Position position) {
  switch (position) {
    case QCameraDevice::FrontFace:
      return LensDirection::front;
    case QCameraDevice::BackFace:
      return LensDirection::back;
    case QCameraDevice::UnspecifiedPosition:
      break;
  }
  return LensDirection::external;  // USB cameras report no position
}

// The largest format reaching `frameRate_fps`; among equals an uncompressed
// one (no decoding on the way) and then the faster one. When no format
// reaches the rate, the fastest one.
QCameraFormat chooseFormat(const QCameraDevice& device, int frameRate_fps) {
  const QList<QCameraFormat> formats = device.videoFormats();
  const auto rank = [frameRate_fps](const QCameraFormat& format) {
    const QSize size = format.resolution();
    const bool fastEnough = format.maxFrameRate() + 0.5f >= static_cast<float>(frameRate_fps);
    const bool raw = format.pixelFormat() != QVideoFrameFormat::Format_Jpeg;
    return std::make_tuple(fastEnough, fastEnough ? qint64(size.width()) * size.height() : 0, raw,
                           format.maxFrameRate(), qint64(size.width()) * size.height());
  };
  const auto best = std::max_element(
      formats.begin(), formats.end(),
      [&](const QCameraFormat& a, const QCameraFormat& b) { return rank(a) < rank(b); });
  return best == formats.end() ? QCameraFormat() : *best;
}

}  // namespace

MultimediaCaptureService::MultimediaCaptureService(QObject* parent)
    : CaptureService(parent), m_devices(new QMediaDevices(this)) {
  connect(m_devices, &QMediaDevices::videoInputsChanged, this,
          &MultimediaCaptureService::onInputsChanged);
}

MultimediaCaptureService::~MultimediaCaptureService() = default;

QList<CameraDescription> MultimediaCaptureService::availableCameras() {
  QList<CameraDescription> cameras;
  for (const QCameraDevice& device : QMediaDevices::videoInputs()) {
    CameraDescription description;
    description.name = device.description();
    description.lensDirection = lensFromPosition(device.position());
    description.deviceId = device.id();
    cameras << description;
  }
  return cameras;
}

MultimediaCaptureService::Camera* MultimediaCaptureService::findCamera(int cameraId) const {
  const auto it = m_cameras.find(cameraId);
  if (it == m_cameras.end()) {
    throw CaptureError(QStringLiteral("Unknown camera id %1").arg(cameraId));
  }
  return it->second.get();
}

MultimediaCaptureService::Camera* MultimediaCaptureService::findBySerial(quint64 serial) const {
  for (const auto& [id, camera] : m_cameras) {
    if (camera->serial == serial) return camera.get();
  }
  return nullptr;
}

QCoro::Task<int> MultimediaCaptureService::createCamera(CameraDescription description,
                                                        MediaSettings settings) {
  const QList<QCameraDevice> inputs = QMediaDevices::videoInputs();
  const auto device = std::find_if(inputs.begin(), inputs.end(), [&](const QCameraDevice& d) {
    return description.deviceId.isEmpty() ? d.description() == description.name
                                          : d.id() == description.deviceId;
  });
  if (device == inputs.end()) {
    throw CaptureError(QStringLiteral("Camera \"%1\" is not attached").arg(description.name));
  }
  for (const auto& [id, open] : m_cameras) {
    if (open->deviceId == device->id()) {
      throw CaptureError(QStringLiteral("A camera for \"%1\" already exists (id %2)")
                             .arg(device->description())
                             .arg(id));
    }
  }

  int id = 1;
  while (m_cameras.count(id) != 0) ++id;
  auto camera = std::make_unique<Camera>();
  camera->id = id;
  camera->serial = m_nextSerial++;
  camera->description = description;
  camera->deviceId = device->id();
  camera->settings = settings;
  camera->camera = std::make_unique<QCamera>(*device);
  const QCameraFormat format = chooseFormat(*device, settings.frameRate_fps);
  if (!format.isNull()) camera->camera->setCameraFormat(format);
  camera->imageCapture = std::make_unique<QImageCapture>();
  camera->imageCapture->setFileFormat(QImageCapture::JPEG);
  camera->recorder = std::make_unique<QMediaRecorder>();
  QMediaFormat mediaFormat(QMediaFormat::MPEG4);
  mediaFormat.setVideoCodec(QMediaFormat::VideoCodec::H264);
  if (settings.enableAudio) mediaFormat.setAudioCodec(QMediaFormat::AudioCodec::AAC);
  camera->recorder->setMediaFormat(mediaFormat);
  camera->recorder->setEncodingMode(QMediaRecorder::AverageBitRateEncoding);
  if (settings.videoBitrate_bps > 0) camera->recorder->setVideoBitRate(settings.videoBitrate_bps);
  if (settings.frameRate_fps > 0) camera->recorder->setVideoFrameRate(settings.frameRate_fps);
  if (!format.isNull()) camera->recorder->setVideoResolution(format.resolution());
  if (settings.enableAudio && settings.audioBitrate_bps > 0) {
    camera->recorder->setAudioBitRate(settings.audioBitrate_bps);
  }
  camera->sink = std::make_unique<QVideoSink>();
  camera->session = std::make_unique<QMediaCaptureSession>();
  camera->session->setCamera(camera->camera.get());
  camera->session->setImageCapture(camera->imageCapture.get());
  camera->session->setRecorder(camera->recorder.get());
  camera->session->setVideoSink(camera->sink.get());
  if (settings.enableAudio) {
    camera->audioInput = std::make_unique<QAudioInput>();
    camera->session->setAudioInput(camera->audioInput.get());
  }

  const quint64 serial = camera->serial;
  Camera* raw = camera.get();
  connect(camera->camera.get(), &QCamera::errorOccurred, this,
          [this, raw, id](QCamera::Error error, const QString& text) {
            if (error == QCamera::NoError) return;
            raw->failure = text.isEmpty() ? QStringLiteral("The camera failed") : text;
            emit cameraError(id, raw->failure);
            emit camerasChanged();
          });
  connect(camera->imageCapture.get(), &QImageCapture::readyForCaptureChanged, this,
          &MultimediaCaptureService::camerasChanged);
  connect(camera->imageCapture.get(), &QImageCapture::imageSaved, this,
          [this, raw](int request, const QString& file) {
            raw->savedPictures.insert(request, file);
            emit camerasChanged();
          });
  connect(camera->imageCapture.get(), &QImageCapture::errorOccurred, this,
          [this, raw](int request, QImageCapture::Error, const QString& text) {
            raw->failedPictures.insert(request, text);
            emit camerasChanged();
          });
  connect(camera->recorder.get(), &QMediaRecorder::recorderStateChanged, this,
          &MultimediaCaptureService::camerasChanged);
  connect(camera->recorder.get(), &QMediaRecorder::errorOccurred, this,
          [this, raw](QMediaRecorder::Error, const QString& text) {
            raw->recorderError = text.isEmpty() ? QStringLiteral("The recorder failed") : text;
            emit camerasChanged();
          });
  // Called on whatever thread the media backend delivers frames on; it only
  // starts a conversion. The sink is the context: it emits an invalid frame
  // while it is destroyed, which is ignored.
  // Conversions are costly (a 1080p YUV frame takes about 16 ms of CPU), so
  // at most one runs per camera and no more than the configured frame rate.
  const std::shared_ptr<std::atomic<bool>> converting = camera->converting;
  const auto interval =
      std::chrono::milliseconds(1000 / std::clamp(settings.frameRate_fps, 1, 120));
  auto nextConversion = std::make_shared<std::atomic<std::chrono::steady_clock::rep>>(0);
  connect(
      camera->sink.get(), &QVideoSink::videoFrameChanged, camera->sink.get(),
      [this, serial, converting, interval, nextConversion](const QVideoFrame& frame) {
        if (!frame.isValid()) return;
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        if (now.count() < nextConversion->load() || converting->exchange(true)) return;
        // A little early, so that a camera running at exactly this rate keeps it.
        nextConversion->store((now + interval * 9 / 10).count());
        QtConcurrent::run([frame] {
          return capture::previewImage(frame);
        }).then(this, [this, serial, converting](const QImage& image) {
          converting->store(false);
          onPreviewImage(serial, image);
        });
      },
      Qt::DirectConnection);
  m_cameras.emplace(id, std::move(camera));
  co_return id;
}

void MultimediaCaptureService::onPreviewImage(quint64 serial, const QImage& image) {
  Camera* camera = findBySerial(serial);
  if (camera == nullptr || camera->unplugged || image.isNull()) return;
  camera->lastFrame = image;
  const bool first = !camera->initialized;
  if (first) {
    camera->initialized = true;
    camera->frameSize_px = image.size();
  }
  const int id = camera->id;
  // Receivers may dispose the camera: nothing below touches it.
  emit previewFrameChanged(id, image);
  if (first) emit camerasChanged();
}

void MultimediaCaptureService::onInputsChanged() {
  const QList<QCameraDevice> inputs = QMediaDevices::videoInputs();
  QList<int> unplugged;
  for (auto& [id, camera] : m_cameras) {
    if (camera->unplugged) continue;
    const bool present = std::any_of(inputs.begin(), inputs.end(), [&](const QCameraDevice& d) {
      return d.id() == camera->deviceId;
    });
    if (present) continue;
    camera->unplugged = true;
    unplugged << id;
  }
  for (int id : unplugged) emit cameraError(id, QStringLiteral("The camera was disconnected"));
  if (!unplugged.isEmpty()) emit camerasChanged();
}

template <typename Done>
QCoro::Task<MultimediaCaptureService::Camera*> MultimediaCaptureService::waitFor(
    quint64 serial, std::chrono::milliseconds timeout, const QString& what, Done done) {
  const QDeadlineTimer deadline = timeout.count() > 0 ? QDeadlineTimer(TimeSource::real(timeout))
                                                      : QDeadlineTimer(QDeadlineTimer::Forever);
  for (;;) {
    Camera* camera = findBySerial(serial);
    if (camera == nullptr) throw CaptureError(QStringLiteral("The camera was disposed"));
    if (done(*camera)) co_return camera;
    if (camera->unplugged) throw CaptureError(QStringLiteral("The camera was disconnected"));
    if (!camera->failure.isEmpty()) throw CaptureError(camera->failure);
    if (deadline.hasExpired()) {
      throw CaptureError(QStringLiteral("Timed out waiting for the camera to %1").arg(what));
    }
    // Signals of the service only: it outlives every wait, a camera may not.
    const std::chrono::milliseconds remaining(deadline.remainingTime());
    co_await qCoro(this, &MultimediaCaptureService::camerasChanged, remaining);
  }
}

QCoro::Task<> MultimediaCaptureService::initializeCamera(int cameraId,
                                                         std::chrono::milliseconds timeout) {
  Camera* camera = findCamera(cameraId);
  if (!camera->camera->isActive()) camera->camera->start();
  camera = co_await waitFor(camera->serial, timeout, QStringLiteral("start"),
                            [](const Camera& c) { return c.initialized; });
  QSize size = camera->frameSize_px;
  if (!size.isValid()) size = camera->camera->cameraFormat().resolution();
  emit cameraInitialized(cameraId, QSizeF(size));
}

QCoro::Task<QString> MultimediaCaptureService::takePicture(int cameraId) {
  Camera* camera = findCamera(cameraId);
  if (!camera->initialized) {
    throw CaptureError(QStringLiteral("Camera %1 is not initialized").arg(cameraId));
  }
  const quint64 serial = camera->serial;
  camera = co_await waitFor(serial, kDeviceTimeout, QStringLiteral("get ready for a picture"),
                            [](const Camera& c) { return c.imageCapture->isReadyForCapture(); });
  const QString path =
      capture::createTemporaryFile(QStringLiteral("picture_"), QStringLiteral(".jpg"));
  const int request = camera->imageCapture->captureToFile(path);
  if (request < 0) {
    QFile::remove(path);
    throw CaptureError(camera->imageCapture->errorString());
  }
  try {
    camera = co_await waitFor(
        serial, kDeviceTimeout, QStringLiteral("save the picture"), [request](const Camera& c) {
          return c.savedPictures.contains(request) || c.failedPictures.contains(request);
        });
  } catch (const CaptureError&) {
    QFile::remove(path);
    throw;
  }
  const QString error = camera->failedPictures.take(request);
  const QString saved = camera->savedPictures.take(request);
  if (!error.isEmpty() || saved.isEmpty()) {
    QFile::remove(path);
    if (!saved.isEmpty() && saved != path) QFile::remove(saved);
    throw CaptureError(error.isEmpty() ? QStringLiteral("The picture was not saved") : error);
  }
  co_return saved;
}

QCoro::Task<> MultimediaCaptureService::startVideoRecording(int cameraId) {
  Camera* camera = findCamera(cameraId);
  if (!camera->initialized) {
    throw CaptureError(QStringLiteral("Camera %1 is not initialized").arg(cameraId));
  }
  if (camera->recorder->recorderState() != QMediaRecorder::StoppedState) {
    throw CaptureError(QStringLiteral("Camera %1 is already recording").arg(cameraId));
  }
  const QString path =
      capture::createTemporaryFile(QStringLiteral("recording_"), QStringLiteral(".mp4"));
  camera->recorderError.clear();
  camera->recordingPath = path;
  camera->recorder->setOutputLocation(QUrl::fromLocalFile(path));
  camera->recorder->record();
  try {
    camera = co_await waitFor(
        camera->serial, kDeviceTimeout, QStringLiteral("start recording"), [](const Camera& c) {
          return !c.recorderError.isEmpty() ||
                 c.recorder->recorderState() == QMediaRecorder::RecordingState;
        });
  } catch (const CaptureError&) {
    QFile::remove(path);
    throw;
  }
  if (!camera->recorderError.isEmpty()) {
    camera->recorder->stop();
    camera->recordingPath.clear();
    QFile::remove(path);
    throw CaptureError(camera->recorderError);
  }
}

QCoro::Task<QString> MultimediaCaptureService::stopVideoRecording(int cameraId) {
  Camera* camera = findCamera(cameraId);
  if (camera->recordingPath.isEmpty() ||
      camera->recorder->recorderState() == QMediaRecorder::StoppedState) {
    throw CaptureError(QStringLiteral("Camera %1 is not recording").arg(cameraId));
  }
  const QString path = camera->recordingPath;
  camera->recorder->stop();
  try {
    camera = co_await waitFor(camera->serial, kDeviceTimeout, QStringLiteral("finish recording"),
                              [](const Camera& c) {
                                return c.recorder->recorderState() == QMediaRecorder::StoppedState;
                              });
  } catch (const CaptureError&) {
    QFile::remove(path);
    throw;
  }
  camera->recordingPath.clear();
  QString actual = camera->recorder->actualLocation().toLocalFile();
  if (actual.isEmpty()) actual = path;
  if (!camera->recorderError.isEmpty() || !QFile::exists(actual)) {
    QFile::remove(path);
    if (actual != path) QFile::remove(actual);
    throw CaptureError(camera->recorderError.isEmpty() ? QStringLiteral("No recording was written")
                                                       : camera->recorderError);
  }
  if (actual != path) QFile::remove(path);  // the placeholder the backend did not use
  co_return actual;
}

QCoro::Task<> MultimediaCaptureService::setZoomLevel(int cameraId, double level) {
  Camera* camera = findCamera(cameraId);
  const double lowest = std::max(1.0, double(camera->camera->minimumZoomFactor()));
  const double highest = std::max(lowest, double(camera->camera->maximumZoomFactor()));
  const double zoom = std::isnan(level) ? lowest : std::clamp(level, lowest, highest);
  camera->camera->setZoomFactor(static_cast<float>(zoom));
  co_return;
}

double MultimediaCaptureService::maxZoomLevel(int cameraId) const {
  return std::max(1.0, double(findCamera(cameraId)->camera->maximumZoomFactor()));
}

QImage MultimediaCaptureService::previewFrame(int cameraId) const {
  const auto it = m_cameras.find(cameraId);
  return it == m_cameras.end() ? QImage() : it->second->lastFrame;
}

QCoro::Task<> MultimediaCaptureService::dispose(int cameraId) {
  findCamera(cameraId);
  emit cameraClosing(cameraId);
  const auto it = m_cameras.find(cameraId);
  if (it == m_cameras.end()) co_return;  // a receiver disposed it already
  std::unique_ptr<Camera> camera = std::move(it->second);
  m_cameras.erase(it);
  emit camerasChanged();
  const QString recording = camera->recordingPath;
  if (!recording.isEmpty()) camera->recorder->stop();
  camera->camera->stop();
  camera.reset();
  if (!recording.isEmpty()) QFile::remove(recording);  // an abandoned recording
}

}  // namespace orvex
