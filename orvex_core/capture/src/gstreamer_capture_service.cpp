#include "capture/gstreamer_capture_service.h"

#ifdef __linux__
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <cerrno>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QMutex>
#include <QPromise>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <functional>
#include <thread>

#include <qcoro/qcorofuture.h>

#include "base/next_signal.h"
#include "base/time_source.h"
#include "base/trace.h"
#include "capture/jpeg_file.h"
#include "capture_support.h"
#include "controls/v4l2_control_device.h"
#include "gst/camera_pipeline.h"
#include "gst/device_watcher.h"
#include "gst/recorder.h"
#include "gst/source_format.h"

namespace orvex {

namespace {

// The largest zoom, reached by cropping the centre.
constexpr double kMaxDigitalZoom = 4.0;
// A running camera that delivers no frame for this long has lost its stream.
constexpr std::chrono::milliseconds kStallLimit{3000};
// Never shorter in real time: accelerated tests must not mistake a busy
// machine's scheduling gap for a lost stream.
constexpr std::chrono::milliseconds kStallLimitFloor{2000};
constexpr std::chrono::milliseconds kWatchdogTick{500};
// How long a recording may take to reach its file's end at a stop (real
// time: the encoder works through what is queued).
constexpr std::chrono::milliseconds kRecordingEnd{10'000};
// How long dispose() waits for a pipeline's teardown before leaving it to
// its worker (a device that hangs).
constexpr std::chrono::milliseconds kTeardownWait{5000};
// How long the service's destruction waits for every teardown at exit.
constexpr int kExitWait_ms = 8000;
// A device that has not answered its opening in this long does not answer
// (a product delay; never shorter in real time, as for the stall limit).
constexpr std::chrono::milliseconds kOpenLimit{10'000};
constexpr std::chrono::milliseconds kOpenLimitFloor{5000};
// The sound track's bit rate: enough for speech and room sound in AAC.
constexpr int kSoundBitrate_bps = 128'000;

// The errno of opening the V4L2 node `path` and asking it what it is (0:
// it answered). Blocking; may hang with a device that does not answer.
int v4l2OpenError(const QString& path) {
#ifndef __linux__
  Q_UNUSED(path)
  return 0;
#else
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  v4l2_capability capability{};
  const int error = ::ioctl(fd, VIDIOC_QUERYCAP, &capability) < 0 ? errno : 0;
  ::close(fd);
  return error;
#endif
}

// Runs `work` on a thread of its own, not the pool: a device call that may
// never return (a driver that hangs) must not hold a pool thread for ever.
template <typename T, typename Work>
QFuture<T> runOnOwnThread(Work work) {
  auto promise = std::make_shared<QPromise<T>>();
  QFuture<T> future = promise->future();
  promise->start();
  std::thread([promise, work = std::move(work)]() mutable {
    promise->addResult(work());
    promise->finish();
  }).detach();
  return future;
}

// The end of a camera whose device never answered: its teardown would wait
// on the device too, so it is left to a thread of its own, never waited for.
void leaveTeardownToOwnThread(std::shared_ptr<gst::CameraPipeline> pipeline) {
  (void)runOnOwnThread<bool>([pipeline = std::move(pipeline)] {
    if (pipeline) pipeline->stop();
    return true;
  });
}

// The end of a camera, for a worker: a running recording is ended into its
// file (which is kept), the file is let go, then the pipeline halts.
std::function<void()> teardown(std::shared_ptr<gst::Recorder> recorder,
                               std::shared_ptr<capture::RecordingFile> file,
                               std::shared_ptr<gst::CameraPipeline> pipeline) {
  return [recorder = std::move(recorder), file = std::move(file), pipeline = std::move(pipeline)] {
    if (recorder) {
      if (pipeline) pipeline->setRecorder(nullptr);
      recorder->finish(kRecordingEnd);
    }
    file->release();
    if (pipeline) pipeline->stop();
  };
}

}  // namespace

// Calls from GStreamer's threads onto the service's (GUI) thread; dropped
// once the service is gone.
struct GstreamerCaptureService::Relay {
  QMutex mutex;
  GstreamerCaptureService* service = nullptr;

  template <typename F>
  void post(F call) {
    QMutexLocker lock(&mutex);
    if (service == nullptr) return;
    QMetaObject::invokeMethod(
        service, [target = service, call = std::move(call)] { call(*target); },
        Qt::QueuedConnection);
  }
};

// The newest preview picture of a camera waiting for the GUI thread; a newer
// one replaces it (frames are dropped, never queued).
struct PreviewSlot {
  QMutex mutex;
  QImage image;
  bool posted = false;
};

struct GstreamerCaptureService::Camera {
  int id = 0;
  quint64 serial = 0;  // unique over the service's life, unlike the id
  CameraDescription description;
  gst::DevicePtr device;
  MediaSettings settings;
  RecordingOptions options;  // for the next recording
  std::shared_ptr<gst::CameraPipeline> pipeline;
  std::shared_ptr<PreviewSlot> preview = std::make_shared<PreviewSlot>();
  bool started = false;
  bool initialized = false;  // the first preview picture arrived
  QString failure;           // the camera's error, once it failed
  CaptureErrorKind failureKind = CaptureErrorKind::other;
  // Streams the camera refused for room on its bus: passed over when the
  // format is chosen again.
  QList<gst::SourceFormat> refused;
  // The device did not answer its opening: its teardown is left to a thread
  // of its own, never waited for.
  bool hung = false;
  QImage lastFrame;
  // The running recording.
  std::shared_ptr<gst::Recorder> recorder;
  capture::RecordingFile recordingFile;
  QString recordingFailure;
};

GstreamerCaptureService::GstreamerCaptureService(QObject* parent)
    : CaptureService(parent),
      m_watcher(std::make_unique<gst::DeviceWatcher>()),
      m_pool(new QThreadPool),
      m_relay(std::make_shared<Relay>()) {
  m_relay->service = this;
  m_pool->setMaxThreadCount(4);
  connect(m_watcher.get(), &gst::DeviceWatcher::ready, this,
          &GstreamerCaptureService::camerasChanged);
  connect(m_watcher.get(), &gst::DeviceWatcher::changed, this,
          &GstreamerCaptureService::onDevicesChanged);
  connect(m_watcher.get(), &gst::DeviceWatcher::microphonesChanged, this,
          &CaptureService::soundInputsChanged);
  connect(&m_watchdog, &QTimer::timeout, this, &GstreamerCaptureService::checkStreams);
}

GstreamerCaptureService::~GstreamerCaptureService() {
  {
    QMutexLocker lock(&m_relay->mutex);
    m_relay->service = nullptr;
  }
  // Every camera's end runs on the pool: a running recording is ended into
  // its file (kept for the next start's recovery), then the pipeline stops.
  for (auto& [id, camera] : m_cameras) {
    if (camera->hung) {
      leaveTeardownToOwnThread(std::move(camera->pipeline));
      continue;
    }
    if (camera->recorder) {
      trace(QStringLiteral("Camera %1 closed while recording; the recording is kept at %2")
                .arg(id)
                .arg(camera->recordingFile.path()));
    }
    (void)QtConcurrent::run(
        m_pool, teardown(std::move(camera->recorder),
                         std::make_shared<capture::RecordingFile>(std::move(camera->recordingFile)),
                         std::move(camera->pipeline)));
  }
  m_cameras.clear();
  if (m_pool->waitForDone(kExitWait_ms)) {
    delete m_pool;
  } else {
    // A device that hangs in its teardown must not hang the exit: its worker
    // is left to the process's end.
    trace(QStringLiteral("A camera did not close in %1 ms; leaving it").arg(kExitWait_ms));
  }
  m_watcher.reset();
}

GstreamerCaptureService::Camera* GstreamerCaptureService::findCamera(int cameraId) const {
  const auto it = m_cameras.find(cameraId);
  if (it == m_cameras.end()) {
    throw CaptureError(QStringLiteral("Unknown camera id %1").arg(cameraId));
  }
  return it->second.get();
}

GstreamerCaptureService::Camera* GstreamerCaptureService::findBySerial(quint64 serial) const {
  for (const auto& [id, camera] : m_cameras) {
    if (camera->serial == serial) return camera.get();
  }
  return nullptr;
}

QList<CameraDescription> GstreamerCaptureService::availableCameras() {
  QList<CameraDescription> cameras;
  for (const gst::WatchedCamera& camera : m_watcher->cameras()) cameras << camera.description;
  return cameras;
}

QCoro::Task<> GstreamerCaptureService::devicesReady() {
  while (!m_watcher->isReady()) {
    auto changing = nextChange(std::chrono::milliseconds(1000));
    co_await std::move(changing);
  }
}

QCoro::Task<QList<CameraDescription>> GstreamerCaptureService::settledCameras(
    UsbIdentity wanted, std::chrono::milliseconds wait) {
  auto ready = devicesReady();
  co_await std::move(ready);
  const QDeadlineTimer deadline(TimeSource::real(wait));
  for (;;) {
    const QList<CameraDescription> cameras = availableCameras();
    const bool found = !wanted.isValid() ||
                       std::any_of(cameras.begin(), cameras.end(), [&](const CameraDescription& c) {
                         return c.usb.matches(wanted.vendorId, wanted.productId, wanted.serial);
                       });
    if (found || deadline.hasExpired()) co_return cameras;
    auto changing = nextChange(std::chrono::milliseconds(deadline.remainingTime()));
    co_await std::move(changing);
  }
}

QCoro::Task<> GstreamerCaptureService::nextChange(std::chrono::milliseconds timeout) {
  return nextSignal(this, &GstreamerCaptureService::camerasChanged, timeout);
}

QCoro::Task<bool> GstreamerCaptureService::settle(QFuture<void> future,
                                                  std::chrono::milliseconds timeout) {
  const QDeadlineTimer deadline(timeout);
  future.then(this, [this] { emit camerasChanged(); });
  while (!future.isFinished() && !deadline.hasExpired()) {
    auto changing = nextChange(std::chrono::milliseconds(deadline.remainingTime()));
    co_await std::move(changing);
  }
  co_return future.isFinished();
}

QCoro::Task<std::optional<CaptureError>> GstreamerCaptureService::whyNotListed(UsbIdentity usb) {
  if (!usb.isValid()) co_return std::nullopt;
  struct Refusal {
    QString node;  // empty: none refused
    int error = 0;
  };
  // Opening a node may hang with its device: a thread of its own, bounded.
  QFuture<Refusal> looking = runOnOwnThread<Refusal>([usb] {
    const QDir nodes(QStringLiteral("/sys/class/video4linux"));
    for (const QString& name : nodes.entryList({QStringLiteral("video*")}, QDir::AllEntries)) {
      const UsbIdentity owner = gst::usbIdentityFromSysfs(nodes.filePath(name));
      if (!owner.isValid() || !owner.matches(usb.vendorId, usb.productId, usb.serial)) continue;
      const QString node = QStringLiteral("/dev/") + name;
      const int error = v4l2OpenError(node);
      if (error == EACCES || error == EPERM) return Refusal{node, error};
    }
    return Refusal{};
  });
  auto settling = settle(QFuture<void>(looking), kOpenLimitFloor);
  if (!co_await std::move(settling)) co_return std::nullopt;
  const Refusal refusal = looking.result();
  if (refusal.node.isEmpty()) co_return std::nullopt;
  co_return CaptureError(QStringLiteral("No permission to open %1 (%2): the user must be in the "
                                        "\"video\" group")
                             .arg(refusal.node, QString::fromUtf8(g_strerror(refusal.error))),
                         CaptureErrorKind::noPermission, {}, refusal.node);
}

QCoro::Task<int> GstreamerCaptureService::createCamera(CameraDescription description,
                                                       MediaSettings settings) {
  auto ready = devicesReady();
  co_await std::move(ready);
  std::optional<gst::WatchedCamera> device;
  if (!description.deviceId.isEmpty()) {
    device = m_watcher->find(description.deviceId);
  } else {
    for (const gst::WatchedCamera& camera : m_watcher->cameras()) {
      if (camera.description.name == description.name) {
        device = camera;
        break;
      }
    }
  }
  if (!device) {
    throw CaptureError(QStringLiteral("Camera \"%1\" is not attached").arg(description.name));
  }
  for (const auto& [id, open] : m_cameras) {
    if (open->description.deviceId == device->description.deviceId) {
      throw CaptureError(QStringLiteral("A camera for \"%1\" already exists (id %2)")
                             .arg(device->description.name)
                             .arg(id));
    }
  }
  int id = 1;
  while (m_cameras.count(id) != 0) ++id;
  auto camera = std::make_unique<Camera>();
  camera->id = id;
  camera->serial = m_nextSerial++;
  camera->description = device->description;
  camera->device = device->device;
  camera->settings = settings;
  const quint64 serial = camera->serial;
  // The id is taken now: a second creation meanwhile gets another one.
  m_cameras.emplace(id, std::move(camera));

  std::shared_ptr<gst::CameraPipeline> pipeline;
  std::optional<CaptureError> failed;
  try {
    auto making = makePipeline(serial);
    pipeline = co_await std::move(making);
  } catch (const CaptureError& e) {
    failed = e;
  }
  Camera* created = findBySerial(serial);
  if (created == nullptr) throw CaptureError(QStringLiteral("The camera was disposed"));
  if (failed) {
    m_cameras.erase(id);
    throw *failed;
  }
  created->pipeline = pipeline;
  traceFormat(*created);
  co_return id;
}

QCoro::Task<std::shared_ptr<gst::CameraPipeline>> GstreamerCaptureService::makePipeline(
    quint64 serial) {
  const Camera* camera = findBySerial(serial);
  if (camera == nullptr) throw CaptureError(QStringLiteral("The camera was disposed"));
  // Pictures and errors come on GStreamer's threads; relayed to this one.
  gst::CameraPipeline::Events events;
  const std::shared_ptr<Relay> relay = m_relay;
  const std::shared_ptr<PreviewSlot> slot = camera->preview;
  events.preview = [relay, slot, serial](const QImage& frame) {
    QMutexLocker lock(&slot->mutex);
    slot->image = frame;
    if (slot->posted) return;
    slot->posted = true;
    lock.unlock();
    relay->post([serial](GstreamerCaptureService& service) { service.onPreview(serial); });
  };
  events.failed = [relay, serial](const QString& why, CaptureErrorKind kind) {
    relay->post([serial, why, kind](GstreamerCaptureService& service) {
      service.onCameraFailed(serial, why, kind);
    });
  };
  gst::FormatChoice choice;
  choice.busSpeed_mbps = camera->description.usbSpeed_mbps;
  choice.refused = camera->refused;
  struct Made {
    std::shared_ptr<gst::CameraPipeline> pipeline;
    std::optional<CaptureError> error;
  };
  // Building opens nothing: the pool's worker is never held by the device.
  QFuture<Made> making = QtConcurrent::run(
      m_pool, [device = camera->device, settings = camera->settings, choice, events]() -> Made {
        try {
          return {gst::CameraPipeline::create(device, settings, choice, events), std::nullopt};
        } catch (const CaptureError& e) {
          return {nullptr, e};
        }
      });
  const std::optional<Made> made = co_await capture::awaitResult(making);
  if (!made) throw CaptureError(QStringLiteral("The camera could not be opened"));
  if (!made->pipeline) throw *made->error;
  co_return made->pipeline;
}

void GstreamerCaptureService::traceFormat(const Camera& camera) {
  trace(QStringLiteral("Camera %1 \"%2\" opened at %3 (%4)")
            .arg(camera.id)
            .arg(camera.description.name, camera.pipeline->format().text(),
                 camera.description.usb.key()));
}

QCoro::Task<> GstreamerCaptureService::initializeCamera(int cameraId,
                                                        std::chrono::milliseconds timeout) {
  Camera* camera = findCamera(cameraId);
  const quint64 serial = camera->serial;
  const QDeadlineTimer deadline = timeout.count() > 0 ? QDeadlineTimer(TimeSource::real(timeout))
                                                      : QDeadlineTimer(QDeadlineTimer::Forever);
  if (!camera->pipeline) throw CaptureError(QStringLiteral("Camera %1 is not open").arg(cameraId));
  const auto current = [this, serial] {
    Camera* found = findBySerial(serial);
    if (found == nullptr) throw CaptureError(QStringLiteral("The camera was disposed"));
    return found;
  };
  // One round per format: a stream refused for room on the bus is tried
  // again at the next cheaper format.
  for (;;) {
    if (!camera->started) {
      camera->started = true;
      auto starting = startPipeline(serial);
      co_await std::move(starting);
      camera = current();
    }
    if (!m_watchdog.isActive()) TimeSource::start(m_watchdog, kWatchdogTick);
    // A camera that opened but sends nothing (its stream start never
    // returns) does not answer either.
    const auto answerLimit = std::max(TimeSource::real(kOpenLimit), kOpenLimitFloor);
    const QDeadlineTimer answer(answerLimit);
    while (!camera->initialized && camera->failure.isEmpty()) {
      if (deadline.hasExpired()) {
        throw CaptureError(QStringLiteral("Timed out waiting for the camera to start"));
      }
      if (answer.hasExpired()) {
        trace(QStringLiteral("Camera %1 sent no picture in %2 ms after its start")
                  .arg(cameraId)
                  .arg(answerLimit.count()));
        camera->hung = true;
        camera->failure = QStringLiteral("The camera does not answer");
        camera->failureKind = CaptureErrorKind::notAnswering;
        throw CaptureError(camera->failure, camera->failureKind);
      }
      const qint64 wait_ms = std::min(deadline.remainingTime(), answer.remainingTime());
      auto changing = nextChange(std::chrono::milliseconds(wait_ms));
      co_await std::move(changing);
      camera = current();
    }
    if (camera->initialized) break;
    if (camera->failureKind != CaptureErrorKind::noBandwidth) {
      throw CaptureError(camera->failure, camera->failureKind);
    }
    auto trying = tryCheaperFormat(serial);
    co_await std::move(trying);
    camera = current();
  }
  emit cameraInitialized(cameraId, QSizeF(camera->pipeline->frameSize()));
}

QCoro::Task<> GstreamerCaptureService::startPipeline(quint64 serial) {
  Camera* camera = findBySerial(serial);
  struct Started {
    QString error;  // empty: playing
    CaptureErrorKind kind = CaptureErrorKind::other;
  };
  // Starting opens the device, which may never answer.
  QFuture<Started> starting = runOnOwnThread<Started>([pipeline = camera->pipeline] {
    try {
      pipeline->start();
      return Started{};
    } catch (const CaptureError& e) {
      return Started{e.message(), e.kind()};
    }
  });
  const auto limit = std::max(TimeSource::real(kOpenLimit), kOpenLimitFloor);
  auto settling = settle(QFuture<void>(starting), limit);
  const bool answered = co_await std::move(settling);
  camera = findBySerial(serial);
  if (camera == nullptr) throw CaptureError(QStringLiteral("The camera was disposed"));
  if (!answered) {
    trace(QStringLiteral("Camera %1 did not answer its opening in %2 ms")
              .arg(camera->id)
              .arg(limit.count()));
    camera->hung = true;
    camera->failure = QStringLiteral("The camera does not answer");
    camera->failureKind = CaptureErrorKind::notAnswering;
    throw CaptureError(camera->failure, camera->failureKind);
  }
  const Started started = starting.result();
  if (!started.error.isEmpty()) {
    camera->failure = started.error;
    camera->failureKind = started.kind;
    if (started.kind != CaptureErrorKind::noBandwidth)
      throw CaptureError(started.error, started.kind);
  }
}

QCoro::Task<> GstreamerCaptureService::tryCheaperFormat(quint64 serial) {
  Camera* camera = findBySerial(serial);
  const gst::SourceFormat refused = camera->pipeline->format();
  camera->refused << refused;
  // The refused stream's pipeline goes on the pool; the next one is built
  // meanwhile (the device is free once the old source closed, which the
  // next start waits for in its own state change).
  QFuture<void> stopping =
      QtConcurrent::run(m_pool, [pipeline = std::move(camera->pipeline)] { pipeline->stop(); });
  auto stopped = settle(stopping, kTeardownWait);
  co_await std::move(stopped);
  auto making = makePipeline(serial);
  std::shared_ptr<gst::CameraPipeline> pipeline = co_await std::move(making);
  camera = findBySerial(serial);
  if (camera == nullptr) throw CaptureError(QStringLiteral("The camera was disposed"));
  trace(QStringLiteral("Camera %1: the USB bus has no room for %2; trying %3")
            .arg(camera->id)
            .arg(refused.text(), pipeline->format().text()));
  camera->pipeline = std::move(pipeline);
  camera->started = false;
  camera->failure.clear();
  camera->failureKind = CaptureErrorKind::other;
  traceFormat(*camera);
}

void GstreamerCaptureService::onPreview(quint64 serial) {
  Camera* camera = findBySerial(serial);
  if (camera == nullptr) return;
  QImage image;
  {
    QMutexLocker lock(&camera->preview->mutex);
    image = std::move(camera->preview->image);
    camera->preview->image = QImage();
    camera->preview->posted = false;
  }
  if (image.isNull() || !camera->failure.isEmpty()) return;
  camera->lastFrame = image;
  const bool first = !camera->initialized;
  camera->initialized = true;
  const int id = camera->id;
  // Receivers may dispose the camera: nothing below touches it.
  emit previewFrameChanged(id, image);
  if (first) emit camerasChanged();
}

void GstreamerCaptureService::onCameraFailed(quint64 serial, const QString& description,
                                             CaptureErrorKind kind) {
  Camera* camera = findBySerial(serial);
  if (camera == nullptr || !camera->failure.isEmpty()) return;
  camera->failure = description;
  camera->failureKind = kind;
  // Before its first picture the camera's initialisation reports the
  // failure (or tries a cheaper format); after it, the camera failed.
  if (camera->initialized) emit cameraError(camera->id, description);
  emit camerasChanged();
}

void GstreamerCaptureService::onRecordingFailed(quint64 serial, CaptureErrorKind kind,
                                                const QString& description) {
  Camera* camera = findBySerial(serial);
  if (camera == nullptr || !camera->recorder || !camera->recordingFailure.isEmpty()) return;
  camera->recordingFailure = description;
  trace(QStringLiteral("Recording of camera %1 failed: %2").arg(camera->id).arg(description));
  emit recordingFailed(camera->id, kind, description);
  emit camerasChanged();
}

void GstreamerCaptureService::onDevicesChanged() {
  const QList<gst::WatchedCamera> present = m_watcher->cameras();
  QList<int> gone;
  for (const auto& [id, camera] : m_cameras) {
    if (!camera->failure.isEmpty()) continue;
    const bool listed =
        std::any_of(present.begin(), present.end(), [&](const gst::WatchedCamera& watched) {
          return watched.description.deviceId == camera->description.deviceId;
        });
    if (!listed) gone << id;
  }
  for (int id : gone) {
    if (Camera* camera = m_cameras.count(id) != 0 ? m_cameras.at(id).get() : nullptr) {
      if (!camera->failure.isEmpty()) continue;
      camera->failure = QStringLiteral("The camera was disconnected");
      emit cameraError(id, camera->failure);
    }
  }
  emit camerasChanged();
}

void GstreamerCaptureService::checkStreams() {
  const qint64 now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
  const auto limit = std::max(TimeSource::real(kStallLimit), kStallLimitFloor);
  const qint64 limit_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count();
  QList<int> stalled;
  bool anyWatched = false;
  for (const auto& [id, camera] : m_cameras) {
    if (!camera->initialized || !camera->failure.isEmpty() || !camera->pipeline) continue;
    anyWatched = true;
    if (now_ns - camera->pipeline->lastFrameAt_ns() > limit_ns) stalled << id;
  }
  if (!anyWatched) m_watchdog.stop();
  for (int id : stalled) {
    Camera* camera = m_cameras.at(id).get();
    trace(QStringLiteral("Camera %1 sent no picture for %2 ms").arg(id).arg(limit.count()));
    camera->failure = QStringLiteral("The camera stopped sending pictures");
    emit cameraError(id, camera->failure);
  }
  if (!stalled.isEmpty()) emit camerasChanged();
}

QCoro::Task<QImage> GstreamerCaptureService::stillImage(int cameraId, QImage::Format format) {
  Camera* camera = findCamera(cameraId);
  if (!camera->initialized) {
    throw CaptureError(QStringLiteral("Camera %1 is not initialized").arg(cameraId));
  }
  if (!camera->failure.isEmpty()) throw CaptureError(camera->failure);
  const quint64 serial = camera->serial;
  // The newest frame is at hand; right after a start there may be none yet.
  const QDeadlineTimer deadline(TimeSource::real(kDeviceTimeout));
  gst::SamplePtr frame = camera->pipeline->newestFrame();
  while (!frame) {
    if (deadline.hasExpired()) {
      throw CaptureError(QStringLiteral("Timed out waiting for the camera's picture"));
    }
    // Each picture on its way to the screen, a failure or a disposal.
    auto changing = nextOfSignals(this, std::chrono::milliseconds(deadline.remainingTime()),
                                  &GstreamerCaptureService::previewFrameChanged,
                                  &GstreamerCaptureService::camerasChanged);
    co_await std::move(changing);
    camera = findBySerial(serial);
    if (camera == nullptr) throw CaptureError(QStringLiteral("The camera was disposed"));
    if (!camera->failure.isEmpty()) throw CaptureError(camera->failure);
    frame = camera->pipeline->newestFrame();
  }
  // A zoomed frame is the centre crop: brought back to the full size.
  QFuture<QImage> converting =
      QtConcurrent::run(m_pool, [sample = std::shared_ptr<GstSample>(
                                     frame.release(), [](GstSample* s) { gst_sample_unref(s); }),
                                 size = camera->pipeline->frameSize(), format] {
        return gst::imageOfSample(sample.get(), size, format);
      });
  const std::optional<QImage> image = co_await capture::awaitResult(converting);
  if (!image || image->isNull()) {
    throw CaptureError(QStringLiteral("The camera's picture could not be converted"));
  }
  co_return *image;
}

QCoro::Task<QString> GstreamerCaptureService::takePicture(int cameraId) {
  auto converting = stillImage(cameraId, QImage::Format_RGB32);
  const QImage image = co_await std::move(converting);
  const QString path =
      capture::createTemporaryFile(QStringLiteral("picture_"), QStringLiteral(".jpg"));
  QFuture<QString> writing = QtConcurrent::run(
      m_pool, [image, path] { return capture::writeJpeg(image, path, capture::kStillQuality); });
  const std::optional<QString> error = co_await capture::awaitResult(writing);
  if (!error || !error->isEmpty()) {
    QFile::remove(path);
    throw CaptureError(error.value_or(QStringLiteral("The picture was not saved")));
  }
  co_return path;
}

QCoro::Task<CaptureService::Still> GstreamerCaptureService::takeStill(int cameraId) {
  // Packed RGB: the rows photo files are made of, with no further conversion.
  auto converting = stillImage(cameraId, QImage::Format_RGB888);
  // Named first: g++ 12 destroys an awaited value inside a braced list twice.
  QImage image = co_await std::move(converting);
  co_return Still{std::move(image), {}};
}

QCoro::Task<> GstreamerCaptureService::startVideoRecording(int cameraId) {
  Camera* camera = findCamera(cameraId);
  if (!camera->initialized) {
    throw CaptureError(QStringLiteral("Camera %1 is not initialized").arg(cameraId));
  }
  if (!camera->failure.isEmpty()) throw CaptureError(camera->failure);
  if (camera->recorder || !camera->recordingFile.isNull()) {
    throw CaptureError(QStringLiteral("Camera %1 is already recording").arg(cameraId));
  }
  const quint64 serial = camera->serial;
  gst::RecordingSetup setup;
  setup.size_px = camera->pipeline->frameSize();
  const gst::SourceFormat& format = camera->pipeline->format();
  const double cameraRate_fps =
      format.fpsDenominator > 0 ? double(format.fpsNumerator) / format.fpsDenominator : 30.0;
  if (camera->options.quality == RecordQuality::high) {
    setup.frameRate_fps = std::clamp(int(std::lround(cameraRate_fps)), 1, gst::kMaxShownRate_fps);
    setup.videoBitrate_bps = gst::highQualityBitrate_bps(setup.size_px, setup.frameRate_fps);
  } else {
    setup.frameRate_fps = camera->settings.frameRate_fps;
    setup.videoBitrate_bps = camera->settings.videoBitrate_bps;
  }
  setup.cameraBaseTime = camera->pipeline->baseTime();
  {
    // The frames' colorimetry as GStreamer reads their caps (what the
    // preview and the stills convert from too).
    const gst::SamplePtr newest = camera->pipeline->newestFrame();
    GstVideoInfo info;
    GstCaps* caps = newest ? gst_sample_get_caps(newest.get()) : nullptr;
    if (caps != nullptr && gst_video_info_from_caps(&info, caps)) {
      setup.colorimetry = info.colorimetry;
    } else {
      gst_video_colorimetry_from_string(&setup.colorimetry, GST_VIDEO_COLORIMETRY_BT601);
      if (format.jpeg) setup.colorimetry.range = GST_VIDEO_COLOR_RANGE_0_255;
    }
  }
  if (camera->options.sound) {
    bool own = false;
    const std::optional<gst::WatchedMicrophone> microphone =
        gst::microphoneFor(camera->description, m_watcher->microphones(), &own);
    if (microphone) {
      setup.microphone = microphone->device;
      setup.audioBitrate_bps = std::max(camera->settings.audioBitrate_bps, kSoundBitrate_bps);
      trace(QStringLiteral("Camera %1 records sound from %2 (%3)")
                .arg(cameraId)
                .arg(microphone->name,
                     own ? QStringLiteral("the camera's own") : QStringLiteral("another input")));
    } else {
      trace(QStringLiteral("Camera %1 records without sound: no sound input").arg(cameraId));
      emit recordingWithoutSound(cameraId);
    }
  }
  camera->recordingFile = capture::RecordingFile::create(QStringLiteral(".mp4"));
  camera->recordingFailure.clear();
  const QString path = camera->recordingFile.path();
  setup.path = path;
  const std::shared_ptr<Relay> relay = m_relay;
  gst::Recorder::Events events;
  events.failed = [relay, serial](CaptureErrorKind kind, const QString& description) {
    relay->post([serial, kind, description](GstreamerCaptureService& service) {
      service.onRecordingFailed(serial, kind, description);
    });
  };
  events.level = [relay, serial](double peak) {
    relay->post([serial, peak](GstreamerCaptureService& service) {
      const Camera* recording = service.findBySerial(serial);
      if (recording != nullptr && recording->recorder) emit service.soundLevel(recording->id, peak);
    });
  };
  struct Made {
    std::shared_ptr<gst::Recorder> recorder;
    QString error;
    CaptureErrorKind kind = CaptureErrorKind::other;
  };
  QFuture<Made> making = QtConcurrent::run(m_pool, [setup, events]() -> Made {
    try {
      return {gst::Recorder::create(setup, events), {}, {}};
    } catch (const CaptureError& e) {
      return {nullptr, e.message(), e.kind()};
    }
  });
  const std::optional<Made> made = co_await capture::awaitResult(making);
  camera = findBySerial(serial);
  if (!made || !made->recorder) {
    // Nothing was recorded: the empty file goes.
    if (camera != nullptr) camera->recordingFile.release();
    QFile::remove(path);
    throw CaptureError(made ? made->error : QStringLiteral("The recording could not start"),
                       made ? made->kind : CaptureErrorKind::other);
  }
  if (camera == nullptr || !camera->failure.isEmpty()) {
    QFuture<void> ending = QtConcurrent::run(
        m_pool, [recorder = made->recorder] { recorder->finish(std::chrono::milliseconds(0)); });
    Q_UNUSED(ending)
    if (camera != nullptr) camera->recordingFile.release();
    QFile::remove(path);
    throw CaptureError(camera == nullptr ? QStringLiteral("The camera was disposed")
                                         : camera->failure);
  }
  camera->recorder = made->recorder;
  camera->pipeline->setRecorder(made->recorder);
  if (setup.microphone && !made->recorder->hasSound()) {
    // The input was there but could not be recorded (no AAC encoder, or the
    // input would not open): silent, and the user is told so.
    emit recordingWithoutSound(cameraId);
  }
  trace(QStringLiteral("Camera %1 records to %2 (%3, %4 fps, %5 kbit/s%6)")
            .arg(cameraId)
            .arg(path, made->recorder->encoderName())
            .arg(setup.frameRate_fps)
            .arg(setup.videoBitrate_bps / 1000)
            .arg(made->recorder->hasSound() ? QStringLiteral(", with sound") : QString()));
}

QCoro::Task<QString> GstreamerCaptureService::stopVideoRecording(int cameraId) {
  Camera* camera = findCamera(cameraId);
  if (!camera->recorder) {
    throw CaptureError(QStringLiteral("Camera %1 is not recording").arg(cameraId));
  }
  const std::shared_ptr<gst::Recorder> recorder = std::move(camera->recorder);
  camera->recorder.reset();
  camera->pipeline->setRecorder(nullptr);
  // The file (and its lock) stays claimed until the stream has ended in it.
  auto file = std::make_shared<capture::RecordingFile>(std::move(camera->recordingFile));
  const QString path = file->path();
  QFuture<gst::Recorder::Outcome> ending =
      QtConcurrent::run(m_pool, [recorder] { return recorder->finish(kRecordingEnd); });
  const std::optional<gst::Recorder::Outcome> outcome = co_await capture::awaitResult(ending);
  // The file is the caller's from here (or the recovery's, if unfinished).
  file->release();
  if (!outcome || outcome->frames == 0) {
    QFile::remove(path);  // no frame reached it: nothing was recorded
    throw CaptureError(QStringLiteral("No recording was written"),
                       outcome ? outcome->kind : CaptureErrorKind::other);
  }
  if (outcome->complete) co_return path;
  // Every fragment that reached the file plays; what could not be finished
  // stays where the next start's recovery finds it.
  throw CaptureError(QStringLiteral("The recording could not be finished (%1); it was kept at %2")
                         .arg(outcome->error, path),
                     outcome->kind, QFileInfo(path).size() > 0 ? path : QString());
}

QCoro::Task<> GstreamerCaptureService::setZoomLevel(int cameraId, double level) {
  Camera* camera = findCamera(cameraId);
  const double zoom = std::isnan(level) ? 1.0 : std::clamp(level, 1.0, kMaxDigitalZoom);
  if (!camera->pipeline || !camera->pipeline->requestZoom(zoom)) co_return;
  // Requested here, in call order; put in place on a worker (see applyZoom()).
  QFuture<void> applying =
      QtConcurrent::run(m_pool, [pipeline = camera->pipeline] { pipeline->applyZoom(); });
  co_await applying;
}

std::unique_ptr<ControlDevice> GstreamerCaptureService::createControlDevice(int cameraId) {
  const Camera* camera = findCamera(cameraId);
  const gst::StructurePtr properties(
      camera->device ? gst_device_get_properties(camera->device.get()) : nullptr);
  if (gst::stringField(properties.get(), "device.api") == QLatin1String("pivora-virtual")) {
    // A virtual camera plays what its fixture entry says, controls included,
    // and applies them to its picture itself: its element takes the picture
    // they ask for. Never V4L2, whatever node its entry names.
    const QByteArray definitions = gst::stringField(properties.get(), "pivora.controls").toUtf8();
    if (definitions.isEmpty() || !camera->pipeline) return nullptr;
    // The element wrote the list itself; anything else is the parser's to report.
    const QJsonDocument document = QJsonDocument::fromJson(definitions);
    const QJsonValue value =
        document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
    std::shared_ptr<GstElement> source(camera->pipeline->source().release(),
                                       [](GstElement* element) { gst_object_unref(element); });
    return capture::fixtureCameraControls(
        value, camera->description.name, [source](const PictureAdjustment& picture) {
          g_object_set(source.get(), "brightness", picture.brightness, "contrast", picture.contrast,
                       "saturation", picture.saturation, "warmth", picture.warmth, "zoom",
                       picture.zoom, nullptr);
        });
  }
  if (camera->description.devicePath.startsWith(QLatin1String("/dev/"))) {
    return createV4l2ControlDevice(camera->description.devicePath);
  }
  return nullptr;
}

void GstreamerCaptureService::setRecordingOptions(int cameraId, RecordingOptions options) {
  const auto it = m_cameras.find(cameraId);
  if (it != m_cameras.end()) it->second->options = options;
}

SoundInput GstreamerCaptureService::soundInput(int cameraId) const {
  const auto it = m_cameras.find(cameraId);
  if (it == m_cameras.end()) return {};
  bool own = false;
  const std::optional<gst::WatchedMicrophone> microphone =
      gst::microphoneFor(it->second->description, m_watcher->microphones(), &own);
  if (!microphone) return {};
  return {own ? SoundInput::Kind::cameraMicrophone : SoundInput::Kind::defaultInput,
          microphone->name};
}

double GstreamerCaptureService::maxZoomLevel(int cameraId) const {
  findCamera(cameraId);
  return kMaxDigitalZoom;
}

std::chrono::milliseconds GstreamerCaptureService::recordedLength(int cameraId) const {
  const auto it = m_cameras.find(cameraId);
  if (it == m_cameras.end() || !it->second->recorder) return {};
  return it->second->recorder->recordedLength();
}

QImage GstreamerCaptureService::previewFrame(int cameraId) const {
  const auto it = m_cameras.find(cameraId);
  return it == m_cameras.end() ? QImage() : it->second->lastFrame;
}

void GstreamerCaptureService::setPreviewSize(int cameraId, QSize size_px) {
  const auto it = m_cameras.find(cameraId);
  if (it == m_cameras.end() || !it->second->pipeline) return;
  if (!it->second->pipeline->requestPreviewSize(size_px)) return;
  (void)QtConcurrent::run(m_pool,
                          [pipeline = it->second->pipeline] { pipeline->applyPreviewSize(); });
}

QCoro::Task<> GstreamerCaptureService::dispose(int cameraId) {
  findCamera(cameraId);
  emit cameraClosing(cameraId);
  const auto it = m_cameras.find(cameraId);
  if (it == m_cameras.end()) co_return;  // a receiver disposed it already
  std::unique_ptr<Camera> camera = std::move(it->second);
  m_cameras.erase(it);
  emit camerasChanged();
  if (camera->recorder) {
    // Closed while recording: the stream is ended into the file, which is
    // kept (never delete what was recorded). Without a stop by the caller
    // nobody takes it now; the next start's recovery puts it in the album.
    trace(QStringLiteral("Camera %1 closed while recording; the recording is kept at %2")
              .arg(cameraId)
              .arg(camera->recordingFile.path()));
  }
  if (camera->hung) {
    // Its device never answered: the teardown would wait on it too. Left
    // to a thread of its own, never waited for.
    trace(QStringLiteral("Camera %1 does not answer; its teardown is left to a thread of its own")
              .arg(cameraId));
    leaveTeardownToOwnThread(std::move(camera->pipeline));
    co_return;
  }
  QFuture<void> closing = QtConcurrent::run(
      m_pool, teardown(std::move(camera->recorder),
                       std::make_shared<capture::RecordingFile>(std::move(camera->recordingFile)),
                       std::move(camera->pipeline)));
  auto settling = settle(closing, kRecordingEnd + kTeardownWait);
  if (!co_await std::move(settling)) {
    trace(QStringLiteral("Camera %1 did not close in time; its teardown goes on").arg(cameraId));
  }
}

QList<CameraFormat> GstreamerCaptureService::offeredFormats(const QByteArray& deviceId) const {
  const std::optional<gst::WatchedCamera> watched = m_watcher->find(deviceId);
  if (!watched || !watched->device) return {};
  const gst::CapsPtr caps(gst_device_get_caps(watched->device.get()));
  return gst::offeredFormats(caps.get());
}

}  // namespace orvex
