#include "capture/multimedia_capture_service.h"

#include <QAudioInput>
#include <QCamera>
#include <QCameraDevice>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageCapture>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QMediaRecorder>
#include <QPromise>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>

#include "app_core/time_source.h"
#include "app_core/trace.h"
#include "capture/recording_files.h"
#include "capture_support.h"
#include "gst_device_census.h"
#include "gst_recording_sink.h"

namespace orvex {

// How a camera's preview frames are shaped on the workers: the digital zoom
// (centre crop) and the size the caller paints at. Read on the workers.
struct FrameShaping {
  std::atomic<double> digitalZoom{1.0};
  std::atomic<int> targetWidth_px{0};
  std::atomic<int> targetHeight_px{0};
};

// Frames as they arrive from the media backend (written on its thread, read
// by the stall watchdog on the GUI thread).
struct FrameArrivals {
  std::atomic<qint64> lastAt_ns{0};  // steady clock
  std::atomic<quint64> count{0};     // since the last (re)start
};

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

  // Shared with the conversion workers (written on the GUI thread).
  std::shared_ptr<FrameShaping> shaping = std::make_shared<FrameShaping>();
  std::shared_ptr<FrameArrivals> arrivals = std::make_shared<FrameArrivals>();

  bool initialized = false;
  bool unplugged = false;
  QString failure;  // the camera's error, once it failed
  QSize frameSize_px;
  QImage lastFrame;
  int stallRestarts = 0;               // revivals of a stalled stream (see checkStreams)
  QHash<int, QString> savedPictures;   // capture request → file
  QHash<int, QString> failedPictures;  // capture request → error
  // The running recording's file (and its lock) and whether it is Matroska
  // that a stop turns into MP4.
  capture::RecordingFile recordingFile;
  bool recordingNeedsRemux = false;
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

// The largest zoom the backend reaches by cropping the centre.
constexpr double kMaxDigitalZoom = 4.0;
// A camera that delivers no frame for this long while it runs has lost its
// stream (Qt 6.4 reports a source error on the camera only through the
// recorder, if at all).
constexpr std::chrono::milliseconds kStallLimit{3000};
// A camera counts as started once this many frames arrived: the first ones
// can be all there is of a start that froze (see reviveStream).
constexpr quint64 kFramesOfAStart = 5;
// A camera whose start delivered frames and then none for this long froze.
constexpr std::chrono::milliseconds kStartStallLimit{1000};
// Never shorter in real time: accelerated tests must not mistake a busy
// machine's scheduling gap for a lost stream.
constexpr std::chrono::milliseconds kStallLimitFloor{2000};
constexpr std::chrono::milliseconds kStartStallLimitFloor{500};
constexpr std::chrono::milliseconds kWatchdogTick{500};
constexpr int kMaxStallRestarts = 2;
// How long the stop of a failed camera's recording may take to settle.
constexpr std::chrono::milliseconds kFailedStopWait{2000};
// How long finishing a recording's file (remux to MP4) may take.
constexpr std::chrono::milliseconds kRemuxTimeout{120'000};

qint64 steadyNow_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The centre 1/zoom of `image` (zoom > 1).
QImage centreOf(const QImage& image, double zoom) {
  const int w = std::max(1, static_cast<int>(std::lround(image.width() / zoom)));
  const int h = std::max(1, static_cast<int>(std::lround(image.height() / zoom)));
  return image.copy((image.width() - w) / 2, (image.height() - h) / 2, w, h);
}

// The centre 1/zoom of `image`, scaled back to its size.
QImage cropCentre(const QImage& image, double zoom) {
  if (zoom <= 1.0 || image.isNull()) return image;
  return centreOf(image, zoom)
      .scaled(image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// A preview frame as the caller paints it: zoomed, then scaled to the painted
// size (never up). Runs on a worker.
QImage shapePreview(const QVideoFrame& frame, const FrameShaping& shaping) {
  QImage image = capture::previewImage(frame);
  if (image.isNull()) return image;
  const double zoom = shaping.digitalZoom.load();
  const QSize target(shaping.targetWidth_px.load(), shaping.targetHeight_px.load());
  if (zoom > 1.0) {
    // Crop first, so that only the visible part is scaled.
    const QSize out = target.isEmpty() ? image.size() : target.boundedTo(image.size());
    return centreOf(image, zoom).scaled(out, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  if (!target.isEmpty() && (target.width() < image.width() || target.height() < image.height())) {
    return image.scaled(target.boundedTo(image.size()), Qt::IgnoreAspectRatio,
                        Qt::SmoothTransformation);
  }
  return image;
}

// The recorder's H.264 encoder is ours to choose, through GStreamer's feature
// ranks (read when Qt's media backend starts GStreamer): openh264 writes
// 4:2:0 from any camera format and negotiates with every source here; the
// libav OMX wrapper never negotiates and stalls the whole pipeline, and x264
// keeps a YUY2 camera's 4:2:2, which many players cannot play.
void chooseEncoders() {
#ifdef Q_OS_LINUX
  static const bool chosen = [] {
    QByteArray ranks = qgetenv("GST_PLUGIN_FEATURE_RANK");
    if (!ranks.isEmpty()) ranks += ',';
    ranks += "openh264enc:PRIMARY+1,avenc_h264_omx:NONE,x264enc:MARGINAL";
    qputenv("GST_PLUGIN_FEATURE_RANK", ranks);
    return true;
  }();
  Q_UNUSED(chosen)
#endif
}

// The container a recording is written in: Matroska when ffmpeg can turn it
// into MP4 at the stop (a Matroska file cut off by a crash stays readable;
// an MP4 one has no index and is lost), else MP4 directly.
QMediaFormat recordingFormat(bool crashSafe) {
  QMediaFormat format(crashSafe ? QMediaFormat::Matroska : QMediaFormat::MPEG4);
  // (isSupported() also asks for an audio codec, which recordings have none of.)
  if (crashSafe &&
      !format.supportedVideoCodecs(QMediaFormat::Encode).contains(QMediaFormat::VideoCodec::H264)) {
    return recordingFormat(false);
  }
  format.setVideoCodec(QMediaFormat::VideoCodec::H264);
  return format;
}

}  // namespace

MultimediaCaptureService::MultimediaCaptureService(QObject* parent) : CaptureService(parent) {
  chooseEncoders();
  capture::writeRecordingsUnbuffered();
  m_devices = new QMediaDevices(this);
  // Queued: a handler that lists the inputs while the media backend is still
  // being created deadlocks inside Qt.
  connect(m_devices, &QMediaDevices::videoInputsChanged, this,
          &MultimediaCaptureService::onInputsChanged, Qt::QueuedConnection);
  connect(&m_watchdog, &QTimer::timeout, this, &MultimediaCaptureService::checkStreams);
}

MultimediaCaptureService::~MultimediaCaptureService() = default;

namespace {

// Qt's camera list without the duplicates and stale entries of Qt 6.4's
// GStreamer backend: per name, no more entries than the framework has
// devices of that name (the first ones are kept). Identical cameras (same
// name) stay separate entries; which of them is which cannot be told from
// Qt's public list.
QList<QCameraDevice> uniqueVideoInputs() {
  QList<QCameraDevice> inputs = QMediaDevices::videoInputs();
  const std::optional<QHash<QString, int>> counts = capture::videoSourceCountsByName();
  if (!counts) return inputs;
  QHash<QString, int> kept;
  QList<QCameraDevice> unique;
  for (const QCameraDevice& device : inputs) {
    if (kept[device.description()]++ < counts->value(device.description())) unique << device;
  }
  if (unique.size() != inputs.size()) {
    QStringList seen;
    for (auto it = counts->cbegin(); it != counts->cend(); ++it) {
      seen << QStringLiteral("%1 x%2").arg(it.key()).arg(it.value());
    }
    trace(QStringLiteral("Camera list: %1 of Qt's %2 entries kept (the media framework has: %3)")
              .arg(unique.size())
              .arg(inputs.size())
              .arg(seen.join(QStringLiteral(", "))));
  }
  return unique;
}

}  // namespace

QList<CameraDescription> MultimediaCaptureService::availableCameras() {
  QList<CameraDescription> cameras;
  for (const QCameraDevice& device : uniqueVideoInputs()) {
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
  const QList<QCameraDevice> inputs = uniqueVideoInputs();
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
  camera->recordingNeedsRemux = !capture::findFfmpeg().isEmpty();
  QMediaFormat mediaFormat = recordingFormat(camera->recordingNeedsRemux);
  camera->recordingNeedsRemux = mediaFormat.fileFormat() == QMediaFormat::Matroska;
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
          [this, raw, id](QMediaRecorder::Error, const QString& text) {
            raw->recorderError = text.isEmpty() ? QStringLiteral("The recorder failed") : text;
            // A recorder error while the camera streams is the stream's error
            // (a source that fails reports it here, not on the camera).
            if (raw->failure.isEmpty() && !raw->unplugged) {
              raw->failure = raw->recorderError;
              emit cameraError(id, raw->failure);
            }
            emit camerasChanged();
          });
  // Called on whatever thread the media backend delivers frames on; it only
  // starts a conversion. The sink is the context: it emits an invalid frame
  // while it is destroyed, which is ignored.
  // Conversions are costly (a 1080p YUV frame takes about 16 ms of CPU), so
  // at most one runs per camera and no more than the configured frame rate.
  const std::shared_ptr<std::atomic<bool>> converting = camera->converting;
  const std::shared_ptr<FrameShaping> shaping = camera->shaping;
  const std::shared_ptr<FrameArrivals> arrivals = camera->arrivals;
  const auto interval =
      std::chrono::milliseconds(1000 / std::clamp(settings.frameRate_fps, 1, 120));
  auto nextConversion = std::make_shared<std::atomic<std::chrono::steady_clock::rep>>(0);
  connect(
      camera->sink.get(), &QVideoSink::videoFrameChanged, camera->sink.get(),
      [this, serial, converting, shaping, arrivals, interval,
       nextConversion](const QVideoFrame& frame) {
        if (!frame.isValid()) return;
        arrivals->lastAt_ns.store(steadyNow_ns());
        arrivals->count.fetch_add(1);
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        if (now.count() < nextConversion->load() || converting->exchange(true)) return;
        // A little early, so that a camera running at exactly this rate keeps it.
        nextConversion->store((now + interval * 9 / 10).count());
        // The newest frame wins: while one converts, later ones are dropped.
        QtConcurrent::run([frame, shaping] {
          return std::make_pair(shapePreview(frame, *shaping), frame.size());
        }).then(this, [this, serial, converting](const std::pair<QImage, QSize>& shaped) {
          converting->store(false);
          onPreviewImage(serial, shaped.first, shaped.second);
        });
      },
      Qt::DirectConnection);
  m_cameras.emplace(id, std::move(camera));
  co_return id;
}

void MultimediaCaptureService::onPreviewImage(quint64 serial, const QImage& image,
                                              QSize frameSize_px) {
  Camera* camera = findBySerial(serial);
  if (camera == nullptr || camera->unplugged || !camera->failure.isEmpty() || image.isNull()) {
    return;
  }
  camera->lastFrame = image;
  const bool first = !camera->initialized && camera->arrivals->count.load() >= kFramesOfAStart;
  if (first) {
    camera->initialized = true;
    camera->frameSize_px = frameSize_px.isValid() ? frameSize_px : image.size();
  }
  const int id = camera->id;
  // Receivers may dispose the camera: nothing below touches it.
  emit previewFrameChanged(id, image);
  if (first) emit camerasChanged();
}

void MultimediaCaptureService::onInputsChanged() {
  const QList<QCameraDevice> inputs = uniqueVideoInputs();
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

void MultimediaCaptureService::checkStreams() {
  const qint64 now_ns = steadyNow_ns();
  const auto stallLimit = std::max(TimeSource::real(kStallLimit), kStallLimitFloor);
  const auto startStallLimit = std::max(TimeSource::real(kStartStallLimit), kStartStallLimitFloor);
  QList<std::pair<int, QString>> failed;
  bool anyWatched = false;
  for (auto& [id, camera] : m_cameras) {
    if (camera->unplugged || !camera->failure.isEmpty()) continue;
    if (!camera->camera->isActive()) continue;
    anyWatched = true;
    // Before its first frame a camera is the start's to wait for (unless a
    // revival restarted it).
    const quint64 frames = camera->arrivals->count.load();
    if (frames == 0 && camera->stallRestarts == 0) continue;
    // A stream that started again after a revival is healthy: a hiccup an
    // hour later gets its own revivals.
    if (frames >= kFramesOfAStart) camera->stallRestarts = 0;
    const auto limit = frames > 0 && frames < kFramesOfAStart ? startStallLimit : stallLimit;
    if (now_ns - camera->arrivals->lastAt_ns.load() <=
        std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count()) {
      continue;
    }
    // A stalled stream is revived twice before it counts as lost (a camera
    // that is gone stays silent after that too). Never while recording: the
    // recording would be cut; it is kept.
    if (camera->recordingFile.isNull() && camera->stallRestarts < kMaxStallRestarts) {
      ++camera->stallRestarts;
      trace(
          QStringLiteral("Camera %1 sent no picture for %2 ms (after %3); restarting it (%4 of %5)")
              .arg(id)
              .arg(limit.count())
              .arg(frames)
              .arg(camera->stallRestarts)
              .arg(kMaxStallRestarts));
      reviveStream(*camera);
      continue;
    }
    camera->failure = QStringLiteral("The camera stopped sending pictures");
    failed << std::make_pair(id, camera->failure);
  }
  if (!anyWatched && failed.isEmpty()) m_watchdog.stop();
  for (const auto& [id, text] : failed) emit cameraError(id, text);
  if (!failed.isEmpty()) emit camerasChanged();
}

void MultimediaCaptureService::reviveStream(Camera& camera) {
  // Qt 6.4's GStreamer session sometimes leaves its video output paused
  // while it starts: the output shows the first frame, holds on to the next
  // one and, through the shared branch point, stops every other branch (the
  // recorder's too). Restarting the camera does not undo that; taking the
  // output off the session and putting it back brings it to the running
  // state. The camera is restarted too, for a source that hung itself.
  camera.camera->stop();
  camera.session->setVideoSink(nullptr);
  camera.session->setVideoSink(camera.sink.get());
  camera.arrivals->count.store(0);
  camera.arrivals->lastAt_ns.store(steadyNow_ns());
  camera.camera->start();
}

void MultimediaCaptureService::setPreviewSize(int cameraId, QSize size_px) {
  const auto it = m_cameras.find(cameraId);
  if (it == m_cameras.end()) return;
  it->second->shaping->targetWidth_px = std::max(0, size_px.width());
  it->second->shaping->targetHeight_px = std::max(0, size_px.height());
}

template <typename Done>
QCoro::Task<MultimediaCaptureService::Camera*> MultimediaCaptureService::waitFor(
    quint64 serial, std::chrono::milliseconds timeout, const QString& what, Done done,
    OnFailure onFailure) {
  const QDeadlineTimer deadline = timeout.count() > 0 ? QDeadlineTimer(TimeSource::real(timeout))
                                                      : QDeadlineTimer(QDeadlineTimer::Forever);
  for (;;) {
    Camera* camera = findBySerial(serial);
    if (camera == nullptr) throw CaptureError(QStringLiteral("The camera was disposed"));
    if (done(*camera)) co_return camera;
    if (onFailure == OnFailure::fail) {
      if (camera->unplugged) throw CaptureError(QStringLiteral("The camera was disconnected"));
      if (!camera->failure.isEmpty()) throw CaptureError(camera->failure);
    }
    if (deadline.hasExpired()) {
      throw CaptureError(QStringLiteral("Timed out waiting for the camera to %1").arg(what));
    }
    // Signals of the service only: it outlives every wait, a camera may not.
    const std::chrono::milliseconds remaining(deadline.remainingTime());
    auto changing = nextChange(remaining);
    co_await std::move(changing);
  }
}

QCoro::Task<> MultimediaCaptureService::nextChange(std::chrono::milliseconds timeout) {
  // A promise settled once, awaited as a future: the wait resumes on a later
  // turn of the event loop, however often camerasChanged() fires in this one
  // (a signal awaited directly in a loop can resume a finished wait).
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  QFuture<void> settled = promise->future();
  const auto settle = [promise] {
    if (!promise->future().isFinished()) promise->finish();
  };
  QObject context;
  connect(this, &MultimediaCaptureService::camerasChanged, &context, settle);
  QTimer::singleShot(timeout.count() < 0 ? std::chrono::milliseconds(0) : timeout, &context,
                     settle);
  co_await settled;
}

QCoro::Task<> MultimediaCaptureService::initializeCamera(int cameraId,
                                                         std::chrono::milliseconds timeout) {
  Camera* camera = findCamera(cameraId);
  if (!camera->camera->isActive()) camera->camera->start();
  if (!m_watchdog.isActive()) TimeSource::start(m_watchdog, kWatchdogTick);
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
  const double digitalZoom = camera->shaping->digitalZoom.load();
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
  if (digitalZoom > 1.0) {
    // The still shows what the preview shows: the centre, at the full size.
    QFuture<QString> cropping = QtConcurrent::run([saved, digitalZoom] {
      QImage image(saved);
      if (image.isNull()) return QStringLiteral("Cannot read the picture %1").arg(saved);
      return capture::writeJpeg(cropCentre(image, digitalZoom), saved);
    });
    const QString cropError = co_await cropping;
    if (!cropError.isEmpty()) {
      QFile::remove(saved);
      throw CaptureError(cropError);
    }
  }
  co_return saved;
}

QCoro::Task<> MultimediaCaptureService::startVideoRecording(int cameraId) {
  Camera* camera = findCamera(cameraId);
  if (!camera->initialized) {
    throw CaptureError(QStringLiteral("Camera %1 is not initialized").arg(cameraId));
  }
  if (!camera->failure.isEmpty() || camera->unplugged) {
    throw CaptureError(camera->unplugged ? QStringLiteral("The camera was disconnected")
                                         : camera->failure);
  }
  if (!camera->recordingFile.isNull() ||
      camera->recorder->recorderState() != QMediaRecorder::StoppedState) {
    throw CaptureError(QStringLiteral("Camera %1 is already recording").arg(cameraId));
  }
  capture::RecordingFile file = capture::RecordingFile::create(
      camera->recordingNeedsRemux ? QStringLiteral(".mkv") : QStringLiteral(".mp4"));
  const QString path = file.path();
  camera->recorderError.clear();
  camera->recordingFile = std::move(file);
  camera->recorder->setOutputLocation(QUrl::fromLocalFile(path));
  camera->recorder->record();
  const quint64 serial = camera->serial;
  try {
    camera = co_await waitFor(
        serial, kDeviceTimeout, QStringLiteral("start recording"), [](const Camera& c) {
          return !c.recorderError.isEmpty() ||
                 c.recorder->recorderState() == QMediaRecorder::RecordingState;
        });
  } catch (const CaptureError&) {
    if (Camera* still = findBySerial(serial)) {
      still->recorder->stop();
      still->recordingFile.release();
    }
    QFile::remove(path);  // nothing was recorded yet
    throw;
  }
  if (!camera->recorderError.isEmpty()) {
    camera->recorder->stop();
    camera->recordingFile.release();
    QFile::remove(path);
    throw CaptureError(camera->recorderError);
  }
}

QCoro::Task<QString> MultimediaCaptureService::finishRecordingFile(QString written,
                                                                   bool needsRemux) {
  if (QFileInfo(written).size() <= 0) {
    QFile::remove(written);
    throw CaptureError(QStringLiteral("No recording was written"));
  }
  if (!needsRemux) co_return written;
  const QString mp4 =
      capture::createTemporaryFile(QStringLiteral("recorded_"), QStringLiteral(".mp4"));
  auto remuxing = remuxToMp4(written, mp4, kRemuxTimeout);
  const QString error = co_await std::move(remuxing);
  if (!error.isEmpty()) {
    QFile::remove(mp4);
    // The recorded data stays where the next start's recovery finds it.
    throw CaptureError(QStringLiteral("The recording could not be finished (%1); it was kept "
                                      "at %2")
                           .arg(error, written));
  }
  QFile::remove(written);
  co_return mp4;
}

QCoro::Task<QString> MultimediaCaptureService::stopVideoRecording(int cameraId) {
  Camera* camera = findCamera(cameraId);
  if (camera->recordingFile.isNull()) {
    throw CaptureError(QStringLiteral("Camera %1 is not recording").arg(cameraId));
  }
  const QString path = camera->recordingFile.path();
  const bool needsRemux = camera->recordingNeedsRemux;
  const quint64 serial = camera->serial;
  camera->recorder->stop();
  // A camera that failed (unplugged, stream lost) may never report the stop:
  // what reached the file is all there will be.
  bool stopped = true;
  try {
    // A failed camera gets a short while: its pipeline may never stop.
    const bool failed = camera->unplugged || !camera->failure.isEmpty();
    camera = co_await waitFor(
        serial, failed ? kFailedStopWait : kDeviceTimeout, QStringLiteral("finish recording"),
        [](const Camera& c) { return c.recorder->recorderState() == QMediaRecorder::StoppedState; },
        OnFailure::keepWaiting);
  } catch (const CaptureError& e) {
    trace(QStringLiteral("Recording of camera %1 did not stop cleanly: %2")
              .arg(cameraId)
              .arg(e.message()));
    stopped = false;
  }
  camera = findBySerial(serial);
  QString written = path;
  if (camera != nullptr) {
    if (stopped) {
      const QString actual = camera->recorder->actualLocation().toLocalFile();
      if (!actual.isEmpty() && actual != path && QFileInfo::exists(actual)) {
        QFile::remove(path);  // the placeholder the backend did not use
        written = actual;
      }
    }
    // The file is the caller's from here (or the recovery's, if unfinished).
    camera->recordingFile.release();
  }
  auto finishing = finishRecordingFile(written, needsRemux && written.endsWith(u".mkv"));
  co_return co_await std::move(finishing);
}

QCoro::Task<> MultimediaCaptureService::setZoomLevel(int cameraId, double level) {
  Camera* camera = findCamera(cameraId);
  const double opticalMax = std::max(1.0, double(camera->camera->maximumZoomFactor()));
  const double zoom =
      std::isnan(level) ? 1.0 : std::clamp(level, 1.0, std::max(opticalMax, kMaxDigitalZoom));
  // Optical as far as the camera goes, the rest by cropping.
  const double optical = std::min(zoom, opticalMax);
  if (opticalMax > 1.0) camera->camera->setZoomFactor(static_cast<float>(optical));
  camera->shaping->digitalZoom = zoom / optical;
  co_return;
}

double MultimediaCaptureService::maxZoomLevel(int cameraId) const {
  return std::max(kMaxDigitalZoom, double(findCamera(cameraId)->camera->maximumZoomFactor()));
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
  if (!camera->recordingFile.isNull()) {
    // Closed while recording: end the file and keep it (never delete what was
    // recorded). Without a stop by the caller nobody takes it now; the next
    // start's recovery puts it in the album.
    trace(QStringLiteral("Camera %1 closed while recording; the recording is kept at %2")
              .arg(cameraId)
              .arg(camera->recordingFile.path()));
    QMediaRecorder* recorder = camera->recorder.get();
    recorder->stop();
    // Resumed from the event loop, never inside the recorder's own signal
    // (the recorder is deleted right after).
    const QDeadlineTimer deadline(TimeSource::real(kDeviceTimeout));
    while (recorder->recorderState() != QMediaRecorder::StoppedState && !deadline.hasExpired()) {
      auto changing = nextChange(std::chrono::milliseconds(deadline.remainingTime()));
      co_await std::move(changing);
    }
  }
  camera->camera->stop();
  camera.reset();  // releases the recording's lock: the file is a leftover now
}

}  // namespace orvex
