// Binding a USB device to a capture camera, and the camera-id cache file.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <cmath>

#include <qcoro/qcorosignal.h>

#include "base/time_source.h"
#include "base/trace.h"
#include "init_signal.h"
#include "sdk/camera_pairing.h"
#include "sdk/uvc_camera_manager.h"
#include "sdk/value_text.h"
#include "sdk_text.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;

// Pause after disposing the previously bound camera, before the low-id sweep starts.
constexpr auto kDisposeBoundWait = 500ms;
// Pause after the sweep, taken only when at least one swept id was actually disposed.
constexpr auto kDisposeSweepWait = 200ms;
// Pause before the single re-read of the camera list when the settled listing came back empty.
constexpr auto kEmptyListRetryWait = 2s;
constexpr auto kInitRetryWait = 500ms;
// How long a USB device's camera may take to appear in the capture list (its
// video device is announced a little after the USB device).
constexpr auto kCameraOfDeviceWait = 3s;
// Pause between the "already exists" cleanup sweep and the second createCamera call.
constexpr auto kCreateRetryWait = 300ms;
constexpr auto kFailedInitDisposeWait = 300ms;
// Limit handed to initializeCamera itself; the size-event wait below is separate and starts only
// after this call returns.
constexpr auto kInitializeTimeout = 15s;
constexpr auto kSizeEventTimeout = 5s;
// Native size used when initialisation succeeds but no size event arrives within
// kSizeEventTimeout.
constexpr int kFallbackWidth = 640;
constexpr int kFallbackHeight = 480;

// --- camera-id cache file ---------------------------------------------------
// Every access swallows every error: the cache only helps the next opening.

QStringList readCacheItems() {
  const QString path = UvcCameraManager::_cameraIdCacheFile();
  const QFileInfo info(path);
  if (info.isSymLink()) {
    // Never read through a link planted where our file belongs; drop the link.
    QFile::remove(path);
    return {};
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  // A few ids; anything much larger is not ours.
  const QString content = QString::fromUtf8(file.read(64 * 1024));
  QStringList items;
  for (const QString& item : content.split(u',')) {
    if (!item.isEmpty() && !items.contains(item)) items << item;
  }
  return items;
}

// Replaces the file with `items`, or deletes it when none are left.
void writeCacheItems(const QStringList& items) {
  const QString path = UvcCameraManager::_cameraIdCacheFile();
  if (QFileInfo(path).isSymLink() || items.isEmpty()) {
    // QSaveFile would write to a link's target: remove the link itself first.
    QFile::remove(path);
    if (items.isEmpty()) return;
  }
  // The runtime or cache directory may not exist yet. QSaveFile writes to a temporary file and
  // only replaces the real one on commit, so a failed write leaves the previous list intact.
  QDir().mkpath(QFileInfo(path).absolutePath());
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return;
  file.write(items.join(u',').toUtf8());
  file.commit();
}

// The USB identity the capture service can match a camera against: the
// plugin's instance token is the serial number, or the port path without one.
UsbIdentity usbIdentityOf(const UsbDevice& device) {
  UsbIdentity identity;
  // All three of vendor id, product id and serial must be present; otherwise a default-constructed
  // identity is returned.
  if (!device.vendorId || !device.productId || !device.serialNumber) return identity;
  identity.vendorId = *device.vendorId;
  identity.productId = *device.productId;
  identity.serial = *device.serialNumber;
  return identity;
}

}  // namespace

QString UvcCameraManager::_cameraIdCacheFile() {
#ifdef Q_OS_WIN
  return QDir::tempPath() + QStringLiteral("/orvex_ids.txt");
#else
  QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  // RuntimeLocation can be empty on some systems, so the cache location is used instead.
  if (dir.isEmpty()) dir = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
  return dir + QStringLiteral("/orvex_ids.txt");
#endif
}

// Items that do not parse as base-10 integers are skipped, e.g. "7,x,9" gives [7, 9].
QList<int> UvcCameraManager::persistedCameraIds() {
  QList<int> ids;
  for (const QString& item : readCacheItems()) {
    bool ok = false;
    const int id = item.toInt(&ok, 10);
    if (ok) ids << id;
  }
  return ids;
}

void UvcCameraManager::_persistCameraId(int id) {
  QStringList items = readCacheItems();
  const QString text = QString::number(id);
  // The id is appended only if absent, so persisting the same id twice leaves one entry.
  if (!items.contains(text)) items << text;
  writeCacheItems(items);
}

void UvcCameraManager::_removePersistCameraId(int id) {
  // With no file there is nothing to remove, so the read and rewrite are skipped.
  if (!QFileInfo::exists(_cameraIdCacheFile())) return;
  QStringList items = readCacheItems();
  items.removeAll(QString::number(id));
  writeCacheItems(items);
}

QCoro::Task<> UvcCameraManager::_disposePersistedCameraIds() {
  const QString path = _cameraIdCacheFile();
  // exists() is false for a dangling link while isSymLink() is true, so a broken link still
  // reaches readCacheItems, which deletes it and yields no ids.
  if (!QFileInfo(path).exists() && !QFileInfo(path).isSymLink()) co_return;
  const QList<int> ids = persistedCameraIds();
  for (const int id : ids) {
    // Each cached id is tried once and failures are ignored; the file is removed afterwards
    // whether or not every dispose succeeded.
    if (co_await disposeQuietly(id)) {
      trace(QStringLiteral("Disposed persisted camera id=%1").arg(id));
    }
  }
  QFile::remove(path);
}

// --- binding -------------------------------------------------------------------

QCoro::Task<bool> UvcCameraManager::disposeQuietly(int id) {
  // Turns any dispose exception into false, so the sweeps can count successes without aborting.
  try {
    co_await m_captureService->dispose(id);
    co_return true;
  } catch (...) {
    co_return false;
  }
}

QCoro::Task<std::optional<QString>> UvcCameraManager::convertToUvcCamera(UsbDevice device) {
  std::exception_ptr failure;
  try {
    // A co_await is not allowed inside a catch block, so the exception is stored and logged after
    // it; any failure in the Windows path becomes nullopt.
    co_return co_await _convertToUvcCameraWindows(std::move(device));
  } catch (...) {
    failure = std::current_exception();
  }
  trace(QStringLiteral("Error converting USB device to UVC camera: ") + errorText(failure));
  trace(QStringLiteral("Stack trace: ") + stackTraceText(failure));
  co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> UvcCameraManager::_convertToUvcCameraWindows(UsbDevice device) {
  const QString id = device.deviceId;
  const std::optional<QString> name = device.productName;

  m_openingDeviceId = id;
  // A problem recorded for another device is cleared; one recorded for this same device is kept
  // while it is reopened.
  if (m_problemDeviceId != id) m_problem = {};
  if (m_usbToCameraId.contains(id)) {
    trace(QStringLiteral("Windows: Clearing stale mapping for USB device: ") + id);
    m_usbToCameraId.remove(id);
  }
  setStatus(name, DeviceStatus::connecting);

  // The camera goes: a recording on it is kept before anything is disposed.
  if (isRecordingBusy()) {
    auto keeping = keepRunningRecording(QStringLiteral("another camera is opened"));
    co_await std::move(keeping);
  }
  co_await _disposePersistedCameraIds();

  // The cache entry is removed only when the dispose succeeds, so a failed one stays cached for
  // the next opening to retry.
  if (m_cameraId != -1) {
    const int bound = m_cameraId;
    try {
      co_await m_captureService->dispose(bound);
      _removePersistCameraId(bound);
    } catch (...) {
      // Already gone: the sweep below and the next opening clean up.
    }
    co_await TimeSource::sleep(kDisposeBoundWait);
  }

  // Sweep the low ids: cameras of an earlier opening that the cache missed.
  // The wait lets the devices of cameras closed here settle; with none
  // closed there is nothing to wait for (a plugged camera opens at once).
  bool sweptAny = false;
  // disposeQuietly is evaluated before the || so every id from 1 to 20 is tried even after one has
  // succeeded.
  for (int sweep = 1; sweep <= 20; ++sweep) sweptAny = co_await disposeQuietly(sweep) || sweptAny;
  if (sweptAny) co_await TimeSource::sleep(kDisposeSweepWait);
  // Bound state is reset before pairing, so a failure below leaves no camera bound.
  m_cameraId = -1;
  m_cameraDescription.reset();
  followBoundCamera();

  // An interleaved opening of the same device finished during the waits.
  if (const auto it = m_usbToCameraId.constFind(id); it != m_usbToCameraId.constEnd()) {
    trace(QStringLiteral("Windows: Using mapping established during dispose: ") + id);
    setStatus(std::nullopt, DeviceStatus::connected);
    co_return *it;
  }
  // Only one camera is bound at a time, so mappings of other USB devices are dropped here.
  m_usbToCameraId.clear();

  // The capture service is given the device's identity and up to kCameraOfDeviceWait for its
  // camera to show up in the list.
  auto listing = m_captureService->settledCameras(usbIdentityOf(device), kCameraOfDeviceWait);
  QList<CameraDescription> cameras = co_await std::move(listing);
  trace(QStringLiteral("Windows: Found %1 cameras").arg(cameras.size()));
  if (cameras.isEmpty()) {
    trace(QStringLiteral("Windows: cameras list empty, retrying after delay..."));
    co_await TimeSource::sleep(kEmptyListRetryWait);
    // The retry reads the current list once, without waiting for the device's identity again.
    cameras = m_captureService->availableCameras();
    trace(QStringLiteral("Windows: Retry found %1 cameras").arg(cameras.size()));
  }
  for (const CameraDescription& camera : cameras) {
    trace(QStringLiteral("  Camera: name=\"%1\", lensDirection=%2, usb=%3")
              .arg(camera.name, lensDirectionName(camera.lensDirection), camera.usb.key()));
  }
  trace(QStringLiteral("USB Device: productName=\"%1\", deviceId=\"%2\"")
            .arg(optionalText(name), id));

  // Pairing of the listed cameras with the USB device is left to pairCamera.
  const std::optional<CameraDescription> camera = _findMatchingCamera(cameras, device);
  if (!camera) {
    trace(QStringLiteral("No suitable camera found"));
    // The device's camera may be there but closed to us (no permission).
    auto asking = m_captureService->whyNotListed(usbIdentityOf(device));
    const std::optional<CaptureError> why = co_await std::move(asking);
    // A reason from the service marks a failure carrying that error; with no reason the device is
    // simply shown as disconnected.
    if (why) {
      trace(QStringLiteral("The camera of this device is not listed: ") + why->message());
      setFailedStatus(why->message(), std::make_exception_ptr(*why));
    } else {
      setStatus(std::nullopt, DeviceStatus::disconnected);
    }
    co_return std::nullopt;
  }

  std::optional<QString> cameraIdText = co_await _initializeCamera(*camera, name);
  // A refusal of its own (in use, no permission, no answer...) is not
  // tried again at once: the same answer would come, or the same wait.
  if (!cameraIdText && m_problem.kind == CaptureErrorKind::other) {
    trace(QStringLiteral("Init failed, retrying once..."));
    co_await TimeSource::sleep(kInitRetryWait);
    cameraIdText = co_await _initializeCamera(*camera, name);
  }
  if (cameraIdText) {
    // The mapping lets a later or interleaved opening of the same USB device return this camera id
    // directly.
    m_usbToCameraId.insert(id, *cameraIdText);
    trace(QStringLiteral("Mapped USB device %1 to camera %2 (ID: %3)")
              .arg(id, camera->name, *cameraIdText));
  }
  co_return cameraIdText;
}

std::optional<CameraDescription> UvcCameraManager::_findMatchingCamera(
    const QList<CameraDescription>& cameras, const UsbDevice& device) const {
  return pairCamera(cameras, device);
}

void UvcCameraManager::applyInitializedEvent(QSizeF previewSize) {
  // Sizes are rounded to whole pixels, e.g. 1919.6 becomes 1920.
  const int w = static_cast<int>(std::lround(previewSize.width()));
  const int h = static_cast<int>(std::lround(previewSize.height()));
  trace(QStringLiteral("[nativeResolution] EVENT FIRED: %1x%2").arg(w).arg(h));
  // A zero or negative size leaves the previous native size and resolution untouched.
  if (w <= 0 || h <= 0) return;
  setNativeWidth(w);
  setNativeHeight(h);
  // Tolerance is 0.05: 1080x1080 (ratio 1.0) gives square1080, 640x480 (1.333) gives medium, and
  // 1920x1080 (1.778) falls through to ultraHD.
  const double ratio = static_cast<double>(w) / h;
  if (std::abs(ratio - 1.0) < 0.05) {
    setCurrentCameraResolution(CameraResolution::square1080);
  } else if (std::abs(ratio - 4.0 / 3.0) < 0.05) {
    setCurrentCameraResolution(CameraResolution::medium);
  } else {
    setCurrentCameraResolution(CameraResolution::ultraHD);
  }
}

QCoro::Task<std::optional<QString>> UvcCameraManager::_initializeCamera(
    CameraDescription camera, std::optional<QString> productName) {
  trace(QStringLiteral("Creating camera with: ") + camera.name);
  int id = -1;
  std::optional<QString> createError;
  std::exception_ptr createFailure;
  try {
    id = co_await m_captureService->createCamera(camera, captureSettings());
  } catch (...) {
    createFailure = std::current_exception();
    createError = errorText(createFailure);
  }
  if (createError) {
    trace(QStringLiteral("createCameraWithSettings failed: ") + *createError);
    // Only an "already exists" error leads to the cleanup and retry; any other create error ends
    // the attempt with a failed status.
    if (!createError->contains(QStringLiteral("already exists"))) {
      setFailedStatus(*createError, createFailure);
      co_return std::nullopt;
    }
    trace(QStringLiteral("Attempting to dispose all cameras and retry..."));
    (void)m_captureService->availableCameras();
    // Ids 0 to 9 are disposed one by one, ignoring failures, before the single retry.
    for (int sweep = 0; sweep <= 9; ++sweep) co_await disposeQuietly(sweep);
    co_await TimeSource::sleep(kCreateRetryWait);
    std::optional<QString> retryError;
    try {
      id = co_await m_captureService->createCamera(camera, captureSettings());
    } catch (...) {
      retryError = errorText(std::current_exception());
    }
    if (retryError) {
      trace(QStringLiteral("Retry also failed: ") + *retryError);
      // A failed retry shows the device as disconnected with the error text rather than setting a
      // failed status.
      setStatus(std::nullopt, DeviceStatus::disconnected, *retryError);
      co_return std::nullopt;
    }
    trace(QStringLiteral("Retry createCameraWithSettings succeeded: %1").arg(id));
  }

  trace(QStringLiteral("Camera created with ID: %1").arg(id));
  // The id is cached before initialisation, so if the process ends mid-way the next opening
  // disposes it through _disposePersistedCameraIds.
  _persistCameraId(id);
  m_cameraId = id;
  m_cameraDescription = camera;
  // Before the camera starts: its first recording is already as asked.
  m_captureService->setRecordingOptions(id, m_recordingOptions);
  followBoundCamera();
  setStatus(productName, DeviceStatus::connecting);

  // Every initialised event of this camera updates the size, for as long as
  // the camera lives; the first one also ends the wait below.
  auto initialized = std::make_shared<InitSignal>();
  // Any earlier listener for the same id is disconnected, so one event is never applied twice.
  if (auto old = m_initListeners.take(id)) disconnect(old);
  m_initListeners.insert(id, connect(m_captureService, &CaptureService::cameraInitialized, this,
                                     [this, id, initialized](int eventId, QSizeF previewSize) {
                                       if (eventId != id) return;
                                       applyInitializedEvent(previewSize);
                                       initialized->complete();
                                     }));

  std::exception_ptr initFailure;
  trace(QStringLiteral("Starting initializeCamera..."));
  try {
    co_await m_captureService->initializeCamera(id, kInitializeTimeout);
    // The size event may already have arrived while initializeCamera ran; then there is nothing to
    // wait for.
    if (!initialized->isComplete()) {
      // With the timeout, the awaited result is empty when kSizeEventTimeout passes without the
      // signal.
      const auto event = co_await qCoro(initialized.get(), &InitSignal::completed,
                                        TimeSource::real(kSizeEventTimeout));
      // Completion is checked again so a late event is not overwritten by the fallback size.
      if (!event.has_value() && !initialized->isComplete()) {
        trace(QStringLiteral("[nativeResolution] timeout waiting for event, using preset"));
        setNativeWidth(kFallbackWidth);
        setNativeHeight(kFallbackHeight);
      }
    }
  } catch (...) {
    initFailure = std::current_exception();
  }

  // Success returns the numeric id as text, e.g. id 4 gives "4".
  if (!initFailure) {
    trace(QStringLiteral("Camera initializeCamera completed"));
    setStatus(std::nullopt, DeviceStatus::connected);
    trace(QStringLiteral("Camera status set to connected"));
    co_return QString::number(id);
  }

  const QString error = errorText(initFailure);
  trace(QStringLiteral("Error during camera initialization: ") + error);
  trace(QStringLiteral("Stack trace: ") + stackTraceText(initFailure));
  trace(QStringLiteral("Disposing failed camera id=%1 after init error...").arg(id));
  std::optional<QString> disposeError;
  try {
    co_await m_captureService->dispose(id);
  } catch (...) {
    disposeError = errorText(std::current_exception());
  }
  if (disposeError) {
    trace(QStringLiteral("Dispose failed: ") + *disposeError);
  } else {
    trace(QStringLiteral("Disposed failed camera id=%1 OK").arg(id));
    // Only a successful dispose removes the id from the cache; otherwise it stays for the next
    // opening to dispose.
    _removePersistCameraId(id);
  }
  co_await TimeSource::sleep(kFailedInitDisposeWait);
  // Bound state is reset only after the settle wait and before the failed status is published.
  m_cameraId = -1;
  m_cameraDescription.reset();
  followBoundCamera();
  setFailedStatus(error, initFailure);
  co_return std::nullopt;
}

QCoro::Task<bool> UvcCameraManager::closeUsbDevice(QString deviceId) {
  // Any running recording is kept before its camera is disposed.
  if (isRecordingBusy()) {
    auto keeping = keepRunningRecording(QStringLiteral("the camera is closed"));
    co_await std::move(keeping);
  }
  // The bound id is captured before disposal, as m_cameraId is reset afterwards whatever the
  // outcome.
  const int idToDispose = m_cameraId;
  trace(QStringLiteral("closeUsbDevice: cameraId=%1, idToDispose=%2, cameraDescription=%3")
            .arg(m_cameraId)
            .arg(idToDispose)
            .arg(m_cameraDescription ? m_cameraDescription->name : QStringLiteral("null")));
  if (idToDispose != -1) {
    std::optional<QString> disposeError;
    try {
      co_await m_captureService->dispose(idToDispose);
    } catch (...) {
      disposeError = errorText(std::current_exception());
    }
    if (disposeError) {
      trace(QStringLiteral("closeUsbDevice: dispose(%1) failed: %2")
                .arg(idToDispose)
                .arg(*disposeError));
    } else {
      trace(QStringLiteral("closeUsbDevice: dispose(%1) succeeded").arg(idToDispose));
      _removePersistCameraId(idToDispose);
    }
  }
  // Only this device's mapping is removed; the result is logged only when a mapping existed.
  if (m_usbToCameraId.remove(deviceId) > 0) {
    trace(QStringLiteral("Removed mapping for USB device: ") + deviceId);
  }
  m_cameraId = -1;
  m_cameraDescription.reset();
  followBoundCamera();
  // Closing clears any recorded problem, so the next opening starts without it.
  m_problem = {};
  setStatus(std::nullopt, DeviceStatus::disconnected);
  // Always reports true, whether or not the dispose succeeded.
  co_return true;
}

}  // namespace orvex
