/*
 * Simulates a capture service whose cameras come from a JSON fixture file, which is read again on
 * every query, so editing the file plugs cameras in and out. A watcher on the file and its folder
 * calls fixtureChanged(), which marks cameras whose entry has vanished as unplugged and pauses
 * their engines. Each created camera gets a SimulatedCameraEngine on a QThread of its own; frames
 * and failures come back queued and are matched by serial, because ids are reused after dispose.
 * Recording calls hand a promise to the engine's thread, await its future and then look the camera
 * up again by serial, since it may have been disposed meanwhile. Fault switches in the fixture
 * make create, initialize and stop fail, with counts kept per device id for the service's whole
 * life.
 */
#include "capture/simulated_capture_service.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

#include <qcoro/qcorothread.h>

#include "base/background_pool.h"
#include "base/durable_file.h"
#include "base/next_signal.h"
#include "base/time_source.h"
#include "base/trace.h"
#include "capture/jpeg_file.h"
#include "capture_support.h"
#include "simulated_camera_engine.h"

namespace orvex {

using capture::SimulatedCameraEngine;

namespace {

// Larger fixtures are refused before they are parsed.
constexpr qint64 kMaxFixtureSize_bytes = 16 * 1024 * 1024;
// Upper bound for an entry's width and height; the lower bound of 2 is checked in readFixture().
constexpr int kMaxSide_px = 8192;
// How long stopEngine() and dispose() wait for an engine's thread to end; the engine's own
// shutdown may block it for several seconds while the encoder finishes.
constexpr int kEngineStopWait_ms = 5000;

}  // namespace

// One validated fixture entry; every field keeps the default shown here when its key is absent
// from the entry.
struct SimulatedCaptureService::FixtureCamera {
  CameraDescription description;
  QSize size_px{1280, 720};
  double maxZoom = 4.0;
  QJsonValue controls;  // the entry's "controls" (read when the camera's controls are)
  // 0 never fails, n fails the first n attempts for this device id (counted in m_createFailures),
  // -1 fails every attempt.
  int failCreate = 0;   // -1 = always
  bool failInitialize = false;
  int failStop = 0;  // -1 = always
};

// The service's record of a created camera; it owns the raw thread and engine pointers, which
// stopEngine() with wait or dispose() delete.
struct SimulatedCaptureService::Camera {
  int id = 0;
  quint64 serial = 0;  // unique over the service's life, unlike the id
  FixtureCamera fixture;
  MediaSettings settings;
  QThread* thread = nullptr;
  SimulatedCameraEngine* engine = nullptr;
  // Keeps repeated initializeCamera() calls from scheduling more than one delayed start.
  bool startRequested = false;
  // Set by the first frame that reaches onFrame().
  bool initialized = false;
  // Set by fixtureChanged() when the entry disappears; nothing in this service clears it, so a
  // returning entry does not revive the camera.
  bool unplugged = false;
  // Set before the engine is asked to start, so a second start during the wait is refused; cleared
  // when the start fails or a stop returns.
  bool recording = false;
  // The running recording's file and its lock; released once a stop hands
  // the file over, kept (and the file too) when the camera goes without one.
  capture::RecordingFile recordingFile;
  // The last level given to setZoomLevel(), already clamped.
  double zoom = 1.0;
  // The newest delivered frame, read by takePicture() and previewFrame().
  QImage lastFrame;
};

SimulatedCaptureService::SimulatedCaptureService(QString fixturePath, QObject* parent)
    : CaptureService(parent), m_fixturePath(std::move(fixturePath)) {
  // Paths that do not exist now are not watched; a fixture created later in an existing folder
  // shows up as a directory change, and fixtureChanged() then adds the file.
  m_watcher = new QFileSystemWatcher(this);
  // The folder too: a fixture replaced by a rename drops the watch on the file.
  const QFileInfo info(m_fixturePath);
  if (info.absoluteDir().exists()) m_watcher->addPath(info.absolutePath());
  if (info.exists()) m_watcher->addPath(info.absoluteFilePath());
  connect(m_watcher, &QFileSystemWatcher::fileChanged, this,
          &SimulatedCaptureService::fixtureChanged);
  connect(m_watcher, &QFileSystemWatcher::directoryChanged, this,
          &SimulatedCaptureService::fixtureChanged);
}

SimulatedCaptureService::~SimulatedCaptureService() {
  // Blocks until each engine's thread ends or the wait limit passes, so destroying the service can
  // take several seconds per recording camera.
  for (auto& [id, camera] : m_cameras) stopEngine(*camera, /*wait=*/true);
}

// Rejects the whole file when it cannot be opened, is too large, is not a JSON object or has a
// non-list "cameras"; otherwise skips each bad entry with its index and reason and keeps the rest.
QList<SimulatedCaptureService::FixtureCamera> SimulatedCaptureService::readFixture() {
  QStringList problems;
  QList<FixtureCamera> fixtureCameras;
  // Logs only when the joined problem text differs from the last call's, so a file broken the same
  // way is reported once; a clean read stores the empty text and so re-arms the report.
  const auto report = [&] {
    const QString text = problems.join(QStringLiteral("; "));
    if (text != m_lastFixtureProblem) {
      m_lastFixtureProblem = text;
      if (!text.isEmpty()) traceError(QStringLiteral("Simulated cameras: ") + text);
    }
  };

  QFile file(m_fixturePath);
  if (!file.open(QIODevice::ReadOnly)) {
    problems
        << QStringLiteral("cannot read the fixture %1 (%2)").arg(m_fixturePath, file.errorString());
    report();
    return {};
  }
  if (file.size() > kMaxFixtureSize_bytes) {
    problems << QStringLiteral("the fixture %1 is too large").arg(m_fixturePath);
    report();
    return {};
  }
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
  if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
    problems << QStringLiteral("the fixture %1 is not a JSON object (%2)")
                    .arg(m_fixturePath, parseError.errorString());
    report();
    return {};
  }
  const QJsonValue list = document.object().value(QStringLiteral("cameras"));
  if (!list.isArray()) {
    // An absent or null "cameras" simply means no cameras and is not reported.
    if (!list.isUndefined() && !list.isNull()) {
      problems << QStringLiteral("\"cameras\" is not a list");
    }
    report();
    return {};
  }

  // A fault switch: true = always, a count = that many times, absent = never.
  const auto faultCount = [](const QJsonValue& value, bool* ok) {
    *ok = true;
    // Examples: absent or null gives 0, true gives -1, 3 gives 3; 2.5, -1, 2000000 or "3" set ok
    // to false.
    if (value.isUndefined() || value.isNull()) return 0;
    if (value.isBool()) return value.toBool() ? -1 : 0;
    // Non-numbers read as -1 here and so fail the count < 0 test.
    const double count = value.toDouble(-1);
    if (!value.isDouble() || count < 0 || count != std::floor(count) || count > 1e6) {
      *ok = false;
      return 0;
    }
    return static_cast<int>(count);
  };
  // Counts entries per name so far, for the occurrence number in the device id below.
  QHash<QString, int> nameCount;
  const QJsonArray entries = list.toArray();
  for (qsizetype i = 0; i < entries.size(); ++i) {
    const auto skip = [&](const QString& why) {
      problems << QStringLiteral("camera %1 skipped: %2").arg(i).arg(why);
    };
    if (!entries[i].isObject()) {
      skip(QStringLiteral("not an object"));
      continue;
    }
    const QJsonObject entry = entries[i].toObject();
    FixtureCamera parsed;
    parsed.description.name = entry.value(QStringLiteral("name")).toString();
    if (parsed.description.name.trimmed().isEmpty()) {
      skip(QStringLiteral("no \"name\""));
      continue;
    }
    const QJsonValue lens = entry.value(QStringLiteral("lens"));
    // An absent lens or "external" keeps the description's default direction.
    if (lens == QJsonValue(QStringLiteral("front"))) {
      parsed.description.lensDirection = LensDirection::front;
    } else if (lens == QJsonValue(QStringLiteral("back"))) {
      parsed.description.lensDirection = LensDirection::back;
    } else if (!lens.isUndefined() && lens != QJsonValue(QStringLiteral("external"))) {
      skip(QStringLiteral("\"lens\" is not front, back or external"));
      continue;
    }
    const QJsonValue width = entry.value(QStringLiteral("width"));
    const QJsonValue height = entry.value(QStringLiteral("height"));
    // Both keys absent keeps 1280x720; if only one is given, the other reads as -1 and the entry
    // is skipped.
    if (!width.isUndefined() || !height.isUndefined()) {
      const int w = width.toInt(-1);
      const int h = height.toInt(-1);
      if (w < 2 || h < 2 || w > kMaxSide_px || h > kMaxSide_px) {
        skip(QStringLiteral("\"width\" and \"height\" must be whole numbers from 2 to %1")
                 .arg(kMaxSide_px));
        continue;
      }
      parsed.size_px = QSize(w, h);
    }
    // An absent or non-integer value reads as 0; for example 450 and -90 are both rejected.
    const int orientation = entry.value(QStringLiteral("sensor_orientation")).toInt(0);
    if (orientation % 90 != 0 || orientation < 0 || orientation >= 360) {
      skip(QStringLiteral("\"sensor_orientation\" must be 0, 90, 180 or 270"));
      continue;
    }
    parsed.description.sensorOrientation_deg = orientation;
    const QJsonValue maxZoom = entry.value(QStringLiteral("max_zoom"));
    if (!maxZoom.isUndefined()) {
      const double value = maxZoom.toDouble(0);
      // Written negated so that any value that is not a number in range, including a non-number
      // read as 0, is rejected.
      if (!(value >= 1.0 && value <= 100.0)) {
        skip(QStringLiteral("\"max_zoom\" must be a number from 1 to 100"));
        continue;
      }
      parsed.maxZoom = value;
    }
    bool ok = true;
    parsed.failCreate = faultCount(entry.value(QStringLiteral("fail_create")), &ok);
    bool okStop = true;
    parsed.failStop = faultCount(entry.value(QStringLiteral("fail_stop_recording")), &okStop);
    const QJsonValue failInit = entry.value(QStringLiteral("fail_initialize"));
    // Unlike the other two switches, fail_initialize takes no count: only absent, null or a
    // boolean.
    if (!ok || !okStop || !(failInit.isUndefined() || failInit.isNull() || failInit.isBool())) {
      skip(QStringLiteral("a fault switch is neither true/false nor a count"));
      continue;
    }
    parsed.failInitialize = failInit.toBool(false);
    parsed.controls = entry.value(QStringLiteral("controls"));
    // The USB device the camera belongs to, when the entry names it.
    parsed.description.usb =
        UsbIdentity::fromInstanceId(entry.value(QStringLiteral("usb_instance_id")).toString());
    // Same-named cameras stay apart by their position among their namesakes.
    const int occurrence = nameCount[parsed.description.name]++;
    // Two entries named "Cam" become "sim:Cam#0" and "sim:Cam#1"; swapping their order in the file
    // swaps their ids.
    parsed.description.deviceId =
        QStringLiteral("sim:%1#%2").arg(parsed.description.name).arg(occurrence).toUtf8();
    fixtureCameras << parsed;
  }
  report();
  return fixtureCameras;
}

QList<CameraDescription> SimulatedCaptureService::availableCameras() {
  QList<CameraDescription> cameras;
  // Parses the fixture afresh on every call.
  for (const FixtureCamera& known : readFixture()) cameras << known.description;
  return cameras;
}

void SimulatedCaptureService::fixtureChanged() {
  const QFileInfo info(m_fixturePath);
  // Re-adds the file watch, which a replace by rename drops while the folder watch survives.
  if (info.exists() && !m_watcher->files().contains(info.absoluteFilePath())) {
    m_watcher->addPath(info.absoluteFilePath());
  }
  const QList<FixtureCamera> fixtureCameras = readFixture();
  QList<int> unplugged;
  for (auto& [id, camera] : m_cameras) {
    if (camera->unplugged) continue;
    const bool present =
        std::any_of(fixtureCameras.begin(), fixtureCameras.end(), [&](const FixtureCamera& known) {
          return known.description.deviceId == camera->fixture.description.deviceId;
        });
    if (present) continue;
    camera->unplugged = true;
    QMetaObject::invokeMethod(camera->engine, &SimulatedCameraEngine::pause, Qt::QueuedConnection);
    unplugged << id;
  }
  // The signals go out only after the loop over m_cameras, as receivers may dispose cameras and
  // change the map.
  for (int id : unplugged) {
    trace(QStringLiteral("Simulated camera %1 was unplugged").arg(id));
    emit cameraError(id, QStringLiteral("The camera was disconnected"));
  }
  if (!unplugged.isEmpty()) emit camerasChanged();
}

// Throws CaptureError for an unknown id rather than returning null.
SimulatedCaptureService::Camera* SimulatedCaptureService::findCamera(int cameraId) const {
  const auto it = m_cameras.find(cameraId);
  if (it == m_cameras.end()) {
    throw CaptureError(QStringLiteral("Unknown camera id %1").arg(cameraId));
  }
  return it->second.get();
}

// Linear search; returns null once the camera is disposed, which is how the awaiting tasks notice
// disposal.
SimulatedCaptureService::Camera* SimulatedCaptureService::findBySerial(quint64 serial) const {
  for (const auto& [id, camera] : m_cameras) {
    if (camera->serial == serial) return camera.get();
  }
  return nullptr;
}

QCoro::Task<int> SimulatedCaptureService::createCamera(CameraDescription description,
                                                       MediaSettings settings) {
  const QList<FixtureCamera> fixtureCameras = readFixture();
  const auto match = std::find_if(
      fixtureCameras.begin(), fixtureCameras.end(), [&](const FixtureCamera& candidate) {
        // Without a device id the first entry of that name matches, i.e. its occurrence #0.
        return description.deviceId.isEmpty()
                   ? candidate.description.name == description.name
                   : candidate.description.deviceId == description.deviceId;
      });
  if (match == fixtureCameras.end()) {
    throw CaptureError(QStringLiteral("Camera \"%1\" is not attached").arg(description.name));
  }
  const QByteArray& deviceId = match->description.deviceId;
  // A device can back only one camera at a time.
  for (const auto& [id, camera] : m_cameras) {
    if (camera->fixture.description.deviceId == deviceId) {
      throw CaptureError(QStringLiteral("A camera for \"%1\" already exists (id %2)")
                             .arg(match->description.name)
                             .arg(id));
    }
  }
  // With failCreate 2 the first two attempts throw and the third succeeds; the count survives
  // disposal, as it lives in the service.
  if (match->failCreate != 0) {
    int& injected = m_createFailures[deviceId];
    if (match->failCreate < 0 || injected < match->failCreate) {
      ++injected;
      throw CaptureError(
          QStringLiteral("A camera for \"%1\" already exists").arg(match->description.name));
    }
  }

  // Takes the lowest free id starting at 1, so a disposed camera's id comes back; the serial does
  // not.
  int id = 1;
  while (m_cameras.count(id) != 0) ++id;
  auto camera = std::make_unique<Camera>();
  camera->id = id;
  camera->serial = m_nextSerial++;
  camera->fixture = *match;
  camera->settings = settings;
  // Text needs fonts, which need a GUI application.
  const bool drawText = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
  // The engine sets this from 0 to 1 before it emits and the receiver below resets it, so each
  // camera has at most one frame queued here.
  auto framesInFlight = std::make_shared<std::atomic<int>>(0);
  camera->engine = new SimulatedCameraEngine(match->description.name, match->size_px,
                                             settings.frameRate_fps, drawText, framesInFlight);
  // No parent: the thread is deleted explicitly in stopEngine() or dispose().
  camera->thread = new QThread();
  camera->thread->setObjectName(QStringLiteral("simulated camera %1").arg(id));
  camera->engine->moveToThread(camera->thread);
  const quint64 serial = camera->serial;
  connect(
      camera->engine, &SimulatedCameraEngine::frameReady, this,
      [this, serial, framesInFlight](const QImage& frame) {
        framesInFlight->store(0);
        onFrame(serial, frame);
      },
      Qt::QueuedConnection);
  connect(
      camera->engine, &SimulatedCameraEngine::recordingFailed, this,
      [this, serial](CaptureErrorKind kind, const QString& reason) {
        Camera* failed = findBySerial(serial);
        // Forwarded only while the service still counts the camera as recording.
        if (failed != nullptr && failed->recording) emit recordingFailed(failed->id, kind, reason);
      },
      Qt::QueuedConnection);
  camera->thread->start();
  m_cameras.emplace(id, std::move(camera));
  co_return id;
}

void SimulatedCaptureService::onFrame(quint64 serial, const QImage& frame) {
  Camera* camera = findBySerial(serial);
  // Frames from an unplugged camera are dropped.
  if (camera == nullptr || camera->unplugged) return;
  camera->lastFrame = frame;
  const bool first = !camera->initialized;
  camera->initialized = true;
  const int id = camera->id;
  // Receivers may dispose the camera: nothing below touches it.
  emit previewFrameChanged(id, frame);
  // The first frame's camerasChanged is what wakes initializeCamera()'s wait.
  if (first) emit camerasChanged();
}

QCoro::Task<> SimulatedCaptureService::initializeCamera(int cameraId,
                                                        std::chrono::milliseconds timeout) {
  Camera* camera = findCamera(cameraId);
  const quint64 serial = camera->serial;
  // A timeout of zero or less waits without limit.
  const QDeadlineTimer deadline = timeout.count() > 0 ? QDeadlineTimer(TimeSource::real(timeout))
                                                      : QDeadlineTimer(QDeadlineTimer::Forever);
  // With failInitialize no start is ever scheduled, so only the deadline, an unplug or dispose
  // ends the wait.
  if (!camera->startRequested && !camera->fixture.failInitialize) {
    camera->startRequested = true;
    // kStartDelay runs through TimeSource, unlike the engine's frame timer, which keeps real time.
    TimeSource::singleShot(kStartDelay, this, [this, serial] {
      Camera* started = findBySerial(serial);
      if (started == nullptr || started->unplugged) return;
      QMetaObject::invokeMethod(started->engine, &SimulatedCameraEngine::start,
                                Qt::QueuedConnection);
    });
  }
  for (;;) {
    // Looked up again on every pass, as the camera may have been disposed while this coroutine was
    // suspended.
    camera = findBySerial(serial);
    if (camera == nullptr) {
      throw CaptureError(
          QStringLiteral("Camera %1 was disposed during initialization").arg(cameraId));
    }
    if (camera->unplugged) {
      throw CaptureError(QStringLiteral("Camera %1 was disconnected").arg(cameraId));
    }
    if (camera->initialized) break;
    if (deadline.hasExpired()) {
      throw CaptureError(QStringLiteral("Camera %1 did not initialize within %2 ms")
                             .arg(cameraId)
                             .arg(timeout.count()));
    }
    // Any camerasChanged wakes this, not only this camera's first frame, so the loop checks every
    // condition again.
    auto changing = nextSignal(this, &SimulatedCaptureService::camerasChanged,
                               std::chrono::milliseconds(deadline.remainingTime()));
    co_await std::move(changing);
  }
  emit cameraInitialized(cameraId, QSizeF(camera->fixture.size_px));
}

QCoro::Task<QString> SimulatedCaptureService::takePicture(int cameraId) {
  Camera* camera = findCamera(cameraId);
  if (camera->unplugged) {
    throw CaptureError(QStringLiteral("Camera %1 was disconnected").arg(cameraId));
  }
  if (!camera->initialized || camera->lastFrame.isNull()) {
    throw CaptureError(QStringLiteral("Camera %1 is not initialized").arg(cameraId));
  }
  // A copy of the frame, so the background write does not depend on the camera staying alive.
  const QImage frame = camera->lastFrame;
  const QString path =
      capture::createTemporaryFile(QStringLiteral("picture_"), QStringLiteral(".jpg"));
  // Named: g++ 12 destroys a capturing lambda inside a co_await expression twice.
  QFuture<QString> writing = QtConcurrent::run(fileStepsPool(), [frame, path] {
    return capture::writeJpeg(frame, path, capture::kStillQuality);
  });
  const std::optional<QString> error = co_await capture::awaitResult(writing);
  // An empty string is success; no result at all or any text is a failure, and the partial file is
  // removed.
  if (!error.has_value() || !error->isEmpty()) {
    QFile::remove(path);
    const QString message = error.value_or(QStringLiteral("The picture was not written"));
    throw CaptureError(message, file::textSaysDiskFull(message) ? CaptureErrorKind::diskFull
                                                                : CaptureErrorKind::other);
  }
  co_return path;
}

QCoro::Task<> SimulatedCaptureService::startVideoRecording(int cameraId) {
  Camera* camera = findCamera(cameraId);
  if (camera->unplugged) {
    throw CaptureError(QStringLiteral("Camera %1 was disconnected").arg(cameraId));
  }
  if (!camera->initialized) {
    throw CaptureError(QStringLiteral("Camera %1 is not initialized").arg(cameraId));
  }
  if (camera->recording) {
    throw CaptureError(QStringLiteral("Camera %1 is already recording").arg(cameraId));
  }
  // Checked before any file or state is created, so a missing ffmpeg leaves the camera untouched.
  const QString program = capture::findFfmpeg();
  if (program.isEmpty()) {
    throw CaptureError(QStringLiteral("Cannot record: the ffmpeg program was not found"));
  }
  capture::RecordingFile file = capture::RecordingFile::create(QStringLiteral(".mp4"));
  const QString path = file.path();
  camera->recordingFile = std::move(file);
  camera->recording = true;
  const quint64 serial = camera->serial;
  auto promise = std::make_shared<QPromise<QString>>();
  promise->start();
  QFuture<QString> started = promise->future();
  SimulatedCameraEngine* engine = camera->engine;
  const int bitrate_bps = camera->settings.videoBitrate_bps;
  QMetaObject::invokeMethod(
      engine,
      [engine, promise, program, path, bitrate_bps] {
        engine->startRecording(promise, program, path, bitrate_bps);
      },
      Qt::QueuedConnection);
  // The engine fulfils this with "" once ffmpeg has started, or with an error text, also when it
  // shuts down first.
  const std::optional<QString> error = co_await capture::awaitResult(started);
  camera = findBySerial(serial);
  // Fails when the promise gave no result, gave an error, or the camera was disposed during the
  // wait.
  if (!error.has_value() || !error->isEmpty() || camera == nullptr) {
    if (camera != nullptr) {
      camera->recording = false;
      camera->recordingFile.release();
    }
    // Nothing was recorded into it (the encoder never took a frame).
    if (QFileInfo(path).size() == 0) QFile::remove(path);
    throw CaptureError(error.has_value() && !error->isEmpty()
                           ? *error
                           : QStringLiteral("The camera was disposed"));
  }
}

QCoro::Task<QString> SimulatedCaptureService::stopVideoRecording(int cameraId) {
  Camera* camera = findCamera(cameraId);
  if (!camera->recording) {
    throw CaptureError(QStringLiteral("Camera %1 is not recording").arg(cameraId));
  }
  bool fail = false;
  // Injected stop failures are counted per device id like the create ones; with fail set the
  // engine kills its encoder and reports the kept file.
  if (camera->fixture.failStop != 0) {
    int& injected = m_stopFailures[camera->fixture.description.deviceId];
    if (camera->fixture.failStop < 0 || injected < camera->fixture.failStop) {
      ++injected;
      fail = true;
    }
  }
  const quint64 serial = camera->serial;
  auto promise = std::make_shared<QPromise<capture::RecordingOutcome>>();
  promise->start();
  QFuture<capture::RecordingOutcome> stopped = promise->future();
  SimulatedCameraEngine* engine = camera->engine;
  QMetaObject::invokeMethod(
      engine, [engine, promise, fail] { engine->stopRecording(promise, fail); },
      Qt::QueuedConnection);
  const std::optional<capture::RecordingOutcome> outcome = co_await capture::awaitResult(stopped);
  // Whatever the outcome, the camera stops counting as recording, so the next start is allowed.
  camera = findBySerial(serial);
  if (camera != nullptr) {
    camera->recording = false;
    // The file is the caller's now; a failed one's is free for the next
    // start's recovery unless the caller saves it first.
    camera->recordingFile.release();
  }
  // No result means the promise ended without one.
  if (!outcome.has_value()) throw CaptureError(QStringLiteral("The camera was disposed"));
  // keptFile travels with the error so the caller can still find what was recorded.
  if (!outcome->error.isEmpty())
    throw CaptureError(outcome->error, outcome->kind, outcome->keptFile);
  co_return outcome->path;
}

QCoro::Task<> SimulatedCaptureService::setZoomLevel(int cameraId, double level) {
  Camera* camera = findCamera(cameraId);
  // NaN gives 1.0; anything else is clamped to 1..maxZoom, e.g. 10 with maxZoom 4 gives 4.
  const double zoom = std::isnan(level) ? 1.0 : std::clamp(level, 1.0, camera->fixture.maxZoom);
  camera->zoom = zoom;
  // Called directly across threads: the engine keeps the level in an atomic and uses it from its
  // next frame.
  camera->engine->setZoom(zoom);
  co_return;
}

std::unique_ptr<ControlDevice> SimulatedCaptureService::createControlDevice(int cameraId) {
  const Camera* camera = findCamera(cameraId);
  return capture::fixtureCameraControls(
      camera->fixture.controls, camera->fixture.description.name,
      [slot = camera->engine->pictureSlot()](const PictureAdjustment& picture) {
        slot->set(picture);
      });
}

double SimulatedCaptureService::maxZoomLevel(int cameraId) const {
  return findCamera(cameraId)->fixture.maxZoom;
}

std::chrono::milliseconds SimulatedCaptureService::recordedLength(int cameraId) const {
  const auto it = m_cameras.find(cameraId);
  // Zero when the camera is unknown, not recording or has no engine.
  if (it == m_cameras.end() || !it->second->recording || it->second->engine == nullptr) return {};
  return it->second->engine->recordedLength();
}

QImage SimulatedCaptureService::previewFrame(int cameraId) const {
  const auto it = m_cameras.find(cameraId);
  return it == m_cameras.end() ? QImage() : it->second->lastFrame;
}

void SimulatedCaptureService::stopEngine(Camera& camera, bool wait) {
  SimulatedCameraEngine* engine = camera.engine;
  // The thread this service lives on, where the engine must end up to be deleted.
  QThread* owner = thread();
  // On the engine's thread: stop, hand the engine back to this thread so it
  // can be deleted here, end the thread.
  QMetaObject::invokeMethod(
      engine,
      [engine, owner] {
        engine->shutdown();
        // Qt only lets an object be moved from the thread it lives on, so this has to run on the
        // engine's thread before it quits.
        engine->moveToThread(owner);
        QThread::currentThread()->quit();
      },
      Qt::QueuedConnection);
  if (wait) {
    // Waits at most kEngineStopWait_ms; the engine and thread are deleted after that either way.
    camera.thread->wait(kEngineStopWait_ms);
    delete camera.engine;
    delete camera.thread;
    camera.engine = nullptr;
    camera.thread = nullptr;
  }
}

QCoro::Task<> SimulatedCaptureService::dispose(int cameraId) {
  // Throws for an unknown id before anything is signalled.
  findCamera(cameraId);
  emit cameraClosing(cameraId);
  const auto it = m_cameras.find(cameraId);
  // The map is searched again because a cameraClosing receiver may have disposed the camera
  // already.
  if (it == m_cameras.end()) co_return;  // a receiver disposed it already
  std::unique_ptr<Camera> camera = std::move(it->second);
  // Removed before the wait, so pending tasks find no camera by serial and fail instead of
  // touching it.
  m_cameras.erase(it);
  emit camerasChanged();
  stopEngine(*camera, /*wait=*/false);
  auto stopping = qCoro(camera->thread);
  // Waits without blocking the event loop first; only after kEngineStopWait_ms does the blocking
  // wait below take over.
  co_await stopping.waitForFinished(std::chrono::milliseconds(kEngineStopWait_ms));
  if (!camera->thread->isFinished()) camera->thread->wait();
  delete camera->engine;
  delete camera->thread;
}

QList<CameraFormat> SimulatedCaptureService::offeredFormats(const QByteArray& deviceId) {
  for (const FixtureCamera& camera : readFixture()) {
    if (camera.description.deviceId == deviceId) {
      // A single RGB format at the fixture's size; unknown device ids get an empty list.
      return {CameraFormat{QStringLiteral("RGB"), camera.size_px, {}}};
    }
  }
  return {};
}

}  // namespace orvex
