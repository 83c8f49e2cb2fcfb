// The capture service on Qt Multimedia: the system's real cameras (V4L2 on
// Linux, Media Foundation on Windows, through Qt's media backend).
//
// Each created id owns one QCamera, QMediaCaptureSession, QImageCapture,
// QMediaRecorder and QVideoSink. The camera runs the largest format that
// reaches the requested frame rate (else the fastest one); the resolution
// preset does not shrink it. Preview frames are converted to QImage on the
// thread pool, at most one at a time per camera (later frames are dropped
// while one converts). Pictures are JPEG files written by QImageCapture;
// recordings are H.264 in MP4 by QMediaRecorder with the settings' frame rate
// and bit rates. An unplugged camera (gone from QMediaDevices::videoInputs())
// reports cameraError() and must be disposed.
//
// Device waits (ready for capture, picture saved, recorder started/stopped)
// are bounded by product time-outs (orvex::TimeSource).
#pragma once

#include <QTimer>

#include <map>
#include <memory>

#include "capture/capture_service.h"

class QMediaDevices;

namespace orvex {

class MultimediaCaptureService final : public CaptureService {
  Q_OBJECT

 public:
  explicit MultimediaCaptureService(QObject* parent = nullptr);
  ~MultimediaCaptureService() override;
  Q_DISABLE_COPY_MOVE(MultimediaCaptureService)

  [[nodiscard]] QList<CameraDescription> availableCameras() override;
  QCoro::Task<int> createCamera(CameraDescription camera, MediaSettings settings) override;
  QCoro::Task<> initializeCamera(int cameraId, std::chrono::milliseconds timeout = {}) override;
  QCoro::Task<QString> takePicture(int cameraId) override;
  QCoro::Task<> startVideoRecording(int cameraId) override;
  QCoro::Task<QString> stopVideoRecording(int cameraId) override;
  QCoro::Task<> setZoomLevel(int cameraId, double level) override;
  [[nodiscard]] double maxZoomLevel(int cameraId) const override;
  QCoro::Task<> dispose(int cameraId) override;
  [[nodiscard]] QImage previewFrame(int cameraId) const override;
  void setPreviewSize(int cameraId, QSize size_px) override;

  // Product time-out of each device wait.
  static constexpr std::chrono::milliseconds kDeviceTimeout{10'000};

 Q_SIGNALS:
  // Internal: some camera's state changed (frame, capture, recorder, error).
  void camerasChanged();

 private:
  struct Camera;
  Camera* findCamera(int cameraId) const;  // throws CaptureError
  Camera* findBySerial(quint64 serial) const;
  void onPreviewImage(quint64 serial, const QImage& image, QSize frameSize_px);
  void onInputsChanged();
  // Revives cameras that stopped delivering frames, and marks those that
  // stay silent as failed (cameraError).
  void checkStreams();
  // Restarts `camera`'s stream: its source and the session's video output.
  void reviveStream(Camera& camera);
  // The stopped recording `written` as the caller's MP4 file (remuxed from
  // Matroska when `needsRemux`). Throws CaptureError; never deletes data.
  QCoro::Task<QString> finishRecordingFile(QString written, bool needsRemux);
  // Resumes after the next camerasChanged() or `timeout` (real time).
  QCoro::Task<> nextChange(std::chrono::milliseconds timeout);
  enum class OnFailure { fail, keepWaiting };
  // Waits until `done` holds for the camera `serial`, it is disposed,
  // `timeout` passes (product time) or (with OnFailure::fail) the camera
  // fails; throws CaptureError.
  template <typename Done>
  QCoro::Task<Camera*> waitFor(quint64 serial, std::chrono::milliseconds timeout,
                               const QString& what, Done done,
                               OnFailure onFailure = OnFailure::fail);

  QMediaDevices* m_devices = nullptr;
  QTimer m_watchdog;  // runs while a camera streams
  std::map<int, std::unique_ptr<Camera>> m_cameras;
  quint64 m_nextSerial = 1;
};

}  // namespace orvex
