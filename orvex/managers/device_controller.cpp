/*
 * Wraps one USB device for the capture screens. It opens the device as a UVC camera, takes
 * pictures, records and switches resolution, all as coroutines through orvexSDK()'s camera
 * manager. startRecording remembers the resolution in use. Every failed start and every stop then
 * passes through _restoreResolutionAfterRecording, which puts that resolution back once. Problems
 * with saving are left as user-facing text in m_saveProblem, which takePicture and stopRecording
 * clear first; recordingProblemText picks that text.
 */
#include "managers/device_controller.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>

#include "base/time_source.h"
#include "base/trace.h"
#include "intl/language_intl.h"
#include "managers/devices_manager.h"
#include "managers/manager_support.h"
#include "sdk/orvex_sdk.h"

namespace orvex {
namespace {

using managers::errorText;

// For example, 1920 and 1080 give "1920x1080".
QString sizeText(int width, int height) {
  return QString::number(width) + u'x' + QString::number(height);
}

// The error callback every recording start gets.
void traceRecordingError(const QString& message) {
  trace(QStringLiteral("Recording error: ") + message);
}

}  // namespace

DeviceController::DeviceController(UsbDevice device, DevicesManager* manager)
    : m_device(std::move(device)), m_manager(manager) {}

DeviceController::~DeviceController() = default;

void DeviceController::setCameraId(const QString& cameraId) {
  // Emits only on a real change, so setting the same id twice signals once.
  if (m_cameraId == cameraId) return;
  m_cameraId = cameraId;
  Q_EMIT cameraIdChanged(m_cameraId);
}

QCoro::Task<QString> DeviceController::openDevice() {
  // Keeps the controller alive across every suspension; every coroutine here does the same, so the
  // controller must be owned by a shared_ptr.
  const auto self = shared_from_this();
  // Other known device types give "" without calling the SDK.
  if (m_device.deviceType != UsbDeviceType::camera &&
      m_device.deviceType != UsbDeviceType::unknown) {
    co_return QString();
  }
  // The exception is captured and handled after the handler, because a coroutine cannot co_await
  // inside a catch block; startRecording and stopRecording await the restore there.
  std::exception_ptr failure;
  try {
    auto conversion = orvexSDK().cameraManager().convertToUvcCamera(m_device);
    const std::optional<QString> id = co_await std::move(conversion);
    // A failed conversion leaves m_cameraId unchanged.
    if (!id) {
      trace(QStringLiteral("Failed to convert to UVC camera: ") + m_device.deviceId);
      co_return QString();
    }
    setCameraId(*id);
    co_return *id;
  } catch (...) {
    failure = std::current_exception();
  }
  trace(QStringLiteral("Error opening device: ") + errorText(failure));
  co_return QString();
}

QCoro::Task<bool> DeviceController::releaseUsbDevice() {
  const auto self = shared_from_this();
  auto closing = orvexSDK().closeUsbDevice(m_device);
  const std::optional<bool> closed = co_await std::move(closing);
  // A missing answer counts as a failed close; the id is cleared only on a confirmed close.
  if (closed.value_or(false)) {
    setCameraId(QString());
  } else {
    trace(QStringLiteral("Failed to close device: ") + m_device.deviceId);
  }
  co_return closed.value_or(false);
}

QCoro::Task<bool> DeviceController::takePicture(QString path) {
  const auto self = shared_from_this();
  std::exception_ptr failure;
  m_saveProblem.clear();
  try {
    // A saved size for this device wins only when both sides are positive. A saved 0x0 falls back
    // to the camera's current resolution.
    CameraResolution target = currentResolution();
    if (m_manager) {
      const std::optional<CameraResolution> saved =
          m_manager->getDeviceCameraResolution(m_device.deviceId);
      if (saved && width(*saved) >= 1 && height(*saved) >= 1) target = *saved;
    }
    const int targetWidth = width(target);
    const int targetHeight = height(target);
    auto taking = orvexSDK().cameraManager().takePicture(path, targetWidth, targetHeight);
    const std::optional<QString> file = co_await std::move(taking);
    // Only a full disk gets a message; any other failure returns false with m_saveProblem empty.
    if (!file && orvexSDK().cameraManager().lastPictureHitFullDisk()) {
      m_saveProblem = orvex::tr(LanguageIntl::diskFull);
    }
    trace(QStringLiteral("Picture taken: ") +
          (file ? *file : QStringLiteral("Failed to take picture")) + QStringLiteral(" (") +
          sizeText(targetWidth, targetHeight) + u')');
    co_return file.has_value();
  } catch (...) {
    failure = std::current_exception();
  }
  trace(QStringLiteral("Error taking picture: ") + errorText(failure));
  co_return false;
}

QCoro::Task<bool> DeviceController::startRecording(QString path) {
  const auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    // Remembered before the start, so the failure paths below have a size to go back to.
    m_resolutionBeforeRecording = currentResolution();
    trace(QStringLiteral(
        "[startRecording] Windows: skipping resolution switch (not supported during recording)"));
    auto starting = orvexSDK().cameraManager().startRecording(path, traceRecordingError);
    const bool started = co_await std::move(starting);
    trace(QStringLiteral("Recording started: ") +
          (started ? QStringLiteral("true") : QStringLiteral("false")));
    if (!started) {
      trace(QStringLiteral(
          "[startRecording] recording failed to start, restoring original resolution"));
      // Restoring here empties the remembered size, so a later stopRecording does not restore
      // again.
      auto restoring = _restoreResolutionAfterRecording();
      co_await std::move(restoring);
    }
    co_return started;
  } catch (...) {
    failure = std::current_exception();
  }
  trace(QStringLiteral("Error starting recording: ") + errorText(failure));
  auto restoring = _restoreResolutionAfterRecording();
  co_await std::move(restoring);
  co_return false;
}

QCoro::Task<bool> DeviceController::stopRecording(ProgressCallback onProgress, Reencode reencode) {
  const auto self = shared_from_this();
  std::exception_ptr failure;
  bool result = false;
  m_saveProblem.clear();
  // The window close waits for this save (and can end its re-encode).
  const DevicesManager::SaveScope saving(m_manager);
  try {
    // Read once, now: an unplug during the stop resets the manager's value.
    const RecordResolution target = m_manager ? m_manager->recordResolution() : RecordResolution{};
    UvcCameraManager& camera = orvexSDK().cameraManager();
    const std::optional<QString> path = camera.recordingPath();
    auto stopping = camera.stopRecording();
    std::optional<QString> file = co_await std::move(stopping);
    // Only one retry, after kRetryStartDelay, and only when the SDK says the recording exists but
    // was not saved.
    if (!file && orvexSDK().cameraManager().hasUnsavedRecording()) {
      // Recorded, but not saved: save that file again; recording anew would
      // put a short clip in place of the recording.
      trace(QStringLiteral("[stopRecording] saving the recording failed, retrying once..."));
      co_await TimeSource::sleep(kRetryStartDelay);
      auto retrying = orvexSDK().cameraManager().retrySavingRecording();
      file = co_await std::move(retrying);
    }
    if (!file) {
      // Never a new recording in its place: the user hears what happened and
      // where what was recorded is kept (the next start's recovery takes it).
      const auto& unsaved = orvexSDK().cameraManager().lastRecordingFailure();
      // savedPath is empty here, so the text is always a "not saved" one. With no failure record
      // it is recordingNotSavedNothingKept.
      m_saveProblem = recordingProblemText(unsaved ? unsaved->kind : CaptureErrorKind::other,
                                           QString(), unsaved ? unsaved->keptFile : QString());
    }
    trace(QStringLiteral("Recording stopped: ") +
          (file ? *file : QStringLiteral("Failed to stop recording")));
    trace(QStringLiteral("Current record resolution: ") + target.toString());
    // Without a re-encode, progress jumps to 1.0 and success only needs the file to exist.
    if (file && QFileInfo::exists(*file) && reencode == Reencode::no) {
      if (onProgress) onProgress(1.0);
      result = true;
    } else if (file && QFileInfo::exists(*file)) {
      auto compressing = _compressVideoWindows(*file, target, std::move(onProgress));
      const CompressionOutcome outcome = co_await std::move(compressing);
      // A hung encoder is a failure the user hears of; the recording stays.
      result = QFileInfo::exists(*file) && outcome != CompressionOutcome::stalled;
      // A full disk during the re-encode still counts as success; the recording is kept and the
      // user gets the disk-full text.
      if (outcome == CompressionOutcome::diskFull) {
        // The recording is in the album as recorded; its smaller copy did not fit.
        m_saveProblem = orvex::tr(LanguageIntl::diskFull);
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // An exception gives the generic failure text unless a more specific one was already set.
  if (failure) {
    trace(QStringLiteral("Error stopping recording: ") + errorText(failure));
    result = false;
    if (m_saveProblem.isEmpty()) m_saveProblem = orvex::tr(LanguageIntl::fail);
  }
  // Runs on every path, including after an exception.
  auto restoring = _restoreResolutionAfterRecording();
  co_await std::move(restoring);
  co_return result;
}

QCoro::Task<> DeviceController::_restoreResolutionAfterRecording() {
  const auto self = shared_from_this();
  // The remembered size is taken and reset before any await, so overlapping calls restore at most
  // once.
  if (!m_resolutionBeforeRecording) co_return;
  const CameraResolution before = *m_resolutionBeforeRecording;
  m_resolutionBeforeRecording.reset();
  std::exception_ptr failure;
  try {
    const CameraResolution now = currentResolution();
    // Only the sizes are compared; when they already match there is no SDK call and no settle
    // wait.
    if (width(now) != width(before) || height(now) != height(before)) {
      trace(QStringLiteral("[restoreResolution] restoring camera resolution from ") +
            sizeText(width(now), height(now)) + QStringLiteral(" to ") +
            sizeText(width(before), height(before)));
      auto setting = orvexSDK().setCameraResolution(before);
      co_await std::move(setting);
      co_await TimeSource::sleep(kRestoreSettle);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // A failed restore is traced and not rethrown, so callers still get their own result.
  if (failure) {
    trace(QStringLiteral("[restoreResolution] failed to restore camera resolution: ") +
          errorText(failure));
  }
}

QCoro::Task<CompressionOutcome> DeviceController::_compressVideoWindows(
    QString file, RecordResolution target, ProgressCallback onProgress) {
  const auto self = shared_from_this();
  const VideoCompressor compressor;
  // Uses the manager's shared cancel token so a window close can end the re-encode. Without a
  // manager, a fresh token that nothing else holds is used.
  std::shared_ptr<CompressionCancel> cancel =
      m_manager ? m_manager->saveCancel() : std::make_shared<CompressionCancel>();
  auto compressing = compressor.compressVideo(file, target, std::move(onProgress), cancel);
  co_return co_await std::move(compressing);
}

CameraResolution DeviceController::currentResolution() const {
  return orvexSDK().currentCameraResolution();
}

int DeviceController::nativeWidth() const {
  return orvexSDK().nativeWidth();
}
int DeviceController::nativeHeight() const {
  return orvexSDK().nativeHeight();
}

QList<CameraResolution> DeviceController::availableResolutions() const {
  return resolutionsForNativeSize(nativeWidth(), nativeHeight());
}

QList<CameraResolution> DeviceController::resolutionsForNativeSize(int nativeWidth,
                                                                   int nativeHeight) {
  QList<CameraResolution> offered;
  // Keeps sizes whose shape is within 0.05 of the camera's. With a native 1920x1080 (ratio 1.78),
  // 1280x720 is kept and 640x480 (1.33) is dropped. An unknown native size offers every entry
  // except 0x0.
  const bool known = nativeWidth >= 1 && nativeHeight >= 1;
  const double ratio = known ? static_cast<double>(nativeWidth) / nativeHeight : 0.0;
  for (const CameraResolution resolution : OrvexSDK::getAvailableResolutions()) {
    if (width(resolution) == 0 && height(resolution) == 0) continue;  // max
    if (known) {
      const double shape = static_cast<double>(width(resolution)) / height(resolution);
      if (std::abs(shape - ratio) >= 0.05) continue;
    }
    offered << resolution;
  }
  return offered;
}

QCoro::Task<> DeviceController::setCurrentResolution(CameraResolution resolution) {
  const auto self = shared_from_this();
  // Waits up to kSwitchPolls polls of kSwitchPoll for a running switch. If it is still busy, this
  // request is dropped with only a trace.
  if (m_isSwitchingResolution) {
    trace(QStringLiteral("[setCurrentResolution] already switching, waiting..."));
    for (int poll = 0; poll < kSwitchPolls && m_isSwitchingResolution; ++poll) {
      co_await TimeSource::sleep(kSwitchPoll);
    }
    if (m_isSwitchingResolution) {
      trace(QStringLiteral("[setCurrentResolution] timeout waiting, skipping"));
      co_return;
    }
  }
  // Set before the first await so any call arriving meanwhile sees it. It is cleared on both
  // exits; unlike the other methods, the exception is rethrown to the caller.
  m_isSwitchingResolution = true;
  try {
    trace(QStringLiteral("[setCurrentResolution] setting resolution: ") +
          sizeText(width(resolution), height(resolution)));
    // The flag stays set through the lead and the settle waits, so a queued caller also waits for
    // the settle.
    co_await TimeSource::sleep(kSwitchLead);
    auto setting = orvexSDK().setCameraResolution(resolution);
    co_await std::move(setting);
    const CameraResolution now = currentResolution();
    trace(QStringLiteral("[setCurrentResolution] done, current: ") +
          sizeText(width(now), height(now)));
    co_await TimeSource::sleep(kSwitchSettle);
  } catch (...) {
    m_isSwitchingResolution = false;
    throw;
  }
  m_isSwitchingResolution = false;
}

// A saved recording gets a "saved" text, disk full or not. When nothing was kept, the user gets
// plain disk-full or "nothing kept". Otherwise the text names the kept file's folder: a kept
// "C:/rec/a.mp4" gives "%1" = "C:\rec" on Windows.
QString recordingProblemText(CaptureErrorKind kind, const QString& savedPath,
                             const QString& keptFile) {
  const bool diskFull = kind == CaptureErrorKind::diskFull;
  if (!savedPath.isEmpty()) {
    return orvex::tr(diskFull ? LanguageIntl::diskFullRecordingSaved
                              : LanguageIntl::recordingStoppedSaved);
  }
  if (keptFile.isEmpty()) {
    return orvex::tr(diskFull ? LanguageIntl::diskFull
                              : LanguageIntl::recordingNotSavedNothingKept);
  }
  const QString folder = QDir::toNativeSeparators(QFileInfo(keptFile).absolutePath());
  return orvex::tr(diskFull ? LanguageIntl::diskFullRecordingKept : LanguageIntl::recordingNotSaved)
      .arg(folder);
}

}  // namespace orvex
