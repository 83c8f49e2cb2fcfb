// The capture service on GStreamer, driven directly: the system's real
// cameras (V4L2 on Linux).
//
// Cameras come from a GstDeviceMonitor ("Video/Source") on a thread of its
// own (src/gst/device_watcher.h: each V4L2 node once, whatever other camera
// plugins are installed; no infrared twins); each description carries the
// USB device the camera belongs to and its bus speed (from sysfs), so that
// two cameras of one model are told apart. Each open camera is one pipeline
// (see src/gst/camera_pipeline.h): the device's source at the format
// src/gst/source_format.h chooses (the largest size, the rate nearest 30 fps,
// raw where it fits half the USB bus, else MJPEG decoded in the pipeline),
// the digital zoom, and a tee into
//   - the preview: scaled and converted to the painted size inside
//     GStreamer, delivered as QImage (previewFrameChanged), newest first;
//   - the newest full frame, at hand for stills (converted with its
//     colorimetry on a worker and handed over in memory, or written as JPEG
//     by takePicture());
//   - a running recording: a pipeline of its own (H.264 in fragmented MP4,
//     see src/gst/recorder.h), started and ended while the preview goes on.
//
// Threads: the service lives on the GUI thread; nothing of GStreamer runs
// there. State changes, teardown and every wait run on the service's own
// worker pool and are awaited; frames and errors come from GStreamer's
// threads as queued calls. dispose() never blocks the GUI thread, also when a
// device hangs (its teardown is left to its worker after a bounded wait).
//
// Refusals at the opening, each a CaptureError of its own kind: a camera in
// use by another program (EBUSY: its format cannot be set; the caller tries
// again), a node the user may not open (EACCES: the v4l2 provider does not
// list it at all, whyNotListed() finds it), formats we cannot show (the
// detail names them), a device that does not answer its opening or sends no
// picture within 10 s (its teardown is left to a thread of its own, so no
// worker and no other camera waits on it), and a stream the USB bus has no
// room for (ENOSPC at its start: tried again at the next cheaper format
// before it is reported).
//
// Failures: a source error ("Could not read from resource." when a camera is
// unplugged), a camera that leaves the device list, or a stream silent for
// 3 s raise cameraError(). A recording that fails by itself (a full disk)
// raises recordingFailed() and keeps what reached the file.
//
// Windows, on paper: the same pipelines run there unchanged but for the
// devices. GStreamer's Media Foundation plugin ("mfvideosrc" and its device
// provider, in gst-plugins-bad) lists the cameras as "Video/Source" with
// "device.path" set to the camera's symbolic link
// ("\\?\usb#vid_046d&pid_0825&mi_00#6&2b3c4d&0&0000#{...}"), which
// UsbIdentity::fromInstanceId() reads vendor, product and the instance token
// from; the source element is made by the device as here. The H.264 encoder
// would be Media Foundation's ("mfh264enc") where neither x264 nor openh264 is
// installed, and the file sink writes the same fragmented MP4.
//
// The format, the refusals and the infrared twins on Windows, on paper:
//   - the choice (source_format.h) reads the same caps: mfvideosrc lists each
//     media type of the camera (NV12 or YUY2 raw, MJPEG as image/jpeg) with
//     its sizes and rates; the bus speed comes from the hub the device hangs
//     on (IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX on the hub's port, its
//     Speed field: high speed 480, super speed 5000) and is 0 (no limit)
//     where it cannot be read;
//   - Media Foundation reports the same refusals as HRESULTs, which
//     mfvideosrc posts as resource errors and errorKindOf() would map:
//     MF_E_VIDEO_RECORDING_DEVICE_LOCKED (or ..._PREEMPTED) for a camera
//     another application holds (cameraBusy, retried as here), E_ACCESSDENIED
//     from the camera privacy setting (noPermission, naming that setting
//     instead of a group), ERROR_NO_SYSTEM_RESOURCES at the stream start for
//     a bus without room (noBandwidth: the next cheaper format), and a
//     source whose ReadSample never completes (notAnswering, the same bound);
//   - infrared cameras are their own device interface in
//     KSCATEGORY_SENSOR_CAMERA, not KSCATEGORY_VIDEO_CAMERA, so the monitor
//     does not list them as colour cameras; a grey-only one that does show
//     up (L8 / L16 media types) is left out as here when its USB device has
//     a colour camera.
#pragma once

#include <QFuture>
#include <QTimer>

#include <map>
#include <memory>

#include "capture/camera_formats.h"
#include "capture/capture_service.h"

class QThreadPool;

namespace orvex {

namespace gst {
class CameraPipeline;
class DeviceWatcher;
}  // namespace gst

class GstreamerCaptureService final : public CaptureService {
  Q_OBJECT

 public:
  explicit GstreamerCaptureService(QObject* parent = nullptr);
  // Ends running recordings (their files stay in the capture folder) and
  // stops every pipeline, waiting a bounded time for them.
  ~GstreamerCaptureService() override;
  Q_DISABLE_COPY_MOVE(GstreamerCaptureService)

  [[nodiscard]] QList<CameraDescription> availableCameras() override;
  QCoro::Task<QList<CameraDescription>> settledCameras(UsbIdentity wanted,
                                                       std::chrono::milliseconds wait) override;
  // Looks at the V4L2 nodes of the USB device in sysfs and opens each: one
  // that refuses with EACCES or EPERM is a camera the user may not use.
  QCoro::Task<std::optional<CaptureError>> whyNotListed(UsbIdentity usb) override;
  QCoro::Task<int> createCamera(CameraDescription camera, MediaSettings settings) override;
  QCoro::Task<> initializeCamera(int cameraId, std::chrono::milliseconds timeout = {}) override;
  QCoro::Task<QString> takePicture(int cameraId) override;
  QCoro::Task<Still> takeStill(int cameraId) override;
  QCoro::Task<> startVideoRecording(int cameraId) override;
  QCoro::Task<QString> stopVideoRecording(int cameraId) override;
  QCoro::Task<> setZoomLevel(int cameraId, double level) override;
  [[nodiscard]] double maxZoomLevel(int cameraId) const override;
  [[nodiscard]] std::chrono::milliseconds recordedLength(int cameraId) const override;
  QCoro::Task<> dispose(int cameraId) override;
  [[nodiscard]] QImage previewFrame(int cameraId) const override;
  void setPreviewSize(int cameraId, QSize size_px) override;
  // V4L2 on the camera's node; for a virtual camera the controls its
  // fixture entry lists, applied to its picture through its element.
  [[nodiscard]] std::unique_ptr<ControlDevice> createControlDevice(int cameraId) override;
  void setRecordingOptions(int cameraId, RecordingOptions options) override;
  // The microphone of the camera's own USB device, else the desktop's
  // default input, else the first input the sound server lists.
  [[nodiscard]] SoundInput soundInput(int cameraId) const override;
  // The formats the listed device `deviceId` offers (its caps); empty for a
  // device not listed.
  [[nodiscard]] QList<CameraFormat> offeredFormats(const QByteArray& deviceId) const;

  // Product time-out of a device wait (a picture, a recording's start).
  static constexpr std::chrono::milliseconds kDeviceTimeout{10'000};

 Q_SIGNALS:
  // Internal: the device list or some camera's state changed.
  void camerasChanged();

 private:
  struct Camera;
  struct Relay;
  Camera* findCamera(int cameraId) const;  // throws CaptureError
  Camera* findBySerial(quint64 serial) const;
  void onDevicesChanged();
  void onPreview(quint64 serial);
  void onCameraFailed(quint64 serial, const QString& description, CaptureErrorKind kind);
  void onRecordingFailed(quint64 serial, CaptureErrorKind kind, const QString& description);
  void checkStreams();
  // The newest full frame of the camera (zoom applied, at the picture size)
  // as an image of `format` (RGB32 or RGB888), converted on a worker.
  // Throws CaptureError.
  QCoro::Task<QImage> stillImage(int cameraId, QImage::Format format);
  // Builds the camera's pipeline at its chosen format (on the pool). Throws
  // CaptureError (unsupportedFormat with the formats; the camera was
  // disposed).
  QCoro::Task<std::shared_ptr<gst::CameraPipeline>> makePipeline(quint64 serial);
  // Starts the camera's pipeline on a thread of its own, bounded: a device
  // that does not answer in time is marked hung and throws (notAnswering).
  // A stream refused for bandwidth is left in the camera's failure.
  QCoro::Task<> startPipeline(quint64 serial);
  // Stops the camera's refused stream and builds the next cheaper one.
  QCoro::Task<> tryCheaperFormat(quint64 serial);
  // "Camera N "name" opened at WxH FORMAT R fps (usb)".
  static void traceFormat(const Camera& camera);
  // Resumes after the next camerasChanged() or `timeout` (real time).
  QCoro::Task<> nextChange(std::chrono::milliseconds timeout);
  // Waits until the device list is in place.
  QCoro::Task<> devicesReady();
  // Waits (in real time) until `future` finished or `timeout` passed;
  // yields whether it finished.
  QCoro::Task<bool> settle(QFuture<void> future, std::chrono::milliseconds timeout);

  std::unique_ptr<gst::DeviceWatcher> m_watcher;
  QThreadPool* m_pool = nullptr;  // owned; left running when a teardown hangs at exit
  std::shared_ptr<Relay> m_relay;
  QTimer m_watchdog;  // runs while a camera streams
  std::map<int, std::unique_ptr<Camera>> m_cameras;
  quint64 m_nextSerial = 1;
};

}  // namespace orvex
