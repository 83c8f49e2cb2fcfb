// The simulated capture service: cameras described by a fixture file.
//
// The fixture is the JSON file that ORVEX_SIMULATION names (shared with the
// USB plugin's fixture backend, which ignores this key). Its "cameras" list
// gives the cameras, in order:
//
//   "cameras": [ { "name": "HD Webcam C270",   // required, non-empty
//                  "lens": "external",          // "front" | "back" | "external" (default)
//                  "width": 1280, "height": 720, // native picture size, 2..8192 (default 1280x720)
//                  "sensor_orientation": 0,     // 0/90/180/270 (default 0)
//                  "max_zoom": 4.0,             // largest zoom level, >= 1 (default 4)
//                  "controls": [ ... ],         // the camera's own controls (see
//                                               // controls/fixture_controls.h), applied
//                                               // to its picture (picture_adjustment.h)
//                  // Faults, to drive callers' retry paths:
//                  "fail_create": 1,            // creation fails with "... already exists":
//                                               // true = always, N = the next N creations
//                  "fail_initialize": true,     // initialisation never completes (the
//                                               // caller's time-out or a dispose ends it)
//                  "fail_stop_recording": 1     // the recording cannot be finished: the stop
//                                               // throws with what was written as keptFile();
//                                               // true = always, N = the next N stops
//                } ] }
//
// Fault counters count per camera over the service's life. A missing,
// unreadable or malformed file, or a malformed entry, gives no camera (or
// skips the entry) with a trace line, never a failure. The file is read again
// on every availableCameras() and watched: a camera that leaves the list
// while open reports cameraError() and stops delivering pictures (unplug).
//
// Each camera delivers a moving test pattern at its native size and at the
// frame rate of its media settings: the top-left corner block (1/8 of the
// width, 1/8 of the height) is pure red, the top-right one pure blue, so a
// mirrored picture is easy to detect; colour bars with a box sweeping left to
// right every 2 s; a grey ramp (black left, white right); and at the bottom
// the camera name, the time and the frame counter. Zoom is a centre crop
// scaled back to the native size. Initialisation takes a short product delay
// (orvex::TimeSource). Pictures are JPEG files; recordings are H.264 MP4 files
// encoded by ffmpeg from raw frames at the camera's frame rate (a recording
// fails to start when ffmpeg is missing). The simulated cameras have no sound.
//
// Thread: like every CaptureService; each open camera renders and encodes on
// a thread of its own.
#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <map>
#include <memory>

#include "capture/camera_formats.h"
#include "capture/capture_service.h"

class QFileSystemWatcher;

namespace orvex {

class SimulatedCaptureService final : public CaptureService {
  Q_OBJECT

 public:
  explicit SimulatedCaptureService(QString fixturePath, QObject* parent = nullptr);
  ~SimulatedCaptureService() override;
  Q_DISABLE_COPY_MOVE(SimulatedCaptureService)

  [[nodiscard]] QList<CameraDescription> availableCameras() override;
  QCoro::Task<int> createCamera(CameraDescription camera, MediaSettings settings) override;
  QCoro::Task<> initializeCamera(int cameraId, std::chrono::milliseconds timeout = {}) override;
  QCoro::Task<QString> takePicture(int cameraId) override;
  QCoro::Task<> startVideoRecording(int cameraId) override;
  QCoro::Task<QString> stopVideoRecording(int cameraId) override;
  QCoro::Task<> setZoomLevel(int cameraId, double level) override;
  [[nodiscard]] double maxZoomLevel(int cameraId) const override;
  [[nodiscard]] std::chrono::milliseconds recordedLength(int cameraId) const override;
  // The controls of the camera's fixture entry ("controls"), applied to its
  // picture.
  [[nodiscard]] std::unique_ptr<ControlDevice> createControlDevice(int cameraId) override;
  QCoro::Task<> dispose(int cameraId) override;
  [[nodiscard]] QImage previewFrame(int cameraId) const override;
  // The fixture camera `deviceId` offers one format: RGB at its size, at
  // any rate. Empty for a camera not in the fixture.
  [[nodiscard]] QList<CameraFormat> offeredFormats(const QByteArray& deviceId);

  // The product delay between initializeCamera() and the first picture.
  static constexpr std::chrono::milliseconds kStartDelay{300};

 Q_SIGNALS:
  // Internal: a camera got its first picture, was disposed or unplugged.
  void camerasChanged();

 private:
  struct FixtureCamera;
  struct Camera;
  QList<FixtureCamera> readFixture();
  void fixtureChanged();
  Camera* findCamera(int cameraId) const;  // throws CaptureError
  Camera* findBySerial(quint64 serial) const;
  void onFrame(quint64 serial, const QImage& frame);
  void stopEngine(Camera& camera, bool wait);

  const QString m_fixturePath;
  QString m_lastFixtureProblem;  // traced once until it changes
  QFileSystemWatcher* m_watcher = nullptr;
  std::map<int, std::unique_ptr<Camera>> m_cameras;
  quint64 m_nextSerial = 1;
  QHash<QByteArray, int> m_createFailures;  // per device id: faults injected so far
  QHash<QByteArray, int> m_stopFailures;
};

}  // namespace orvex
