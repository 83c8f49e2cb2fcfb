// The camera capture service: capture cameras by id, their live picture,
// stills and recordings.
//
// The SDK binds a USB device to one of the cameras listed here, creates and
// initialises it, shows its preview, takes pictures and records through it,
// and disposes it again. Two backends implement this interface: our own
// GStreamer pipeline for real cameras, and a simulated camera for tests and
// demos (chosen by createCaptureService()).
//
// Threads: a service and everything it returns belong to the thread that
// created it (the UI thread); call it only there. Signals are emitted on that
// thread. No operation blocks: decoding, encoding and conversions run on
// workers or in other processes, and the asynchronous operations return
// QCoro tasks that complete on the service's thread.
//
// Failures: every operation that can fail throws CaptureError (from the task
// when awaited). Error texts are this service's own; the one text callers may
// test is "already exists" in a creation failure.
//
// Camera ids: small positive integers, the lowest free one is taken at each
// creation (so a caller that sweeps a small id range reaches every camera).
// An id is free again once disposed. Ids are valid only in this process.
//
// Files: takePicture() and stopVideoRecording() name new temporary files in a
// per-user location with unique names. The caller owns them and deletes them
// after use.
#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include <qcoro/qcorotask.h>

#include "capture/usb_identity.h"
#include "controls/camera_controls.h"

namespace orvex {

// Why a capture operation failed, where callers act on it. The camera's
// refusals each have words of their own on the capture screen; update
// CameraProblem texts (orvex/intl) when you add one.
enum class CaptureErrorKind {
  other,
  diskFull,           // a write hit a full disk (ENOSPC) or the file-size limit
  cameraBusy,         // another program streams from the camera (EBUSY): worth retrying
  noPermission,       // the device node may not be opened (EACCES, EPERM)
  unsupportedFormat,  // the camera offers only formats we cannot show (detail: their names)
  notAnswering,       // the device did not answer its opening in time
  noBandwidth,        // the USB bus has no room for the stream (ENOSPC at its start)
};

// A failed capture operation; message() is the text callers trace (the
// service's own words, English). keptFile() names what a failed recording
// left behind (a partial or unfinished file in the capture folder that still
// holds recorded data), so that a caller can save it or tell the user where
// it is; empty otherwise. detail() is what a kind's text names (the formats
// of unsupportedFormat); empty otherwise.
class CaptureError : public std::runtime_error {
 public:
  explicit CaptureError(const QString& message, CaptureErrorKind kind = CaptureErrorKind::other,
                        QString keptFile = {}, QString detail = {})
      : std::runtime_error(message.toStdString()),
        m_message(message),
        m_kind(kind),
        m_keptFile(std::move(keptFile)),
        m_detail(std::move(detail)) {}
  [[nodiscard]] const QString& message() const noexcept { return m_message; }
  [[nodiscard]] CaptureErrorKind kind() const noexcept { return m_kind; }
  [[nodiscard]] const QString& keptFile() const noexcept { return m_keptFile; }
  [[nodiscard]] const QString& detail() const noexcept { return m_detail; }

 private:
  QString m_message;
  CaptureErrorKind m_kind = CaptureErrorKind::other;
  QString m_keptFile;
  QString m_detail;
};

enum class LensDirection { front, back, external };

// "front", "back" or "external".
[[nodiscard]] QString lensDirectionName(LensDirection direction);

// One camera as availableCameras() lists it.
struct CameraDescription {
  QString name;  // human-readable name; what callers match on
  LensDirection lensDirection = LensDirection::external;
  int sensorOrientation_deg = 0;  // 0, 90, 180 or 270; 0 when unknown
  // Backend-specific identity of the device (stable while it stays plugged);
  // createCamera() finds the device by it, and by name when it is empty.
  QByteArray deviceId;
  // The USB device the camera belongs to, where the backend can tell.
  UsbIdentity usb;
  // The camera's device node ("/dev/video0"), where it has one.
  QString devicePath;
  // The speed of the USB bus the camera's device runs on, in Mbit/s (480 for
  // USB 2, 5000 for USB 3); 0 when unknown. Raw formats that would fill more
  // than half of it give way to MJPEG.
  int usbSpeed_mbps = 0;

  friend bool operator==(const CameraDescription&, const CameraDescription&) = default;
};

// Picture size class asked for at creation. The camera still runs at its
// native (largest) picture size and reports that size: callers size photos
// and derive the picture's aspect from it themselves.
enum class ResolutionPreset { low, medium, high, veryHigh, ultraHigh, max };

struct MediaSettings {
  ResolutionPreset resolutionPreset = ResolutionPreset::medium;
  int frameRate_fps = 15;         // preview and recording frame rate
  int videoBitrate_bps = 200000;  // recording video bit rate
  int audioBitrate_bps = 32000;   // recording audio bit rate (if audio is on)
  bool enableAudio = false;       // record sound too
};

// How a recording's picture is made. `standard` is MediaSettings' frame rate
// and bit rate; `high` records at the camera's own frame rate up to 30 fps
// and about 0.1 bit per pixel per frame (1080p30: about 6 Mbit/s).
enum class RecordQuality { standard, high };

// What the camera's next recording is to be; see
// CaptureService::setRecordingOptions().
struct RecordingOptions {
  bool sound = false;  // an AAC track from soundInput()
  RecordQuality quality = RecordQuality::standard;
  friend bool operator==(const RecordingOptions&, const RecordingOptions&) = default;
};

// Where a camera's recordings take their sound from: the microphone of the
// camera's own USB device, else the desktop's default input, else none.
struct SoundInput {
  enum class Kind { none, cameraMicrophone, defaultInput };
  Kind kind = Kind::none;
  QString name;  // the input's display name; empty for none
  friend bool operator==(const SoundInput&, const SoundInput&) = default;
};

class CaptureService : public QObject {
  Q_OBJECT

 public:
  ~CaptureService() override;
  Q_DISABLE_COPY_MOVE(CaptureService)

  // The cameras attached now, in a stable order. Never throws; a backend that
  // cannot list anything yields an empty list (and traces why).
  [[nodiscard]] virtual QList<CameraDescription> availableCameras() = 0;

  // The cameras attached, once the backend has taken its first look at the
  // system (availableCameras() may be empty before). When `wanted` is valid
  // (its serial holds the USB device's instance token: the serial number, or
  // the port path without one; see UsbIdentity::matches()) and no camera of
  // that USB device is listed yet, waits up to `wait`
  // (a product delay) for one: a camera's video device appears a little
  // after its USB device. Never throws. The default yields
  // availableCameras() at once.
  virtual QCoro::Task<QList<CameraDescription>> settledCameras(UsbIdentity wanted = {},
                                                               std::chrono::milliseconds wait = {});

  // Why the USB device `usb` has no camera in availableCameras() when it has
  // a video device all the same: a CaptureError of kind noPermission (its
  // node may not be opened: the user is not in the "video" group). None when
  // there is no such reason, or the backend cannot tell (the default).
  // Never throws; bounded (a device that hangs is not waited for).
  virtual QCoro::Task<std::optional<CaptureError>> whyNotListed(UsbIdentity usb);

  // Opens the camera `camera` with `settings` and yields its new id. The
  // camera does not deliver pictures before initializeCamera().
  // Throws CaptureError: the device is not attached; the device is already
  // open under another id (the text contains "already exists").
  virtual QCoro::Task<int> createCamera(CameraDescription camera, MediaSettings settings) = 0;

  // Starts the camera and completes once it delivers pictures; just before
  // completing, cameraInitialized() is emitted with the picture size.
  // A `timeout` above zero is a product delay (orvex::TimeSource): when it
  // passes first, the task throws CaptureError and the camera stays created
  // (dispose it). Throws CaptureError: unknown id; the camera failed to start;
  // it was disposed meanwhile. Initialising an initialised camera completes at
  // once and emits cameraInitialized() again.
  virtual QCoro::Task<> initializeCamera(int cameraId, std::chrono::milliseconds timeout = {}) = 0;

  // Captures one still of the current picture (zoom applied) and yields the
  // path of a new temporary image file (JPEG). Throws CaptureError: unknown or
  // uninitialised id; the capture or the file write failed.
  virtual QCoro::Task<QString> takePicture(int cameraId) = 0;

  // A still as takeStill() yields it: the picture in memory, or the path of a
  // temporary image file as takePicture() names it (the caller owns it).
  // Exactly one of the two is set.
  struct Still {
    QImage image;  // upright, zoom applied, at the camera's picture size
    QString file;
  };
  // Captures one still like takePicture(); a backend that has the picture at
  // hand hands it over in memory (no file to encode and decode again). The
  // default yields takePicture()'s file. Throws CaptureError as takePicture().
  virtual QCoro::Task<Still> takeStill(int cameraId);

  // Starts recording into a new temporary file (H.264, 4:2:0). While it runs
  // the file stays readable when the process dies (see recording_files.h).
  // Throws
  // CaptureError: unknown or uninitialised id; already recording; the
  // encoder could not start.
  virtual QCoro::Task<> startVideoRecording(int cameraId) = 0;

  // Stops the running recording, waits until the file is complete and yields
  // its path (MP4). A recording whose camera failed meanwhile yields what was
  // recorded up to the failure. Throws CaptureError: unknown id; not
  // recording; nothing was recorded. Recorded data is never deleted: a file
  // that cannot be finished stays in the capture folder for the next start's
  // recovery (recording_files.h).
  virtual QCoro::Task<QString> stopVideoRecording(int cameraId) = 0;

  // How much picture the running recording of `cameraId` holds so far: the
  // time span of the frames handed to its encoder. Zero when none runs or
  // for an unknown id.
  [[nodiscard]] virtual std::chrono::milliseconds recordedLength(int cameraId) const = 0;

  // Zooms the picture (preview and stills): 1.0 is no zoom; the level is
  // clamped to the camera's range [1, maxZoomLevel()]. Where the camera
  // cannot zoom optically that far, the backend crops the centre (digital
  // zoom). Throws CaptureError for an unknown id.
  virtual QCoro::Task<> setZoomLevel(int cameraId, double level) = 0;
  // The largest zoom level of the camera (1.0 when it cannot zoom). Throws
  // CaptureError for an unknown id.
  [[nodiscard]] virtual double maxZoomLevel(int cameraId) const = 0;

  // Closes the camera: ends a running recording (its file is finished and
  // left in the capture folder, see recording_files.h: callers that want it
  // stop the recording first), emits cameraClosing(), frees the id. Throws
  // CaptureError for an unknown id.
  virtual QCoro::Task<> dispose(int cameraId) = 0;

  // The newest preview picture of the camera (null before the first one, or
  // for an unknown id). Cheap: QImage is implicitly shared.
  [[nodiscard]] virtual QImage previewFrame(int cameraId) const = 0;

  // The size (device pixels) the caller paints the preview at. A backend
  // may then deliver previewFrameChanged() pictures already scaled to it, off
  // the UI thread, so that painting only copies pixels; an empty size asks
  // for the full picture again. Unknown ids are ignored. The default ignores
  // the hint (the picture keeps its native size).
  virtual void setPreviewSize(int cameraId, QSize size_px);

  // A backend for the camera's own controls (brightness, white balance,
  // zoom… see controls/camera_controls.h), for a CameraControls the caller
  // makes; null when the camera has none this service can reach. The
  // backend may outlive the camera: its calls then fail as for an unplugged
  // camera. Throws CaptureError for an unknown id. The default yields null.
  [[nodiscard]] virtual std::unique_ptr<ControlDevice> createControlDevice(int cameraId);

  // What the camera's recordings from the next start on are to be (sound,
  // quality); a running recording goes on as it began. Unknown ids are
  // ignored. The default ignores the options (silent, standard).
  virtual void setRecordingOptions(int cameraId, RecordingOptions options);
  // Where a recording of `cameraId` with sound would take it from now;
  // soundInputsChanged() tells when that may have changed. The default (and
  // an unknown id) yields none.
  [[nodiscard]] virtual SoundInput soundInput(int cameraId) const;

 Q_SIGNALS:
  // The camera delivers pictures of `previewSize` (pixels).
  void cameraInitialized(int cameraId, QSizeF previewSize);
  // A running camera failed (device unplugged, stream error, no pictures any
  // more). It delivers no more pictures; a running recording is still
  // stopped by stopVideoRecording(), which keeps what was recorded.
  void cameraError(int cameraId, const QString& description);
  // A running recording ended by itself while the camera goes on (the disk
  // is full, the encoder or the file failed). What was written is kept; the
  // caller still calls stopVideoRecording(), which yields the kept file or
  // throws with kind() and keptFile().
  void recordingFailed(int cameraId, orvex::CaptureErrorKind kind, const QString& description);
  // The camera is being disposed; its id is about to become free.
  void cameraClosing(int cameraId);
  // A new preview picture; `frame` is upright, not mirrored, converted off the
  // UI thread, in a format QPainter draws fast. Frames arrive at most at the
  // camera's frame rate and are dropped, never queued, when the receiver is slow.
  void previewFrameChanged(int cameraId, const QImage& frame);
  // While a recording with sound runs, about ten times a second: the loudest
  // sample of the last stretch, 0 (silence) to 1 (full scale).
  void soundLevel(int cameraId, double peak);
  // A recording with sound was asked for but no input exists: it was
  // started without sound. Emitted by its start.
  void recordingWithoutSound(int cameraId);
  // Sound inputs were added or removed: soundInput() may say otherwise.
  void soundInputsChanged();

 protected:
  explicit CaptureService(QObject* parent = nullptr);
};

// Which backend createCaptureService() builds: the environment variable
// ORVEX_CAPTURE ("gstreamer" or "simulated") decides; without it the
// simulated cameras run when ORVEX_SIMULATION names a fixture file, else
// GStreamer.
enum class CaptureBackend { gstreamer, simulated };
[[nodiscard]] CaptureBackend captureBackendFromEnvironment();

// The service for this process (see captureBackendFromEnvironment()); traces
// one line "Capture service: ..." naming the backend. The caller owns it.
[[nodiscard]] std::unique_ptr<CaptureService> createCaptureService(QObject* parent = nullptr);

}  // namespace orvex
