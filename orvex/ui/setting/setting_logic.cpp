/*
 * Drives the settings screen. It tracks the shown camera resolution, whether a usable device is
 * active, and whether the camera is connected. It keeps the recording resolution in line with the
 * camera's native shape, and restores each device's saved camera and recording resolutions. onInit
 * seeds this state and connects the SDK and devices-manager signals; onClose disconnects them.
 * Several restores depend on the native size, so whenNativeSize holds waits that act once both
 * sides are known. The three switch coroutines open a chooser through stored callables and then
 * write the choice to the devices manager, the controller, or both.
 */
#include "ui/setting/setting_logic.h"

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <exception>

#include "app_core/app_toast.h"
#include "app_core/system_setting.h"
#include "base/guarded.h"
#include "base/time_source.h"
#include "base/trace.h"
#include "intl/language_intl.h"
#include "managers/device_controller.h"
#include "managers/devices_manager.h"
#include "managers/manager_support.h"
#include "sdk/device_status_info.h"
#include "sdk/orvex_sdk.h"
#include "sdk/uvc_camera_manager.h"
#include "ui/setting/quality_selection_pop.h"
#include "ui/setting/record_selection_pop.h"
#include "ui/setting/resolution_selection_pop.h"

namespace orvex {

using managers::errorText;

namespace {

QString boolText(bool value) {
  return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Returns "null" for no device; used only in trace text.
QString idText(const std::optional<UsbDevice>& device) {
  return device ? device->deviceId : QStringLiteral("null");
}

QString resolutionText(const std::optional<CameraResolution>& resolution) {
  return resolution ? toString(*resolution) : QStringLiteral("null");
}

// Worked example: 1920 and 1080 give "1920x1080".
QString sizeText(int w, int h) {
  return QStringLiteral("%1x%2").arg(w).arg(h);
}

QString sizeText(CameraResolution resolution) {
  return sizeText(width(resolution), height(resolution));
}

// Compares only width and height, so two resolutions of one size count as the same everywhere this
// is used.
bool sameSize(CameraResolution a, CameraResolution b) {
  return width(a) == width(b) && height(a) == height(b);
}

// Keeps the controller alive for the whole switch: the devices manager may
// drop it from its map (unplug) while the switch waits.
QCoro::Task<> runSwitch(std::shared_ptr<DeviceController> controller, CameraResolution resolution) {
  co_await controller->setCurrentResolution(resolution);
}

}  // namespace

QString realText(double value) {
  // Worked example: 2.0 gives "2.0", and 16/9 gives its shortest round-trip digits. The 1e15 bound
  // keeps the qint64 cast in range. NaN and infinities take the second path.
  if (std::isfinite(value) && value == std::floor(value) && std::abs(value) < 1e15) {
    return QString::number(static_cast<qint64>(value)) + QStringLiteral(".0");
  }
  return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

SettingLogic::SettingLogic(DevicesManager* manager, std::optional<UsbDevice> usbDevice,
                           QObject* parent)
    : Controller(parent),
      m_manager(manager),
      m_usbDevice(std::move(usbDevice)),
      m_chooseResolution(&ResolutionSelectionPop::showResolutionPop),
      m_chooseRecord(&RecordSelectionPop::showResolutionPop),
      m_chooseQuality(&QualitySelectionPop::showQualityPop) {}

SettingLogic::~SettingLogic() = default;

UvcCameraManager& SettingLogic::cameraManager() const {
  return orvexSDK().cameraManager();
}

bool SettingLogic::availableFor(const std::optional<UsbDevice>& device) const {
  // Camera and unknown device types count as usable; no device does not.
  return device && (device->deviceType == UsbDeviceType::camera ||
                    device->deviceType == UsbDeviceType::unknown);
}

std::optional<UsbDevice> SettingLogic::currentDevice() const {
  if (!m_manager) return std::nullopt;
  const std::optional<UsbDevice>& selected = m_manager->selectedDevice();
  // The device the screen was opened for, while it still has a controller
  // and no other device has become the active one meanwhile: the values
  // restored here are always those of the camera being shown.
  if (m_usbDevice && m_manager->findControllerOrNull(m_usbDevice->deviceId) &&
      (!selected || selected->deviceId == m_usbDevice->deviceId)) {
    return m_usbDevice;
  }
  // Otherwise this is the manager's selected device, which may be none.
  return selected;
}

std::shared_ptr<DeviceController> SettingLogic::deviceController() const {
  const std::optional<UsbDevice> device = currentDevice();
  // Null when there is no device, no manager, or no controller registered for that device's id.
  if (!device || !m_manager) return nullptr;
  return m_manager->findControllerOrNull(device->deviceId);
}

void SettingLogic::setCurrentResolution(std::optional<CameraResolution> resolution) {
  // Each setter emits only on a real change, so repeated equal values cause no signal.
  if (m_currentResolution == resolution) return;
  m_currentResolution = resolution;
  Q_EMIT currentResolutionChanged();
}

void SettingLogic::setIsDeviceAvailable(bool available) {
  if (m_isDeviceAvailable == available) return;
  m_isDeviceAvailable = available;
  Q_EMIT isDeviceAvailableChanged(available);
}

void SettingLogic::setIsConnected(bool connected) {
  if (m_isConnected == connected) return;
  m_isConnected = connected;
  Q_EMIT isConnectedChanged(connected);
}

void SettingLogic::afterFrame(std::function<void()> callback) {
  // The zero-delay timer runs the callback on a later event-loop turn. Qt drops it if this object
  // is destroyed, and the isClosed test drops it after close.
  QTimer::singleShot(0, this, [this, callback = std::move(callback)] {
    if (!isClosed()) callback();
  });
}

void SettingLogic::onInit() {
  Controller::onInit();
  // Without a manager nothing is wired, and the state keeps its defaults.
  if (!m_manager) return;
  DevicesManager& manager = *m_manager;
  UvcCameraManager& camera = cameraManager();

  // 1.
  trace(QStringLiteral("[onInit] recordingResolutionInitialized=") +
        boolText(manager.recordingResolutionInitialized()));
  trace(QStringLiteral("[onInit] nativeWidth=%1 nativeHeight=%2")
            .arg(camera.nativeWidth())
            .arg(camera.nativeHeight()));
  trace(QStringLiteral("[onInit] currentRecord=") + manager.recordResolution().toString());
  // The device is read once here. Step 8 works with this snapshot even if the selection changes
  // later.
  const std::optional<UsbDevice> initDevice = currentDevice();
  trace(QStringLiteral("[onInit] currentDevice=") + idText(initDevice) +
        QStringLiteral(" usbDevice=") + idText(m_usbDevice) + QStringLiteral(" selectedDevice=") +
        idText(manager.selectedDevice()));

  // 2.
  if (const auto controller = deviceController()) {
    // The shown resolution starts from the controller, or none when there is no controller.
    setCurrentResolution(controller->currentResolution());
  } else {
    setCurrentResolution(std::nullopt);
  }
  // 3.
  _syncResolutionFromSdk();
  // 4.
  afterFrame([this] { _restoreDeviceResolution(); });
  // 5.
  setIsConnected(camera.deviceStatus().status == DeviceStatus::connected);
  // Status changes are applied on a later turn through afterFrame, not inside the SDK's signal.
  m_listeners << connect(&camera, &UvcCameraManager::deviceStatusChanged, this,
                         [this](const DeviceStatusInfo& status) {
                           const bool connected = status.status == DeviceStatus::connected;
                           afterFrame([this, connected] { setIsConnected(connected); });
                         });
  // 6.
  m_activeDeviceId.reset();
  // m_activeDeviceId was cleared just above, so the first selection change is handled whatever
  // device it names.
  m_listeners << connect(&manager, &DevicesManager::selectedDeviceChanged, this, [this] {
    if (m_manager) onActiveDeviceChanged(m_manager->selectedDevice());
  });
  // 7.
  setIsDeviceAvailable(availableFor(manager.selectedDevice()));

  // Already initialised means an earlier screen has set the recording resolution once. This branch
  // then only restores or validates, and does not derive a fresh default.
  if (manager.recordingResolutionInitialized()) {
    // 8.
    trace(QStringLiteral("[onInit] already initialized branch"));
    if (!initDevice) {
      trace(QStringLiteral("[onInit] no initDevice, validating..."));
      _validateRecordResolutionForCurrentDevice();
    } else {
      const std::optional<RecordResolution> saved =
          manager.getDeviceRecordResolution(initDevice->deviceId);
      trace(QStringLiteral("[onInit] initDevice=") + initDevice->deviceId +
            QStringLiteral(" saved=") + (saved ? saved->toString() : QStringLiteral("null")) +
            QStringLiteral(" currentRecord=") + manager.recordResolution().toString());
      if (!saved) {
        trace(QStringLiteral("[onInit] no saved record, validating..."));
        _validateRecordResolutionForCurrentDevice();
      } else if (*saved != manager.recordResolution()) {
        trace(QStringLiteral("[onInit] restoring saved record resolution: ") + saved->toString());
        manager.setRecordResolution(*saved);
      } else {
        trace(QStringLiteral("[onInit] saved == currentRecord, no change needed"));
      }
    }
  } else {
    // 9.
    trace(QStringLiteral("[onInit] first init branch"));
    _updateRecordResolutionFromNative();
    // The flag is set as soon as the width is known. The wait below is installed only while the
    // width is still below 1.
    if (camera.nativeWidth() > 0) manager.setRecordingResolutionInitialized(true);
    if (camera.nativeWidth() < 1) {
      trace(QStringLiteral("[onInit] nativeWidth <= 0, setting up ever listener"));
      // The SDK publishes the width before the height: acting on the width
      // alone would find the height still 0 and derive nothing, so the wait
      // covers both sizes (the width changes are still traced).
      whenNativeSize(
          [this] {
            _updateRecordResolutionFromNative();
            if (m_manager) m_manager->setRecordingResolutionInitialized(true);
          },
          std::nullopt,
          [](int width) {
            trace(QStringLiteral("[onInit ever] nativeWidth changed to ") + QString::number(width));
          });
    }
  }

  // 10. Runs after step 4's restore (timers of one turn fire in order).
  afterFrame([this] {
    const UvcCameraManager& sdk = cameraManager();
    trace(QStringLiteral("[onInit postFrame] nativeWidth=%1 nativeHeight=%2 currentRecord=")
              .arg(sdk.nativeWidth())
              .arg(sdk.nativeHeight()) +
          (m_manager ? m_manager->recordResolution().toString() : QStringLiteral("null")));
    // Validation runs on every open, after the restore queued in step 4.
    _validateRecordResolutionForCurrentDevice();
  });
}

void SettingLogic::onReady() {
  Controller::onReady();
  SystemSetting::setDarkSystemUi();
}

void SettingLogic::onClose() {
  // All listeners and pending native-size waits are cut before the base close, so no signal
  // reaches this logic afterwards. Timers already started check isClosed or find their wait gone.
  for (const QMetaObject::Connection& connection : std::as_const(m_listeners)) {
    disconnect(connection);
  }
  m_listeners.clear();
  for (const NativeWait& wait : std::as_const(m_nativeWaits)) {
    for (const QMetaObject::Connection& connection : wait.connections) disconnect(connection);
  }
  m_nativeWaits.clear();
  Controller::onClose();
}

void SettingLogic::whenNativeSize(std::function<void()> action,
                                  std::optional<std::chrono::milliseconds> giveUp,
                                  std::function<void(int)> onWidth) {
  // Each wait gets a fresh id, so a late give-up timer or check can tell whether its own wait is
  // still pending.
  const quint64 id = m_nextWaitId++;
  UvcCameraManager& camera = cameraManager();
  const auto check = [this, id, action] {
    const bool waiting = std::any_of(m_nativeWaits.cbegin(), m_nativeWaits.cend(),
                                     [id](const NativeWait& wait) { return wait.id == id; });
    const UvcCameraManager& sdk = cameraManager();
    // The check acts only while its wait is registered and both sides are positive. Worked
    // example: a width change to 1920 while the height is 0 only traces; the later height change
    // to 1080 runs the action. A size that is already known does not trigger it, so callers test
    // that case themselves first.
    if (!waiting || sdk.nativeWidth() < 1 || sdk.nativeHeight() < 1) return;
    const std::function<void()> run = action;  // the connection dies in endNativeWait
    // The wait is ended before the action runs, so the action runs at most once, even if it causes
    // further size signals.
    endNativeWait(id);
    run();
  };
  NativeWait wait;
  wait.id = id;
  wait.connections << connect(&camera, &UvcCameraManager::nativeWidthChanged, this,
                              [onWidth, check](int width) {
                                if (onWidth) onWidth(width);
                                check();
                              });
  wait.connections << connect(&camera, &UvcCameraManager::nativeHeightChanged, this,
                              [check](int) { check(); });
  m_nativeWaits << wait;
  // On give-up the wait is removed without running the action.
  if (giveUp) TimeSource::singleShot(*giveUp, this, [this, id] { endNativeWait(id); });
}

void SettingLogic::endNativeWait(quint64 id) {
  // An id that is no longer listed is ignored. A give-up timer that fires after the action has run
  // therefore does nothing.
  for (qsizetype i = 0; i < m_nativeWaits.size(); ++i) {
    if (m_nativeWaits[i].id != id) continue;
    const NativeWait wait = m_nativeWaits.takeAt(i);
    for (const QMetaObject::Connection& connection : wait.connections) disconnect(connection);
    return;
  }
}

void SettingLogic::onActiveDeviceChanged(const std::optional<UsbDevice>& device) {
  // Availability is updated for every notification. The restore work below runs only when the
  // active id actually changes.
  setIsDeviceAvailable(availableFor(device));
  if (!device) {
    // Clearing the id means a device that comes back, even with the same id, is handled again.
    m_activeDeviceId.reset();
    return;
  }
  if (m_activeDeviceId == device->deviceId) return;
  m_activeDeviceId = device->deviceId;
  _onActiveDeviceChanged(*device);
}

void SettingLogic::_onActiveDeviceChanged(const UsbDevice& device) {
  if (!m_manager) return;
  // A device that becomes active before its camera is bound finds the
  // previous camera's size still published (the manager resets it only
  // while it opens the new one): its defaults wait for the size to change.
  const std::shared_ptr<DeviceController> controller =
      m_manager->findControllerOrNull(device.deviceId);
  // A controller with no camera id yet gets fresh, which waits for a size change. A missing
  // controller, or one with a bound camera, uses the current size.
  const NativeSize size =
      controller && controller->cameraId().isEmpty() ? NativeSize::fresh : NativeSize::current;
  _restoreDeviceResolution(size);
  const std::optional<RecordResolution> saved =
      m_manager->getDeviceRecordResolution(device.deviceId);
  // Without a saved recording resolution, one is derived from the native size once it is usable. A
  // differing saved value is restored at once.
  if (!saved) {
    _waitNativeAndUpdateRecord(size);
  } else if (*saved != m_manager->recordResolution()) {
    m_manager->setRecordResolution(*saved);
  }
}

void SettingLogic::_syncResolutionFromSdk() {
  // The SDK listener is connected only if a controller exists when the screen opens.
  if (!deviceController()) return;
  // The controller's current resolution is the SDK's value.
  m_listeners << connect(&cameraManager(), &UvcCameraManager::currentCameraResolutionChanged, this,
                         [this](CameraResolution resolution) {
                           // The SDK's value is shown first. If the device has a saved resolution
                           // of another size, it is then switched back.
                           setCurrentResolution(resolution);
                           _restoreDeviceResolutionIfNeeded();
                         });
}

void SettingLogic::_restoreDeviceResolutionIfNeeded() {
  const std::optional<UsbDevice> device = currentDevice();
  if (!device || !m_manager) return;
  const std::optional<CameraResolution> saved =
      m_manager->getDeviceCameraResolution(device->deviceId);
  if (!saved) return;
  const std::shared_ptr<DeviceController> controller = deviceController();
  if (!controller) return;
  if (controller->isSwitchingResolution()) {
    // The change may have come from elsewhere (the camera's initialisation)
    // while the switch ran: look again once the switch is over, so it does
    // not win by arriving at the wrong moment. A change made by the switch
    // itself then finds the saved value in force.
    if (!m_recheckPending) {
      m_recheckPending = true;
      TimeSource::singleShot(DeviceController::kSwitchPoll, this, [this] {
        m_recheckPending = false;
        if (!isClosed()) _restoreDeviceResolutionIfNeeded();
      });
    }
    return;
  }
  const CameraResolution current = controller->currentResolution();
  if (sameSize(current, *saved)) return;
  trace(QStringLiteral("[restoreDeviceResolutionIfNeeded] restoring to ") + sizeText(*saved) +
        QStringLiteral(" (current: ") + sizeText(current) + QStringLiteral(")"));
  // The shown value changes before the switch finishes. runSwitch keeps the controller alive until
  // it does.
  setCurrentResolution(*saved);
  spawn(runSwitch(controller, *saved));
}

void SettingLogic::_restoreDeviceResolution(NativeSize size) {
  const std::optional<UsbDevice> device = currentDevice();
  if (!device || !m_manager) return;
  const std::shared_ptr<DeviceController> controller = deviceController();
  if (!controller) return;
  const std::optional<CameraResolution> saved =
      m_manager->getDeviceCameraResolution(device->deviceId);
  // Without a saved camera resolution the device gets its largest one, once the native size
  // allows.
  if (!saved) {
    _setMaxResolutionWhenReady(size);
    return;
  }
  const CameraResolution current = controller->currentResolution();
  if (sameSize(current, *saved)) return;
  trace(QStringLiteral("[restoreDeviceResolution] restoring to ") + sizeText(*saved) +
        QStringLiteral(" (current: ") + sizeText(current) + QStringLiteral(")"));
  setCurrentResolution(*saved);
  spawn(runSwitch(controller, *saved));
}

void SettingLogic::_setMaxResolutionWhenReady(NativeSize size) {
  const UvcCameraManager& camera = cameraManager();
  // With the current size already known the largest resolution is applied now. Otherwise a wait
  // runs, giving up after kNativeSizeGiveUp.
  if (size == NativeSize::current && camera.nativeWidth() > 0 && camera.nativeHeight() > 0) {
    _applyMaxResolution();
    return;
  }
  whenNativeSize([this] { _applyMaxResolution(); }, kNativeSizeGiveUp);
}

void SettingLogic::_applyMaxResolution() {
  const std::optional<UsbDevice> device = currentDevice();
  if (!device || !m_manager) return;
  const std::shared_ptr<DeviceController> controller = deviceController();
  if (!controller) return;
  QList<CameraResolution> available = controller->availableResolutions();
  // A controller with no available resolutions is left unchanged.
  if (available.isEmpty()) return;
  // Sorted by area, largest first, with 64-bit products. Worked example: 1920x1080 (2,073,600)
  // comes before 1280x720 (921,600), and equal areas keep the controller's order.
  std::stable_sort(available.begin(), available.end(), [](CameraResolution a, CameraResolution b) {
    return qint64(width(a)) * height(a) > qint64(width(b)) * height(b);
  });
  const CameraResolution largest = available.first();
  const CameraResolution current = controller->currentResolution();
  // When the largest size is already current, nothing is switched and nothing is saved for the
  // device.
  if (sameSize(largest, current)) return;
  trace(QStringLiteral("[applyMaxResolution] setting max: ") + sizeText(largest) +
        QStringLiteral(" (current: ") + sizeText(current) + QStringLiteral(")"));
  setCurrentResolution(largest);
  spawn(runSwitch(controller, largest));
  // The largest is saved as the device's camera resolution, so the next restore finds it.
  m_manager->saveDeviceCameraResolution(device->deviceId, largest);
}

void SettingLogic::_validateRecordResolutionForCurrentDevice() {
  if (!m_manager) return;
  const UvcCameraManager& camera = cameraManager();
  const int nw = camera.nativeWidth();
  const int nh = camera.nativeHeight();
  const RecordResolution record = m_manager->recordResolution();
  trace(QStringLiteral("[validate] nw=%1 nh=%2 currentRecord=").arg(nw).arg(nh) +
        record.toString());
  // With an unknown size the check defers itself until both sides arrive, with no give-up time,
  // and then runs again.
  if (nw < 1 || nh < 1) {
    trace(QStringLiteral("[validate] nativeWidth/Height not ready, waiting..."));
    whenNativeSize(
        [this] { _validateRecordResolutionForCurrentDevice(); }, std::nullopt,
        [](int width) {
          trace(QStringLiteral("[validate ever] nativeWidth changed to ") + QString::number(width));
        });
    return;
  }
  // The devices manager always holds a recording resolution (p720 at start),
  // so the "none" case of the rule does not arise here.
  const double ratio = static_cast<double>(nw) / nh;
  const AspectShape device = AspectShape::of(ratio);
  const AspectShape wanted = AspectShape::of(record.width(), record.height());
  const QString recordSize = sizeText(record.width(), record.height());
  trace(QStringLiteral("[validate] deviceRatio=") + realText(ratio) + QStringLiteral(" (square=") +
        boolText(device.square) + QStringLiteral(" 16:9=") + boolText(device.wide) +
        QStringLiteral(" 4:3=") + boolText(device.standard) + QStringLiteral(") record=") +
        recordSize + QStringLiteral(" (square=") + boolText(wanted.square) +
        QStringLiteral(" 16:9=") + boolText(wanted.wide) + QStringLiteral(" 4:3=") +
        boolText(wanted.standard) + QStringLiteral(")"));
  // Equal shapes for the native ratio and the recording size leave the recording resolution alone.
  // Any difference re-derives it from the native size.
  if (device == wanted) {
    trace(QStringLiteral("[validate] ratio match, no update needed"));
    return;
  }
  trace(QStringLiteral("[validate] device ratio ") + realText(ratio) + QStringLiteral(" (sq=") +
        boolText(device.square) + QStringLiteral(" 16:9=") + boolText(device.wide) +
        QStringLiteral(" 4:3=") + boolText(device.standard) +
        QStringLiteral(") mismatches record ") + recordSize + QStringLiteral(" (sq=") +
        boolText(wanted.square) + QStringLiteral(" 16:9=") + boolText(wanted.wide) +
        QStringLiteral(" 4:3=") + boolText(wanted.standard) + QStringLiteral("), updating"));
  _updateRecordResolutionFromNative();
}

void SettingLogic::_updateRecordResolutionFromNative() {
  if (!m_manager) return;
  const UvcCameraManager& camera = cameraManager();
  // Nothing happens until both sides are positive.
  if (camera.nativeWidth() < 1 || camera.nativeHeight() < 1) return;
  const RecordResolution wanted =
      defaultRecordResolution(camera.nativeWidth(), camera.nativeHeight());
  // The default is saved for the current device only when it changes the manager's value.
  if (wanted == m_manager->recordResolution()) return;
  m_manager->setRecordResolution(wanted);
  if (const std::optional<UsbDevice> device = currentDevice()) {
    m_manager->saveDeviceRecordResolution(device->deviceId, wanted);
  }
}

void SettingLogic::_waitNativeAndUpdateRecord(NativeSize size) {
  const UvcCameraManager& camera = cameraManager();
  // Same choice as _setMaxResolutionWhenReady: apply now with a known current size, otherwise wait
  // up to kNativeSizeGiveUp.
  if (size == NativeSize::current && camera.nativeWidth() > 0 && camera.nativeHeight() > 0) {
    _updateRecordResolutionFromNative();
    return;
  }
  whenNativeSize([this] { _updateRecordResolutionFromNative(); }, kNativeSizeGiveUp);
}

QCoro::Task<> SettingLogic::switchResolution() {
  // The QPointer tells, after each await, whether this logic still exists.
  const QPointer<SettingLogic> self(this);
  const std::shared_ptr<DeviceController> controller = deviceController();
  trace(QStringLiteral("[switchResolution] deviceController=") +
        (controller ? QStringLiteral("DeviceController(%1)").arg(controller->device().deviceId)
                    : QStringLiteral("null")) +
        QStringLiteral(", currentResolution=") + resolutionText(m_currentResolution));
  // Without a controller, a shown resolution, or a chooser, no popup opens.
  if (!controller || !m_currentResolution || !m_chooseResolution) co_return;

  auto choosing = m_chooseResolution(*m_currentResolution, controller, m_resolutionKey);
  const std::optional<CameraResolution> choice = co_await std::move(choosing);
  // The popup may close after the screen did. Then the choice is dropped.
  if (!self || isClosed()) co_return;
  trace(QStringLiteral("[switchResolution] selectedResolution=") + resolutionText(choice) +
        QStringLiteral(", current=") + resolutionText(m_currentResolution));
  // A tap outside or the same resolution changes nothing and shows no loading overlay.
  if (!choice || choice == m_currentResolution) co_return;

  AppToast::showLoading();
  trace(QStringLiteral("[switchResolution] calling setCurrentResolution: ") + toString(*choice));
  if (const std::optional<UsbDevice> device = currentDevice(); device && m_manager) {
    // The choice is saved before the switch, so it stays saved even if the switch fails.
    m_manager->saveDeviceCameraResolution(device->deviceId, *choice);
  }
  std::exception_ptr failure;
  try {
    auto switching = runSwitch(controller, *choice);
    co_await std::move(switching);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // The overlay never stays up; the saved value stays, so the next restore
    // tries the choice again.
    AppToast::dismissLoading();
    trace(QStringLiteral("[switchResolution] setCurrentResolution failed: ") + errorText(failure),
          true);
    AppToast::showFailure(orvex::tr(LanguageIntl::fail));
    co_return;
  }
  // The shown value is updated only if the logic still exists after the switch. The loading
  // overlay is dismissed either way.
  if (self) {
    trace(QStringLiteral("[switchResolution] setCurrentResolution done"));
    setCurrentResolution(*choice);
  }
  AppToast::dismissLoading();
}

QCoro::Task<> SettingLogic::switchRecord() {
  const QPointer<SettingLogic> self(this);
  if (!m_manager || !m_chooseRecord) co_return;
  // The chooser opens on the manager's recording resolution, not a value cached here.
  auto choosing = m_chooseRecord(m_manager->recordResolution(), m_recordKey);
  const std::optional<RecordResolution> choice = co_await std::move(choosing);
  if (!self || isClosed() || !choice || !m_manager) co_return;
  // The choice becomes the manager's recording resolution, and also the current device's saved one
  // when a device exists.
  m_manager->setRecordResolution(*choice);
  if (const std::optional<UsbDevice> device = currentDevice()) {
    m_manager->saveDeviceRecordResolution(device->deviceId, *choice);
  }
}

// --- recording sound and quality ---------------------------------------------------

RecordingOptions SettingLogic::recordingOptions() const {
  // With no manager the default options are returned.
  return m_manager ? m_manager->recordingOptions() : RecordingOptions{};
}

void SettingLogic::setRecordSound(bool on) {
  if (!m_manager || isClosed()) return;
  // The options are read, changed and written back, so the other fields keep their values.
  RecordingOptions options = m_manager->recordingOptions();
  options.sound = on;
  m_manager->setRecordingOptions(options);
}

QCoro::Task<> SettingLogic::switchQuality() {
  const QPointer<SettingLogic> self(this);
  if (!m_manager || !m_chooseQuality) co_return;
  auto choosing = m_chooseQuality(m_manager->recordingOptions().quality, m_qualityKey);
  const std::optional<RecordQuality> choice = co_await std::move(choosing);
  // As in switchRecord, a missing logic, a closed screen, a tap outside or a lost manager drops
  // the choice.
  if (!self || isClosed() || !choice || !m_manager) co_return;
  RecordingOptions options = m_manager->recordingOptions();
  options.quality = *choice;
  m_manager->setRecordingOptions(options);
}

QString SettingLogic::soundInputText(const SoundInput& input) {
  switch (input.kind) {
    case SoundInput::Kind::cameraMicrophone:
      return orvex::tr(LanguageIntl::soundFromCameraMicrophone);
    case SoundInput::Kind::defaultInput:
      // A default input shows its trimmed name, or the generic default-input text when that name
      // is blank.
      return input.name.trimmed().isEmpty() ? orvex::tr(LanguageIntl::soundFromDefaultInput)
                                            : input.name.trimmed();
    case SoundInput::Kind::none:
      break;
  }
  // The none kind, and any kind the switch does not return for, read as no microphone found.
  return orvex::tr(LanguageIntl::noMicrophoneFound);
}

QString SettingLogic::qualityText(RecordQuality quality) {
  // Any quality other than high reads as standard.
  return orvex::tr(quality == RecordQuality::high ? LanguageIntl::recordQualityHigh
                                                  : LanguageIntl::recordQualityStandard);
}

}  // namespace orvex
