/*
 * Every state change goes through assign(), so one stateChanged signal covers all the fields the
 * screen reads, and state() ranks them into a single CaptureState. Photo, recording, zoom and
 * device-switch operations are QCoro coroutines that hold QPointer copies of themselves and the
 * devices manager and re-check them after every co_await, because either may be deleted while
 * suspended. m_reservedPaths holds capture paths still being written, so capturePath() can check
 * new names against them. Camera-manager signals (kept, interrupted, silent recordings, sound
 * level and input) arrive through connections made in onInit and adjust recording state and
 * toasts.
 */
#include "ui/home/home_logic.h"

#include <QDir>

#include <exception>
#include <memory>
#include <utility>

#include "app_core/app_toast.h"
#include "app_core/overlay_service.h"
#include "app_core/router.h"
#include "base/guarded.h"
#include "base/time_source.h"
#include "base/trace.h"
#include "intl/language_intl.h"
#include "log_manager/log.h"
#include "managers/device_controller.h"
#include "managers/devices_manager.h"
#include "managers/manager_support.h"
#include "sdk/orvex_sdk.h"
#include "ui/home/save_progress_dialog.h"
#include "utils/app_utils.h"
#include "widgets/device_selection_pop.h"

namespace orvex {

using managers::errorText;

namespace {

// Fallbacks for the reference-returning accessors when there is no manager; they need static
// storage because a temporary would dangle once the accessor returns.
const QList<UsbDevice> kNoDevices;
const std::optional<UsbDevice> kNoDevice;
const std::optional<AlbumModel> kNoFile;

}  // namespace

template <typename T>
void HomeLogic::assign(T& field, T value) {
  // Equal values emit nothing: assigning 1 to a zoom level already at 1 sends no stateChanged.
  if (field == value) return;
  field = std::move(value);
  Q_EMIT stateChanged();
}

HomeLogic::HomeLogic(DevicesManager* manager, QObject* parent)
    : RouterObserverRoutaMixin(parent), m_manager(manager) {
  // The timers are only connected here; they start through TimeSource::start with kTick.
  connect(&m_recordTimer, &QTimer::timeout, this, &HomeLogic::onRecordTick);
  connect(&m_delayTimer, &QTimer::timeout, this, &HomeLogic::onDelayTick);
}

HomeLogic::~HomeLogic() = default;

void HomeLogic::setIsCurrentPage(bool isCurrentPage) {
  assign(m_isCurrentPage, isCurrentPage);
}

// The checks are ordered by precedence: a lost device reads offline even while recording, and a
// stop in progress reads saving because stopRecording clears m_isRecording before it clears
// m_isStoppingRecording.
CaptureState HomeLogic::state() const {
  if (!m_isDeviceAvailable) return CaptureState::offline;
  if (m_isStoppingRecording) return CaptureState::saving;
  if (m_isRecording) return CaptureState::recording;
  if (m_delaySeconds > 0) return CaptureState::countdown;
  return CaptureState::idle;
}

// Without a manager these accessors return the static empty values instead of dereferencing null.
const QList<UsbDevice>& HomeLogic::devices() const {
  return m_manager ? m_manager->devices() : kNoDevices;
}

const std::optional<UsbDevice>& HomeLogic::selectedDevice() const {
  return m_manager ? m_manager->selectedDevice() : kNoDevice;
}

const std::optional<AlbumModel>& HomeLogic::lastSavedFile() const {
  return m_manager ? m_manager->lastSavedFile() : kNoFile;
}

// No selection, or any type other than camera or unknown, leaves the screen offline.
bool HomeLogic::availableFor(const std::optional<UsbDevice>& device) const {
  return device && (device->deviceType == UsbDeviceType::camera ||
                    device->deviceType == UsbDeviceType::unknown);
}

// Step 1 and any value outside 2..3 give 1.0, so a level of 3 zooms by 2.0 and a stray 0 by 1.0.
double HomeLogic::zoomFactor(int zoomLevel) {
  switch (zoomLevel) {
    case 2:
      return 1.34;
    case 3:
      return 2.0;
    default:
      return 1.0;
  }
}

// Mode 0 and any unknown mode give 0 seconds, which makes takePhoto shoot at once.
int HomeLogic::delaySecondsOf(int delayTakeStatus) {
  switch (delayTakeStatus) {
    case 1:
      return 2;
    case 2:
      return 5;
    case 3:
      return 10;
    default:
      return 0;
  }
}

// --- lifecycle -----------------------------------------------------------------

void HomeLogic::onInit() {
  RouterObserverRoutaMixin::onInit();
  // Without a manager nothing is connected and m_isDeviceAvailable stays false, so state() stays
  // offline.
  if (!m_manager) return;
  // queryDevices runs without being awaited; availability below is read from the current
  // selection, and later changes arrive through selectedDeviceChanged.
  spawn(m_manager->queryDevices());
  connect(m_manager, &DevicesManager::selectedDeviceChanged, this,
          &HomeLogic::onSelectedDeviceChanged);
  connect(&orvexSDK().cameraManager(), &UvcCameraManager::recordingKept, this,
          &HomeLogic::onRecordingKept);
  connect(&orvexSDK().cameraManager(), &UvcCameraManager::recordingInterrupted, this,
          &HomeLogic::onRecordingInterrupted);
  connect(&orvexSDK().cameraManager(), &UvcCameraManager::recordingWithoutSound, this,
          &HomeLogic::onRecordingWithoutSound);
  connect(&orvexSDK().cameraManager(), &UvcCameraManager::soundLevelChanged, this,
          &HomeLogic::onSoundLevel);
  connect(&orvexSDK().cameraManager(), &UvcCameraManager::soundInputChanged, this,
          &HomeLogic::onSoundInputChanged);
  assign(m_isDeviceAvailable, availableFor(m_manager->selectedDevice()));
}

void HomeLogic::onClose() {
  // Stopping both timers keeps a late tick from taking a photo or stopping a recording after the
  // route closed.
  m_recordTimer.stop();
  m_delayTimer.stop();
  RouterObserverRoutaMixin::onClose();
}

void HomeLogic::listenRouteChange(const RouterStreamData&) {
  // Compares the route this controller was registered with against the router's current route.
  setIsCurrentPage(currentRoute() == Router::instance().currentRoute());
}

void HomeLogic::onSelectedDeviceChanged() {
  const std::optional<UsbDevice>& device = m_manager->selectedDevice();
  assign(m_isDeviceAvailable, availableFor(device));
  // The recording's device is gone, whatever is selected now (an unplug may
  // select the next camera directly): its recording state goes with it. The
  // capture layer keeps what was recorded (onRecordingKept).
  if (m_isRecording && (!device || device->deviceId != m_recordingDeviceId)) {
    dropRecordingState();
  }
  // The remaining resets apply only when nothing is selected: the countdown is cancelled so
  // onDelayTick cannot shoot without a device, and the delay mode and zoom return to 0 and 1.
  if (device) return;
  if (m_delaySeconds > 0) {
    m_delayTimer.stop();
    assign(m_delaySeconds, 0);
  }
  assign(m_delayTakeStatus, 0);
  assign(m_zoomLevel, 1);
}

void HomeLogic::dropRecordingState() {
  trace(QStringLiteral("Recording state dropped: its device ") + m_recordingDeviceId +
        QStringLiteral(" is gone"));
  // Stopping the timer keeps onRecordTick from counting or auto-stopping a recording that is no
  // longer ours.
  m_recordTimer.stop();
  m_reservedPaths.clear();
  m_recordingDeviceId.clear();
  assign(m_isRecording, false);
  assign(m_recordSeconds, 0);
}

void HomeLogic::onRecordingWithoutSound() {
  trace(QStringLiteral("The recording runs without sound"));
  assign(m_recordingHasSound, false);
  // The flag makes the toast show once; onSoundLevel and onSoundInputChanged re-arm it.
  if (m_toldNoSound) return;
  m_toldNoSound = true;
  AppToast::showWarning(orvex::tr(LanguageIntl::recordingWithoutSound));
}

void HomeLogic::onSoundLevel() {
  m_toldNoSound = false;
  // A level reading shows sound is arriving, so the meter comes back; outside a recording only the
  // warning is re-armed.
  if (m_isRecording) assign(m_recordingHasSound, true);
}

void HomeLogic::onSoundInputChanged() {
  // Only an input of a real kind re-arms the warning; a change to no input leaves it as it was.
  if (orvexSDK().cameraManager().soundInput().kind != SoundInput::Kind::none) {
    m_toldNoSound = false;
  }
}

void HomeLogic::onRecordingKept(const QString& path) {
  trace(QStringLiteral("Recording saved after its camera went: ") + path);
  // Our recording ended with its camera (a lost stream while the device
  // stays selected): nothing is left to stop.
  if (m_isRecording && m_reservedPaths.contains(path)) dropRecordingState();
  // A switch the person made says so; anything else took the camera away.
  const bool switched = std::exchange(m_switchedAwayWhileRecording, false);
  AppToast::showSuccess(orvex::tr(switched ? LanguageIntl::recordingSavedCameraSwitched
                                           : LanguageIntl::recordingSavedCameraDisconnected));
  // Refreshes the newest file so the kept recording shows up.
  if (m_manager) spawn(m_manager->reflashLastSavedFilePath());
}

void HomeLogic::onRecordingInterrupted(CaptureErrorKind kind, const QString& savedPath) {
  trace(QStringLiteral("Recording ended by itself: ") + savedPath);
  // The camera goes on, but the recording is over: nothing is left to stop.
  if (m_isRecording) dropRecordingState();
  const auto& failure = orvexSDK().cameraManager().lastRecordingFailure();
  const QString text =
      recordingProblemText(kind, savedPath, failure ? failure->keptFile : QString());
  // An empty savedPath means nothing was kept, hence a failure; otherwise a warning and a refresh
  // of the newest file.
  if (savedPath.isEmpty()) {
    AppToast::showFailure(text);
  } else {
    AppToast::showWarning(text);
    if (m_manager) spawn(m_manager->reflashLastSavedFilePath());
  }
}

// --- photo ---------------------------------------------------------------------

QCoro::Task<> HomeLogic::takePhoto() {
  if (!m_isDeviceAvailable) {
    AppToast::showWarning(orvex::tr(LanguageIntl::deviceNotConnected));
    co_return;
  }
  // While recording, the delay mode is ignored and the photo is taken at once.
  if (!m_isRecording) {
    // A press restarts a running countdown from the full length of the
    // current mode; in mode 0 it ends it (the photo is taken now, and a
    // countdown left ticking would take a second one).
    m_delayTimer.stop();
    // Mode 2 sets 5 and starts the one-second timer; mode 0 sets 0 and falls through to the
    // immediate photo.
    assign(m_delaySeconds, delaySecondsOf(m_delayTakeStatus));
    if (m_delaySeconds > 0) {
      TimeSource::start(m_delayTimer, kTick);
      co_return;
    }
  }
  auto action = takePhotoAction();
  co_await std::move(action);
}

void HomeLogic::onDelayTick() {
  // The shot comes on the tick that reaches 0: a 2-second countdown shoots on its second tick.
  assign(m_delaySeconds, m_delaySeconds - 1);
  if (m_delaySeconds < 1) {
    m_delayTimer.stop();
    // A slot cannot await, so the photo runs detached; its own busy flag skips it if a photo is
    // already running.
    spawn(takePhotoAction());
  }
}

std::shared_ptr<DeviceController> HomeLogic::findController(const QString& deviceId) const {
  // A test lookup takes priority; without a manager the same exception type is thrown, so callers
  // handle both cases in one catch.
  if (m_controllerLookup) return m_controllerLookup(deviceId);
  if (!m_manager) throw DeviceControllerNotFound(deviceId);
  return m_manager->findController(deviceId);
}

QString HomeLogic::capturePath(const QString& prefix, const QString& extension) const {
  // Callers check m_manager before this; the reserved set is passed so the new path can be checked
  // against captures still in flight.
  const QString stamp = AppUtils::formatDateTime(TimeSource::now().toLocalTime());
  return AppUtils::freeCapturePath(m_manager->savePath() + prefix + stamp + extension,
                                   m_reservedPaths);
}

QCoro::Task<> HomeLogic::takePhotoAction() {
  if (m_isTakingPhoto) {
    trace(QStringLiteral("takePhotoAction already in progress, skipping"));
    co_return;
  }
  m_isTakingPhoto = true;
  // self and manager are checked after each await, since either may be deleted meanwhile.
  const QPointer<HomeLogic> self(this);
  // A copy, not a reference: the selection may change while the capture waits.
  const std::optional<UsbDevice> device = selectedDevice();
  if (!device || !m_manager) {
    AppToast::showFailure(orvex::tr(LanguageIntl::deviceNotConnected));
    m_isTakingPhoto = false;
    co_return;
  }
  const QPointer<DevicesManager> manager = m_manager;
  // With no save folder yet, checkSavePath runs first and the capture waits for it.
  if (manager->savePath().isEmpty()) {
    auto checking = manager->checkSavePath();
    co_await std::move(checking);
    if (!self || !manager) co_return;
  }

  bool saved = false;
  std::exception_ptr error;
  QString path;
  QString problem;
  try {
    // Held across the wait: an unplug drops it from the manager's map.
    const std::shared_ptr<DeviceController> controller = findController(device->deviceId);
    path = capturePath(QStringLiteral("Photo_"), QStringLiteral(".png"));
    // The path stays reserved until the picture task finishes, whether it succeeded or threw.
    m_reservedPaths.insert(path);
    auto picture = controller->takePicture(path);
    // The shutter signal fires once the capture has been started, before its result is awaited.
    Q_EMIT shutter();
    saved = co_await std::move(picture);
    problem = controller->saveProblem();
  } catch (...) {
    // co_await is not allowed inside a catch handler, so the exception is stored and handled after
    // the try.
    error = std::current_exception();
  }
  // If this object was deleted, nothing here may touch its members.
  if (!self) co_return;
  m_reservedPaths.remove(path);
  if (error) {
    traceError(QStringLiteral("takePhotoAction failed: ") + errorText(error));
    AppToast::showFailure(orvex::tr(LanguageIntl::fail));
    m_isTakingPhoto = false;
    co_return;
  }
  if (saved) {
    AppToast::showSuccess(orvex::tr(LanguageIntl::success));
  } else {
    AppToast::showFailure(problem.isEmpty() ? orvex::tr(LanguageIntl::fail) : problem);
  }
  // The busy flag stays set until the refresh ends, so a press during the refresh is still
  // skipped.
  if (manager) {
    auto refresh = manager->reflashLastSavedFilePath();
    co_await std::move(refresh);
  }
  if (self) m_isTakingPhoto = false;
}

void HomeLogic::switchDelayTakeStatus() {
  // Cycles the modes: 3 wraps to 0.
  assign(m_delayTakeStatus, (m_delayTakeStatus + 1) % 4);
}

// --- recording -----------------------------------------------------------------

QCoro::Task<> HomeLogic::startRecording() {
  // A running countdown blocks recording.
  if (m_delaySeconds >= 1) {
    AppToast::showWarning(orvex::tr(LanguageIntl::delayInProgress));
    co_return;
  }
  if (!m_isDeviceAvailable) {
    AppToast::showWarning(orvex::tr(LanguageIntl::deviceNotConnected));
    co_return;
  }
  m_recordTimer.stop();
  const std::optional<UsbDevice> device = selectedDevice();
  if (!device || !m_manager) {
    AppToast::showFailure(orvex::tr(LanguageIntl::deviceNotConnected));
    co_return;
  }
  const QPointer<HomeLogic> self(this);
  const QPointer<DevicesManager> manager = m_manager;
  if (manager->savePath().isEmpty()) {
    auto checking = manager->checkSavePath();
    co_await std::move(checking);
    if (!self || !manager) co_return;
  }
  const QString folder = manager->savePath();
  // A deleted save folder is recreated before the capture.
  if (!QDir(folder).exists()) {
    QDir().mkpath(folder);
    trace(QStringLiteral("Recreated save directory: ") + folder);
  }

  // The counter starts before the camera confirms the start.
  m_recordingDeviceId = device->deviceId;
  m_switchedAwayWhileRecording = false;
  assign(m_recordSeconds, 0);
  {
    // Before the start: a start without an input says so while it runs.
    const UvcCameraManager& camera = orvexSDK().cameraManager();
    // Set without assign; the assign of m_isRecording just after emits the one signal for both.
    m_recordingHasSound =
        camera.recordingOptions().sound && camera.soundInput().kind != SoundInput::Kind::none;
  }
  assign(m_isRecording, true);
  TimeSource::start(m_recordTimer, kTick);

  bool started = false;
  std::exception_ptr error;
  const QString path = capturePath(QStringLiteral("Video_"), QStringLiteral(".mp4"));
  m_reservedPaths.insert(path);
  try {
    const std::shared_ptr<DeviceController> controller = findController(device->deviceId);
    auto starting = controller->startRecording(path);
    started = co_await std::move(starting);
  } catch (...) {
    error = std::current_exception();
  }
  if (!self) co_return;
  if (error) traceError(QStringLiteral("startRecording failed: ") + errorText(error));
  // On success the timer keeps running and onRecordTick counts.
  if (started && !error) co_return;
  // A device that went meanwhile already dropped the state.
  if (m_recordingDeviceId != device->deviceId) co_return;
  m_recordingDeviceId.clear();
  m_reservedPaths.remove(path);
  m_recordTimer.stop();
  assign(m_isRecording, false);
  assign(m_recordSeconds, 0);
  AppToast::showFailure(orvex::tr(LanguageIntl::fail));
}

void HomeLogic::onRecordTick() {
  assign(m_recordSeconds, m_recordSeconds + 1);
  // With the limit of 900, the 900th tick stops the timer, shows the notice and stops the
  // recording.
  if (m_recordSeconds < m_maxRecordSeconds) return;
  m_recordTimer.stop();
  OverlayService::instance().showSnackbar(orvex::tr(LanguageIntl::prompt),
                                          orvex::tr(LanguageIntl::maxRecordingDurationReached),
                                          kNoticeTime, Qt::white);
  spawn(stopRecording());
}

QCoro::Task<> HomeLogic::stopRecording() {
  if (m_isStoppingRecording) {
    trace(QStringLiteral("stopRecording already in progress, skipping"));
    co_return;
  }
  assign(m_isStoppingRecording, true);
  // Only the recording's own device is stopped; a recording whose device
  // went was kept by the capture layer and is no longer ours to stop.
  const QString deviceId = m_recordingDeviceId;
  const std::optional<UsbDevice> device = selectedDevice();
  // When the recording is no longer ours to stop, the state is cleared with no dialog and no
  // toast.
  if (!device || !m_manager || !m_isRecording || device->deviceId != deviceId) {
    m_recordTimer.stop();
    m_recordingDeviceId.clear();
    assign(m_isRecording, false);
    assign(m_isStoppingRecording, false);
    co_return;
  }
  // Clearing the recording before awaiting makes state() report saving while the dialog is up.
  m_recordTimer.stop();
  m_recordingDeviceId.clear();
  assign(m_isRecording, false);

  const QPointer<HomeLogic> self(this);
  const QPointer<DevicesManager> manager = m_manager;
  OverlayService& overlay = OverlayService::instance();
  auto* dialog = new SaveProgressDialog();
  const QPointer<SaveProgressDialog> progress(dialog);
  DialogOptions options;
  options.alignment = Qt::AlignCenter;
  options.maskColor = QColor(0, 0, 0, 138);  // black at 54 %
  options.clickMaskDismiss = false;
  options.backDismiss = false;
  options.escapeDismiss = false;  // it closes when the save is done
  overlay.show(kSaveProgressDialogTag, dialog, options);

  bool saved = false;
  std::exception_ptr error;
  QString problem;
  try {
    const std::shared_ptr<DeviceController> controller = findController(deviceId);
    // The lambda holds a QPointer, so progress reported after the dialog is gone is dropped.
    ProgressCallback onProgress = [progress](double fraction) {
      if (progress) progress->setProgress(fraction);
    };
    auto stopping = controller->stopRecording(std::move(onProgress));
    saved = co_await std::move(stopping);
    problem = controller->saveProblem();
  } catch (...) {
    error = std::current_exception();
  }
  // The overlay reference was taken before the await, so the dialog closes even if this object was
  // deleted.
  overlay.dismiss(kSaveProgressDialogTag);
  if (!self) co_return;
  // Clears every reservation, the recording's path included.
  m_reservedPaths.clear();
  if (error) {
    traceError(QStringLiteral("stopRecording failed: ") + errorText(error));
    // Without its controller the capture layer would go on recording: end it
    // and keep what was recorded.
    spawn(orvexSDK().cameraManager().keepRunningRecording(
        QStringLiteral("its device controller is gone")));
  }
  // A stored error goes to the failure branch even when saved is true; success is toasted only
  // after the newest file is refreshed.
  if (saved && !error && manager) {
    auto refresh = manager->reflashLastSavedFilePath();
    co_await std::move(refresh);
    if (!self) co_return;
    // Saved, but not all as asked (the smaller copy did not fit the disk).
    if (problem.isEmpty()) {
      AppToast::showSuccess(orvex::tr(LanguageIntl::success));
    } else {
      AppToast::showWarning(problem);
    }
  } else {
    AppToast::showFailure(problem.isEmpty() ? orvex::tr(LanguageIntl::fail) : problem);
  }
  // Cleared last; paths that return early because this object was deleted leave it set.
  assign(m_isStoppingRecording, false);
}

// --- zoom ----------------------------------------------------------------------

void HomeLogic::zoomIn() {
  Log::d(QStringLiteral("Device"), QStringLiteral("zoomIn"), logInfo());
  // Steps wrap: 3 goes to 1 (factor 1.0), 1 goes to 2 (factor 1.34).
  assign(m_zoomLevel, m_zoomLevel + 1 > 3 ? 1 : m_zoomLevel + 1);
  _submitZoomRaw(zoomFactor(m_zoomLevel));
}

void HomeLogic::_submitZoomRaw(double factor) {
  // One request is in flight at a time and only the newest factor waits: with three fast presses
  // the first is sent, the third replaces the second and is sent when the first ends.
  if (m_isZoomSubmitting) {
    m_pendingZoom = factor;
    return;
  }
  m_isZoomSubmitting = true;
  m_pendingZoom.reset();
  spawn(runZoom(factor));
}

QCoro::Task<> HomeLogic::runZoom(double factor) {
  const QPointer<HomeLogic> self(this);
  bool failed = false;
  try {
    auto zooming = orvexSDK().cameraManager().setZoomLevel(factor);
    co_await std::move(zooming);
  } catch (...) {
    failed = true;
  }
  if (!self) co_return;
  // Cleared before resubmitting, so _submitZoomRaw sends the pending factor instead of queueing it
  // again.
  m_isZoomSubmitting = false;
  if (failed) {
    // A failed request also drops the waiting one; the level set by zoomIn is left as it is.
    m_pendingZoom.reset();
    co_return;
  }
  if (m_pendingZoom) _submitZoomRaw(*m_pendingZoom);
}

QString HomeLogic::zoomLevelText() const {
  // Level 2 gives "2X".
  return QString::number(m_zoomLevel) + QLatin1Char('X');
}

// --- devices -------------------------------------------------------------------

QCoro::Task<> HomeLogic::toogleDevice() {
  const QPointer<HomeLogic> self(this);
  // With no devices, only a confirmation is shown and the popup never opens.
  if (devices().isEmpty()) {
    auto confirm = AppToast::showConfirm(false, orvex::tr(LanguageIntl::pleaseInsertDevice));
    co_await std::move(confirm);
    co_return;
  }
  auto choosing =
      DeviceSelectionPop::showDeviceSelectionPop(m_deviceSelectionKey, selectedDevice());
  const std::optional<UsbDevice> chosen = co_await std::move(choosing);
  if (!self || !chosen || !m_manager) co_return;
  // Set only when the chosen camera is not the recording's; onRecordingKept reads it to pick the
  // switched wording.
  if (m_isRecording && chosen->deviceId != m_recordingDeviceId) m_switchedAwayWhileRecording = true;
  // Zoom returns to step 1 on every choice, even if the same camera is chosen again.
  assign(m_zoomLevel, 1);
  spawn(m_manager->toogleDevice(*chosen));
}

QWidget* HomeLogic::cameraPreview(QWidget* parent) const {
  return m_manager ? m_manager->cameraPreview(parent) : nullptr;
}

double HomeLogic::cameraAspectRatio() const {
  OrvexSDK& sdk = orvexSDK();
  // A native size of 1920 by 1080 gives about 1.78; 4/3 is used only when neither size is
  // positive.
  if (sdk.nativeWidth() > 0 && sdk.nativeHeight() > 0) {
    return static_cast<double>(sdk.nativeWidth()) / sdk.nativeHeight();
  }
  const CameraResolution resolution = sdk.currentCameraResolution();
  if (width(resolution) > 0 && height(resolution) > 0) {
    return static_cast<double>(width(resolution)) / height(resolution);
  }
  return 4.0 / 3.0;
}

QString HomeLogic::deviceDisplayName() const {
  const std::optional<UsbDevice>& device = selectedDevice();
  // A missing product name gives an empty string, as does no selection.
  return device ? device->productName.value_or(QString()) : QString();
}

}  // namespace orvex
