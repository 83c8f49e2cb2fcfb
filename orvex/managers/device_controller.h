// One attached USB device: opening its camera, photos, recording and the
// camera resolution, with the application's rules on top of the SDK.
//
// - A photo is sized to the camera resolution saved for the device in the
//   devices manager, else to the SDK's current one (max: the camera's size).
// - A recording remembers the resolution it started with and restores it at
//   the end; a stop whose recorded file could not be moved into the album
//   gets one retry of that move. A stop never records anew: what the capture
//   layer kept of a recording it could not finish is the recording (see
//   UvcCameraManager::stopRecording), and when nothing could be saved,
//   saveProblem() tells the user where what was recorded is kept. A finished
//   recording is re-encoded to the devices manager's recordResolution as it
//   was when the stop began. A re-encode that stalls counts as a failed stop
//   (the recording is kept unchanged).
// - Resolution switches are serialised by isSwitchingResolution.
//
// Ownership: the devices manager creates one per device id and holds it by
// std::shared_ptr; every running operation holds the controller too, so an
// unplug that drops it from the manager's map never pulls it out from under
// an awaited photo or stop. Callers that keep a controller across their own
// waits hold the shared_ptr they got.
// Thread: GUI thread only. Every wait goes through orvex::TimeSource.
// Failures: nothing here throws except setCurrentResolution (see there).
#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "capture/capture_service.h"
#include "media/video_compressor.h"
#include "models/record_resolution.h"
#include "sdk/camera_resolution.h"
#include "sdk/usb_device.h"

namespace orvex {

class DevicesManager;

// Whether a stopped recording is re-encoded to the recording resolution or
// kept as the camera recorded it.
enum class Reencode { yes, no };

class DeviceController final : public QObject,
                               public std::enable_shared_from_this<DeviceController> {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(DeviceController)
  // Capture camera of the bound device as decimal text; "" = not bound.
  Q_PROPERTY(QString cameraId READ cameraId NOTIFY cameraIdChanged)

 public:
  // `manager` (not owned) supplies the device's saved camera resolution and
  // the recording resolution; without it neither is known (p720 is used).
  DeviceController(UsbDevice device, DevicesManager* manager);
  ~DeviceController() override;

  [[nodiscard]] const UsbDevice& device() const { return m_device; }
  [[nodiscard]] const QString& cameraId() const { return m_cameraId; }
  // The camera resolution at the start of the running recording.
  [[nodiscard]] const std::optional<CameraResolution>& resolutionBeforeRecording() const {
    return m_resolutionBeforeRecording;
  }
  [[nodiscard]] bool isSwitchingResolution() const { return m_isSwitchingResolution; }

  // Binds the device to a capture camera; its id as text, "" when it is not a
  // camera (or unknown device) or cannot be bound.
  QCoro::Task<QString> openDevice();
  // Closes the device through the SDK; true (and cameraId "") when closed.
  QCoro::Task<bool> releaseUsbDevice();
  // Takes a photo into `path`; true when a file was written.
  QCoro::Task<bool> takePicture(QString path);
  // Starts recording into `path`; true when it started.
  QCoro::Task<bool> startRecording(QString path);
  // Stops the recording, retries a failed move into the album once,
  // re-encodes the file (progress to `onProgress`, 1.0 at the end of the
  // re-encoding; with Reencode::no the file stays as recorded and 1.0 comes
  // at once) and restores the resolution. True when the recording's file
  // exists afterwards.
  QCoro::Task<bool> stopRecording(ProgressCallback onProgress, Reencode reencode = Reencode::yes);
  // What the user is told about the last photo or stop beyond plain success
  // or failure (translated; empty when there is nothing to add): the
  // recording could not be saved and where it is kept, or the disk is full.
  [[nodiscard]] const QString& saveProblem() const { return m_saveProblem; }

  [[nodiscard]] CameraResolution currentResolution() const;
  // The resolutions offered for the camera's native picture (see
  // resolutionsForNativeSize).
  [[nodiscard]] QList<CameraResolution> availableResolutions() const;
  // Every resolution but max; with a known native size only those of its
  // shape (|w/h - native w/h| < 0.05), in enumeration order.
  [[nodiscard]] static QList<CameraResolution> resolutionsForNativeSize(int nativeWidth,
                                                                        int nativeHeight);
  // Switches the SDK's resolution, one switch at a time: a switch that finds
  // another running polls every 100 ms and gives up after 20 polls (traced,
  // nothing changed). Passes an SDK error on after clearing the flag.
  QCoro::Task<> setCurrentResolution(CameraResolution resolution);

  [[nodiscard]] int nativeWidth() const;
  [[nodiscard]] int nativeHeight() const;

  // Product delays of the recording and switching rules.
  static constexpr std::chrono::milliseconds kRetryStartDelay{300};
  static constexpr std::chrono::milliseconds kRestoreSettle{500};
  static constexpr std::chrono::milliseconds kSwitchPoll{100};
  static constexpr int kSwitchPolls = 20;
  static constexpr std::chrono::milliseconds kSwitchLead{150};
  static constexpr std::chrono::milliseconds kSwitchSettle{500};

 Q_SIGNALS:
  void cameraIdChanged(const QString& cameraId);

 private:
  void setCameraId(const QString& cameraId);
  QCoro::Task<> _restoreResolutionAfterRecording();
  QCoro::Task<CompressionOutcome> _compressVideoWindows(QString file, RecordResolution target,
                                                        ProgressCallback onProgress);

  UsbDevice m_device;
  QPointer<DevicesManager> m_manager;
  QString m_cameraId;
  std::optional<CameraResolution> m_resolutionBeforeRecording;
  bool m_isSwitchingResolution = false;
  QString m_saveProblem;
};

// The text a person reads about a recording that ended badly: `savedPath`
// is where what was recorded now is in the album ("" when it is not there),
// `keptFile` where it is kept instead ("" when nothing was recorded).
[[nodiscard]] QString recordingProblemText(CaptureErrorKind kind, const QString& savedPath,
                                           const QString& keptFile);

}  // namespace orvex
