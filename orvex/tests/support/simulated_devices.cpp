/*
 * Describes simulated cameras as JSON fixture text, writes it in one step, and derives the device
 * id the plugin gives each one. SimulatedSdk loads the plugin with that fixture's path in the
 * environment, connects a channel client to the runtime's messenger, and installs the process SDK
 * over the simulated capture service; its destructor removes them in reverse order.
 * ScopedUserFolders and the GStreamer helpers adjust the environment, and must run before the code
 * that reads it. The wait helpers poll a condition within a time limit.
 */
#include "tests/support/simulated_devices.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSaveFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "capture/capture_service.h"
#include "capture/simulated_capture_service.h"
#include "host/runtime/host_runtime.h"
#include "sdk/method_channel_orvex_core.h"
#include "sdk/orvex_sdk.h"

namespace orvex::test {

// Each camera appears in three lists, joined by one instance id: "VID_1BCF&PID_2C9A" with serial
// "SN1" gives USB\VID_1BCF&PID_2C9A\SN1.
QByteArray fixtureText(const QList<FixtureCamera>& cameras, const QJsonArray& otherUsbDevices) {
  QJsonArray usb;
  QJsonArray video;
  QJsonArray capture;
  for (const FixtureCamera& c : cameras) {
    const QString vidPid = QString::fromLatin1(c.vidPid);
    const QString instance =
        QStringLiteral("USB\\%1\\%2").arg(vidPid, QString::fromLatin1(c.serial));
    usb.append(QJsonObject{{"instance_id", instance},
                           {"hardware_id", QStringLiteral("USB\\%1&REV_0100").arg(vidPid)},
                           {"compatible_id", "USB\\Class_0e&SubClass_01&Prot_00"},
                           {"friendly_name", c.name},
                           {"capabilities", 4}});
    video.append(QJsonObject{{"instance_id", instance}, {"friendly_name", c.name}});
    QJsonObject simulated{
        {"name", c.name}, {"width", c.width}, {"height", c.height}, {"usb_instance_id", instance}};
    // A camera has formats only when pixelFormat is set: one entry at its size and 30 fps.
    if (c.pixelFormat != nullptr) {
      simulated.insert("formats", QJsonArray{QJsonObject{{"pixel_format", c.pixelFormat},
                                                         {"width", c.width},
                                                         {"height", c.height},
                                                         {"fps", 30}}});
    }
    // Optional keys are written only when set, so a default camera carries none of them.
    if (c.failStops > 0) simulated.insert("fail_stop_recording", c.failStops);
    if (c.stalled) simulated.insert("stalled", true);
    if (!c.controls.isEmpty()) simulated.insert("controls", c.controls);
    if (c.microphoneTone_hz > 0) {
      simulated.insert("microphone", QJsonObject{{"tone_hz", c.microphoneTone_hz}});
    }
    if (c.syncMarks) simulated.insert("sync_marks", true);
    capture.append(simulated);
  }
  // Other devices go into the USB list only, with no video or capture record.
  for (const QJsonValue& device : otherUsbDevices) usb.append(device);
  return QJsonDocument(
             QJsonObject{{"usb_devices", usb}, {"video_cameras", video}, {"cameras", capture}})
      .toJson();
}

QJsonArray usbMouse() {
  return {QJsonObject{{"instance_id", "USB\\VID_046D&PID_C077\\M1"},
                      {"hardware_id", "USB\\VID_046D&PID_C077&REV_7200"},
                      {"compatible_id", "USB\\Class_03&SubClass_01&Prot_02"},
                      {"friendly_name", "USB Optical Mouse"},
                      {"capabilities", 4}}};
}

bool writeFixture(const QString& path, const QList<FixtureCamera>& cameras,
                  const QJsonArray& otherUsbDevices) {
  // QSaveFile writes beside the target and renames on commit, so a failed write leaves the old
  // fixture in place.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(fixtureText(cameras, otherUsbDevices));
  return file.commit();
}

QString deviceIdOf(const FixtureCamera& camera) {
  const QString vidPid = QString::fromLatin1(camera.vidPid);
  // Takes the hex digits after "VID_" and "PID_": "VID_1BCF&PID_2C9A" with "SN1" gives
  // "7119-11418-USB_VID_1BCF&PID_2C9A_SN1".
  const int vid = vidPid.mid(4, 4).toInt(nullptr, 16);
  const int pid = vidPid.mid(13, 4).toInt(nullptr, 16);
  return QStringLiteral("%1-%2-USB_%3_%4")
      .arg(vid)
      .arg(pid)
      .arg(vidPid, QString::fromLatin1(camera.serial));
}

ScopedUserFolders::ScopedUserFolders(const QTemporaryDir& folder) {
  for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_PICTURES_DIR"}) {
    // An unset variable reads as a null array, which the destructor unsets again rather than
    // setting empty.
    m_saved.emplace_back(name, qgetenv(name));
  }
  qputenv("HOME", folder.path().toUtf8());
  const QString runtime = folder.filePath(QStringLiteral("runtime"));
  QDir().mkpath(runtime);
  // The runtime folder is owner-only, as the XDG runtime directory must be.
  QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
  const QString config = folder.filePath(QStringLiteral(".config"));
  qputenv("XDG_CONFIG_HOME", config.toUtf8());
  // QSettings is pointed at the same .config folder as XDG_CONFIG_HOME.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config);
  // The album folder: a session's own XDG_PICTURES_DIR must not receive test captures.
  qputenv("XDG_PICTURES_DIR", folder.filePath(QStringLiteral("Pictures")).toUtf8());
}

ScopedUserFolders::~ScopedUserFolders() {
  for (const auto& [name, value] : m_saved) {
    if (value.isNull()) {
      qunsetenv(name);
    } else {
      qputenv(name, value);
    }
  }
}

void useVirtualCameras(const char* pluginDir, const char* registry) {
  // Only empty or unset variables are filled, so values from the environment win.
  if (qEnvironmentVariableIsEmpty("GST_PLUGIN_PATH")) qputenv("GST_PLUGIN_PATH", pluginDir);
  if (qEnvironmentVariableIsEmpty("GST_REGISTRY")) qputenv("GST_REGISTRY", registry);
}

void updateGstRegistryOutsidePreload() {
  if (!qgetenv("LD_PRELOAD").contains("umockdev")) return;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.remove(QStringLiteral("LD_PRELOAD"));
  QProcess inspect;
  inspect.setProcessEnvironment(environment);
  inspect.start(QStringLiteral("gst-inspect-1.0"), {QStringLiteral("coreelements")});
  // A failure or the two-minute limit only warns; the run goes on with whatever registry exists.
  if (!inspect.waitForFinished(120'000) || inspect.exitCode() != 0) {
    qWarning("gst-inspect-1.0 could not bring the GStreamer registry up to date");
  }
}

SimulatedSdk::SimulatedSdk() = default;

SimulatedSdk::~SimulatedSdk() {
  // The SDK holds a raw pointer to m_platform, and m_platform uses the runtime's messenger, so
  // they go in this order.
  setOrvexSDK(nullptr);
  m_platform.reset();
  m_runtime.reset();
}

std::optional<QString> SimulatedSdk::start(const QString& fixturePath, const Wrap& wrap,
                                           UsbDevices usb) {
  // The plugin reads the fixture's path while it registers.
  if (usb == UsbDevices::fromFixture) qputenv("ORVEX_SIMULATION", fixturePath.toUtf8());
  m_runtime = std::make_unique<::host::HostRuntime>();
  const auto error = m_runtime->loadPlugin(QStringLiteral("orvex_core_plugin"),
                                           QStringLiteral("OrvexCorePluginRegisterWithRegistrar"));
  // The variable is cleared right after loading, so it only affects plugin registration.
  qunsetenv("ORVEX_SIMULATION");
  // On failure no SDK is installed; the loaded runtime stays until destruction.
  if (error) return *error + QStringLiteral(" (build the orvex_core_plugin target first)");
  m_platform = std::make_unique<MethodChannelOrvexCore>(m_runtime->messenger());
  std::unique_ptr<CaptureService> service = std::make_unique<SimulatedCaptureService>(fixturePath);
  // The wrapper receives the simulated service and returns what the SDK will use.
  if (wrap) service = wrap(std::move(service));
  setOrvexSDK(std::make_unique<OrvexSDK>(std::move(service), m_platform.get()));
  return std::nullopt;
}

FixtureCamera withWebcamControls(FixtureCamera camera) {
  camera.controls = {
      QJsonObject{{"id", "brightness"}, {"type", "int"}, {"min", -64}, {"max", 64}, {"default", 0}},
      QJsonObject{{"id", "white_balance_automatic"}, {"type", "bool"}, {"default", 1}},
      QJsonObject{{"id", "white_balance_temperature"},
                  {"type", "int"},
                  {"min", 2800},
                  {"max", 6500},
                  {"step", 10},
                  {"default", 4600}},
      QJsonObject{{"id", "power_line_frequency"},
                  {"type", "menu"},
                  {"items", QJsonArray{"Disabled", "50 Hz", "60 Hz"}},
                  {"default", 1}}};
  return camera;
}

double videoDuration_s(const QString& path) {
  QProcess probe;
  probe.start(QStringLiteral("ffprobe"),
              {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path});
  // -1 covers a 20-second timeout, a nonzero exit and output that is not a number.
  if (!probe.waitForFinished(20000) || probe.exitCode() != 0) return -1;
  bool ok = false;
  const double seconds = probe.readAllStandardOutput().trimmed().toDouble(&ok);
  return ok ? seconds : -1;
}

bool waitInEventLoop(const std::function<bool()>& done, int limit_ms) {
  // A condition already met returns without running a loop.
  if (done()) return true;
  QEventLoop loop;
  QTimer poll;
  QElapsedTimer clock;
  clock.start();
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    // Polls every 5 ms and quits on success or once the limit has passed.
    if (done() || clock.elapsed() > limit_ms) loop.quit();
  });
  poll.start(5);
  loop.exec();
  // Re-evaluated at the end, so a condition met just at the limit still counts.
  return done();
}

bool waitForRecorded(std::chrono::milliseconds length, CaptureService* service, int cameraId,
                     int limit_ms) {
  if (service == nullptr) {
    // Without a service, both the service and the camera id come from the SDK's camera manager, so
    // a passed id is ignored.
    service = orvexSDK().cameraManager().captureService();
    cameraId = orvexSDK().cameraManager().cameraId();
  }
  if (service == nullptr) return false;
  return QTest::qWaitFor([&] { return service->recordedLength(cameraId) >= length; }, limit_ms);
}

}  // namespace orvex::test
