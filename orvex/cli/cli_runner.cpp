/*
 * Runs a parsed Request as coroutines inside the Qt event loop and writes its answer and messages.
 * runRequest sends each capture subcommand to runList, runPhoto or runVideo. Photo and video share
 * prepareCapture: it lists and chooses a camera, opens it through a DeviceController and sets the
 * asked controls; after capturing, the success paths restore those controls and then close the
 * camera. The answer is written through printOut to g_answerFd, which setAnswerDescriptor sets,
 * while errors and progress go to standard error. SIGINT and SIGTERM reach the loop through a
 * self-pipe, which lets a video stop its recording, and then its re-encoding, instead of ending
 * the process.
 */
#include "cli/cli_runner.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include "app_core/sp_util.h"
#include "base/time_source.h"
#include "base/trace.h"
#include "capture/camera_formats.h"
#include "cli/camera_listing.h"
#include "controls/camera_controls.h"
#include "managers/album_folder.h"
#include "managers/device_controller.h"
#include "managers/devices_manager.h"
#include "managers/manager_support.h"
#include "managers/recording_preferences.h"
#include "sdk/camera_pairing.h"
#include "sdk/orvex_sdk.h"
#include "utils/app_utils.h"

namespace orvex::cli {
namespace {

using namespace std::chrono_literals;

// How long a camera's controls may take to be read, or to take new values.
constexpr auto kControlsWait = 3000ms;
// Against the 3000 ms limit this allows at most about 150 checks of a condition.
constexpr auto kControlsPoll = 20ms;
// Pictures a camera delivers after a control change before a capture uses it.
constexpr int kSettleFrames = 3;

// Starts as descriptor 1. runCommandLine replaces it with a duplicate of the original standard
// output after sending descriptor 1 to /dev/null, so library chatter cannot mix into a PNG or a
// listing.
int g_answerFd = STDOUT_FILENO;

// Writes straight to the descriptor rather than through stdio. A short write continues from where
// it stopped and EINTR retries; any other failure, or a zero-byte write, drops the rest of the
// answer and leaves only a trace entry.
void printOut(const QByteArray& bytes) {
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t written =
        ::write(g_answerFd, bytes.constData() + done, size_t(bytes.size() - done));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      traceError(QStringLiteral("Command line: the answer could not be written"));
      return;
    }
    done += written;
  }
}

void printError(const QString& text) {
  const QByteArray bytes = QStringLiteral("orvex: %1\n").arg(text).toUtf8();
  std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
  std::fflush(stderr);
}

// Progress is for a person watching: a script reading stderr gets none.
bool progressShown() {
  // Decided once per process: progress is shown only when standard error is an interactive
  // terminal.
  static const bool shown = ::isatty(STDERR_FILENO) == 1;
  return shown;
}

void showProgress(const QString& line) {
  if (!progressShown()) return;
  // "\r" returns to the start of the line and ESC[K erases to its end, so each progress line
  // overwrites the last one, and an empty line just clears it.
  const QByteArray bytes = (QStringLiteral("\r\033[K") + line).toUtf8();
  std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
  std::fflush(stderr);
}

void endProgress() {
  if (progressShown()) showProgress(QString());
}

int code(ExitCode exit) {
  return static_cast<int>(exit);
}

// SIGINT and SIGTERM as a readable pipe, so the event loop hears them.
int g_signalPipe[2] = {-1, -1};

// Runs inside the signal handler, so it does only a write() of one byte. The pipe is non-blocking,
// so if the pipe is full the byte is dropped instead of blocking the handler; a byte already
// waiting is enough to wake the notifier.
void onStopSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}

// Calls `onSignal` on the GUI thread for every SIGINT or SIGTERM from now on.
QSocketNotifier* catchStopSignals(QObject* context, std::function<void()> onSignal) {
  // The pipe and the handlers are set up once per process; later calls only add another notifier
  // on the same read end. If pipe2 fails, nullptr is returned and both signals keep their default
  // action of ending the process.
  if (g_signalPipe[0] < 0) {
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
    struct sigaction action {};
    action.sa_handler = &onStopSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted by these signals resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
  }
  // The notifier is owned by `context`, so it and its connection are destroyed together with that
  // object.
  auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, context);
  QObject::connect(notifier, &QSocketNotifier::activated, context, [onSignal] {
    char bytes[16];
    // Drains every waiting byte, so signals that arrive close together lead to a single onSignal
    // call and do not leave the notifier firing.
    while (::read(g_signalPipe[0], bytes, sizeof bytes) > 0) {
    }
    onSignal();
  });
  return notifier;
}

CaptureService& captureService() {
  return *orvexSDK().cameraManager().captureService();
}

// The devices the window would list, each with its capture camera.
struct Listing {
  QList<ListedCamera> cameras;
  QString error;  // the device list could not be read
};

// Sets the window's device filter before querying the USB devices, then awaits settledCameras()
// before pairing each device with a camera description.
QCoro::Task<Listing> listCameras() {
  Listing listing;
  orvexSDK().setRequiredDevices(applicationDeviceFilter());
  std::optional<QList<UsbDevice>> devices;
  try {
    auto query = orvexSDK().getInsertedUsbDevices();
    devices = co_await std::move(query);
  } catch (...) {
    // A failing device query becomes a message in the result instead of an exception, and no
    // camera is listed.
    listing.error = managers::errorText(std::current_exception());
    co_return listing;
  }
  auto settling = captureService().settledCameras();
  const QList<CameraDescription> cameras = co_await std::move(settling);
  int index = 0;
  for (const UsbDevice& device : devices.value_or(QList<UsbDevice>{})) {
    // As the window: only what can be a camera is opened.
    if (device.deviceType != UsbDeviceType::camera && device.deviceType != UsbDeviceType::unknown) {
      continue;
    }
    ListedCamera listed;
    // Indexes count only the devices that are kept, in device-list order, so skipped devices leave
    // no gaps. Index 0 is the first camera-like device, which is also the default choice.
    listed.index = index++;
    listed.device = device;
    // pairCamera may find no camera; such a device is still listed, without formats, and runList
    // does not probe it.
    listed.camera = pairCamera(cameras, device);
    if (listed.camera) listed.formats = offeredFormats(captureService(), *listed.camera);
    listing.cameras << listed;
  }
  co_return listing;
}

// Waits (bounded) until `done` holds, polling; false when it never did.
QCoro::Task<bool> waitUntil(std::function<bool()> done, std::chrono::milliseconds limit) {
  // Checks `done` before each sleep, so a condition that already holds returns at once. Time is
  // counted in poll steps rather than measured, so slow checks make the real wait longer than
  // `limit`.
  for (std::chrono::milliseconds waited{0}; !done(); waited += kControlsPoll) {
    if (waited >= limit) co_return false;
    co_await TimeSource::sleep(kControlsPoll);
  }
  co_return true;
}

// The bound camera's controls, once read; null when it has none.
QCoro::Task<QPointer<CameraControls>> loadedControls() {
  QPointer<CameraControls> controls = orvexSDK().cameraManager().cameraControls();
  if (!controls) co_return controls;
  // The wait also ends when the QPointer turns null, meaning the controls object was destroyed.
  // The wait's result is ignored, so controls that never finish loading are returned unloaded.
  auto loading = waitUntil([controls] { return !controls || controls->isLoaded(); }, kControlsWait);
  co_await std::move(loading);
  co_return controls;
}

// Waits (bounded) until the bound camera delivered `count` new pictures.
QCoro::Task<> freshFrames(int count) {
  const int cameraId = orvexSDK().cameraManager().cameraId();
  // A stack QObject serves as the connection context. When the coroutine ends it is destroyed and
  // the connection with it, so later frames no longer count.
  QObject context;
  auto seen = std::make_shared<int>(0);
  QObject::connect(&captureService(), &CaptureService::previewFrameChanged, &context,
                   [seen, cameraId](int id, const QImage&) {
                     if (id == cameraId) ++*seen;
                   });
  auto waiting = waitUntil([seen, count] { return *seen >= count; }, kControlsWait);
  co_await std::move(waiting);
}

// One camera opened through its device controller, and closed again.
struct OpenedCamera {
  std::shared_ptr<DeviceController> controller;
  ExitCode failure = ExitCode::done;
  QString message;
};

QCoro::Task<OpenedCamera> openCamera(const ListedCamera& camera, DevicesManager* manager) {
  OpenedCamera opened;
  // The controller is shared so that closeCamera can still take it after openCamera has returned.
  opened.controller = std::make_shared<DeviceController>(camera.device, manager);
  auto opening = opened.controller->openDevice();
  const QString id = co_await std::move(opening);
  // A non-empty id means the camera opened. Otherwise the camera manager's last problem tells a
  // busy camera apart from any other failure.
  if (!id.isEmpty()) co_return opened;
  UvcCameraManager& cameras = orvexSDK().cameraManager();
  if (cameras.cameraProblem().kind == CaptureErrorKind::cameraBusy) {
    opened.failure = ExitCode::cameraBusy;
    opened.message =
        QStringLiteral("the camera \"%1\" is in use by another application").arg(camera.name());
    co_return opened;
  }
  opened.failure = ExitCode::captureFailed;
  const QString why = cameras.deviceStatus().errorMessage.value_or(QString());
  opened.message = QStringLiteral("the camera \"%1\" could not be opened%2")
                       .arg(camera.name(), why.isEmpty() ? QString() : QStringLiteral(": ") + why);
  co_return opened;
}

QCoro::Task<> closeCamera(std::shared_ptr<DeviceController> controller) {
  // Nothing is released when the controller is null or has no camera id.
  if (!controller || controller->cameraId().isEmpty()) co_return;
  auto releasing = controller->releaseUsbDevice();
  co_await std::move(releasing);
}

// `list`: every camera is opened in turn to learn whether it is free and
// which controls it has.
QCoro::Task<int> runList(const Request& request) {
  auto listing = listCameras();
  Listing found = co_await std::move(listing);
  if (!found.error.isEmpty()) {
    printError(QStringLiteral("the USB devices could not be listed: ") + found.error);
    co_return code(ExitCode::captureFailed);
  }
  DevicesManager manager;
  for (ListedCamera& camera : found.cameras) {
    // A device without a paired camera, or any device under --no-probe, keeps the defaults: busy
    // is false and there are no controls.
    if (!camera.camera || !request.probe) continue;
    auto opening = openCamera(camera, &manager);
    const OpenedCamera opened = co_await std::move(opening);
    // A busy camera is marked busy rather than given a problem. Any other open failure stores its
    // message on the entry, and the listing still finishes with exit 0.
    if (opened.failure == ExitCode::cameraBusy) {
      camera.busy = true;
    } else if (opened.failure != ExitCode::done) {
      camera.problem = opened.message;
    } else {
      auto loading = loadedControls();
      const QPointer<CameraControls> controls = co_await std::move(loading);
      if (controls) {
        for (const CameraControl& control : controls->controls()) {
          // Disabled controls are left out, matching applyControls, which refuses them by name.
          if (!(control.flags & ControlFlag::disabled)) camera.controls << control;
        }
      }
    }
    // Each camera is closed before the next one is opened, including after a failed open.
    auto closing = closeCamera(opened.controller);
    co_await std::move(closing);
  }
  // The whole answer is written in one printOut after every probe, so a failure earlier on writes
  // nothing to the answer descriptor.
  printOut(request.json ? listingJson(found.cameras) : listingText(found.cameras).toUtf8());
  co_return code(ExitCode::done);
}

// The camera a photo or video runs on: the selector's, else the window's
// first. Fails with the exit code and message.
struct Choice {
  std::optional<ListedCamera> camera;
  ExitCode failure = ExitCode::done;
  QString message;
};

QCoro::Task<Choice> chooseCamera(const QString& selector) {
  auto listing = listCameras();
  const Listing found = co_await std::move(listing);
  Choice choice;
  if (!found.error.isEmpty()) {
    choice.failure = ExitCode::captureFailed;
    choice.message = QStringLiteral("the USB devices could not be listed: ") + found.error;
    co_return choice;
  }
  if (found.cameras.isEmpty()) {
    choice.failure = ExitCode::noCamera;
    choice.message = QStringLiteral("no camera found");
    co_return choice;
  }
  // Without a selector the first listed camera is used, even when it has no paired capture camera.
  if (selector.isEmpty()) {
    choice.camera = found.cameras.first();
    co_return choice;
  }
  // selectCameras may match several cameras. A name fragment that two cameras share gives exit 2
  // with both listed; no match gives exit 3 with every camera listed.
  const QList<ListedCamera> named = selectCameras(found.cameras, selector);
  if (named.size() == 1) {
    choice.camera = named.first();
  } else if (named.isEmpty()) {
    choice.failure = ExitCode::noCamera;
    choice.message = QStringLiteral("no camera matches \"%1\"; the cameras are:\n%2")
                         .arg(selector, shortList(found.cameras).chopped(1));
  } else {
    choice.failure = ExitCode::usage;
    choice.message = QStringLiteral("\"%1\" matches %2 cameras; name one of them:\n%3")
                         .arg(selector)
                         .arg(named.size())
                         .arg(shortList(named).chopped(1));
  }
  co_return choice;
}

// A value as a person writes it for `control`: a number, on/off for a
// switch, a menu entry's text. None when it is none of these or out of range.
std::optional<qint64> controlValue(const CameraControl& control, const QString& text) {
  // Tries three readings in order: a plain integer; for a boolean control, on/true/yes or
  // off/false/no in any case; for a menu, an entry name compared without case. For a menu whose
  // entry "Auto" is 3, both "auto" and "3" give 3. Buttons never take a value, and every result
  // must lie within minimum..maximum, menu entries included.
  bool ok = false;
  qint64 value = text.toLongLong(&ok);
  if (!ok && control.type == ControlType::boolean) {
    static const QStringList kOn = {QStringLiteral("on"), QStringLiteral("true"),
                                    QStringLiteral("yes")};
    static const QStringList kOff = {QStringLiteral("off"), QStringLiteral("false"),
                                     QStringLiteral("no")};
    ok = kOn.contains(text.toLower()) || kOff.contains(text.toLower());
    // Sets 0 even when the text matched neither list, but ok stays false then, so that 0 is never
    // returned.
    value = kOn.contains(text.toLower()) ? 1 : 0;
  }
  if (!ok && (control.type == ControlType::menu || control.type == ControlType::integerMenu)) {
    // There is no break, so if several entries share a name, the last one's value wins.
    for (const ControlMenuItem& item : control.menuItems) {
      if (item.name.compare(text, Qt::CaseInsensitive) == 0) {
        ok = true;
        value = item.value;
      }
    }
  }
  if (!ok || control.type == ControlType::button) return std::nullopt;
  if (value < control.minimum || value > control.maximum) return std::nullopt;
  return value;
}

QString valuesHint(const CameraControl& control) {
  if (control.type == ControlType::boolean) return QStringLiteral("on or off");
  if (control.type == ControlType::menu || control.type == ControlType::integerMenu) {
    QStringList names;
    for (const ControlMenuItem& item : control.menuItems) names << item.name;
    return names.join(QStringLiteral(", "));
  }
  // For a numeric control with minimum 0 and maximum 255 this reads "0 to 255".
  return QStringLiteral("%1 to %2").arg(control.minimum).arg(control.maximum);
}

// Writes `values` and waits (bounded) until the camera reads them back; false
// when it did not take them all in time. A camera gone meanwhile is done.
QCoro::Task<bool> applyValues(QPointer<CameraControls> controls, QMap<QString, qint64> values) {
  // Missing controls count as taken.
  if (!controls) co_return true;
  controls->applyValues(values);
  auto taking = waitUntil(
      [controls, values] {
        if (!controls) return true;
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
          const std::optional<CameraControl> now = controls->control(it.key());
          // Only an adjustable control that still holds a different value keeps the wait going. A
          // control that is gone or no longer adjustable counts as taken.
          if (now && now->isAdjustable() && now->value != it.value()) return false;
        }
        return true;
      },
      kControlsWait);
  const bool taken = co_await std::move(taking);
  co_return taken;
}

// Sets the asked controls on the bound camera for this capture only (the
// controls store keeps the user's own values) and yields what they were;
// none with `message` set when a name or value is wrong.
struct ControlChange {
  QMap<QString, qint64> before;
  QPointer<CameraControls> controls;
};

QCoro::Task<std::optional<ControlChange>> applyControls(const QList<QPair<QString, QString>>& asked,
                                                        QString& message) {
  ControlChange change;
  // When no controls are asked for, the result is an empty change with null controls, so
  // restoreControls does nothing and no frames are awaited.
  if (asked.isEmpty()) co_return change;
  auto loading = loadedControls();
  change.controls = co_await std::move(loading);
  if (!change.controls) {
    message = QStringLiteral("this camera has no controls");
    co_return std::nullopt;
  }
  QMap<QString, qint64> wanted;
  for (const auto& [name, text] : asked) {
    const std::optional<CameraControl> control = change.controls->control(name);
    if (!control || (control->flags & ControlFlag::disabled)) {
      QStringList names;
      for (const CameraControl& known : change.controls->controls()) names << known.id;
      message = QStringLiteral("the camera has no control \"%1\"; it has: %2")
                    .arg(name, names.join(QStringLiteral(", ")));
      co_return std::nullopt;
    }
    const std::optional<qint64> value = controlValue(*control, text);
    if (!value) {
      message = QStringLiteral("%1 takes %2, not \"%3\"").arg(name, valuesHint(*control), text);
      co_return std::nullopt;
    }
    wanted.insert(name, *value);
    // `before` holds the value read before any write, and restoreControls writes it back. A name
    // asked twice keeps its last value in `wanted`, but the same original value in `before`.
    change.before.insert(name, control->value);
  }
  auto applying = applyValues(change.controls, wanted);
  // A camera that is too slow to take the values only produces a warning; the capture still goes
  // ahead.
  if (!co_await std::move(applying)) {
    printError(QStringLiteral("the camera did not take every control value in time"));
  }
  // A camera shows a change a frame or more after it took it.
  auto settling = freshFrames(kSettleFrames);
  co_await std::move(settling);
  co_return change;
}

// Puts the controls a capture changed back as they were.
QCoro::Task<> restoreControls(ControlChange change) {
  // Nothing is done when no control was asked for or the camera's controls are gone.
  if (!change.controls || change.before.isEmpty()) co_return;
  auto restoring = applyValues(change.controls, change.before);
  co_await std::move(restoring);
}

// Where a capture goes: `output`, or a free name in the album as the window
// names it ("Photo_<time>.png"). Fails with a message when `output` cannot be
// used: its folder is missing or something is there already (never replaced).
std::optional<QString> destination(const QString& output, const QString& prefix,
                                   const QString& extension, QString& message) {
  if (output.isEmpty()) {
    const QString album = albumFolderPath();
    if (album.isEmpty() || !QDir().mkpath(album)) {
      message = QStringLiteral("the album folder cannot be made");
      return std::nullopt;
    }
    const QString stamp = AppUtils::formatDateTime(TimeSource::now().toLocalTime());
    // The album name is the prefix, the formatted local time and the extension, and
    // freeCapturePath picks a free variant of that name.
    return AppUtils::freeCapturePath(album + prefix + stamp + extension);
  }
  const QFileInfo file(output);
  // isSymLink also catches a dangling link, which exists() reports as absent, so nothing is ever
  // written through it.
  if (file.exists() || file.isSymLink()) {
    message = QStringLiteral("%1 already exists; it is never replaced").arg(output);
    return std::nullopt;
  }
  if (!file.absoluteDir().exists()) {
    message = QStringLiteral("the folder of %1 does not exist").arg(output);
    return std::nullopt;
  }
  // The path is returned absolute, so the printed answer does not depend on the working directory.
  return file.absoluteFilePath();
}

// What a photo and a video start from: the chosen camera, opened, with the
// asked controls set. On a failure (said on standard error) the camera is
// closed again and `failure` holds the exit code.
struct Prepared {
  OpenedCamera opened;
  std::optional<ControlChange> change;
  std::optional<ExitCode> failure;
};

QCoro::Task<Prepared> prepareCapture(const Request& request, DevicesManager* manager) {
  Prepared prepared;
  auto choosing = chooseCamera(request.camera);
  const Choice choice = co_await std::move(choosing);
  if (!choice.camera) {
    printError(choice.message);
    prepared.failure = choice.failure;
    co_return prepared;
  }
  auto opening = openCamera(*choice.camera, manager);
  prepared.opened = co_await std::move(opening);
  QString message;
  if (prepared.opened.failure == ExitCode::done) {
    auto applying = applyControls(request.controls, message);
    prepared.change = co_await std::move(applying);
    // A wrong control name or value is a usage error (exit 2).
    if (!prepared.change) prepared.failure = ExitCode::usage;
  } else {
    message = prepared.opened.message;
    prepared.failure = prepared.opened.failure;
  }
  // Every failure after a successful choice closes the camera again; when the choice itself
  // failed, nothing was opened.
  if (prepared.failure) {
    printError(message);
    auto closing = closeCamera(prepared.opened.controller);
    co_await std::move(closing);
  }
  co_return prepared;
}

// A private folder for the PNG that `--output -` sends to standard output.
QString privateScratchFolder() {
  // The runtime folder is tried first, then the cache folder when there is none.
  QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (base.isEmpty()) base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
  QDir().mkpath(base);
  return base;
}

QCoro::Task<int> runPhoto(const Request& request) {
  QString message;
  const bool toStdout = request.output == QStringLiteral("-");
  std::unique_ptr<QTemporaryDir> scratch;
  std::optional<QString> path;
  if (toStdout) {
    // For standard output the PNG goes into a temporary directory. It is removed when `scratch` is
    // destroyed as the coroutine ends, which is after its bytes were printed.
    scratch = std::make_unique<QTemporaryDir>(privateScratchFolder() +
                                              QStringLiteral("/orvex-photo-XXXXXX"));
    if (scratch->isValid()) path = scratch->filePath(QStringLiteral("photo.png"));
    if (!path) message = QStringLiteral("no private folder for the photo");
  } else {
    path = destination(request.output, QStringLiteral("Photo_"), QStringLiteral(".png"), message);
  }
  if (!path) {
    printError(message);
    // An unusable album or scratch folder counts as a capture failure (exit 1); an unusable
    // --output is a usage error (exit 2).
    co_return code(request.output.isEmpty() || toStdout ? ExitCode::captureFailed
                                                        : ExitCode::usage);
  }
  DevicesManager manager;
  auto preparing = prepareCapture(request, &manager);
  const Prepared prepared = co_await std::move(preparing);
  if (prepared.failure) co_return code(*prepared.failure);
  const OpenedCamera& opened = prepared.opened;
  const std::optional<ControlChange>& change = prepared.change;
  // Counts down in one-second steps: countdown 3 shows 3, 2 and 1 and waits about 3 s, while 0
  // skips the loop.
  for (int left = request.countdown_s; left > 0; --left) {
    showProgress(QStringLiteral("Photo in %1 s").arg(left));
    co_await TimeSource::sleep(1000ms);
  }
  endProgress();
  // A name the window took meanwhile is not replaced.
  if (request.output.isEmpty()) {
    path = destination(QString(), QStringLiteral("Photo_"), QStringLiteral(".png"), message);
  }
  bool saved = false;
  if (path) {
    auto taking = opened.controller->takePicture(*path);
    saved = co_await std::move(taking);
  }
  const QString problem = opened.controller->saveProblem();
  // prepareCapture always sets `change` when it reports no failure, so the dereference here has a
  // value.
  auto restoring = restoreControls(*change);
  co_await std::move(restoring);
  auto closing = closeCamera(opened.controller);
  co_await std::move(closing);
  if (!saved) {
    printError(QStringLiteral("the photo could not be taken") +
               (problem.isEmpty() ? QString() : QStringLiteral(": ") + problem));
    co_return code(ExitCode::captureFailed);
  }
  // Nothing reaches the answer until the file is saved and the camera closed. Then it is the PNG's
  // bytes for "-", or otherwise the path and a newline.
  if (toStdout) {
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly)) {
      printError(QStringLiteral("the photo could not be read back"));
      co_return code(ExitCode::captureFailed);
    }
    printOut(file.readAll());
  } else {
    printOut(QDir::toNativeSeparators(*path).toUtf8() + '\n');
  }
  co_return code(ExitCode::done);
}

// Shows minutes and seconds with two digits each: 75 gives "01:15" and 3600 gives "60:00", since
// minutes never roll over into hours.
QString clockText(qint64 seconds) {
  return QStringLiteral("%1:%2")
      .arg(seconds / 60, 2, 10, QChar(u'0'))
      .arg(seconds % 60, 2, 10, QChar(u'0'));
}

QCoro::Task<int> runVideo(const Request& request) {
  QString message;
  std::optional<QString> path =
      destination(request.output, QStringLiteral("Video_"), QStringLiteral(".mp4"), message);
  if (!path) {
    printError(message);
    co_return code(request.output.isEmpty() ? ExitCode::captureFailed : ExitCode::usage);
  }
  // From here a signal ends the recording instead of the process.
  QObject context;
  // `stop` is settled by whichever happens first: a stop signal, the duration timer, or the camera
  // layer ending the recording by itself.
  auto stop = std::make_shared<Settled>();
  DevicesManager manager;
  catchStopSignals(&context, [stop, &manager] {
    // Once the recording has ended, a signal ends the re-encoding.
    if (stop->isSettled()) manager.saveCancel()->cancel();
    // The first signal settles `stop` and so ends the wait for the recording; every later signal
    // also takes the cancel branch above.
    stop->settle();
  });
  // Sound and quality as the window's settings have them.
  auto reading = SpUtil::init();
  co_await std::move(reading);
  orvexSDK().cameraManager().setRecordingOptions(storedRecordingOptions());
  auto preparing = prepareCapture(request, &manager);
  const Prepared prepared = co_await std::move(preparing);
  if (prepared.failure) co_return code(*prepared.failure);
  const OpenedCamera& opened = prepared.opened;
  const std::optional<ControlChange>& change = prepared.change;
  // A signal that arrives while the camera is chosen, opened or set up ends here with exit 1,
  // after the controls are restored and the camera is closed.
  if (stop->isSettled()) {
    printError(QStringLiteral("stopped before the recording started"));
    auto restoring = restoreControls(*change);
    co_await std::move(restoring);
    auto closing = closeCamera(opened.controller);
    co_await std::move(closing);
    co_return code(ExitCode::captureFailed);
  }
  if (request.output.isEmpty()) {
    path = destination(QString(), QStringLiteral("Video_"), QStringLiteral(".mp4"), message);
  }
  // The camera going away ends the recording by itself (kept in the album).
  UvcCameraManager& cameras = orvexSDK().cameraManager();
  // Set only when the camera layer ended the recording itself; an empty value means nothing was
  // kept.
  std::optional<QString> keptPath;
  QObject::connect(&cameras, &UvcCameraManager::recordingKept, &context,
                   [stop, &keptPath](const QString& kept) {
                     keptPath = kept;
                     stop->settle();
                   });
  QObject::connect(&cameras, &UvcCameraManager::recordingInterrupted, &context,
                   [stop, &keptPath](CaptureErrorKind, const QString& saved) {
                     keptPath = saved;
                     stop->settle();
                   });
  QObject::connect(&cameras, &UvcCameraManager::recordingWithoutSound, &context, [] {
    printError(QStringLiteral("no microphone found: the video is recorded without sound"));
  });
  bool started = false;
  if (path) {
    auto starting = opened.controller->startRecording(*path);
    started = co_await std::move(starting);
  }
  if (!started) {
    printError(QStringLiteral("the recording could not be started"));
    auto closing = closeCamera(opened.controller);
    co_await std::move(closing);
    co_return code(ExitCode::captureFailed);
  }
  // Fractional seconds are kept to the millisecond: 2.5 s becomes 2500 ms.
  const auto duration_ms = std::chrono::milliseconds(qint64(request.duration_s * 1000));
  QTimer end;
  end.setSingleShot(true);
  QObject::connect(&end, &QTimer::timeout, &context, [stop] { stop->settle(); });
  end.start(TimeSource::real(duration_ms));
  QTimer tick;
  QElapsedTimer running;
  running.start();
  // Rounded up for display, so a 2.5 s recording shows a total of 00:03.
  const qint64 total_s = qint64(std::ceil(request.duration_s));
  QObject::connect(&tick, &QTimer::timeout, &context, [&running, total_s] {
    showProgress(QStringLiteral("Recording %1 / %2")
                     .arg(clockText(running.elapsed() / 1000), clockText(total_s)));
  });
  // The display ticks every 250 ms, and only on a terminal, so the elapsed seconds update
  // promptly.
  if (progressShown()) tick.start(250);
  auto waiting = Settled::wait(stop);
  co_await std::move(waiting);
  tick.stop();
  end.stop();
  bool saved = false;
  QString problem;
  // On this branch `saved` stays false, so the failure report below always runs. It prints the
  // kept file's path when that file exists.
  if (keptPath) {
    // Ended by itself: what was recorded is where the capture layer put it.
    problem = QStringLiteral("the recording ended early");
    path = keptPath->isEmpty() ? std::optional<QString>() : keptPath;
  } else {
    // Progress is shown only while re-encoding and below 100 %: a fraction of 0.427 shows
    // "Re-encoding 42 %".
    ProgressCallback onProgress = [reencode = request.reencode](double fraction) {
      if (reencode && fraction < 1.0) {
        showProgress(QStringLiteral("Re-encoding %1 %").arg(int(fraction * 100)));
      }
    };
    auto stopping = opened.controller->stopRecording(
        std::move(onProgress), request.reencode ? Reencode::yes : Reencode::no);
    saved = co_await std::move(stopping);
    problem = opened.controller->saveProblem();
  }
  endProgress();
  auto restoring = restoreControls(*change);
  co_await std::move(restoring);
  auto closing = closeCamera(opened.controller);
  co_await std::move(closing);
  if (!saved) {
    // A failed save may still leave a file behind. In that case its path is both reported on
    // standard error and printed as the answer, even though the exit status is 1.
    const bool kept = path && QFileInfo::exists(*path);
    printError(QStringLiteral("the recording failed") +
               (problem.isEmpty() ? QString() : QStringLiteral(": ") + problem) +
               (kept ? QStringLiteral("; what was recorded is at ") + *path : QString()));
    if (kept) printOut(QDir::toNativeSeparators(*path).toUtf8() + '\n');
    co_return code(ExitCode::captureFailed);
  }
  if (!problem.isEmpty()) printError(problem);  // saved, but not all as asked
  printOut(QDir::toNativeSeparators(*path).toUtf8() + '\n');
  co_return code(ExitCode::done);
}

}  // namespace

// Anything printed before this call goes to descriptor 1 as it was at the time.
void setAnswerDescriptor(int fd) {
  g_answerFd = fd;
}

QCoro::Task<int> runRequest(Request request) {
  trace(QStringLiteral("Command line: ") + QCoreApplication::arguments().join(u' '));
  std::exception_ptr failure;
  try {
    // Each capture subcommand returns its own exit code. An exception from any of them is caught
    // and becomes exit 1, with its text on standard error and in the trace.
    switch (request.subcommand) {
      case Subcommand::list: {
        auto running = runList(request);
        co_return co_await std::move(running);
      }
      case Subcommand::photo: {
        auto running = runPhoto(request);
        co_return co_await std::move(running);
      }
      case Subcommand::video: {
        auto running = runVideo(request);
        co_return co_await std::move(running);
      }
      // runCommandLine answers help before runRequest is reached, so a help request here falls
      // through to the usage code (exit 2).
      case Subcommand::help:
        break;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    traceError(QStringLiteral("Command line failed: ") + managers::errorText(failure));
    printError(managers::errorText(failure));
    co_return code(ExitCode::captureFailed);
  }
  co_return code(ExitCode::usage);
}

}  // namespace orvex::cli
