// The devices manager and the device controller against the real chain: the
// USB plugin library loaded by the host runtime with its fixture backend, the
// SDK over the "orvex_core" channel, and the simulated capture service, all
// reading one fixture file. Rewriting that file plugs and unplugs devices.
// Product delays run kSpeed times faster.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonArray>
#include <QLockFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorosignal.h>

#include <memory>

#include <sys/stat.h>

#include <QSettings>

#include "app_core/app_window.h"
#include "app_core/controllers.h"
#include "app_core/sp_util.h"
#include "app_core_test_support/test_hooks.h"
#include "base/durable_file.h"
#include "base/guarded.h"
#include "base/time_source.h"
#include "base/trace.h"
#include "capture/forwarding_capture_service.h"
#include "capture/recording_files.h"
#include "capture/simulated_capture_service.h"
#include "host/runtime/host_runtime.h"
#include "intl/language_intl.h"
#include "managers/album_folder.h"
#include "managers/camera_preview_view.h"
#include "managers/device_controller.h"
#include "managers/devices_manager.h"
#include "managers/recording_preferences.h"
#include "managers/recording_recovery.h"
#include "sdk/method_channel_orvex_core.h"
#include "sdk/orvex_sdk.h"
#include "test_support/full_disk.h"
#include "test_support/run_task.h"
#include "test_support/trace_recorder.h"
#include "tests/support/simulated_devices.h"

namespace orvex {
namespace {

constexpr double kSpeed = 20;
// Real-time bound for waiting on an outcome (not a product delay).
constexpr int kWaitMs = 20000;

using test::TraceRecorder;

// Forwards to the simulated service; counts creations, recording starts and
// disposals, and can hold every disposal until released (a camera that hangs
// while it closes).
class ObservedCaptureService final : public ForwardingCaptureService {
  Q_OBJECT

 public:
  using ForwardingCaptureService::ForwardingCaptureService;
  ~ObservedCaptureService() override = default;
  Q_DISABLE_COPY_MOVE(ObservedCaptureService)

  QCoro::Task<int> createCamera(CameraDescription camera, MediaSettings settings) override {
    ++createCalls;
    events << QStringLiteral("create ") + camera.name;
    co_return co_await inner().createCamera(std::move(camera), settings);
  }
  QCoro::Task<> startVideoRecording(int id) override {
    ++startRecordingCalls;
    if (holdStarts) {
      auto released = qCoro(this, &ObservedCaptureService::startsReleased);
      co_await std::move(released);
    }
    co_await inner().startVideoRecording(id);
  }
  QCoro::Task<QString> stopVideoRecording(int id) override {
    ++stopRecordingCalls;
    co_return co_await inner().stopVideoRecording(id);
  }
  void setRecordingOptions(int id, RecordingOptions options) override {
    optionCalls.push_back({id, options});
    inner().setRecordingOptions(id, options);
  }
  QCoro::Task<> dispose(int id) override {
    disposeCalls << id;
    if (holdDisposals) {
      auto released = qCoro(this, &ObservedCaptureService::disposalsReleased);
      co_await std::move(released);
    }
    co_await inner().dispose(id);
    ++finishedDisposals;
    events << QStringLiteral("disposed %1").arg(id);
  }

  // Forgets what start-up did (an opening sweeps the small ids clean).
  void resetCounts() {
    createCalls = 0;
    startRecordingCalls = 0;
    stopRecordingCalls = 0;
    finishedDisposals = 0;
    disposeCalls.clear();
    events.clear();
  }

  void releaseDisposals() {
    holdDisposals = false;
    Q_EMIT disposalsReleased();
  }
  void releaseStarts() {
    holdStarts = false;
    Q_EMIT startsReleased();
  }

  bool holdStarts = false;
  int stopRecordingCalls = 0;

  bool holdDisposals = false;
  int createCalls = 0;
  int startRecordingCalls = 0;
  int finishedDisposals = 0;
  QList<int> disposeCalls;
  QStringList events;  // "create <name>", "disposed <id>", in order
  std::vector<std::pair<int, RecordingOptions>> optionCalls;  // setRecordingOptions

 Q_SIGNALS:
  void disposalsReleased();
  void startsReleased();
};

using Camera = test::FixtureCamera;
using test::deviceIdOf;

const Camera kAlpha{"Alpha Webcam", "VID_1BCF&PID_2C9A"};
const Camera kBeta{"Beta Webcam", "VID_0C45&PID_6366"};

bool waitFor(const std::function<bool()>& condition, int timeoutMs = kWaitMs) {
  return QTest::qWaitFor(condition, timeoutMs);
}

template <typename T>
T await(QCoro::Task<T>&& task) {
  return test::run(std::move(task));
}

bool haveFfmpeg() {
  return !QStandardPaths::findExecutable("ffmpeg").isEmpty() &&
         !QStandardPaths::findExecutable("ffprobe").isEmpty();
}

// The recordings the capture service keeps in its folder (the test's own).
QStringList capturedRecordings() {
  const QString folder =
      QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/capture");
  QStringList found;
  for (const QString& name :
       QDir(folder).entryList({QStringLiteral("recording_*.mp4")}, QDir::Files)) {
    found << QDir(folder).filePath(name);
  }
  return found;
}

// The permission bits of `path` (-1 when it cannot be read).
unsigned modeOf(const QString& path) {
  struct stat info {};
  if (::stat(QFile::encodeName(path).constData(), &info) != 0) return ~0U;
  return unsigned(info.st_mode) & 0777U;
}

class ManagersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    // Standard folders (album, capture temp files, camera-id cache) into this test's folder.
    m_folders.emplace(m_dir);
    TimeSource::setSpeed(kSpeed);
    m_window = std::make_unique<AppWindow>();
    m_window->show();
  }

  void TearDown() override {
    if (auto* manager = Controllers::find<DevicesManager>()) {
      if (m_service) m_service->releaseDisposals();
      EXPECT_TRUE(waitFor([manager] { return manager->runningOperations() == 0; }));
      Controllers::remove<DevicesManager>();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    m_service = nullptr;
    m_sdk.reset();
    m_window.reset();
    TimeSource::setSpeed(1);
    m_folders.reset();
  }

  // The plugin, the channel client and the SDK over `cameras`.
  void attach(const QList<Camera>& cameras, bool withMouse = false) {
    m_fixture = m_dir.filePath(QStringLiteral("devices.json"));
    writeFixture(cameras, withMouse);
    m_sdk = std::make_unique<test::SimulatedSdk>();
    const auto error = m_sdk->start(m_fixture, [this](std::unique_ptr<CaptureService> simulated) {
      auto service = std::make_unique<ObservedCaptureService>(std::move(simulated));
      m_service = service.get();
      return service;
    });
    ASSERT_FALSE(error.has_value()) << error->toStdString();
  }

  void writeFixture(const QList<Camera>& cameras, bool withMouse = false) {
    ASSERT_TRUE(
        test::writeFixture(m_fixture, cameras, withMouse ? test::usbMouse() : QJsonArray()));
  }

  // Creates the manager and waits until its start-up work is done.
  DevicesManager& start() {
    DevicesManager& manager = devicesManager();
    EXPECT_TRUE(waitFor([&] { return manager.runningOperations() == 0; }));
    return manager;
  }

  [[nodiscard]] static std::optional<QString> selectedId(const DevicesManager& manager) {
    if (!manager.selectedDevice()) return std::nullopt;
    return manager.selectedDevice()->deviceId;
  }

  static bool settled(const DevicesManager& manager) { return manager.runningOperations() == 0; }

  QTemporaryDir m_dir;
  std::optional<test::ScopedUserFolders> m_folders;
  TraceRecorder m_trace;
  QString m_fixture;
  std::unique_ptr<AppWindow> m_window;
  std::unique_ptr<test::SimulatedSdk> m_sdk;
  ObservedCaptureService* m_service = nullptr;  // owned by the SDK
};

// --- devices manager -----------------------------------------------------------

TEST_F(ManagersTest, EmptyStartRetriesFiveTimesThenOpensThePluggedCamera) {
  attach({});
  DevicesManager& manager = start();

  const QString retry = QStringLiteral("[Windows] Retrying queryDevices");
  QStringList expected;
  for (int attempt = 1; attempt <= 5; ++attempt) {
    expected << retry + QStringLiteral(" (attempt %1)...").arg(attempt);
  }
  EXPECT_EQ(m_trace.startingWith(retry), expected);
  const QList<qint64> times_ms = m_trace.timesOf(retry);
  const qint64 interval_ms = TimeSource::real(DevicesManager::kStartRetryInterval).count();
  for (qsizetype i = 1; i < times_ms.size(); ++i) {
    EXPECT_GE(times_ms[i] - times_ms[i - 1], interval_ms * 8 / 10) << i;
  }
  EXPECT_TRUE(manager.devices().isEmpty());
  EXPECT_FALSE(manager.selectedDevice().has_value());

  writeFixture({kAlpha});
  ASSERT_TRUE(waitFor([&] { return !manager.currentCameraId().isEmpty() && settled(manager); }));
  EXPECT_EQ(
      m_trace.count(QStringLiteral("USB Event received: UsbEventType.deviceAdded for device ") +
                    deviceIdOf(kAlpha)),
      1);
  EXPECT_EQ(selectedId(manager), deviceIdOf(kAlpha));
  EXPECT_EQ(orvexSDK().cameraManager().cameraDescription()->name, kAlpha.name);
  EXPECT_EQ(manager.currentCameraId(), QString::number(orvexSDK().cameraManager().cameraId()));
  EXPECT_EQ(m_trace.startingWith(retry).size(), 5);
}

// The stored recording options reach the first camera at its binding, and
// the user's change is stored.
TEST_F(ManagersTest, RecordingOptionsAreReadAtStartBeforeTheFirstBindingAndStoredOnChange) {
  struct Case {
    const char* what;
    QVariant sound;    // invalid: not stored
    QVariant quality;  // invalid: not stored
    RecordingOptions expected;
  };
  const Case cases[] = {
      {"nothing stored", {}, {}, {false, RecordQuality::standard}},
      {"sound, high", true, QStringLiteral("high"), {true, RecordQuality::high}},
      {"as texts",
       QStringLiteral("true"),
       QStringLiteral("standard"),
       {true, RecordQuality::standard}},
      {"no sound, high", false, QStringLiteral("high"), {false, RecordQuality::high}},
      {"a quality not known", true, QStringLiteral("ultra"), {true, RecordQuality::standard}},
      {"a quality in capitals", false, QStringLiteral("HIGH"), {false, RecordQuality::standard}},
      {"an empty quality", {}, QString(), {false, RecordQuality::standard}},
      {"a sound that is no boolean", QStringLiteral("loud"), {}, {false, RecordQuality::standard}},
  };
  const auto forget = qScopeGuard([] { test::forgetPreferenceStore(); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      QSettings settings;
      settings.clear();
      if (c.sound.isValid()) settings.setValue(QString::fromLatin1(kRecordSoundKey), c.sound);
      if (c.quality.isValid()) {
        settings.setValue(QString::fromLatin1(kRecordQualityKey), c.quality);
      }
    }
    test::run(SpUtil::init());
    attach({kAlpha});
    DevicesManager& manager = start();
    ASSERT_TRUE(waitFor([&] { return !manager.currentCameraId().isEmpty(); }));
    EXPECT_EQ(manager.recordingOptions(), c.expected);
    // Every hand-over carried the stored options: none came before with the defaults.
    ASSERT_FALSE(m_service->optionCalls.empty());
    for (const auto& [id, options] : m_service->optionCalls) EXPECT_EQ(options, c.expected);
    EXPECT_EQ(m_service->optionCalls.back().first, orvexSDK().cameraManager().cameraId());

    // Changed: at once on the bound camera, and stored as both keys.
    const RecordingOptions chosen{!c.expected.sound, c.expected.quality == RecordQuality::high
                                                         ? RecordQuality::standard
                                                         : RecordQuality::high};
    m_service->optionCalls.clear();
    manager.setRecordingOptions(chosen);
    ASSERT_EQ(m_service->optionCalls.size(), 1U);
    EXPECT_EQ(m_service->optionCalls[0].second, chosen);
    {
      QSettings settings;
      EXPECT_EQ(settings.value(QString::fromLatin1(kRecordSoundKey)).toString(),
                chosen.sound ? QStringLiteral("true") : QStringLiteral("false"));
      EXPECT_EQ(settings.value(QString::fromLatin1(kRecordQualityKey)).toString(),
                recordQualityName(chosen.quality));
    }
    EXPECT_EQ(storedRecordingOptions(), chosen);
    test::forgetPreferenceStore();
    TearDown();
    SetUp();
  }
}

TEST_F(ManagersTest, OnlyCamerasPassAndTheFirstIsOpenedAtStart) {
  attach({kAlpha, kBeta}, /*withMouse=*/true);
  DevicesManager& manager = start();
  ASSERT_EQ(manager.devices().size(), 2);
  EXPECT_EQ(manager.devices()[0].deviceId, deviceIdOf(kAlpha));
  EXPECT_EQ(manager.devices()[1].deviceId, deviceIdOf(kBeta));
  EXPECT_EQ(selectedId(manager), deviceIdOf(kAlpha));
  EXPECT_FALSE(manager.currentCameraId().isEmpty());
  EXPECT_TRUE(m_trace.startingWith(QStringLiteral("[Windows] Retrying")).isEmpty());
  EXPECT_EQ(m_service->createCalls, 1);
  // Every listed device got its controller.
  EXPECT_NE(manager.findControllerOrNull(deviceIdOf(kBeta)), nullptr);
}

TEST_F(ManagersTest, FindControllerOfAnUnknownIdThrows) {
  attach({kAlpha});
  DevicesManager& manager = start();
  try {
    (void)manager.findController(QStringLiteral("no-such-device"));
    ADD_FAILURE() << "no exception";
  } catch (const DeviceControllerNotFound& e) {
    EXPECT_STREQ(e.what(), "DeviceController not found for deviceId: no-such-device");
  }
  EXPECT_EQ(manager.findControllerOrNull(QStringLiteral("no-such-device")), nullptr);
  EXPECT_EQ(manager.findController(deviceIdOf(kAlpha)), manager.findController(deviceIdOf(kAlpha)));
}

TEST_F(ManagersTest, ChoosingTheSelectedDeviceAgainDoesNothing) {
  attach({kAlpha, kBeta});
  DevicesManager& manager = start();
  ASSERT_EQ(selectedId(manager), deviceIdOf(kAlpha));
  const QSignalSpy selection(&manager, &DevicesManager::selectedDeviceChanged);
  const QSignalSpy cameraId(&manager, &DevicesManager::currentCameraIdChanged);
  m_service->resetCounts();

  await(manager.toogleDevice(manager.devices()[0]));

  EXPECT_EQ(selection.count(), 0);
  EXPECT_EQ(cameraId.count(), 0);
  EXPECT_EQ(m_service->createCalls, 0);
  EXPECT_TRUE(m_service->disposeCalls.isEmpty());
}

TEST_F(ManagersTest, SwitchingReleasesTheShownCameraAndKeepsItsSettings) {
  attach({kAlpha, kBeta});
  DevicesManager& manager = start();
  manager.saveDeviceCameraResolution(deviceIdOf(kAlpha), CameraResolution::square640);
  const QString alphaCamera = manager.currentCameraId();
  m_service->resetCounts();

  await(manager.toogleDevice(manager.devices()[1]));

  EXPECT_EQ(selectedId(manager), deviceIdOf(kBeta));
  EXPECT_FALSE(manager.currentCameraId().isEmpty());
  EXPECT_EQ(orvexSDK().cameraManager().cameraDescription()->name, kBeta.name);
  // Alpha's camera is closed by the release (the new opening sweeps again).
  ASSERT_FALSE(m_service->disposeCalls.isEmpty());
  EXPECT_EQ(m_service->disposeCalls.first(), alphaCamera.toInt());
  EXPECT_EQ(m_service->createCalls, 1);
  EXPECT_EQ(manager.getDeviceCameraResolution(deviceIdOf(kAlpha)), CameraResolution::square640);
  EXPECT_TRUE(manager.findControllerOrNull(deviceIdOf(kAlpha))->cameraId().isEmpty());
}

// The recording resolution follows the camera bound, both ways: a square
// camera's saved choice never crops the next 16:9 camera's video, and the
// square camera gets its own back (or its shape's default) when bound again.
TEST_F(ManagersTest, TheRecordingResolutionFollowsTheBoundCamera) {
  const Camera square{"Square Scope", "VID_1BCF&PID_2C9A", 1080, 1080};
  const Camera wide{"Wide Webcam", "VID_0C45&PID_6366", 1920, 1080, 0, false, "SN2"};
  attach({square, wide});
  DevicesManager& manager = start();
  ASSERT_EQ(selectedId(manager), deviceIdOf(square));
  EXPECT_EQ(manager.recordResolution(), RecordResolution::square1080);  // its shape's default
  manager.saveDeviceRecordResolution(deviceIdOf(square), RecordResolution::square720);
  manager.setRecordResolution(RecordResolution::square720);

  await(manager.toogleDevice(manager.devices()[1]));
  ASSERT_EQ(selectedId(manager), deviceIdOf(wide));
  EXPECT_EQ(manager.recordResolution(), RecordResolution::p720);
  manager.saveDeviceRecordResolution(deviceIdOf(wide), RecordResolution::p960);
  manager.setRecordResolution(RecordResolution::p960);

  await(manager.toogleDevice(manager.devices()[0]));
  ASSERT_EQ(selectedId(manager), deviceIdOf(square));
  EXPECT_EQ(manager.recordResolution(), RecordResolution::square720);  // its own choice
}

TEST_F(ManagersTest, UnplugOfAnotherDeviceKeepsTheSelection) {
  attach({kAlpha, kBeta});
  DevicesManager& manager = start();
  await(manager.toogleDevice(manager.devices()[1]));
  const QString betaCamera = manager.currentCameraId();
  ASSERT_FALSE(betaCamera.isEmpty());
  const QSignalSpy selection(&manager, &DevicesManager::selectedDeviceChanged);

  writeFixture({kBeta});
  ASSERT_TRUE(waitFor([&] { return manager.devices().size() == 1 && settled(manager); }));

  EXPECT_EQ(m_trace.count(QStringLiteral("USB Event received: UsbEventType.deviceRemoved for "
                                         "device ") +
                          deviceIdOf(kAlpha)),
            1);
  EXPECT_EQ(m_trace.count(QStringLiteral("No device selected")), 1);
  EXPECT_EQ(selectedId(manager), deviceIdOf(kBeta));
  EXPECT_EQ(manager.currentCameraId(), betaCamera);
  EXPECT_EQ(selection.count(), 0);
}

TEST_F(ManagersTest, UnplugOfTheSelectedDeviceOpensTheOtherAndForgetsItsSettings) {
  attach({kAlpha, kBeta});
  DevicesManager& manager = start();
  const QString alpha = deviceIdOf(kAlpha);
  manager.saveDeviceCameraResolution(alpha, CameraResolution::square640);
  manager.saveDeviceRecordResolution(alpha, RecordResolution::square720);
  manager.setRecordResolution(RecordResolution::square720);
  manager.setRecordingResolutionInitialized(true);
  std::unique_ptr<QWidget> preview(manager.cameraPreview());
  const auto* view = qobject_cast<CameraPreviewView*>(preview.get());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->shownCameraId(), manager.currentCameraId());

  writeFixture({kBeta});
  ASSERT_TRUE(waitFor([&] {
    return selectedId(manager) == deviceIdOf(kBeta) && !manager.currentCameraId().isEmpty() &&
           settled(manager);
  }));

  EXPECT_EQ(orvexSDK().cameraManager().cameraDescription()->name, kBeta.name);
  EXPECT_EQ(manager.getDeviceCameraResolution(alpha), std::nullopt);
  EXPECT_EQ(manager.getDeviceRecordResolution(alpha), std::nullopt);
  EXPECT_EQ(manager.recordResolution(), RecordResolution::p720);
  EXPECT_FALSE(manager.recordingResolutionInitialized());
  EXPECT_EQ(manager.findControllerOrNull(alpha), nullptr);
  EXPECT_EQ(view->shownCameraId(), manager.currentCameraId());
}

// A removal event starts a release and a query: the query (which opens the
// next camera) runs only once the release has disposed the camera, never
// beside it.
TEST_F(ManagersTest, ARemovalReleasesThenQueriesOneAtATime) {
  attach({kAlpha, kBeta});
  DevicesManager& manager = start();
  const int alphaCamera = orvexSDK().cameraManager().cameraId();
  m_service->resetCounts();
  m_service->holdDisposals = true;
  writeFixture({kBeta});
  ASSERT_TRUE(waitFor([&] { return m_service->disposeCalls.size() == 1; }));
  // The plugin's event has been handled: its query is queued behind the release.
  ASSERT_TRUE(waitFor([&] {
    return m_trace.count(QStringLiteral("USB Event received: UsbEventType.deviceRemoved for "
                                        "device ") +
                         deviceIdOf(kAlpha)) == 1;
  }));
  m_service->releaseDisposals();
  ASSERT_TRUE(waitFor([&] {
    return selectedId(manager) == deviceIdOf(kBeta) && !manager.currentCameraId().isEmpty() &&
           settled(manager);
  }));
  ASSERT_GE(m_service->events.size(), 2);
  EXPECT_EQ(m_service->events.first(), QStringLiteral("disposed %1").arg(alphaCamera));
  EXPECT_EQ(m_service->events.count(QStringLiteral("create ") + kBeta.name), 1);
}

// A hundred plugs and unplugs of the recording camera within a second: one
// consistent state at the end (the camera that is there is selected and open,
// exactly one capture camera is open) and the recording in the album.
TEST_F(ManagersTest, ABurstOfPlugEventsWhileRecordingEndsConsistentWithTheRecordingKept) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  attach({kAlpha, kBeta});
  DevicesManager& manager = start();
  ASSERT_EQ(selectedId(manager), deviceIdOf(kAlpha));
  QSignalSpy kept(&orvexSDK().cameraManager(), &UvcCameraManager::recordingKept);
  const QString path = manager.savePath() + QStringLiteral("Video_20260101-120000.mp4");
  const std::shared_ptr<DeviceController> controller = manager.findController(deviceIdOf(kAlpha));
  ASSERT_TRUE(await(controller->startRecording(path)));
  ASSERT_TRUE(test::waitForRecorded(std::chrono::milliseconds(2500)));
  m_service->resetCounts();
  QElapsedTimer burst;
  burst.start();
  for (int event = 0; event < 100; ++event) {
    writeFixture(event % 2 == 0 ? QList<Camera>{kBeta} : QList<Camera>{kAlpha, kBeta});
    QTest::qWait(8);  // the burst's pace (the events arrive while it runs), no synchronisation
  }
  EXPECT_LT(burst.elapsed(), 2000);
  ASSERT_TRUE(waitFor([&] { return kept.count() >= 1 && settled(manager); }));
  // The last write plugged both: the state settles on one opened camera.
  ASSERT_TRUE(waitFor([&] {
    return settled(manager) && manager.devices().size() == 2 && manager.selectedDevice() &&
           !manager.currentCameraId().isEmpty();
  }));
  EXPECT_EQ(kept.count(), 1);
  EXPECT_EQ(kept.first().first().toString(), path);
  EXPECT_GE(test::videoDuration_s(path), 2.0);
  EXPECT_FALSE(orvexSDK().cameraManager().isRecordingBusy());
  const std::shared_ptr<DeviceController> shown =
      manager.findControllerOrNull(manager.selectedDevice()->deviceId);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->cameraId(), manager.currentCameraId());
  EXPECT_EQ(QString::number(orvexSDK().cameraManager().cameraId()), manager.currentCameraId());
  // One camera was open before the burst and one is after: every camera the
  // burst opened was closed again.
  EXPECT_EQ(m_service->createCalls, m_service->finishedDisposals);
}

// A manager removed while its start retries wait: the waits resume into
// nothing (no retry runs, nothing touches the gone manager).
TEST_F(ManagersTest, AManagerRemovedWhileItsOperationsWaitIsNeverResumedIntoIt) {
  attach({});
  DevicesManager& manager = devicesManager();
  ASSERT_TRUE(waitFor([&] {
    return m_trace.count(QStringLiteral("[Windows] Retrying queryDevices (attempt 1)...")) == 1;
  }));
  Controllers::remove<DevicesManager>();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  (void)manager;
  const int retries =
      m_trace.startingWith(QStringLiteral("[Windows] Retrying queryDevices")).size();
  // Every retry the old manager would have run has fallen due.
  const auto due =
      TimeSource::real(DevicesManager::kStartRetryInterval) * (DevicesManager::kStartRetries + 1);
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(waitFor([&] { return clock.elapsed() > due.count(); }));
  EXPECT_EQ(m_trace.startingWith(QStringLiteral("[Windows] Retrying queryDevices")).size(),
            retries);
}

TEST_F(ManagersTest, UnplugOfTheLastCameraLeavesNothingSelected) {
  attach({kAlpha});
  DevicesManager& manager = start();
  writeFixture({});
  ASSERT_TRUE(waitFor([&] { return manager.devices().isEmpty() && settled(manager); }));
  EXPECT_FALSE(manager.selectedDevice().has_value());
  EXPECT_TRUE(manager.currentCameraId().isEmpty());
  EXPECT_EQ(orvexSDK().cameraManager().cameraId(), -1);
}

TEST_F(ManagersTest, WindowCloseReleasesTheCameraThenClosesOnce) {
  struct Case {
    const char* name;
    QList<Camera> cameras;
    bool releaseHangs;
  };
  const Case cases[] = {
      {"release finishes", {kAlpha}, false},
      {"release hangs", {kAlpha}, true},
      // Nothing to release: the clean-up ends at once.
      {"no camera", {}, false},
  };
  // A release that finishes must do so within the clean-up limit, which a
  // busy machine may not meet at the accelerated speed.
  TimeSource::setSpeed(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_trace.clear();
    attach(c.cameras);
    DevicesManager& manager = start();
    const QString cameraId = manager.currentCameraId();
    ASSERT_EQ(cameraId.isEmpty(), c.cameras.isEmpty());
    const QList<int> expectedDisposals =
        cameraId.isEmpty() ? QList<int>{} : QList<int>{cameraId.toInt()};
    m_service->resetCounts();
    m_service->holdDisposals = c.releaseHangs;
    QElapsedTimer clock;
    clock.start();

    EXPECT_FALSE(m_window->close());  // held back: the manager closes it
    EXPECT_FALSE(m_window->close());
    ASSERT_TRUE(waitFor([&] { return !m_window->isVisible(); }));
    const qint64 closedAfter_ms = clock.elapsed();
    const int disposedBeforeClose = m_service->finishedDisposals;

    EXPECT_EQ(m_trace.count(
                  QStringLiteral("[DevicesManager] Window close requested, releasing camera...")),
              1);
    EXPECT_EQ(m_trace.count(QStringLiteral("[DevicesManager] Releasing all devices...")), 1);
    EXPECT_EQ(m_service->disposeCalls, expectedDisposals);
    if (c.releaseHangs) {
      EXPECT_EQ(m_trace.startingWith(QStringLiteral("[DevicesManager] Cleanup timeout: ")).size(),
                1);
      EXPECT_GE(closedAfter_ms,
                TimeSource::real(DevicesManager::kCloseCleanupLimit).count() * 8 / 10);
      EXPECT_EQ(disposedBeforeClose, 0);
      m_service->releaseDisposals();
    } else {
      EXPECT_EQ(disposedBeforeClose, expectedDisposals.size());
      EXPECT_EQ(m_trace.count(QStringLiteral("[DevicesManager] All devices released")), 1);
      EXPECT_TRUE(
          m_trace.startingWith(QStringLiteral("[DevicesManager] Cleanup timeout")).isEmpty());
    }
    ASSERT_TRUE(waitFor([&] { return settled(manager); }));
    EXPECT_EQ(m_service->finishedDisposals, expectedDisposals.size());
    EXPECT_TRUE(manager.currentCameraId().isEmpty());
    // Next case: a fresh manager, window and plugin.
    TearDown();
    SetUp();
  }
}

namespace {

void writeFile(const QString& path, const QByteArray& content) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(content);
}

QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

TEST_F(ManagersTest, AlbumFolderIsPicturesPivoraAndItsNewestFile) {
  attach({});
  const QString pictures = m_dir.filePath(QStringLiteral("My Pictures"));
  qputenv("XDG_PICTURES_DIR", pictures.toUtf8());
  DevicesManager& manager = start();
  const QString expected = pictures + QStringLiteral("/Pivora/");
  EXPECT_EQ(manager.savePath(), expected);
  EXPECT_TRUE(QFileInfo(expected).isDir());
  EXPECT_FALSE(manager.lastSavedFile().has_value());
  // Only settings and logs belong in the application data folder.
  EXPECT_FALSE(QFileInfo::exists(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                                 QStringLiteral("/Pivora")));

  for (const char* name : {"Photo_20250101-000000.png", "Video_20250102-000000.mp4"}) {
    writeFile(expected + QString::fromLatin1(name), "x");
    QTest::qWait(20);  // distinct modification times
  }
  await(manager.reflashLastSavedFilePath());
  ASSERT_TRUE(manager.lastSavedFile().has_value());
  EXPECT_EQ(manager.lastSavedFile()->name(), QStringLiteral("Video_20250102-000000.mp4"));
}

// Captures of the old album folder move over at start; a name the new folder
// already has is never replaced, and what stays behind is traced.
TEST_F(ManagersTest, OldAlbumFolderMovesOverWithoutReplacingAnything) {
  attach({});
  const QString legacy = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                         QStringLiteral("/Pivora/");
  const QString album = m_dir.filePath(QStringLiteral("Pictures/Pivora/"));
  writeFile(legacy + QStringLiteral("Photo_1.png"), "old photo");
  writeFile(legacy + QStringLiteral("Video_2.mp4"), "old video");
  writeFile(legacy + QStringLiteral("Photo_3.png"), "old clash");
  writeFile(album + QStringLiteral("Photo_3.png"), "new clash");

  DevicesManager& manager = start();
  ASSERT_EQ(manager.savePath(), album);
  EXPECT_EQ(readFile(album + QStringLiteral("Photo_1.png")), "old photo");
  EXPECT_EQ(readFile(album + QStringLiteral("Video_2.mp4")), "old video");
  EXPECT_EQ(readFile(album + QStringLiteral("Photo_3.png")), "new clash");
  EXPECT_EQ(readFile(legacy + QStringLiteral("Photo_3.png")), "old clash");
  EXPECT_FALSE(QFileInfo::exists(legacy + QStringLiteral("Photo_1.png")));
  EXPECT_EQ(m_trace.startingWith(QStringLiteral("[AlbumFolder] Moved ")).size(), 2);
  EXPECT_EQ(m_trace
                .startingWith(QStringLiteral("[AlbumFolder] Kept ") + legacy +
                              QStringLiteral("Photo_3.png"))
                .size(),
            1);

  // Once the clash is gone the old folder empties and disappears.
  ASSERT_TRUE(QFile::remove(legacy + QStringLiteral("Photo_3.png")));
  await(manager.checkSavePath());
  EXPECT_FALSE(QFileInfo::exists(legacy));
}

// --- device controller -----------------------------------------------------------

TEST_F(ManagersTest, PhotoTargetComesFromTheSavedResolutionElseTheCurrentOne) {
  struct Case {
    const char* name;
    std::optional<CameraResolution> saved;
    CameraResolution current;
    QString target;     // traced target size
    QSize pictureSize;  // 1280 x 720 camera fitted into the target
  };
  const Case cases[] = {
      {"saved square640",
       CameraResolution::square640,
       CameraResolution::fullHD,
       QStringLiteral("640x640"),
       {640, 360}},
      {"saved max counts as none",
       CameraResolution::max,
       CameraResolution::medium,
       QStringLiteral("640x480"),
       {640, 360}},
      {"none saved, current max",
       std::nullopt,
       CameraResolution::max,
       QStringLiteral("0x0"),
       {1280, 720}},
      {"none saved, current high",
       std::nullopt,
       CameraResolution::high,
       QStringLiteral("1280x720"),
       {1280, 720}},
  };
  attach({kAlpha});
  DevicesManager& manager = start();
  const QString id = deviceIdOf(kAlpha);
  const std::shared_ptr<DeviceController> controller = manager.findController(id);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.saved) {
      manager.saveDeviceCameraResolution(id, *c.saved);
    } else {
      manager.removeDeviceCameraResolution(id);
    }
    orvexSDK().cameraManager().setCurrentCameraResolution(c.current);
    const QString path = manager.savePath() + QStringLiteral("Photo_%1.png").arg(++n);

    EXPECT_TRUE(await(controller->takePicture(path)));

    EXPECT_EQ(m_trace.count(QStringLiteral("Picture taken: ") + path + QStringLiteral(" (") +
                            c.target + u')'),
              1);
    EXPECT_EQ(QImageReader(path).size(), c.pictureSize);
  }
}

TEST_F(ManagersTest, AvailableResolutionsFollowTheNativeShape) {
  using R = CameraResolution;
  struct Case {
    int width;
    int height;
    QList<R> offered;
  };
  const Case cases[] = {
      {0,
       0,
       {R::low, R::medium, R::high, R::fullHD, R::ultraHD, R::square640, R::square720,
        R::square1080}},
      {1280,
       0,
       {R::low, R::medium, R::high, R::fullHD, R::ultraHD, R::square640, R::square720,
        R::square1080}},
      {1280, 720, {R::high, R::fullHD, R::ultraHD}},
      {1920, 1080, {R::high, R::fullHD, R::ultraHD}},
      {640, 480, {R::low, R::medium}},
      {720, 720, {R::square640, R::square720, R::square1080}},
      {1000, 700, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DeviceController::resolutionsForNativeSize(c.width, c.height), c.offered)
        << c.width << "x" << c.height;
  }
  // The controller reads the bound camera's native size.
  attach({kAlpha});
  DevicesManager& manager = start();
  EXPECT_EQ(manager.findController(deviceIdOf(kAlpha))->availableResolutions(),
            (QList<R>{R::high, R::fullHD, R::ultraHD}));
}

TEST_F(ManagersTest, SwitchesStartedTogetherRunOneAfterTheOther) {
  attach({kAlpha});
  DevicesManager& manager = start();
  const std::shared_ptr<DeviceController> controller = manager.findController(deviceIdOf(kAlpha));

  auto first = controller->setCurrentResolution(CameraResolution::high);
  auto second = controller->setCurrentResolution(CameraResolution::square720);
  EXPECT_TRUE(controller->isSwitchingResolution());
  await(std::move(first));
  await(std::move(second));

  const QStringList expected = {
      QStringLiteral("[setCurrentResolution] setting resolution: 1280x720"),
      QStringLiteral("[setCurrentResolution] already switching, waiting..."),
      QStringLiteral("[setCurrentResolution] done, current: 1280x720"),
      QStringLiteral("[setCurrentResolution] setting resolution: 720x720"),
      QStringLiteral("[setCurrentResolution] done, current: 720x720"),
  };
  QStringList seen;
  for (const QString& line : m_trace.lines()) {
    if (line.startsWith(QStringLiteral("[setCurrentResolution]"))) seen << line;
  }
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(orvexSDK().currentCameraResolution(), CameraResolution::square720);
  EXPECT_FALSE(controller->isSwitchingResolution());
}

TEST_F(ManagersTest, DevicesOtherThanCamerasAreNeverOpened) {
  attach({kAlpha});
  DevicesManager& manager = start();
  const int creations = m_service->createCalls;
  for (const UsbDeviceType type : {UsbDeviceType::mouse, UsbDeviceType::keyboard,
                                   UsbDeviceType::hub, UsbDeviceType::otg, UsbDeviceType::other}) {
    UsbDevice device;
    device.deviceId = QStringLiteral("1133-49271-USB_VID_046D&PID_C077_M1");
    device.productName = QString::fromLatin1(kAlpha.name);  // would match a camera by name
    device.deviceType = type;
    const auto controller = std::make_shared<DeviceController>(device, &manager);
    EXPECT_EQ(await(controller->openDevice()), QString()) << toString(type).toStdString();
    EXPECT_TRUE(controller->cameraId().isEmpty());
  }
  EXPECT_EQ(m_service->createCalls, creations);
}

// A stop the capture layer cannot finish never records anew: what it kept is
// the recording, and it lands in the album (a kept file without a whole
// picture stays where it is and the user is told where: see the full-disk
// test below).
TEST_F(ManagersTest, AStopThatCannotFinishSavesWhatWasKeptAndNeverRecordsAnew) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  Camera camera = kAlpha;
  camera.failStops = 1;
  attach({camera});
  DevicesManager& manager = start();
  const std::shared_ptr<DeviceController> controller = manager.findController(deviceIdOf(kAlpha));
  orvexSDK().cameraManager().setCurrentCameraResolution(CameraResolution::high);
  const QString path = manager.savePath() + QStringLiteral("Video_20260101-120000.mp4");

  m_service->resetCounts();
  QSignalSpy busy(&orvexSDK().cameraManager(), &UvcCameraManager::recordingBusyChanged);
  ASSERT_TRUE(await(controller->startRecording(path)));
  EXPECT_EQ(controller->resolutionBeforeRecording(), CameraResolution::high);
  ASSERT_TRUE(test::waitForRecorded(std::chrono::seconds(3)));
  // A switch during the recording is undone at its end.
  await(orvexSDK().setCameraResolution(CameraResolution::medium));
  QList<double> progress;
  EXPECT_TRUE(await(controller->stopRecording([&](double fraction) { progress << fraction; })));

  EXPECT_EQ(m_service->startRecordingCalls, 1);  // nothing recorded anew
  EXPECT_EQ(m_service->stopRecordingCalls, 1);
  // Busy from the start until the stop has put the file in place, told once
  // each way (the window's close waits on it).
  ASSERT_EQ(busy.size(), 2);
  EXPECT_TRUE(busy.at(0).at(0).toBool());
  EXPECT_FALSE(busy.at(1).at(0).toBool());
  EXPECT_GE(test::videoDuration_s(path), 1.5);
  EXPECT_EQ(modeOf(path), file::userFileMode());  // not the capture file's 0600
  EXPECT_TRUE(capturedRecordings().isEmpty());    // moved, not copied
  EXPECT_TRUE(controller->saveProblem().isEmpty());
  ASSERT_FALSE(progress.isEmpty());
  EXPECT_EQ(progress.last(), 1.0);
  // Nothing but the recording is in the album (no part files).
  EXPECT_EQ(QDir(manager.savePath()).entryList(QDir::Files | QDir::Hidden),
            QStringList{QFileInfo(path).fileName()});
  EXPECT_EQ(m_trace.count(QStringLiteral(
                "[restoreResolution] restoring camera resolution from 640x480 to 1280x720")),
            1);
  EXPECT_EQ(orvexSDK().currentCameraResolution(), CameraResolution::high);
  EXPECT_FALSE(controller->resolutionBeforeRecording().has_value());
}

TEST_F(ManagersTest, ACameraThatGoesWhileRecordingLeavesItsRecordingInTheAlbum) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  enum class Leave { unplugAll, unplugOneOfTwo, switchAway, closeWindow };
  struct Case {
    const char* name;
    Leave leave;
  };
  const Case cases[] = {
      {"every camera unplugged", Leave::unplugAll},
      {"unplugged, one of two", Leave::unplugOneOfTwo},
      {"switched away from", Leave::switchAway},
      {"window closed", Leave::closeWindow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    attach({kAlpha, kBeta});
    DevicesManager& manager = start();
    ASSERT_EQ(selectedId(manager), deviceIdOf(kAlpha));
    QSignalSpy kept(&orvexSDK().cameraManager(), &UvcCameraManager::recordingKept);
    const QString path =
        manager.savePath() + QStringLiteral("Video_20260101-12000%1.mp4").arg(int(c.leave));
    const std::shared_ptr<DeviceController> controller = manager.findController(deviceIdOf(kAlpha));
    ASSERT_TRUE(await(controller->startRecording(path)));
    ASSERT_TRUE(test::waitForRecorded(std::chrono::seconds(5)));
    m_service->resetCounts();

    switch (c.leave) {
      case Leave::unplugAll:
        writeFixture({});
        break;
      case Leave::unplugOneOfTwo:
        writeFixture({kBeta});
        break;
      case Leave::switchAway:
        spawn(manager.toogleDevice(manager.devices().at(1)));
        break;
      case Leave::closeWindow:
        m_window->close();
        break;
    }
    ASSERT_TRUE(waitFor([&] { return kept.count() == 1; }));
    ASSERT_TRUE(waitFor([&] { return settled(manager); }));
    EXPECT_EQ(kept.first().first().toString(), path);
    // Uncompressed, as recorded: about 5 s, readable as any file of the user.
    EXPECT_GE(test::videoDuration_s(path), 4.0);
    EXPECT_EQ(modeOf(path), file::userFileMode());
    EXPECT_FALSE(orvexSDK().cameraManager().isRecordingBusy());
    // Nothing stopped or recorded the other camera under this name.
    EXPECT_EQ(m_service->startRecordingCalls, 0);
    EXPECT_EQ(m_service->stopRecordingCalls, 1);
    TearDown();
    SetUp();
  }
}

TEST_F(ManagersTest, AStopPressedWhileTheStartIsAwaitedStopsWhatItStarted) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  attach({kAlpha});
  DevicesManager& manager = start();
  const std::shared_ptr<DeviceController> controller = manager.findController(deviceIdOf(kAlpha));
  const QString path = manager.savePath() + QStringLiteral("Video_20260101-120000.mp4");
  m_service->resetCounts();
  m_service->holdStarts = true;
  auto starting = controller->startRecording(path);
  auto stopping = controller->stopRecording({});
  // The start is held at the service; a stop that did not wait for it would
  // have reached the service too by now (both run eagerly to their first wait).
  ASSERT_TRUE(waitFor([&] { return m_service->startRecordingCalls == 1; }));
  EXPECT_EQ(m_service->stopRecordingCalls, 0);
  m_service->releaseStarts();
  EXPECT_TRUE(await(std::move(starting)));
  EXPECT_TRUE(await(std::move(stopping)));
  EXPECT_TRUE(QFileInfo::exists(path));
  EXPECT_EQ(m_service->startRecordingCalls, 1);  // no retry clip
  EXPECT_EQ(m_service->stopRecordingCalls, 1);
}

TEST_F(ManagersTest, ARecordingThatCannotBeSavedIsKeptAndSavedAgainNeverRecordedAnew) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  attach({kAlpha});
  DevicesManager& manager = start();
  const std::shared_ptr<DeviceController> controller = manager.findController(deviceIdOf(kAlpha));
  // The destination's folder cannot be made: a file has its name.
  const QString blocker = manager.savePath() + QStringLiteral("blocked");
  {
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  const QString path = blocker + QStringLiteral("/Video_20260101-120000.mp4");
  m_service->resetCounts();
  ASSERT_TRUE(await(controller->startRecording(path)));
  ASSERT_TRUE(test::waitForRecorded(std::chrono::milliseconds(1500)));
  EXPECT_FALSE(await(controller->stopRecording({})));
  EXPECT_EQ(m_trace.count(
                QStringLiteral("[stopRecording] saving the recording failed, retrying once...")),
            1);
  EXPECT_EQ(m_service->startRecordingCalls, 1);
  UvcCameraManager& camera = orvexSDK().cameraManager();
  ASSERT_TRUE(camera.hasUnsavedRecording());

  // Once the folder can be made, the same recording arrives whole.
  ASSERT_TRUE(QFile::remove(blocker));
  EXPECT_EQ(await(camera.retrySavingRecording()), std::optional<QString>(path));
  EXPECT_GE(test::videoDuration_s(path), 1.0);
  EXPECT_FALSE(camera.hasUnsavedRecording());
}

TEST_F(ManagersTest, WindowCloseWaitsForTheRecordingBeingSaved) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  attach({kAlpha});
  DevicesManager& manager = start();
  const std::shared_ptr<DeviceController> controller = manager.findController(deviceIdOf(kAlpha));
  const QString path = manager.savePath() + QStringLiteral("Video_20260101-120000.mp4");
  ASSERT_TRUE(await(controller->startRecording(path)));
  ASSERT_TRUE(test::waitForRecorded(std::chrono::seconds(2)));
  bool saved = false;
  bool stopDone = false;
  bool closedBeforeSaved = false;
  auto stopping = [&]() -> QCoro::Task<> {
    saved = co_await controller->stopRecording({});
    stopDone = true;
  };
  spawn(stopping());
  ASSERT_TRUE(waitFor([&] { return manager.runningSaves() == 1; }));
  const QMetaObject::Connection watching =
      QObject::connect(&manager, &DevicesManager::savesFinished,
                       [&] { closedBeforeSaved = !m_window->isVisible(); });
  m_window->close();
  ASSERT_TRUE(waitFor([&] { return !m_window->isVisible(); }));
  QObject::disconnect(watching);
  EXPECT_FALSE(closedBeforeSaved);
  ASSERT_TRUE(waitFor([&] { return stopDone; }));
  EXPECT_TRUE(saved);
  EXPECT_GE(test::videoDuration_s(path), 1.0);
  EXPECT_FALSE(QFileInfo::exists(VideoCompressor::temporaryPathFor(path)));
  EXPECT_EQ(
      m_trace.count(QStringLiteral("[DevicesManager] Waiting for the recording being saved...")),
      1);
}

// A recording as the simulated camera writes it (fragmented MP4), cut off
// after `fraction` of its bytes, as a power loss leaves it.
bool writeCutRecording(const QString& path, double seconds, double fraction) {
  QProcess ffmpeg;
  ffmpeg.start(
      QStringLiteral("ffmpeg"),
      {"-v",        "error",
       "-f",        "lavfi",
       "-i",        QStringLiteral("testsrc=size=320x240:rate=15:duration=%1").arg(seconds),
       "-c:v",      "libx264",
       "-preset",   "ultrafast",
       "-pix_fmt",  "yuv420p",
       "-g",        "15",
       "-movflags", "+frag_keyframe+empty_moov+default_base_moof",
       "-f",        "mp4",
       "-y",        path});
  if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) return false;
  QFile file(path);
  return file.resize(qint64(file.size() * fraction));
}

TEST_F(ManagersTest, RecordingsCutOffByAnEarlierRunAreRecoveredIntoTheAlbumAtStart) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  const QString capture =
      QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/capture");
  ASSERT_TRUE(QDir().mkpath(capture));
  const QString album = QDir::cleanPath(albumFolderPath());
  ASSERT_TRUE(QDir().mkpath(album));
  // Cut off 8 s into a recording; its name is taken in the album already.
  ASSERT_TRUE(writeCutRecording(capture + "/recording_20260102-030405_AbCdEf.mp4", 10, 0.8));
  QFile(album + "/Video_20260102-030405.mp4").open(QIODevice::WriteOnly);
  // Cut off before a byte was written.
  QFile(capture + "/recording_20260102-030500_GhIjKl.mkv").open(QIODevice::WriteOnly);
  // Still being written by a running process (this one holds its lock).
  const QString live = capture + "/recording_20260102-030600_MnOpQr.mp4";
  ASSERT_TRUE(writeCutRecording(live, 2, 1.0));
  QLockFile liveLock(live + ".lock");
  ASSERT_TRUE(liveLock.tryLock(0));
  // A re-encode cut off beside its complete recording.
  QFile(album + "/Video_20260102-040000.mp4").open(QIODevice::WriteOnly);
  QFile(album + "/Video_20260102-040000_tmp.mp4").open(QIODevice::WriteOnly);

  attach({});
  DevicesManager& manager = start();
  ASSERT_TRUE(waitFor([&] { return settled(manager); }));

  const QString recovered = album + "/Video_20260102-030405_2.mp4";
  EXPECT_GE(test::videoDuration_s(recovered), 5.0);
  EXPECT_EQ(modeOf(recovered), file::userFileMode());
  EXPECT_EQ(QFileInfo(album + "/Video_20260102-030405.mp4").size(), 0);  // never replaced
  EXPECT_EQ(QDir(capture).entryList({"recording_*.mp4", "recording_*.mkv"}, QDir::Files),
            QStringList{QFileInfo(live).fileName()});
  EXPECT_TRUE(QFileInfo::exists(album + "/Video_20260102-040000.mp4"));
  EXPECT_FALSE(QFileInfo::exists(album + "/Video_20260102-040000_tmp.mp4"));
  EXPECT_TRUE(QDir(album).entryList({".recovering_*"}, QDir::Files | QDir::Hidden).isEmpty());
  EXPECT_EQ(m_trace.startingWith(QStringLiteral("Recovered recording ")).size(), 1);
  // The newest file is read after the recovery.
  ASSERT_TRUE(manager.lastSavedFile().has_value());
}

TEST_F(ManagersTest, WithoutThePluginEveryQueryFailsAtOnceAndTheRetriesRun) {
  // The host as main sets it up when the plugin library cannot be loaded.
  host::HostRuntime runtime;
  runtime.markChannelUnserved("orvex_core");
  MethodChannelOrvexCore platform(runtime.messenger());
  setOrvexSDK(
      std::make_unique<OrvexSDK>(std::make_unique<SimulatedCaptureService>(QString()), &platform));
  const auto removeSdk = qScopeGuard([] { setOrvexSDK(nullptr); });
  // (A call that waited for an answer would keep start() from settling.)
  DevicesManager& manager = start();
  // Five traced retries a product second apart, none waiting on an answer.
  EXPECT_EQ(m_trace.startingWith(QStringLiteral("[Windows] Retrying queryDevices")).size(), 5);
  EXPECT_GE(m_trace.startingWith(QStringLiteral("Error querying USB devices: ")).size(), 6);
  EXPECT_TRUE(manager.devices().isEmpty());
  EXPECT_FALSE(manager.selectedDevice().has_value());
  Controllers::remove<DevicesManager>();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// --- a full disk ---------------------------------------------------------------

// Each runs on a disk made full both ways (a file-size limit, a small tmpfs
// filled up): the writer sees EFBIG or ENOSPC, the user the same message.
class ManagersFullDiskTest : public ManagersTest,
                             public ::testing::WithParamInterface<test::FullDiskKind> {};

INSTANTIATE_TEST_SUITE_P(Kinds, ManagersFullDiskTest, test::everyFullDiskKind(),
                         test::FullDiskKindName());

// The photo's file cannot be written. No partial album file; the next photo
// works once there is room.
TEST_P(ManagersFullDiskTest, APhotoFailsWithoutAPartialFileAndTheNextOneWorks) {
  test::FullDisk disk(GetParam(), albumFolderPath());
  if (!disk.unavailable().isEmpty()) GTEST_SKIP() << disk.unavailable().toStdString();
  attach({kAlpha});
  DevicesManager& manager = start();
  const std::shared_ptr<DeviceController> controller = manager.findController(deviceIdOf(kAlpha));
  const QString first = manager.savePath() + QStringLiteral("Photo_20260101-120000.png");
  bool taken = true;
  {
    const auto full = disk.fill(4096);
    ASSERT_TRUE(full.ok);
    taken = await(controller->takePicture(first));
  }
  EXPECT_FALSE(taken);
  EXPECT_EQ(controller->saveProblem(), orvex::tr(LanguageIntl::diskFull));
  EXPECT_FALSE(QFileInfo::exists(first));
  EXPECT_TRUE(QDir(manager.savePath()).entryList(QDir::Files | QDir::Hidden).isEmpty());

  disk.makeRoom();
  const QString second = manager.savePath() + QStringLiteral("Photo_20260101-120001.png");
  EXPECT_TRUE(await(controller->takePicture(second)));
  EXPECT_FALSE(QImage(second).isNull());
  EXPECT_TRUE(controller->saveProblem().isEmpty());
  EXPECT_EQ(modeOf(second), file::userFileMode());
}

// A recording that fills the disk (where the encoder writes) ends by itself
// while the camera goes on: what was written is kept (in the album when it
// holds a whole second, else in the capture folder), the user hears that the
// disk is full, never that the camera went, and the next recording works
// once there is room.
TEST_P(ManagersFullDiskTest, ARecordingEndsWithItsOwnMessageAndKeepsWhatWasWritten) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  struct Case {
    const char* name;
    qint64 room_bytes;
    bool inAlbum;
  };
  // (Room for the recording's lock file too: on a small file system it takes a page.)
  for (const Case& c : {Case{"full before a whole second", 8192, false},
                        Case{"full after seconds", 96 * 1024, true}}) {
    SCOPED_TRACE(c.name);
    test::FullDisk disk(GetParam(),
                        QStandardPaths::writableLocation(QStandardPaths::CacheLocation) +
                            QStringLiteral("/capture"));
    if (!disk.unavailable().isEmpty()) GTEST_SKIP() << disk.unavailable().toStdString();
    attach({kAlpha});
    DevicesManager& manager = start();
    const std::shared_ptr<DeviceController> controller = manager.findController(deviceIdOf(kAlpha));
    UvcCameraManager& camera = orvexSDK().cameraManager();
    QSignalSpy interrupted(&camera, &UvcCameraManager::recordingInterrupted);
    const QString first =
        manager.savePath() + QStringLiteral("Video_20260101-12%1000.mp4").arg(int(c.inAlbum));
    {
      const auto full = disk.fill(c.room_bytes);
      ASSERT_TRUE(full.ok);
      ASSERT_TRUE(await(controller->startRecording(first)));
    }
    ASSERT_TRUE(waitFor([&] { return interrupted.count() == 1; }));
    EXPECT_EQ(interrupted.first().at(0).value<CaptureErrorKind>(), CaptureErrorKind::diskFull);
    const QString saved = interrupted.first().at(1).toString();
    EXPECT_EQ(camera.deviceStatus().status, DeviceStatus::connected);
    EXPECT_FALSE(camera.isRecordingBusy());
    if (c.inAlbum) {
      EXPECT_EQ(saved, first);
      EXPECT_GE(test::videoDuration_s(first), 1.0);
      EXPECT_EQ(recordingProblemText(CaptureErrorKind::diskFull, saved, {}),
                orvex::tr(LanguageIntl::diskFullRecordingSaved));
    } else {
      EXPECT_TRUE(saved.isEmpty());
      EXPECT_FALSE(QFileInfo::exists(first));
      EXPECT_TRUE(
          QDir(manager.savePath()).entryList({".saving_*"}, QDir::Files | QDir::Hidden).isEmpty());
      ASSERT_TRUE(camera.lastRecordingFailure().has_value());
      const QString kept = camera.lastRecordingFailure()->keptFile;
      ASSERT_FALSE(kept.isEmpty());
      EXPECT_TRUE(QFileInfo::exists(kept));
      EXPECT_EQ(recordingProblemText(CaptureErrorKind::diskFull, saved, kept),
                orvex::tr(LanguageIntl::diskFullRecordingKept)
                    .arg(QDir::toNativeSeparators(QFileInfo(kept).absolutePath())));
    }

    disk.makeRoom();
    const QString second =
        manager.savePath() + QStringLiteral("Video_20260101-12%1005.mp4").arg(int(c.inAlbum));
    ASSERT_TRUE(await(controller->startRecording(second)));
    ASSERT_TRUE(test::waitForRecorded(std::chrono::milliseconds(1500)));
    EXPECT_TRUE(await(controller->stopRecording({})));
    EXPECT_GE(test::videoDuration_s(second), 1.0);
    TearDown();
    SetUp();
  }
}

// A recovery that finds the album full keeps the cut-off recording where it
// is, whole, for the next start, leaves no part of its copy in the album and
// says the disk is full.
TEST_P(ManagersFullDiskTest, ARecoveryKeepsTheRecordingAndSaysTheDiskIsFull) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  const QString album = QDir::cleanPath(albumFolderPath());
  test::FullDisk disk(GetParam(), album);
  if (!disk.unavailable().isEmpty()) GTEST_SKIP() << disk.unavailable().toStdString();
  const QString capture =
      QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/capture");
  ASSERT_TRUE(QDir().mkpath(capture));
  const QString leftover = capture + "/recording_20260102-030405_AbCdEf.mp4";
  ASSERT_TRUE(writeCutRecording(leftover, 10, 0.8));
  QFile leftoverFile(leftover);
  ASSERT_TRUE(leftoverFile.open(QIODevice::ReadOnly));
  const QByteArray recorded = leftoverFile.readAll();
  leftoverFile.close();
  ASSERT_GT(recorded.size(), 64 * 1024);

  RecoveryReport report;
  {
    const auto full = disk.fill(16 * 1024);
    ASSERT_TRUE(full.ok);
    report = await(recoverRecordings(album));
  }
  EXPECT_TRUE(report.diskFull);
  EXPECT_TRUE(report.recovered.isEmpty());
  EXPECT_EQ(report.failed, QStringList{leftover});
  ASSERT_TRUE(leftoverFile.open(QIODevice::ReadOnly));
  EXPECT_EQ(leftoverFile.readAll(), recorded);
  EXPECT_TRUE(QDir(album).entryList(QDir::Files | QDir::Hidden).isEmpty());

  // With room the next start's recovery takes it.
  disk.makeRoom();
  report = await(recoverRecordings(album));
  EXPECT_FALSE(report.diskFull);
  ASSERT_EQ(report.recovered.size(), 1);
  EXPECT_GE(test::videoDuration_s(report.recovered.first()), 5.0);
  EXPECT_FALSE(QFileInfo::exists(leftover));
}

}  // namespace
}  // namespace orvex

#include "managers_test.moc"
