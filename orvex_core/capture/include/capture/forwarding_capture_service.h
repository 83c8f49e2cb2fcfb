// ForwardingCaptureService: a capture service that passes every call and
// every event through to an inner service. A base for decorators that watch
// or hold back some calls (tests, benchmarks) and override only those.
// Owns the inner service. Thread: GUI thread, like the inner service.
#pragma once

#include <memory>
#include <utility>

#include "capture/capture_service.h"

namespace orvex {

class ForwardingCaptureService : public CaptureService {
 public:
  // inner must not be null: every forwarding call dereferences it, and the connections below are
  // made on it before any call.
  explicit ForwardingCaptureService(std::unique_ptr<CaptureService> inner)
      : m_inner(std::move(inner)) {
    // Only cameraInitialized goes through a lambda to the virtual forwardInitialized(), so a
    // subclass can hold it back or change it. Every other signal is connected straight to the same
    // signal of this service and re-emitted unchanged.
    connect(m_inner.get(), &CaptureService::cameraInitialized, this,
            [this](int id, QSizeF size) { forwardInitialized(id, size); });
    connect(m_inner.get(), &CaptureService::cameraError, this, &CaptureService::cameraError);
    connect(m_inner.get(), &CaptureService::cameraClosing, this, &CaptureService::cameraClosing);
    connect(m_inner.get(), &CaptureService::recordingFailed, this,
            &CaptureService::recordingFailed);
    connect(m_inner.get(), &CaptureService::previewFrameChanged, this,
            &CaptureService::previewFrameChanged);
    connect(m_inner.get(), &CaptureService::soundLevel, this, &CaptureService::soundLevel);
    connect(m_inner.get(), &CaptureService::recordingWithoutSound, this,
            &CaptureService::recordingWithoutSound);
    connect(m_inner.get(), &CaptureService::soundInputsChanged, this,
            &CaptureService::soundInputsChanged);
  }
  ~ForwardingCaptureService() override = default;
  Q_DISABLE_COPY_MOVE(ForwardingCaptureService)

  QList<CameraDescription> availableCameras() override { return m_inner->availableCameras(); }
  // The override declares no default arguments, so a call made through a ForwardingCaptureService
  // reference must pass both of them. A call through a CaptureService reference gets the base's
  // defaults, an invalid UsbIdentity and a zero wait.
  QCoro::Task<QList<CameraDescription>> settledCameras(UsbIdentity wanted,
                                                       std::chrono::milliseconds wait) override {
    return m_inner->settledCameras(std::move(wanted), wait);
  }
  QCoro::Task<std::optional<CaptureError>> whyNotListed(UsbIdentity usb) override {
    return m_inner->whyNotListed(std::move(usb));
  }
  QCoro::Task<int> createCamera(CameraDescription camera, MediaSettings settings) override {
    return m_inner->createCamera(std::move(camera), settings);
  }
  // The same holds here: the base's zero timeout applies only when the call is made through a
  // CaptureService reference.
  QCoro::Task<> initializeCamera(int id, std::chrono::milliseconds timeout) override {
    return m_inner->initializeCamera(id, timeout);
  }
  QCoro::Task<QString> takePicture(int id) override { return m_inner->takePicture(id); }
  // This forwards to the inner service's takeStill, not the base default. An inner backend that
  // hands the picture over in memory therefore keeps doing so, instead of going through a file
  // written by takePicture().
  QCoro::Task<Still> takeStill(int id) override { return m_inner->takeStill(id); }
  QCoro::Task<> startVideoRecording(int id) override { return m_inner->startVideoRecording(id); }
  QCoro::Task<QString> stopVideoRecording(int id) override {
    return m_inner->stopVideoRecording(id);
  }
  QCoro::Task<> setZoomLevel(int id, double level) override {
    return m_inner->setZoomLevel(id, level);
  }
  [[nodiscard]] double maxZoomLevel(int id) const override { return m_inner->maxZoomLevel(id); }
  [[nodiscard]] std::chrono::milliseconds recordedLength(int id) const override {
    return m_inner->recordedLength(id);
  }
  // The inner service's cameraClosing for this id reaches callers through the signal connection
  // made in the constructor.
  QCoro::Task<> dispose(int id) override { return m_inner->dispose(id); }
  [[nodiscard]] QImage previewFrame(int id) const override { return m_inner->previewFrame(id); }
  void setPreviewSize(int id, QSize size_px) override { m_inner->setPreviewSize(id, size_px); }
  [[nodiscard]] std::unique_ptr<ControlDevice> createControlDevice(int id) override {
    return m_inner->createControlDevice(id);
  }
  void setRecordingOptions(int id, RecordingOptions options) override {
    m_inner->setRecordingOptions(id, options);
  }
  [[nodiscard]] SoundInput soundInput(int id) const override { return m_inner->soundInput(id); }

 protected:
  // A subclass can call the inner service directly here, without passing through its own
  // overrides.
  [[nodiscard]] CaptureService& inner() const { return *m_inner; }
  // The inner service's cameraInitialized; re-emitted unless overridden.
  virtual void forwardInitialized(int id, QSizeF size) { Q_EMIT cameraInitialized(id, size); }

 private:
  std::unique_ptr<CaptureService> m_inner;
};

}  // namespace orvex
