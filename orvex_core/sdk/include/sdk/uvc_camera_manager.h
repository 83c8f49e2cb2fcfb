// The camera manager: binds one USB device to one capture camera, takes
// photos, records, zooms, shows the live picture, and publishes the camera's
// native picture size and current resolution.
//
// One camera is bound at a time. Every operation runs on the GUI thread as
// asynchronous steps; nothing is locked, two openings may interleave at their
// waits. Public operations never throw (see each); their failures are traced
// and answered with a neutral result. Every wait goes through
// orvex::TimeSource. Photo decoding, resizing and encoding and the large file
// copies run on a worker and are awaited.
//
// The ids of capture cameras this manager creates are kept in a small cache
// file so that the next opening, even in the next run, disposes cameras a run
// that ended abruptly left open (cameraIdCacheFile()).
#pragma once

#include <QFuture>
#include <QImage>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "capture/capture_service.h"
#include "sdk/camera_resolution.h"
#include "sdk/device_status_info.h"
#include "sdk/usb_device.h"

class QWidget;

namespace orvex {

class CameraControls;
class ControlValueStore;

// A one-time event that coroutines can wait for (an operation under way).
// Waiters resume on a later turn of the event loop, never inside settle():
// the settling operation finishes unwinding before anyone acts on it.
class Settled final {
 public:
  Settled() { m_promise.start(); }
  ~Settled() { settle(); }
  Q_DISABLE_COPY_MOVE(Settled)
  [[nodiscard]] bool isSettled() const { return m_promise.future().isFinished(); }
  void settle() {
    if (!isSettled()) m_promise.finish();
  }
  // Resumes once settle() has run (at once if it has).
  static QCoro::Task<> wait(std::shared_ptr<Settled> event);

 private:
  QPromise<void> m_promise;
};

// Why the bound device has no picture, where the camera refused in a way of
// its own (in use by another program, no permission, formats we cannot
// show, no answer): the capture screen says so in the user's language.
struct CameraProblem {
  CaptureErrorKind kind = CaptureErrorKind::other;  // other: none of its own
  QString detail;  // what the words name (the formats of unsupportedFormat)
  friend bool operator==(const CameraProblem&, const CameraProblem&) = default;
};

class UvcCameraManager final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(UvcCameraManager)
  // Picture size the capture service reported at initialisation; 0 = not known.
  Q_PROPERTY(int nativeWidth READ nativeWidth WRITE setNativeWidth NOTIFY nativeWidthChanged)
  Q_PROPERTY(int nativeHeight READ nativeHeight WRITE setNativeHeight NOTIFY nativeHeightChanged)
  // Binding progress (connecting / connected / disconnected with the error text).
  Q_PROPERTY(orvex::DeviceStatusInfo deviceStatus READ deviceStatus NOTIFY deviceStatusChanged)
  // What photos are sized to and the screens show.
  Q_PROPERTY(orvex::CameraResolution currentCameraResolution READ currentCameraResolution WRITE
                 setCurrentCameraResolution NOTIFY currentCameraResolutionChanged)

 public:
  // `captureService` is not owned and must outlive the manager.
  explicit UvcCameraManager(CaptureService* captureService, QObject* parent = nullptr);
  ~UvcCameraManager() override;

  // --- state ---------------------------------------------------------------
  [[nodiscard]] int nativeWidth() const { return m_nativeWidth; }
  [[nodiscard]] int nativeHeight() const { return m_nativeHeight; }
  // The devices manager resets the size to 0 before it opens another device.
  void setNativeWidth(int width);
  void setNativeHeight(int height);
  [[nodiscard]] const DeviceStatusInfo& deviceStatus() const { return m_deviceStatus; }
  // Set with a disconnected status when the last opening failed with a
  // refusal of its own; kind other otherwise. It stays while the same device
  // is opened again (a camera in use is retried: its words stay on screen),
  // and goes once a camera is connected, closed, or another device opens.
  [[nodiscard]] const CameraProblem& cameraProblem() const { return m_problem; }
  // The words the preview shows for a problem (the application's, in the
  // current language); an empty text keeps the plain status line.
  void setProblemTexts(std::function<QString(const CameraProblem&)> texts) {
    m_problemTexts = std::move(texts);
  }
  [[nodiscard]] QString problemText() const {
    return m_problemTexts && m_problem.kind != CaptureErrorKind::other ? m_problemTexts(m_problem)
                                                                       : QString();
  }
  [[nodiscard]] CameraResolution currentCameraResolution() const {
    return m_currentCameraResolution;
  }
  void setCurrentCameraResolution(CameraResolution resolution);

  // USB device id → capture camera id (decimal text).
  [[nodiscard]] const QMap<QString, QString>& usbToCameraId() const { return m_usbToCameraId; }
  // The bound capture camera; -1 = none.
  [[nodiscard]] int cameraId() const { return m_cameraId; }
  [[nodiscard]] const std::optional<CameraDescription>& cameraDescription() const {
    return m_cameraDescription;
  }
  // Destination of the running recording; set by a start, cleared by a stop.
  [[nodiscard]] const std::optional<QString>& recordingPath() const { return m_recordingPath; }
  [[nodiscard]] CaptureService* captureService() const { return m_captureService; }
  // The settings every capture camera is created with.
  [[nodiscard]] static MediaSettings captureSettings();

  // --- binding ----------------------------------------------------------------
  // Binds `device` to a capture camera and yields its id as decimal text, or
  // none (status disconnected with the reason). Never throws.
  QCoro::Task<std::optional<QString>> convertToUvcCamera(UsbDevice device);
  // Disposes the bound camera and forgets `deviceId`'s mapping. Always true.
  QCoro::Task<bool> closeUsbDevice(QString deviceId);

  // --- capture ------------------------------------------------------------------
  // Takes a photo, fits it into width x height (0 x 0: the camera's size) and
  // writes it to `path` (PNG, or JPEG for .jpg/.jpeg). Yields the written path
  // or none. Never throws.
  QCoro::Task<std::optional<QString>> takePicture(QString path, int width, int height);
  // The last takePicture() failed because the disk is full.
  [[nodiscard]] bool lastPictureHitFullDisk() const { return m_lastPictureDiskFull; }
  // Starts recording to be copied to `path` at the stop. On failure calls
  // `onError` with the error text and yields false. Never throws.
  QCoro::Task<bool> startRecording(QString path, std::function<void(const QString&)> onError);
  // Stops the recording and moves it to its destination; yields that path or
  // none (lastRecordingFailure() then says why and what remains). A stop
  // while the start is still awaited waits for the start first. When the
  // capture layer cannot finish the recording, what it kept is the recording:
  // copied into a plain MP4 at the destination when it holds a decodable
  // picture and lasts as long as the kept file (the kept file goes only
  // then); else it stays in the capture folder for the next start's recovery.
  // When the recorded file exists but cannot be moved, it is kept
  // (hasUnsavedRecording()) for retrySavingRecording(). Nothing recorded is
  // ever deleted and nothing is recorded anew. Never throws.
  QCoro::Task<std::optional<QString>> stopRecording();
  // Why the last stop yielded no file, and where what was recorded is kept
  // (empty: nothing was recorded). Set by a failed stop, cleared by a start.
  struct RecordingFailure {
    CaptureErrorKind kind = CaptureErrorKind::other;
    QString keptFile;
  };
  [[nodiscard]] const std::optional<RecordingFailure>& lastRecordingFailure() const {
    return m_lastFailure;
  }
  // A recording runs, or its start or stop is under way;
  // recordingBusyChanged() tells when that changes.
  [[nodiscard]] bool isRecordingBusy() const;
  // A stopped recording whose move to its destination failed.
  [[nodiscard]] bool hasUnsavedRecording() const { return m_unsaved.has_value(); }
  // Moves the unsaved recording to its destination again; yields that path or
  // none (the recording then stays unsaved). Never throws.
  QCoro::Task<std::optional<QString>> retrySavingRecording();
  // Ends a running recording because its camera goes away (`reason` is
  // traced) and moves what was recorded to its destination, uncompressed;
  // emits recordingKept() when it is there. Waits for a start or stop that is
  // under way first. Afterwards no recording is running. Never throws.
  QCoro::Task<> keepRunningRecording(QString reason);

  // Blocking photo steps; call them on a worker thread. _processImageFile
  // decodes the capture at `tempPath` (format from the content, turned upright
  // by its orientation tag) and hands it to _resizeAndSave; it yields none when
  // the capture cannot be decoded, and on any other failure copies the capture
  // unchanged to `destination`.
  static std::optional<QString> _processImageFile(const QString& tempPath,
                                                  const QString& destination, int width,
                                                  int height);
  // Fits `image` into width x height (fitSize), encodes it by the destination's
  // extension (JPEG quality 100 for jpg/jpeg, else PNG with the Paeth filter at
  // zlib level 6) and writes it whole, replacing any file there. Yields
  // `destination`; throws std::runtime_error when it cannot be written.
  static QString _resizeAndSave(const QImage& image, const QString& destination, int width,
                                int height);
  // The picture size _resizeAndSave writes: the image's own size for a 0 box
  // or an exact match; else the box when the aspects agree within 0.01; else
  // the largest size of the image's aspect inside the box (may enlarge).
  [[nodiscard]] static QSize fitSize(QSize image, int width, int height);

  // --- preview ------------------------------------------------------------------
  // A new view that follows deviceStatus(): the camera picture mirrored
  // left-to-right while connected, else the status. `fallbackCameraId` (decimal
  // text) is shown when no camera is bound here. The caller owns the view.
  [[nodiscard]] QWidget* getPreviewWidget(const QString& fallbackCameraId,
                                          QWidget* parent = nullptr);

  // --- resolution and zoom ------------------------------------------------
  // Sets currentCameraResolution; the capture camera keeps its settings.
  QCoro::Task<> selectResolution(CameraResolution resolution);
  // Zooms the bound camera; every error is swallowed. A camera with an
  // optical zoom control (zoom_absolute) zooms with it: the factors from 1
  // to kMaxOpticalZoom (the capture screen's largest step) span the
  // control's range, and nothing is cropped. Else the capture service crops
  // (digital zoom).
  QCoro::Task<> setZoomLevel(double zoom);

  // --- camera controls --------------------------------------------------------
  // The bound camera's own controls (brightness, white balance, focus…),
  // made when a camera is bound and destroyed when it is closed or another
  // one is bound; null while none is bound or when the capture service
  // reaches none for it. Owned by the manager; cameraControlsChanged() tells
  // when it changes.
  [[nodiscard]] CameraControls* cameraControls() const { return m_controls; }
  // Where the values the user changes are kept per camera (its USB
  // identity) and restored from at the next binding; not owned, null for
  // none. Set it before binding.
  void setControlValueStore(ControlValueStore* store) { m_controlStore = store; }

  // --- recording options ------------------------------------------------------
  // What the bound camera's next recordings are to be (sound, quality). Handed
  // to the capture service for the bound camera at once, and again at every
  // binding right after the camera is created (before it starts); a running
  // recording goes on as it began. The default is silent, standard quality
  // (captureSettings()' frame rate and bit rate).
  void setRecordingOptions(RecordingOptions options);
  [[nodiscard]] RecordingOptions recordingOptions() const { return m_recordingOptions; }
  // Where a recording of the bound camera takes its sound from now (the
  // capture service's answer); none while no camera is bound.
  // soundInputChanged() tells when it may have changed.
  [[nodiscard]] SoundInput soundInput() const;

  // --- camera-id cache file -----------------------------------------------
  // Windows: "<temp>/orvex_ids.txt". Elsewhere the temp folder is shared by all
  // users, so "orvex_ids.txt" lives in the per-user runtime folder, else in the
  // application's cache folder.
  [[nodiscard]] static QString _cameraIdCacheFile();
  // The ids in the cache file (empty items and non-numbers dropped).
  [[nodiscard]] static QList<int> persistedCameraIds();

 Q_SIGNALS:
  void nativeWidthChanged(int width);
  void nativeHeightChanged(int height);
  void deviceStatusChanged(const orvex::DeviceStatusInfo& status);
  void currentCameraResolutionChanged(orvex::CameraResolution resolution);
  // A recording was ended because its camera went away and is kept at `path`.
  void recordingKept(const QString& path);
  // The running recording ended by itself while its camera goes on (a full
  // disk, a failed encoder: `kind`). `savedPath` is where what was recorded
  // now is (its destination), empty when it could not be put there (then
  // lastRecordingFailure() says where it is kept). No recording runs any more.
  void recordingInterrupted(orvex::CaptureErrorKind kind, const QString& savedPath);
  // cameraControls() changed (null: none now).
  void cameraControlsChanged(orvex::CameraControls* controls);
  // isRecordingBusy() changed.
  void recordingBusyChanged(bool busy);
  // recordingOptions() changed.
  void recordingOptionsChanged();
  // While a recording with sound runs on the bound camera, about ten times a
  // second: its loudest sample of the last stretch, 0 (silence) to 1 (full scale).
  void soundLevelChanged(double peak);
  // A recording with sound was asked for on the bound camera but it has no
  // sound input: the recording runs without sound.
  void recordingWithoutSound();
  // soundInput() may say otherwise: the service's sound inputs changed, or
  // another camera (or none) is bound.
  void soundInputChanged();

 private:
  void setDeviceStatus(DeviceStatusInfo status);
  // Emits recordingBusyChanged() when isRecordingBusy() differs from the last time.
  void noteRecordingBusy();
  void setRecordingPath(std::optional<QString> path);
  // Makes cameraControls() follow the bound camera (m_cameraId).
  void bindControls();
  // Everything that follows the bound camera: its controls, and the sound
  // input's notice when the camera changed.
  void followBoundCamera();
  void setStatus(std::optional<QString> productName, DeviceStatus status,
                 std::optional<QString> errorMessage = {});
  // A disconnected status with the refusal `failure` (a CaptureError's kind
  // and detail become cameraProblem()).
  void setFailedStatus(const QString& error, std::exception_ptr failure);

  QCoro::Task<std::optional<QString>> _convertToUvcCameraWindows(UsbDevice device);
  std::optional<CameraDescription> _findMatchingCamera(const QList<CameraDescription>& cameras,
                                                       const UsbDevice& device) const;
  QCoro::Task<std::optional<QString>> _initializeCamera(CameraDescription camera,
                                                        std::optional<QString> productName);
  // Disposes `id`, swallowing every error; true when it was disposed.
  QCoro::Task<bool> disposeQuietly(int id);
  // Applies one initialised event of a bound camera (native size, resolution).
  void applyInitializedEvent(QSizeF previewSize);

  QCoro::Task<std::optional<QString>> _takePictureWindows(QString path, int width, int height);
  QCoro::Task<bool> _startRecordingWindows(QString path);
  QCoro::Task<std::optional<QString>> _stopRecordingWindows();
  // Moves a stopped recording to its destination; on failure it becomes the
  // unsaved recording and the error is thrown.
  QCoro::Task<QString> saveRecording(QString recordedFile, QString destination);
  // The stream of `cameraId` was lost (or the camera unplugged).
  void onCameraError(int cameraId, const QString& description);
  // The recording of `cameraId` ended by itself (the camera goes on).
  void onRecordingFailed(int cameraId, CaptureErrorKind kind, const QString& description);
  QCoro::Task<> endInterruptedRecording(CaptureErrorKind kind);
  // Puts what a recording that could not be finished kept (`keptFile`) at
  // `destination` as a plain MP4; throws (lastRecordingFailure() set) when
  // it holds nothing decodable or cannot be written.
  QCoro::Task<QString> saveKeptRecording(QString keptFile, QString destination,
                                         CaptureErrorKind kind);

  static void _persistCameraId(int id);
  static void _removePersistCameraId(int id);
  QCoro::Task<> _disposePersistedCameraIds();

  friend class UvcCameraManagerTest;

  CaptureService* m_captureService;
  int m_nativeWidth = 0;
  int m_nativeHeight = 0;
  QMap<QString, QString> m_usbToCameraId;
  int m_cameraId = -1;
  std::optional<CameraDescription> m_cameraDescription;
  CameraControls* m_controls = nullptr;  // owned (a child)
  int m_controlsCameraId = -1;           // the camera m_controls belong to
  QByteArray m_controlsDeviceId;
  ControlValueStore* m_controlStore = nullptr;
  RecordingOptions m_recordingOptions;
  // The bound camera soundInputChanged() last told of (-1: none).
  int m_soundCameraId = -1;
  QByteArray m_soundDeviceId;
  std::optional<QString> m_recordingPath;
  bool m_wasRecordingBusy = false;  // what recordingBusyChanged() last told
  // The camera the running recording was started on (-1: none).
  int m_recordingCameraId = -1;
  // A start or a stop under way (shared with its awaiters); null or settled
  // when none is.
  std::shared_ptr<Settled> m_startInFlight;
  std::shared_ptr<Settled> m_stopInFlight;
  struct UnsavedRecording {
    QString recordedFile;
    QString destination;
  };
  std::optional<UnsavedRecording> m_unsaved;
  QString m_lastSavedRecording;  // where the last stop put its recording
  std::optional<RecordingFailure> m_lastFailure;
  bool m_lastPictureDiskFull = false;
  DeviceStatusInfo m_deviceStatus;
  CameraProblem m_problem;
  QString m_problemDeviceId;  // the USB device m_problem belongs to
  QString m_openingDeviceId;  // the USB device being opened
  std::function<QString(const CameraProblem&)> m_problemTexts;
  CameraResolution m_currentCameraResolution = CameraResolution::medium;
  // The initialised-event listener of each created camera; dropped when the
  // camera is disposed, since the service reuses ids.
  QMap<int, QMetaObject::Connection> m_initListeners;
};

}  // namespace orvex
