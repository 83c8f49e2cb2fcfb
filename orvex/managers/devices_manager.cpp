/*
 * Keeps the list of attached USB devices, the selected device with its bound camera id, one
 * DeviceController per device id, and per-device camera and recording resolutions held in memory.
 * Public device operations wait for a turn from m_deviceOperations, keep it until they return, and
 * then call an InTurn variant. The InTurn variants assume the caller already holds a turn, so code
 * that holds one calls them directly instead of the public entry points. Every coroutine takes an
 * m_lifetime token and returns after any await once the manager has ended. On a window close
 * request the manager waits for saves, releases the devices within a limit, lets a pending
 * recording settle and then closes the window.
 */
#include "managers/devices_manager.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QtConcurrent/QtConcurrent>

#include <qcoro/qcorofuture.h>

#include "app_core/app_toast.h"
#include "app_core/app_window.h"
#include "base/background_pool.h"
#include "base/guarded.h"
#include "base/next_signal.h"
#include "base/time_source.h"
#include "base/trace.h"
#include "intl/language_intl.h"
#include "managers/album_folder.h"
#include "managers/camera_preview_view.h"
#include "managers/device_controller.h"
#include "managers/manager_support.h"
#include "managers/recording_preferences.h"
#include "managers/recording_recovery.h"
#include "media/album_file_manager.h"
#include "sdk/orvex_sdk.h"
#include "sdk/usb_event.h"

namespace orvex {
namespace {

using managers::Completion;
using managers::errorText;
using managers::OperationScope;

}  // namespace

// Builds the single-entry device filter that onInit passes to orvexSDK().setRequiredDevices.
QList<RequiredDevice> applicationDeviceFilter() {
  RequiredDevice entry;
  entry.insert(QStringLiteral("pid"), 0);
  entry.insert(QStringLiteral("vid"), 0);
  return {entry};
}

DevicesManager::DevicesManager() = default;

// Ending the lifetime makes every token read false, so each coroutine still suspended returns at
// its next `*alive` check instead of touching this object.
DevicesManager::~DevicesManager() {
  m_lifetime.end();
}

// --- state -------------------------------------------------------------------

void DevicesManager::setDevices(QList<UsbDevice> devices) {
  m_devices = std::move(devices);
  Q_EMIT devicesChanged();
}

void DevicesManager::setSelectedDevice(std::optional<UsbDevice> device) {
  // Equal values return early, so observers only hear about real changes; setCurrentCameraId and
  // setRecordResolution follow the same rule.
  if (m_selectedDevice == device) return;
  m_selectedDevice = std::move(device);
  Q_EMIT selectedDeviceChanged();
}

void DevicesManager::setCurrentCameraId(const QString& cameraId) {
  if (m_currentCameraId == cameraId) return;
  m_currentCameraId = cameraId;
  // Runs before currentCameraIdChanged is emitted, so an observer of the new camera id already
  // sees that camera's recording resolution.
  if (!cameraId.isEmpty()) followBoundCameraRecordResolution();
  Q_EMIT currentCameraIdChanged(m_currentCameraId);
}

// A recording resolution saved for the selected device wins. Otherwise a default is derived from
// the SDK's native size. A width or height below 1 means the size is not known yet, and nothing
// changes.
void DevicesManager::followBoundCameraRecordResolution() {
  if (!m_selectedDevice) return;
  if (const std::optional<RecordResolution> saved =
          getDeviceRecordResolution(m_selectedDevice->deviceId)) {
    setRecordResolution(*saved);
    return;
  }
  const int width = orvexSDK().nativeWidth();
  const int height = orvexSDK().nativeHeight();
  if (width < 1 || height < 1) return;
  const RecordResolution wanted = defaultRecordResolution(width, height);
  // When the derived default equals the current value nothing is saved, so the next bind derives
  // it again.
  if (wanted == m_recordResolution) return;
  setRecordResolution(wanted);
  saveDeviceRecordResolution(m_selectedDevice->deviceId, wanted);
}

void DevicesManager::setLastSavedFile(std::optional<AlbumModel> file) {
  if (m_lastSavedFile == file) return;
  m_lastSavedFile = std::move(file);
  Q_EMIT lastSavedFileChanged();
}

void DevicesManager::setRecordResolution(RecordResolution resolution) {
  if (m_recordResolution == resolution) return;
  m_recordResolution = resolution;
  Q_EMIT recordResolutionChanged(m_recordResolution);
}

RecordingOptions DevicesManager::recordingOptions() const {
  return orvexSDK().cameraManager().recordingOptions();
}

// Applies the options to the SDK and stores them; onInit reads the stored ones back through
// storedRecordingOptions.
void DevicesManager::setRecordingOptions(RecordingOptions options) {
  orvexSDK().cameraManager().setRecordingOptions(options);
  storeRecordingOptions(options);
}

bool DevicesManager::hasDevice(const QString& deviceId) const {
  return std::any_of(m_devices.cbegin(), m_devices.cend(),
                     [&](const UsbDevice& device) { return device.deviceId == deviceId; });
}

// --- lifecycle ------------------------------------------------------------------

void DevicesManager::onInit() {
  Controller::onInit();
  m_window = AppWindow::instance();
  if (m_window) {
    m_windowConnection =
        connect(m_window, &AppWindow::closeRequested, this, &DevicesManager::onWindowClose);
    m_window->setPreventClose(true);
  }
  // The device filter, problem texts and stored options are all set before the first queryDevices,
  // so the first bound camera already uses them.
  orvexSDK().setRequiredDevices(applicationDeviceFilter());
  orvexSDK().cameraManager().setProblemTexts(&cameraProblemText);
  // Before the first camera is bound: its first recording is as stored.
  orvexSDK().cameraManager().setRecordingOptions(storedRecordingOptions());
  setupUsbListener();
  spawn(queryDevices());
  spawn(_retryQueryDevicesOnWindows());
  spawn(checkSavePath());
}

void DevicesManager::onClose() {
  QObject::disconnect(m_windowConnection);
  // Nobody answers close requests any more: let the window close by itself.
  if (m_window && !m_isWindowClosing) m_window->setPreventClose(false);
  Controller::onClose();
}

void DevicesManager::setupUsbListener() {
  // The client has no removal: the listener outlives a manager that a test removes.
  QPointer<DevicesManager> self(this);
  // The callback holds only a QPointer, so an event that arrives after the manager is gone is
  // ignored.
  orvexSDK().registerUsbEventListener([self](const host::EncodableValue& argument) {
    if (!self) return;
    try {
      const UsbEvent event = UsbEvent::fromMap(argument);
      trace(QStringLiteral("USB Event received: ") + toString(event.type) +
            QStringLiteral(" for device ") + event.deviceId);
      if (event.type == UsbEventType::deviceRemoved) {
        for (const UsbDevice& device : self->m_devices) {
          if (device.deviceId == event.deviceId) {
            // A removed device is released with DeviceSettings::clear, which drops its saved
            // resolutions and its controller. The device list is then queried again for every
            // event type.
            spawn(self->releaseUsbDevice(device, DeviceSettings::clear));
            break;
          }
        }
      }
      if (self) spawn(self->queryDevices());
    } catch (...) {
      trace(QStringLiteral("Error processing USB event: ") + errorText(std::current_exception()));
    }
  });
}

QCoro::Task<> DevicesManager::_retryQueryDevicesOnWindows() {
  OperationScope operation(m_runningOperations);
  const auto alive = m_lifetime.token();
  // Up to kStartRetries queries, each one after kStartRetryInterval. The loop stops as soon as a
  // device is listed or the manager has ended.
  for (int attempt = 1; attempt <= kStartRetries; ++attempt) {
    co_await TimeSource::sleep(kStartRetryInterval);
    if (!*alive || !m_devices.isEmpty()) co_return;
    trace(QStringLiteral("[Windows] Retrying queryDevices (attempt %1)...").arg(attempt));
    auto query = queryDevices();
    co_await std::move(query);
  }
}

// --- devices -----------------------------------------------------------------

QCoro::Task<> DevicesManager::queryDevices() {
  OperationScope operation(m_runningOperations);
  const auto alive = m_lifetime.token();
  auto turning = m_deviceOperations.next();
  // `turn` lives until the coroutine returns, so queryDevicesInTurn runs entirely inside this
  // turn.
  const managers::OperationQueue::Turn turn = co_await std::move(turning);
  if (!*alive) co_return;
  auto querying = queryDevicesInTurn();
  co_await std::move(querying);
}

QCoro::Task<> DevicesManager::queryDevicesInTurn() {
  OperationScope operation(m_runningOperations);
  const auto alive = m_lifetime.token();
  std::exception_ptr failure;
  try {
    auto query = orvexSDK().getInsertedUsbDevices();
    std::optional<QList<UsbDevice>> found = co_await std::move(query);
    if (!*alive) co_return;
    // A null result from the SDK counts as no devices, so the list is emptied.
    setDevices(found.value_or(QList<UsbDevice>{}));
    updateDeviceControler();
    const bool selectedPresent = m_selectedDevice && hasDevice(m_selectedDevice->deviceId);
    // When devices are listed but the selected one is missing, or nothing is selected, the first
    // device is chosen. The native size is zeroed first, so the old camera's size is not used for
    // it; followBoundCameraRecordResolution then treats the size as unknown until the new camera
    // reports one.
    if (!m_devices.isEmpty() && !selectedPresent) {
      UvcCameraManager& camera = orvexSDK().cameraManager();
      camera.setNativeWidth(0);
      camera.setNativeHeight(0);
      const UsbDevice first = m_devices.first();
      setSelectedDevice(first);
      auto opening = openDeviceInTurn(first);
      co_await std::move(opening);
      if (!*alive) co_return;
    }
    // Only reached when no step threw; a failed query emits nothing.
    Q_EMIT updated();
  } catch (...) {
    failure = std::current_exception();
  }
  // The error is only traced, so coroutines started with spawn never see an exception from here.
  if (failure) trace(QStringLiteral("Error querying USB devices: ") + errorText(failure));
}

QCoro::Task<> DevicesManager::openDevice(UsbDevice device) {
  OperationScope operation(m_runningOperations);
  const auto alive = m_lifetime.token();
  auto turning = m_deviceOperations.next();
  const managers::OperationQueue::Turn turn = co_await std::move(turning);
  if (!*alive) co_return;
  auto opening = openDeviceInTurn(std::move(device));
  co_await std::move(opening);
}

QCoro::Task<> DevicesManager::openDeviceInTurn(UsbDevice device) {
  OperationScope operation(m_runningOperations);
  const auto alive = m_lifetime.token();
  // findController would also create a missing controller, but only for a device that is in
  // m_devices. Creating it here also covers a device that is not listed yet.
  if (!m_deviceControllers.contains(device.deviceId)) createController(device);
  const std::shared_ptr<DeviceController> controller = findController(device.deviceId);
  if (!controller->cameraId().isEmpty()) {
    // Already bound: an empty moment makes every observer rebuild its preview.
    setSelectedDevice(std::nullopt);
    setCurrentCameraId(QString());
    // After the sleep the manager may be gone, so the token is checked before the selection is
    // restored.
    co_await TimeSource::sleep(kRebindGap);
    if (!*alive) co_return;
    setSelectedDevice(device);
    setCurrentCameraId(controller->cameraId());
    co_return;
  }
  auto opening = controller->openDevice();
  const QString cameraId = co_await std::move(opening);
  if (!*alive) co_return;
  if (!cameraId.isEmpty()) {
    setSelectedDevice(device);
    setCurrentCameraId(cameraId);
  } else if (orvexSDK().cameraManager().cameraProblem().kind == CaptureErrorKind::cameraBusy) {
    spawn(retryBusyDevice(device));
  }
}

// Tries a busy camera again after kBusyRetryInterval. The retry only happens when the window is
// not closing, the device is still selected (or, with nothing selected, still listed), its
// controller exists and it is still unbound. Because openDevice waits for a turn, and a still-busy
// camera spawns this again, retries repeat once per interval for as long as the camera stays busy.
QCoro::Task<> DevicesManager::retryBusyDevice(UsbDevice device) {
  const auto alive = m_lifetime.token();
  co_await TimeSource::sleep(kBusyRetryInterval);
  if (!*alive || m_isWindowClosing) co_return;
  const bool selected =
      m_selectedDevice ? m_selectedDevice->deviceId == device.deviceId : hasDevice(device.deviceId);
  const std::shared_ptr<DeviceController> controller = findControllerOrNull(device.deviceId);
  if (!selected || !controller || !controller->cameraId().isEmpty()) co_return;
  trace(QStringLiteral("The camera is in use by another application; trying again: ") +
        device.deviceId);
  auto opening = openDevice(std::move(device));
  co_await std::move(opening);
}

// Switches to `device`; choosing the device that is already selected does nothing.
QCoro::Task<> DevicesManager::toogleDevice(UsbDevice device) {
  OperationScope operation(m_runningOperations);
  const auto alive = m_lifetime.token();
  auto turning = m_deviceOperations.next();
  const managers::OperationQueue::Turn turn = co_await std::move(turning);
  if (!*alive) co_return;
  if (m_selectedDevice && m_selectedDevice->deviceId == device.deviceId) co_return;
  if (m_selectedDevice) {
    // The old device keeps its saved resolutions and its controller (DeviceSettings::keep). The
    // new device is selected only after the release finishes.
    auto releasing = releaseUsbDeviceInTurn(*m_selectedDevice, DeviceSettings::keep);
    co_await std::move(releasing);
    if (!*alive) co_return;
    setSelectedDevice(device);
  }
  UvcCameraManager& camera = orvexSDK().cameraManager();
  // With nothing selected before, openDeviceInTurn selects the device once it binds. The native
  // size and camera id are cleared first, so nothing reads the previous camera's values meanwhile.
  camera.setNativeWidth(0);
  camera.setNativeHeight(0);
  setCurrentCameraId(QString());
  auto opening = openDeviceInTurn(device);
  co_await std::move(opening);
}

QCoro::Task<> DevicesManager::releaseUsbDevice(UsbDevice device, DeviceSettings settings) {
  OperationScope operation(m_runningOperations);
  const auto alive = m_lifetime.token();
  auto turning = m_deviceOperations.next();
  const managers::OperationQueue::Turn turn = co_await std::move(turning);
  if (!*alive) co_return;
  auto releasing = releaseUsbDeviceInTurn(std::move(device), settings);
  co_await std::move(releasing);
}

QCoro::Task<> DevicesManager::releaseUsbDeviceInTurn(UsbDevice device, DeviceSettings settings) {
  OperationScope operation(m_runningOperations);
  const auto alive = m_lifetime.token();
  const QString id = device.deviceId;
  // Only the selected device is released; a release of any other device is traced and does
  // nothing.
  if (!m_selectedDevice || m_selectedDevice->deviceId != id) {
    trace(QStringLiteral("No device selected"));
    co_return;
  }
  const std::shared_ptr<DeviceController> controller = findControllerOrNull(id);
  if (!controller) {
    trace(QStringLiteral("DeviceController not found for ") + id +
          QStringLiteral(", clearing state directly"));
    setSelectedDevice(std::nullopt);
    setCurrentCameraId(QString());
    co_return;
  }
  auto releasing = controller->releaseUsbDevice();
  const bool closed = co_await std::move(releasing);
  if (!*alive) co_return;
  // A close that fails leaves the selection and camera id as they were.
  if (!closed) {
    trace(QStringLiteral("Failed to close device: ") + id);
    co_return;
  }
  // Checked again after the await, since the selection can change while the SDK closes the device.
  if (m_selectedDevice && m_selectedDevice->deviceId == id) {
    setSelectedDevice(std::nullopt);
    setCurrentCameraId(QString());
  }
  // DeviceSettings::clear forgets both saved resolutions and the controller, and puts the record
  // resolution back to p720. An operation still running keeps its own shared_ptr to the
  // controller.
  if (settings == DeviceSettings::clear) {
    m_deviceCameraResolutions.erase(id);
    m_deviceRecordResolutions.erase(id);
    m_recordingResolutionInitialized = false;
    setRecordResolution(RecordResolution::p720);
    m_deviceControllers.erase(id);
  }
}

// Replaces any controller already stored under the same device id.
std::shared_ptr<DeviceController> DevicesManager::createController(const UsbDevice& device) {
  auto controller = std::make_shared<DeviceController>(device, this);
  m_deviceControllers[device.deviceId] = controller;
  return controller;
}

// Falls back to creating a controller for a listed device, and throws DeviceControllerNotFound for
// an id that is not in m_devices.
std::shared_ptr<DeviceController> DevicesManager::findController(const QString& deviceId) {
  if (auto found = findControllerOrNull(deviceId)) return found;
  for (const UsbDevice& device : std::as_const(m_devices)) {
    if (device.deviceId == deviceId) return createController(device);
  }
  throw DeviceControllerNotFound(deviceId);
}

std::shared_ptr<DeviceController> DevicesManager::findControllerOrNull(
    const QString& deviceId) const {
  const auto found = m_deviceControllers.find(deviceId);
  return found == m_deviceControllers.end() ? nullptr : found->second;
}

// Adds controllers for newly listed devices only; controllers of devices no longer listed stay
// until a release with DeviceSettings::clear.
void DevicesManager::updateDeviceControler() {
  for (const UsbDevice& device : std::as_const(m_devices)) {
    if (!m_deviceControllers.contains(device.deviceId)) createController(device);
  }
}

// --- per-device choices ------------------------------------------------------

void DevicesManager::saveDeviceCameraResolution(const QString& deviceId,
                                                CameraResolution resolution) {
  // These per-device maps are only in memory here; a release with DeviceSettings::clear erases
  // both entries for the device.
  m_deviceCameraResolutions[deviceId] = resolution;
}

std::optional<CameraResolution> DevicesManager::getDeviceCameraResolution(
    const QString& deviceId) const {
  const auto found = m_deviceCameraResolutions.find(deviceId);
  if (found == m_deviceCameraResolutions.end()) return std::nullopt;
  return found->second;
}

void DevicesManager::removeDeviceCameraResolution(const QString& deviceId) {
  m_deviceCameraResolutions.erase(deviceId);
}

void DevicesManager::saveDeviceRecordResolution(const QString& deviceId,
                                                RecordResolution resolution) {
  m_deviceRecordResolutions[deviceId] = resolution;
}

std::optional<RecordResolution> DevicesManager::getDeviceRecordResolution(
    const QString& deviceId) const {
  const auto found = m_deviceRecordResolutions.find(deviceId);
  if (found == m_deviceRecordResolutions.end()) return std::nullopt;
  return found->second;
}

// --- album ---------------------------------------------------------------------

QCoro::Task<> DevicesManager::checkSavePath() {
  OperationScope operation(m_runningOperations);
  const auto alive = m_lifetime.token();
  const QString folder = albumFolderPath();
  // Without a base folder there is no album: never fall back to "/Pivora/".
  if (folder.isEmpty()) co_return;
  m_savePath = folder;
  QDir().mkpath(m_savePath);
  // Captures of earlier versions move over once; a big album moves on a worker.
  if (const QString legacy = legacyAlbumFolderPath(); !legacy.isEmpty() && QDir(legacy).exists()) {
    auto moving = QtConcurrent::run(fileStepsPool(),
                                    [legacy, folder] { (void)moveLegacyAlbum(legacy, folder); });
    co_await std::move(moving);
    if (!*alive) co_return;
  }
  // Once per run, before the album is first read: recordings an earlier run
  // could not finish become album videos.
  if (!m_recoveryDone) {
    m_recoveryDone = true;
    auto recovering = recoverRecordings(m_savePath);
    const RecoveryReport report = co_await std::move(recovering);
    if (!*alive) co_return;
    // One recovered video gets its own singular message; more than one get a message carrying the
    // count.
    if (report.recovered.size() == 1) {
      AppToast::showSuccess(orvex::tr(LanguageIntl::recoveredOneVideo));
    } else if (report.recovered.size() > 1) {
      AppToast::showSuccess(orvex::tr(LanguageIntl::recoveredVideos).arg(report.recovered.size()));
    }
    // What could not be recovered stays for the next start; a full disk is
    // the one cause the user can act on.
    if (report.diskFull) AppToast::showError(orvex::tr(LanguageIntl::diskFull));
  }
  auto reading = reflashLastSavedFilePath();
  co_await std::move(reading);
}

// Sets lastSavedFile to the newest file in the album, or clears it when the read returns nothing.
QCoro::Task<> DevicesManager::reflashLastSavedFilePath() {
  OperationScope operation(m_runningOperations);
  const auto alive = m_lifetime.token();
  // Before checkSavePath there is no folder to read (an empty path would
  // read the working directory).
  if (m_savePath.isEmpty()) co_return;
  QDir().mkpath(m_savePath);
  auto reading = albumFileManager().getLastAlbumFile(m_savePath);
  std::optional<AlbumModel> newest = co_await std::move(reading);
  if (!*alive) co_return;
  setLastSavedFile(std::move(newest));
}

QWidget* DevicesManager::cameraPreview(QWidget* parent) {
  // The view gets `parent` as its Qt parent, which deletes it; with a null parent the caller owns
  // it.
  return new CameraPreviewView(this, parent);
}

// --- window --------------------------------------------------------------------

void DevicesManager::onWindowClose() {
  // Only the first close request starts the shutdown; later requests return while it runs.
  if (m_isWindowClosing) return;
  m_isWindowClosing = true;
  trace(QStringLiteral("[DevicesManager] Window close requested, releasing camera..."));
  // Not inside the window's close event: a release that finishes at once
  // would close the window while it is still handling the refused close,
  // which Qt ignores, leaving the window open.
  ++*m_runningOperations;
  QMetaObject::invokeMethod(
      this,
      [this] {
        --*m_runningOperations;
        spawn(_onWindowCloseAsync());
      },
      Qt::QueuedConnection);
}

DevicesManager::SaveScope::SaveScope(DevicesManager* manager) : m_manager(manager) {
  if (!m_manager) return;
  // The first of several overlapping saves drops the old cancel object, so a cancel left from an
  // earlier close does not reach new saves.
  if (m_manager->m_runningSaves++ == 0) m_manager->m_saveCancel.reset();
}

DevicesManager::SaveScope::~SaveScope() {
  if (!m_manager) return;
  // The last save to finish emits savesFinished, which _onWindowCloseAsync waits for.
  if (--m_manager->m_runningSaves == 0) Q_EMIT m_manager->savesFinished();
}

std::shared_ptr<CompressionCancel> DevicesManager::saveCancel() {
  // Created on first use; all saves running at the same time share it until the next first save
  // resets it.
  if (!m_saveCancel) m_saveCancel = std::make_shared<CompressionCancel>();
  return m_saveCancel;
}

QCoro::Task<> DevicesManager::_onWindowCloseAsync() {
  OperationScope operation(m_runningOperations);
  const QPointer<DevicesManager> self(this);
  // Running saves get kSaveCloseLimit first. Saves still running are then cancelled and get
  // kSaveWindUpLimit to stop. Partial outputs are removed only when a save still runs after both
  // limits.
  if (m_runningSaves > 0) {
    // The save dialog stays up; the 2 s release limit starts after it.
    trace(QStringLiteral("[DevicesManager] Waiting for the recording being saved..."));
    auto waiting =
        nextSignal(this, &DevicesManager::savesFinished, TimeSource::real(kSaveCloseLimit));
    co_await std::move(waiting);
    if (!self) co_return;
    if (m_runningSaves > 0) {
      trace(
          QStringLiteral("[DevicesManager] Saving takes too long: ending the re-encoding, the "
                         "recording stays as recorded"));
      saveCancel()->cancel();
      auto windingUp =
          nextSignal(this, &DevicesManager::savesFinished, TimeSource::real(kSaveWindUpLimit));
      co_await std::move(windingUp);
      if (!self) co_return;
      // A save still winding up keeps its recording; its partial re-encode
      // must not outlive the window.
      if (m_runningSaves > 0) saveCancel()->removePartialOutputs();
    }
  }
  // The release keeps running after the limit; it only stops holding up the close.
  auto completion = std::make_shared<Completion>();
  // The release may finish before anything awaits it, which is why isFinished is checked before
  // waiting for the finished signal.
  spawn(Completion::runInto(_releaseAllDevices(), completion));
  if (!completion->isFinished()) {
    auto waiting =
        nextSignal(completion.get(), &Completion::finished, TimeSource::real(kCloseCleanupLimit));
    co_await std::move(waiting);
  }
  if (!completion->isFinished()) {
    trace(QStringLiteral("[DevicesManager] Cleanup timeout: not finished within %1 ms")
              .arg(kCloseCleanupLimit.count()));
  } else if (completion->error()) {
    // A release that failed is traced with its error; the close still goes on.
    trace(QStringLiteral("[DevicesManager] Cleanup timeout: ") + errorText(completion->error()));
  }
  // A recording that the release ended is put in the album before the
  // window (and with it the process) goes.
  UvcCameraManager& cameras = orvexSDK().cameraManager();
  // One deadline covers the whole loop: each wait gets only the time left, so with kSaveCloseLimit
  // of 2 s and 1.5 s spent, the next wait lasts at most 0.5 s.
  const QDeadlineTimer savingLimit(TimeSource::real(kSaveCloseLimit));
  while (cameras.isRecordingBusy() && !savingLimit.hasExpired()) {
    auto settling = nextSignal(&cameras, &UvcCameraManager::recordingBusyChanged,
                               std::chrono::milliseconds(savingLimit.remainingTime()));
    co_await std::move(settling);
    if (!self) co_return;
  }
  if (!m_window) co_return;
  m_window->setPreventClose(false);
  // A close the window refuses falls back to destroying it, so the process does not stay up.
  if (!m_window->close()) {
    trace(QStringLiteral("[DevicesManager] Error closing window: the close request was refused"));
    m_window->destroyWindow();
  }
}

QCoro::Task<> DevicesManager::_releaseAllDevices() {
  OperationScope operation(m_runningOperations);
  const auto alive = m_lifetime.token();
  trace(QStringLiteral("[DevicesManager] Releasing all devices..."));
  // Iterates a copy, since queries during the awaits can replace m_devices.
  const QList<UsbDevice> devices = m_devices;
  for (const UsbDevice& device : devices) {
    if (!findControllerOrNull(device.deviceId)) continue;
    trace(QStringLiteral("[DevicesManager] Releasing device: ") + device.deviceId);
    // Each release waits for its own turn. releaseUsbDeviceInTurn acts only on the selected device
    // and traces and skips every other one.
    auto releasing = releaseUsbDevice(device, DeviceSettings::keep);
    co_await std::move(releasing);
    if (!*alive) co_return;
  }
  trace(QStringLiteral("[DevicesManager] All devices released"));
}

DevicesManager& devicesManager() {
  // Returns the registered manager, or registers a permanent one under an empty name on first use.
  if (auto* manager = Controllers::find<DevicesManager>()) return *manager;
  return *Controllers::put(std::make_unique<DevicesManager>(), QString(),
                           ControllerLifetime::permanent);
}

}  // namespace orvex
