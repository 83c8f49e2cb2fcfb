// The settings screen against the real chain: the USB plugin library loaded
// by the host runtime with its fixture backend, the SDK over the
// "orvex_core" channel, the simulated capture service, the devices manager,
// the router and the overlay service, with "/setting" opened as the capture
// screen opens it. Product delays run kSpeed times faster.
#include <gtest/gtest.h>

#include <iostream>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <QAbstractButton>
#include <QSettings>

#include "app_core/app_gesture.h"
#include "app_core/app_screen_info.h"
#include "app_core/app_window.h"
#include "app_core/controllers.h"
#include "app_core/easy_throttle.h"
#include "app_core/overlay_service.h"
#include "app_core/route_observers.h"
#include "app_core/router.h"
#include "app_core/sp_util.h"
#include "app_core/translations_service.h"
#include "app_core_test_support/test_hooks.h"
#include "base/time_source.h"
#include "base/trace.h"
#include "capture/forwarding_capture_service.h"
#include "intl/language_intl.h"
#include "managers/device_controller.h"
#include "managers/devices_manager.h"
#include "managers/recording_preferences.h"
#include "sdk/orvex_sdk.h"
#include "test_support/run_task.h"
#include "test_support/trace_recorder.h"
#include "tests/support/simulated_devices.h"
#include "ui/setting/quality_selection_pop.h"
#include "ui/setting/record_selection_pop.h"
#include "ui/setting/resolution_selection_pop.h"
#include "ui/setting/setting_logic.h"
#include "ui/setting/setting_page.h"
#include "utils/resolution_format.h"

namespace orvex {
namespace {

// A screen that drew nothing is one flat colour.
bool isFlat(const QImage& image) {
  // Compares every fourth pixel in each direction with the top-left one and stops at the first
  // that differs, so a 1080 x 650 grab is checked at 270 x 163 points. Detail narrower than the
  // four-pixel step can fall between the samples.
  const QRgb first = image.pixel(0, 0);
  for (int y = 0; y < image.height(); y += 4) {
    for (int x = 0; x < image.width(); x += 4) {
      if (image.pixel(x, y) != first) return false;
    }
  }
  return true;
}

// Product delays pass through TimeSource at this speed: realMs() turns the ten-second native-size
// window into 400 ms and the 300 ms popup pauses below into 12 ms of real time. SetUp sets it, and
// TearDown puts it back to 1.
constexpr double kSpeed = 25;
// Real-time bound for waiting on an outcome (not a product delay).
constexpr int kWaitMs = 20000;

using test::TraceRecorder;

using Camera = test::FixtureCamera;
using test::deviceIdOf;

// Four fixture cameras of different native shapes. 1280/720 (about 1.78) is 16:9, 640/480 (about
// 1.33) is 4:3, and 1080/1080 is 1:1. 1280/1024 = 1.25 matches none of the three shapes (see
// ShapeClassesUseTheStrictTolerance), so it gets empty popup lists and the fallback defaults.
const Camera kWide{"Alpha Webcam", "VID_1BCF&PID_2C9A", 1280, 720};
const Camera kStandard{"Beta Webcam", "VID_0C45&PID_6366", 640, 480};
const Camera kSquare{"Gamma Webcam", "VID_0C46&PID_6367", 1080, 1080};
const Camera kFiveFour{"Delta Webcam", "VID_0C47&PID_6368", 1280, 1024};

bool waitFor(const std::function<bool()>& condition, int timeoutMs = kWaitMs) {
  // QTest::qWaitFor keeps processing events between checks, so the product's queued signals,
  // timers and coroutine steps run while it waits. It returns false once timeoutMs of real time
  // passes without the condition holding.
  return QTest::qWaitFor(condition, timeoutMs);
}

template <typename T>
T await(QCoro::Task<T>&& task) {
  // Drives the coroutine to completion through test::run and hands back its result. The task is
  // taken by rvalue because it is moved into the runner.
  return test::run(std::move(task));
}

// Real milliseconds of a product delay.
int realMs(std::chrono::milliseconds product) {
  // At kSpeed 25, a product delay of 2000 ms gives 80 real milliseconds and one of 20000 ms gives
  // 800. The tests pass the result to QTest::qWait, which counts real time.
  return static_cast<int>(TimeSource::real(product).count());
}

// Builds the shell each test needs: a 1080 x 650 window, a root widget that hosts the router's
// pages and the overlays, English translations, and the /home and /setting routes. The camera side
// comes only from start(). Tests that loop over cases call TearDown() and SetUp() between cases,
// so each case starts from fresh services and stores.
class SettingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temporary directory must be valid before the scoped user folders are placed in it;
    // kSpeed is set before the window and the services are created.
    ASSERT_TRUE(m_dir.isValid());
    m_folders.emplace(m_dir);
    TimeSource::setSpeed(kSpeed);

    registerLanguageIntl();
    // The locale source answers English, which every expected text below ("No microphone found",
    // "1280P 16:9 30fps") assumes until a test switches the locale itself.
    TranslationsService::instance().start(defaultSupportLanguages(), [] {
      return AppLocale{"en", ""};
    });
    m_window = std::make_unique<AppWindow>();
    m_window->resize(1080, 650);
    // The root is a child of the window, sized once to the window's rect. Without a layout it does
    // not follow later window resizes, which is why tests that resize the window set its geometry
    // again. The window owns it, so the raw pointer dies with m_window.
    m_root = new QWidget(m_window.get());
    m_root->setGeometry(m_window->rect());
    m_window->show();
    AppScreenInfo::instance().attach(m_window.get());
    OverlayService::instance().attach(m_root);
    Router& router = Router::instance();
    router.setHost(m_root);
    router.setObservers({&OverlayService::instance(), &CustomRouteObservers::observer()});
    // /setting builds its page from the route arguments that open() supplies: the selected
    // UsbDevice, or an empty QVariant when none is selected.
    router.setPages({
        {QStringLiteral("/home"), [](const RouteInfo&) -> QWidget* { return new QWidget(); }},
        {QStringLiteral("/setting"),
         [](const RouteInfo& route) -> QWidget* { return new SettingPage(route.arguments); }},
    });
    // Leaves /home as the only page, so open() pushes /setting on top of it and close() can pop
    // back to it.
    router.offAll(QStringLiteral("/home"));
  }

  // Undoes SetUp and start() in this order: overlays and routes, a flush of deferred deletions,
  // the devices manager once its switches have ended, the SDK, the window, the translations, the
  // time speed, and lastly the user folders. It is also called in the middle of looping tests, and
  // the framework calls it again after the final SetUp().
  void TearDown() override {
    // What the product said, for a failure that shows only under load.
    if (HasFailure()) std::cerr << m_trace.lines().join(u'\n').toStdString() << std::endl;
    OverlayService::instance().resetForTests();
    Router::instance().reset();
    // Objects released with deleteLater are destroyed now rather than on a later turn of the event
    // loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // With no devices manager registered there is nothing to wait for or remove; otherwise the
    // wait uses the same check as settle().
    if (Controllers::find<DevicesManager>()) {
      // Resolution switches started without awaiting them end first.
      EXPECT_TRUE(waitFor([this] { return settled(); }))
          << m_trace.lines().join(u'\n').toStdString();
      Controllers::remove<DevicesManager>();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    m_sdk.reset();
    m_window.reset();
    TranslationsService::instance().clear();
    // Real time again for whatever runs after this fixture; ARecordingAfterAChoiceHasTheChosenSize
    // also lowers the speed to 1 itself in the middle of a test.
    TimeSource::setSpeed(1);
    m_folders.reset();
  }

  // The plugin, the channel client and the SDK over `cameras`; the devices
  // manager started and settled.
  DevicesManager& start(const QList<Camera>& cameras, const test::SimulatedSdk::Wrap& wrap = {}) {
    // Writes the fixture, starts the simulated SDK with the optional capture-service wrap, then
    // waits until no operation runs. When cameras were given, it also waits for a current camera
    // with a nonzero native size; with an empty list only the idle check applies, which is how the
    // no-device tests start. Failures are recorded with EXPECT, so the manager is returned either
    // way.
    m_fixture = m_dir.filePath(QStringLiteral("devices.json"));
    EXPECT_TRUE(test::writeFixture(m_fixture, cameras));
    m_sdk = std::make_unique<test::SimulatedSdk>();
    const auto error = m_sdk->start(m_fixture, wrap);
    EXPECT_FALSE(error.has_value()) << error->toStdString();
    DevicesManager& manager = devicesManager();
    EXPECT_TRUE(waitFor([&] {
      return manager.runningOperations() == 0 &&
             (cameras.isEmpty() || (!manager.currentCameraId().isEmpty() &&
                                    orvexSDK().nativeWidth() > 0 && orvexSDK().nativeHeight() > 0));
    }));
    return manager;
  }

  // Opens "/setting" as the capture screen does, with the selected device.
  SettingLogic& open() {
    // The device goes by value into the route arguments. The page's SettingLogic is looked up
    // right after the push, so the test expects the page to have registered it by the time push
    // returns.
    const std::optional<UsbDevice>& device = devicesManager().selectedDevice();
    Router::instance().push(QStringLiteral("/setting"),
                            device ? QVariant::fromValue(*device) : QVariant());
    SettingLogic* logic = Controllers::find<SettingLogic>();
    EXPECT_NE(logic, nullptr);
    return *logic;
  }

  // Closes "/setting" and waits until its controller is gone.
  static void close() {
    // Each poll flushes deferred deletions, so a page the router released with deleteLater is
    // destroyed before Controllers is checked for its SettingLogic.
    ASSERT_TRUE(Router::instance().pop());
    ASSERT_TRUE(waitFor([] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return Controllers::find<SettingLogic>() == nullptr;
    }));
  }

  SettingPage* page() const {
    // Null when the stack is empty or its top page is not a SettingPage, as after close().
    const std::optional<RouteInfo> top = Router::instance().current();
    return top ? qobject_cast<SettingPage*>(Router::instance().page(top->id)) : nullptr;
  }

  // Waits until the open screen's steps after its first frame have run, the
  // devices manager is idle, no resolution switch runs or waits, and the
  // current camera has its saved resolution (what a pending re-check would
  // restore).
  void settle() {
    // On timeout the whole trace is printed, since only the product's trace lines tell which
    // condition in settled() is still open.
    EXPECT_TRUE(waitFor([this] { return settled(); })) << "still busy after:\n"
                                                       << m_trace.lines().join(u'\n').toStdString();
  }
  bool settled() const {
    // Checked in four stages: the manager's operations and each controller's own switching flag,
    // the switch counts read from the trace, the open screen's post-frame step, and the current
    // device's saved camera resolution.
    DevicesManager& manager = devicesManager();
    if (manager.runningOperations() != 0) return false;
    for (const UsbDevice& device : manager.devices()) {
      const auto controller = manager.findControllerOrNull(device.deviceId);
      if (controller && controller->isSwitchingResolution()) return false;
    }
    // Switches as their traces tell them: begun and ended, waiting and gone.
    const QStringList lines = m_trace.lines();
    // Example: "already switching", "setting resolution", "done", "setting resolution", "done"
    // takes waiting to 1 then 0 and running through 1, 0, 1, 0, so the state is settled. "already
    // switching" followed by "timeout waiting" also ends at 0. A "setting resolution" line counts
    // as the start of one waiting switch when any is waiting.
    int running = 0;
    int waiting = 0;
    for (const QString& line : lines) {
      if (line.startsWith(QStringLiteral("[setCurrentResolution] already switching"))) {
        ++waiting;
      } else if (line.startsWith(QStringLiteral("[setCurrentResolution] timeout waiting"))) {
        --waiting;
      } else if (line.startsWith(QStringLiteral("[setCurrentResolution] setting resolution"))) {
        ++running;
        if (waiting > 0) --waiting;
      } else if (line.startsWith(QStringLiteral("[setCurrentResolution] done"))) {
        --running;
      }
    }
    if (running > 0 || waiting > 0) return false;
    const SettingLogic* logic = Controllers::find<SettingLogic>();
    // With no settings screen open, the checks above are all that is needed.
    if (!logic) return true;
    const auto lastStarting = [&](const QString& prefix) {
      // Index of the last trace line with this prefix, or -1 when there is none.
      for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        if (lines[i].startsWith(prefix)) return i;
      }
      return qsizetype(-1);
    };
    // The post-frame step must come after the newest onInit start. An onInit at index 5 with no
    // postFrame yet gives -1 < 5, so it is still busy. A run with neither line gives -1 < -1,
    // which is false, so it passes.
    if (lastStarting(QStringLiteral("[onInit postFrame]")) <
        lastStarting(QStringLiteral("[onInit] recordingResolutionInitialized="))) {
      return false;
    }
    const std::optional<UsbDevice> device = logic->currentDevice();
    if (!device) return true;
    const auto controller = manager.findControllerOrNull(device->deviceId);
    const std::optional<CameraResolution> saved =
        manager.getDeviceCameraResolution(device->deviceId);
    // No controller or no saved resolution counts as settled; otherwise only the width and height
    // of the two values are compared.
    return !controller || !saved ||
           (width(controller->currentResolution()) == width(*saved) &&
            height(controller->currentResolution()) == height(*saved));
  }

  // Tests write native sizes and the current resolution straight into the SDK's camera manager to
  // act out what the camera reports.
  static UvcCameraManager& camera() { return orvexSDK().cameraManager(); }

  // Holds the device fixture and the redirected user folders. Declared before m_folders, so it is
  // destroyed after them.
  QTemporaryDir m_dir;
  std::optional<test::ScopedUserFolders> m_folders;
  // Collects trace lines for the fixture's lifetime; tests clear it before the part whose lines
  // they count.
  TraceRecorder m_trace;
  QString m_fixture;
  std::unique_ptr<AppWindow> m_window;
  // Owned by m_window as its child widget.
  QWidget* m_root = nullptr;
  // Declared last, so on destruction it is released before the window, the trace recorder and the
  // folders.
  std::unique_ptr<test::SimulatedSdk> m_sdk;
};

// --- first opening ---------------------------------------------------------------

struct FirstOpening {
  const char* name;
  Camera camera;
  std::optional<CameraResolution> savedCamera;  // none: nothing saved
  // Expected in force afterwards, both on the camera manager and in the screen's logic.
  CameraResolution cameraAfter;
  // The recording resolution expected in force after the first opening.
  RecordResolution recordAfter;
  // What the devices manager is expected to have stored for the device; none means derived but not
  // stored.
  std::optional<RecordResolution> savedRecord;
};

TEST_F(SettingTest, FirstOpeningDerivesTheDefaultsOfTheCameraShape) {
  // Each case opens with medium (640 x 480) in force. The 16:9 camera is raised to ultraHD and the
  // 1:1 camera to square1080, and both of those are stored; the 4:3 and 5:4 cameras keep medium
  // with nothing stored. For recording, 16:9 and 5:4 get p720 unstored, while 4:3 gets p1024x768
  // and 1:1 gets square1080, both stored.
  const FirstOpening cases[] = {
      {"16:9", kWide, CameraResolution::ultraHD, CameraResolution::ultraHD, RecordResolution::p720,
       std::nullopt},
      {"4:3", kStandard, std::nullopt, CameraResolution::medium, RecordResolution::p1024x768,
       RecordResolution::p1024x768},
      {"1:1", kSquare, CameraResolution::square1080, CameraResolution::square1080,
       RecordResolution::square1080, RecordResolution::square1080},
      {"5:4", kFiveFour, std::nullopt, CameraResolution::medium, RecordResolution::p720,
       std::nullopt},
  };
  // The trace is cleared at the start and the whole fixture is rebuilt at the end. Each case
  // therefore counts only its own "first init branch" line and starts with no stored values.
  for (const FirstOpening& c : cases) {
    SCOPED_TRACE(c.name);
    m_trace.clear();
    DevicesManager& manager = start({c.camera});
    // Opened while the camera resolution in force is medium.
    camera().setCurrentCameraResolution(CameraResolution::medium);
    // A fresh start has not initialized the recording resolution, which is what leads to the
    // first-init branch.
    ASSERT_FALSE(manager.recordingResolutionInitialized());
    const QString id = deviceIdOf(c.camera);

    SettingLogic& logic = open();
    settle();

    EXPECT_EQ(manager.getDeviceCameraResolution(id), c.savedCamera);
    EXPECT_EQ(camera().currentCameraResolution(), c.cameraAfter);
    EXPECT_EQ(logic.currentResolution(), c.cameraAfter);
    EXPECT_EQ(manager.recordResolution(), c.recordAfter);
    EXPECT_EQ(manager.getDeviceRecordResolution(id), c.savedRecord);
    EXPECT_TRUE(manager.recordingResolutionInitialized());
    EXPECT_TRUE(logic.isDeviceAvailable());
    EXPECT_TRUE(logic.isConnected());
    EXPECT_EQ(m_trace.startingWith(QStringLiteral("[onInit] first init branch")).size(), 1);
    TearDown();
    SetUp();
  }
}

TEST_F(SettingTest, TracesOfAFirstOpeningAreWrittenExactly) {
  // The exact lines of a first opening with the 16:9 camera. The device ratio is printed with full
  // double precision: 1280 / 720 = 1.7777777777777777.
  start({kWide});
  camera().setCurrentCameraResolution(CameraResolution::medium);
  const QString id = deviceIdOf(kWide);
  open();
  settle();
  const QStringList expected = {
      QStringLiteral("[onInit] recordingResolutionInitialized=false"),
      QStringLiteral("[onInit] nativeWidth=1280 nativeHeight=720"),
      QStringLiteral("[onInit] currentRecord=RecordResolution.p720"),
      QStringLiteral("[onInit] currentDevice=%1 usbDevice=%1 selectedDevice=%1").arg(id),
      QStringLiteral("[onInit] first init branch"),
      QStringLiteral("[onInit postFrame] nativeWidth=1280 nativeHeight=720 "
                     "currentRecord=RecordResolution.p720"),
      QStringLiteral("[validate] nw=1280 nh=720 currentRecord=RecordResolution.p720"),
      QStringLiteral("[validate] deviceRatio=1.7777777777777777 (square=false 16:9=true "
                     "4:3=false) record=1280x720 (square=false 16:9=true 4:3=false)"),
      QStringLiteral("[validate] ratio match, no update needed"),
  };
  // The onInit lines are gathered before the validate lines, so order is checked within each group
  // but not how the two groups interleave.
  QStringList seen = m_trace.startingWith(QStringLiteral("[onInit"));
  seen << m_trace.startingWith(QStringLiteral("[validate"));
  EXPECT_EQ(seen, expected);
  // Exactly one jump to the largest resolution, from medium (640x480) to ultraHD (3840x2160).
  EXPECT_EQ(m_trace.startingWith(QStringLiteral("[applyMaxResolution]")),
            QStringList{QStringLiteral("[applyMaxResolution] setting max: 3840x2160 (current: "
                                       "640x480)")});
}

TEST_F(SettingTest, AlreadyInitializedOpeningRestoresTheSavedRecordResolution) {
  // With the flag already set, the opening takes the restore path. The saved p800x600 replaces the
  // record resolution, and the saved low resolution (320 x 240) replaces medium (640 x 480), as
  // the trace lines show.
  DevicesManager& manager = start({kStandard});
  const QString id = deviceIdOf(kStandard);
  manager.setRecordingResolutionInitialized(true);
  manager.saveDeviceRecordResolution(id, RecordResolution::p800x600);
  manager.saveDeviceCameraResolution(id, CameraResolution::low);

  SettingLogic& logic = open();
  settle();

  EXPECT_EQ(manager.recordResolution(), RecordResolution::p800x600);
  EXPECT_EQ(camera().currentCameraResolution(), CameraResolution::low);
  EXPECT_EQ(logic.currentResolution(), CameraResolution::low);
  EXPECT_EQ(m_trace.startingWith(QStringLiteral("[onInit] restoring saved record resolution: ")),
            QStringList{QStringLiteral(
                "[onInit] restoring saved record resolution: RecordResolution.p800x600")});
  EXPECT_EQ(m_trace.startingWith(QStringLiteral("[restoreDeviceResolution] ")),
            QStringList{QStringLiteral(
                "[restoreDeviceResolution] restoring to 320x240 (current: 640x480)")});
}

// --- late native size ---------------------------------------------------------------

TEST_F(SettingTest, NativeSizeWithinTenSecondsAppliesTheLargestResolutionLaterOnlyTheRecording) {
  // The native size is withheld until after opening. Delivered 2 s later (80 ms real), the largest
  // resolution is still applied and stored. Delivered 20 s later (800 ms real), the camera keeps
  // medium and nothing is stored. The recording resolution is derived and stored in both cases.
  struct Case {
    const char* name;
    std::chrono::milliseconds arrivesAfter;
    CameraResolution cameraAfter;
    std::optional<CameraResolution> savedCamera;
  };
  const Case cases[] = {
      {"within", std::chrono::milliseconds(2000), CameraResolution::square1080,
       CameraResolution::square1080},
      // Well past the 10 s: at the tests' speed 1 s is 40 ms of real time, less
      // than a busy machine may hold a timer back.
      {"after", std::chrono::milliseconds(20000), CameraResolution::medium, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_trace.clear();
    DevicesManager& manager = start({kSquare});
    const QString id = deviceIdOf(kSquare);
    // The camera has not reported its size yet.
    camera().setNativeWidth(0);
    camera().setNativeHeight(0);
    camera().setCurrentCameraResolution(CameraResolution::medium);

    SettingLogic& logic = open();
    QTest::qWait(realMs(c.arrivesAfter));
    // Nothing may be stored or initialized while the size is still zero.
    EXPECT_EQ(manager.getDeviceCameraResolution(id), std::nullopt);
    EXPECT_FALSE(manager.recordingResolutionInitialized());
    // The SDK publishes the width, then the height.
    camera().setNativeWidth(1080);
    camera().setNativeHeight(1080);
    settle();

    EXPECT_EQ(manager.getDeviceCameraResolution(id), c.savedCamera);
    EXPECT_EQ(camera().currentCameraResolution(), c.cameraAfter);
    // The recording steps have no time limit.
    EXPECT_EQ(manager.recordResolution(), RecordResolution::square1080);
    EXPECT_EQ(manager.getDeviceRecordResolution(id), RecordResolution::square1080);
    EXPECT_TRUE(manager.recordingResolutionInitialized());
    // Exactly one width-change line: the step from 0 to 1080 is the only width change the screen
    // sees.
    EXPECT_EQ(m_trace.startingWith(QStringLiteral("[onInit ever] nativeWidth changed to ")),
              QStringList{QStringLiteral("[onInit ever] nativeWidth changed to 1080")});
    // No wait for the native size is left pending in either case.
    EXPECT_EQ(logic.pendingNativeWaits(), 0);
    TearDown();
    SetUp();
  }
}

// --- active device ----------------------------------------------------------------

TEST_F(SettingTest, SwitchingTheActiveDeviceRestoresItsValuesOrDerivesThem) {
  // The 16:9 camera starts selected with record p720; the test then toggles to the 4:3 camera.
  // Stored values for it are restored. Without them, medium and p1024x768 (the 4:3 default) are
  // derived. The record value is stored in both cases.
  struct Case {
    const char* name;
    std::optional<CameraResolution> savedCamera;
    std::optional<RecordResolution> savedRecord;
    CameraResolution cameraAfter;
    RecordResolution recordAfter;
  };
  const Case cases[] = {
      {"saved", CameraResolution::low, RecordResolution::p800x600, CameraResolution::low,
       RecordResolution::p800x600},
      {"derived", std::nullopt, std::nullopt, CameraResolution::medium,
       RecordResolution::p1024x768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DevicesManager& manager = start({kWide, kStandard});
    const QString standard = deviceIdOf(kStandard);
    if (c.savedCamera) manager.saveDeviceCameraResolution(standard, *c.savedCamera);
    if (c.savedRecord) manager.saveDeviceRecordResolution(standard, *c.savedRecord);
    SettingLogic& logic = open();
    settle();
    ASSERT_EQ(manager.recordResolution(), RecordResolution::p720);

    // devices()[1] is expected to be the 4:3 camera, the second in the fixture; the check on
    // currentDevice() at the end confirms it.
    await(manager.toogleDevice(manager.devices()[1]));
    // Waiting for width 640 makes sure the new camera's size is published before settle() judges
    // the state.
    ASSERT_TRUE(waitFor([] { return orvexSDK().nativeWidth() == 640; }));
    settle();

    EXPECT_EQ(camera().currentCameraResolution(), c.cameraAfter);
    EXPECT_EQ(logic.currentResolution(), c.cameraAfter);
    EXPECT_EQ(manager.recordResolution(), c.recordAfter);
    EXPECT_EQ(manager.getDeviceRecordResolution(standard), c.recordAfter);
    EXPECT_EQ(logic.currentDevice()->deviceId, standard);
    TearDown();
    SetUp();
  }
}

TEST_F(SettingTest, AClosedSettingsScreenNoLongerReacts) {
  // After the screen closes, a device switch, a native width change and a new current resolution
  // must produce none of the screen's traces.
  DevicesManager& manager = start({kWide, kStandard});
  open();
  settle();
  close();
  m_trace.clear();

  await(manager.toogleDevice(manager.devices()[1]));
  settle();
  // Dropping the width to 0 and back to 640 makes two distinct changes, whatever width was already
  // in force.
  camera().setNativeWidth(0);
  camera().setNativeWidth(640);
  camera().setCurrentCameraResolution(CameraResolution::low);
  settle();

  for (const char* prefix : {"[onInit", "[validate", "[restore", "[applyMax"}) {
    EXPECT_TRUE(m_trace.startingWith(QString::fromLatin1(prefix)).isEmpty()) << prefix;
  }
  // The recording resolution follows the camera bound (the devices manager
  // derives it, not the closed screen): the 4:3 camera's default.
  EXPECT_EQ(manager.recordResolution(), RecordResolution::p1024x768);
  EXPECT_EQ(manager.getDeviceRecordResolution(deviceIdOf(kStandard)), RecordResolution::p1024x768);
  EXPECT_EQ(camera().currentCameraResolution(), CameraResolution::low);
}

// --- choices through the popups ---------------------------------------------------------

// A user tap that the app-wide tap throttle does not drop.
bool tapNow(AppGesture* target) {
  test::openTapThrottle();
  return target->tap();
}

// Taps the row of the open popup `tag` whose text is `text`.
bool tapRow(const QString& tag, const QString& text) {
  // False when the popup is not open, its content is not a SelectionPanel, or no row has exactly
  // this text. rowTexts() and rows() are indexed alike, so the text's index picks its row.
  auto* panel = qobject_cast<SelectionPanel*>(OverlayService::instance().dialogContent(tag));
  if (!panel) return false;
  const qsizetype index = panel->rowTexts().indexOf(text);
  if (index < 0) return false;
  return tapNow(static_cast<AppGesture*>(panel->rows()[index]));
}

TEST_F(SettingTest, ChoosingTheCameraResolutionInForceDoesNothingAnotherSwitchesBehindLoading) {
  // The 16:9 camera opens at ultraHD, which the first opening stores. Removing that value lets the
  // test see whether a later choice stores one.
  DevicesManager& manager = start({kWide});
  const QString id = deviceIdOf(kWide);
  SettingLogic& logic = open();
  settle();
  ASSERT_EQ(logic.currentResolution(), CameraResolution::ultraHD);
  manager.removeDeviceCameraResolution(id);
  SettingPage* shown = page();
  ASSERT_NE(shown, nullptr);
  const QString ultra = formatResolution(3840, 2160);
  EXPECT_EQ(shown->cameraValueText(), ultra);

  // The one in force: no overlay, nothing saved.
  ASSERT_TRUE(tapNow(shown->cameraValueBox()));
  ASSERT_TRUE(
      waitFor([] { return OverlayService::instance().isShowing(ResolutionSelectionPop::kTag); }));
  auto* pop = qobject_cast<ResolutionSelectionPop*>(
      OverlayService::instance().dialogContent(ResolutionSelectionPop::kTag));
  ASSERT_NE(pop, nullptr);
  EXPECT_EQ(pop->rowTexts(),
            (QStringList{formatResolution(1280, 720), formatResolution(1920, 1080), ultra}));
  // Row 2, the last of the three 16:9 choices, is marked as the one in force.
  EXPECT_EQ(pop->markedRow(), 2);
  ASSERT_TRUE(tapRow(ResolutionSelectionPop::kTag, ultra));
  ASSERT_TRUE(
      waitFor([] { return !OverlayService::instance().isShowing(ResolutionSelectionPop::kTag); }));
  // 300 ms of product time is 12 ms real. By then no loading overlay may have appeared and nothing
  // may be stored.
  QTest::qWait(realMs(std::chrono::milliseconds(300)));
  EXPECT_FALSE(OverlayService::instance().isLoading());
  EXPECT_EQ(manager.getDeviceCameraResolution(id), std::nullopt);

  // Another one: saved at once, switched behind the loading overlay.
  ASSERT_TRUE(tapNow(shown->cameraValueBox()));
  ASSERT_TRUE(
      waitFor([] { return OverlayService::instance().isShowing(ResolutionSelectionPop::kTag); }));
  ASSERT_TRUE(tapRow(ResolutionSelectionPop::kTag, formatResolution(1920, 1080)));
  // The choice is stored as soon as the loading overlay shows, before the switch behind it
  // completes.
  ASSERT_TRUE(waitFor([] { return OverlayService::instance().isLoading(); }));
  EXPECT_EQ(manager.getDeviceCameraResolution(id), CameraResolution::fullHD);
  ASSERT_TRUE(waitFor([] { return !OverlayService::instance().isLoading(); }));
  EXPECT_EQ(logic.currentResolution(), CameraResolution::fullHD);
  EXPECT_EQ(camera().currentCameraResolution(), CameraResolution::fullHD);
  EXPECT_EQ(shown->cameraValueText(), formatResolution(1920, 1080));
}

TEST_F(SettingTest, ChoosingTheRecordingResolutionInForceSavesItAgainATapOutsideChangesNothing) {
  // After a first opening, the 16:9 camera has p720 (shown as "1280P 16:9 30fps") in force but not
  // stored. Dismissing the popup stores nothing; tapping the row in force stores p720 even though
  // nothing changes.
  DevicesManager& manager = start({kWide});
  const QString id = deviceIdOf(kWide);
  open();
  settle();
  ASSERT_EQ(manager.getDeviceRecordResolution(id), std::nullopt);
  SettingPage* shown = page();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->videoValueText(), QStringLiteral("1280P 16:9 30fps"));

  // Outside: none.
  ASSERT_TRUE(tapNow(shown->videoValueBox()));
  ASSERT_TRUE(
      waitFor([] { return OverlayService::instance().isShowing(RecordSelectionPop::kTag); }));
  ASSERT_TRUE(OverlayService::instance().dismiss(RecordSelectionPop::kTag));
  QTest::qWait(realMs(std::chrono::milliseconds(300)));
  EXPECT_EQ(manager.getDeviceRecordResolution(id), std::nullopt);

  ASSERT_TRUE(tapNow(shown->videoValueBox()));
  ASSERT_TRUE(
      waitFor([] { return OverlayService::instance().isShowing(RecordSelectionPop::kTag); }));
  auto* pop = qobject_cast<RecordSelectionPop*>(
      OverlayService::instance().dialogContent(RecordSelectionPop::kTag));
  ASSERT_NE(pop, nullptr);
  EXPECT_EQ(pop->rowTexts(),
            (QStringList{"640P 16:9 30fps", "960P 16:9 30fps", "1280P 16:9 30fps"}));
  // Marked row 2 is "1280P 16:9 30fps", the p720 in force. The three rows are p640, p960 and p720,
  // as in PopupListsFollowTheNativeShape.
  EXPECT_EQ(pop->markedRow(), 2);
  ASSERT_TRUE(tapRow(RecordSelectionPop::kTag, QStringLiteral("1280P 16:9 30fps")));
  ASSERT_TRUE(waitFor([&] { return manager.getDeviceRecordResolution(id).has_value(); }));
  EXPECT_EQ(manager.getDeviceRecordResolution(id), RecordResolution::p720);
}

// A recording stopped after a choice is re-encoded to the chosen size.
TEST_F(SettingTest, ARecordingAfterAChoiceHasTheChosenSize) {
  const QString ffprobe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
  // Needs ffprobe on the PATH; without it the test is skipped.
  if (ffprobe.isEmpty()) GTEST_SKIP() << "ffprobe is not installed";
  DevicesManager& manager = start({kWide});
  open();
  settle();
  SettingPage* shown = page();
  ASSERT_NE(shown, nullptr);
  ASSERT_TRUE(tapNow(shown->videoValueBox()));
  ASSERT_TRUE(
      waitFor([] { return OverlayService::instance().isShowing(RecordSelectionPop::kTag); }));
  ASSERT_TRUE(tapRow(RecordSelectionPop::kTag, QStringLiteral("640P 16:9 30fps")));
  // 640P is p640; the wait ends once the manager has it in force.
  ASSERT_TRUE(waitFor([&] { return manager.recordResolution() == RecordResolution::p640; }));

  const auto controller = manager.findController(deviceIdOf(kWide));
  const QString path = m_dir.filePath(QStringLiteral("Video_test.mp4"));
  ASSERT_TRUE(await(controller->startRecording(path)));
  QTest::qWait(1500);  // real footage for the encoder, not a product delay
  // The re-encode's bounds on ffmpeg (its probe, its stall limit) at their
  // real length: 25 times shorter, a busy machine's ffmpeg misses them and
  // the recording is rightly kept as recorded, at its full size.
  TimeSource::setSpeed(1);
  ASSERT_TRUE(await(controller->stopRecording([](double) {})));

  QProcess probe;
  // Prints the width and height of the first video stream as bare CSV, for example "640,360": the
  // 640-wide 16:9 size, since 640 x 9 / 16 = 360.
  probe.start(ffprobe, {"-v", "error", "-select_streams", "v:0", "-show_entries",
                        "stream=width,height", "-of", "csv=p=0", path});
  ASSERT_TRUE(probe.waitForFinished(20000));
  EXPECT_EQ(QString::fromUtf8(probe.readAllStandardOutput()).trimmed(), QStringLiteral("640,360"));
}

// --- popups ------------------------------------------------------------------------

TEST_F(SettingTest, PopupListsFollowTheNativeShape) {
  // The popups are built directly, with no screen open, from the current native shape. 4:3 gives
  // three record and two camera choices, 16:9 gives three of each, and the 5:4 camera gets none,
  // since its 1.25 ratio matches no shape.
  struct Case {
    const char* name;
    Camera camera;
    QList<RecordResolution> records;
    QList<CameraResolution> resolutions;
  };
  const Case cases[] = {
      {"4:3",
       kStandard,
       {RecordResolution::p640x480, RecordResolution::p800x600, RecordResolution::p1024x768},
       {CameraResolution::low, CameraResolution::medium}},
      {"16:9",
       kWide,
       {RecordResolution::p640, RecordResolution::p960, RecordResolution::p720},
       {CameraResolution::high, CameraResolution::fullHD, CameraResolution::ultraHD}},
      {"5:4", kFiveFour, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DevicesManager& manager = start({c.camera});
    const auto controller = manager.findController(deviceIdOf(c.camera));
    const RecordSelectionPop records(RecordResolution::p720);
    EXPECT_EQ(records.recordList(), c.records);
    // One row per listed record resolution.
    EXPECT_EQ(records.rows().size(), c.records.size());
    const ResolutionSelectionPop resolutions(CameraResolution::medium, controller);
    EXPECT_EQ(resolutions.resolutionList(), c.resolutions);
    TearDown();
    SetUp();
  }
}

TEST_F(SettingTest, PopupsOpenedBeforeTheNativeSizeReloadOnceHalfASecondLater) {
  // Built while the native size is zero, the popups list every choice (9 record and 8 camera),
  // with p720 at row 2 and medium at row 1. Once 640 x 480 arrives they narrow to the 4:3 lists,
  // and since p720 is then not listed, no row is marked. A second change, to 1280 x 720, is not
  // followed.
  DevicesManager& manager = start({kStandard});
  const auto controller = manager.findController(deviceIdOf(kStandard));
  camera().setNativeWidth(0);
  camera().setNativeHeight(0);
  const RecordSelectionPop records(RecordResolution::p720);
  const ResolutionSelectionPop resolutions(CameraResolution::medium, controller);
  EXPECT_EQ(records.recordList().size(), 9);
  EXPECT_EQ(records.markedRow(), 2);
  EXPECT_EQ(resolutions.resolutionList().size(), 8);
  EXPECT_EQ(resolutions.markedRow(), 1);

  camera().setNativeWidth(640);
  camera().setNativeHeight(480);
  ASSERT_TRUE(waitFor([&] { return records.recordList().size() == 3; }));
  ASSERT_TRUE(waitFor([&] { return resolutions.resolutionList().size() == 2; }));
  EXPECT_EQ(records.markedRow(), -1);  // p720 is not of the camera's shape

  // Only once: later changes are not followed.
  camera().setNativeWidth(1280);
  camera().setNativeHeight(720);
  // 1000 ms of product time is 40 ms real, twice the 20 ms real of a half-second reload had one
  // been armed again.
  QTest::qWait(realMs(std::chrono::milliseconds(1000)));
  EXPECT_EQ(records.recordList().size(), 3);
  EXPECT_EQ(resolutions.resolutionList().size(), 2);
}

TEST_F(SettingTest, PopupsArePlacedFromTheAnchor) {
  // At the design size every design unit is one pixel.
  m_window->resize(1920, 1080);
  m_root->setGeometry(m_window->rect());
  QCoreApplication::processEvents();
  // Both panels' tops are at y 309: the anchor's bottom (300 + 40 = 340) less 31 units, the same
  // rule the screen test checks with di(31).
  const QRect anchor(1000, 300, 300, 40);
  EXPECT_EQ(ResolutionSelectionPop::panelPosition(anchor), QPoint(1040, 309));
  EXPECT_EQ(RecordSelectionPop::panelPosition(anchor), QPoint(1078, 309));
  // An anchor that is not laid out: the panel stays inside the window.
  EXPECT_EQ(ResolutionSelectionPop::panelPosition(QRect()), QPoint(0, 0));
}

// --- screen -------------------------------------------------------------------------

TEST_F(SettingTest, WithoutADeviceBothValuesReadDashesAndTapsDoNothing) {
  // No camera in the fixture: both value rows read "--", no preview is built, and taps on either
  // box open no overlay.
  start({});
  open();
  QCoreApplication::processEvents();
  SettingPage* shown = page();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->cameraValueText(), QStringLiteral("--"));
  EXPECT_EQ(shown->videoValueText(), QStringLiteral("--"));
  EXPECT_EQ(shown->preview(), nullptr);
  tapNow(shown->cameraValueBox());
  tapNow(shown->videoValueBox());
  QCoreApplication::processEvents();
  EXPECT_EQ(OverlayService::instance().dialogCount(), 0);
}

// --- recording sound and quality --------------------------------------------------

// Forwards to the simulated service, answering soundInput() with `input`.
class SoundInputService final : public ForwardingCaptureService {
 public:
  using ForwardingCaptureService::ForwardingCaptureService;
  ~SoundInputService() override = default;
  Q_DISABLE_COPY_MOVE(SoundInputService)
  [[nodiscard]] SoundInput soundInput(int) const override { return input; }
  // Set by the test; soundInput() returns it whatever index is asked, and the page reads it again
  // only after soundInputsChanged is emitted.
  SoundInput input;
};

TEST_F(SettingTest, TheSoundRowSaysWhereTheSoundComesFromInEachLanguage) {
  SoundInputService* service = nullptr;
  // The wrap hands ownership of the wrapped service to the SDK and keeps a raw pointer to it,
  // which stays valid while m_sdk lives.
  start({kWide}, [&](std::unique_ptr<CaptureService> simulated) {
    auto wrapped = std::make_unique<SoundInputService>(std::move(simulated));
    service = wrapped.get();
    return wrapped;
  });
  ASSERT_NE(service, nullptr);
  open();
  SettingPage* shown = page();
  ASSERT_NE(shown, nullptr);
  struct Case {
    SoundInput input;
    LanguageType language;
    const char* words;
  };
  // A camera microphone reads as such whatever its name. A default input shows its own name, or
  // "Default microphone" when it has none. An empty input reads "No microphone found". Names are
  // shown untranslated, as the Japanese case shows.
  const Case cases[] = {
      {{}, LanguageType::en, "No microphone found"},
      {{SoundInput::Kind::cameraMicrophone, QStringLiteral("HD Webcam: USB Audio")},
       LanguageType::en,
       "Camera's microphone"},
      {{SoundInput::Kind::defaultInput, QStringLiteral("Built-in Audio Analog Stereo")},
       LanguageType::en,
       "Built-in Audio Analog Stereo"},
      {{SoundInput::Kind::defaultInput, QString()}, LanguageType::en, "Default microphone"},
      {{}, LanguageType::de, "Kein Mikrofon gefunden"},
      {{SoundInput::Kind::cameraMicrophone, QStringLiteral("Mic")},
       LanguageType::de,
       "Mikrofon der Kamera"},
      {{SoundInput::Kind::defaultInput, QStringLiteral("Headset")}, LanguageType::ja, "Headset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    TranslationsService::instance().setLocale(AppLocale{languageCode(c.language), ""});
    service->input = c.input;
    Q_EMIT service->soundInputsChanged();
    EXPECT_EQ(shown->soundSourceText(), QString::fromUtf8(c.words));
    EXPECT_EQ(shown->soundSwitch()->accessibleDescription(), QString::fromUtf8(c.words));
    // The switch's accessible name is the translated recordSound text, while its description
    // repeats the sound source.
    EXPECT_EQ(shown->soundSwitch()->accessibleName(), text(LanguageIntl::recordSound, c.language));
  }
  // The camera goes: no input any more, without an event of the service.
  service->input = {SoundInput::Kind::cameraMicrophone, QStringLiteral("Mic")};
  Q_EMIT service->soundInputsChanged();
  TranslationsService::instance().setLocale(AppLocale{"en", ""});
  EXPECT_EQ(shown->soundSourceText(), QStringLiteral("Camera's microphone"));
  // Closing the camera's USB device turns the row to "No microphone found", although input still
  // names the camera microphone.
  test::run(camera().closeUsbDevice(deviceIdOf(kWide)));
  EXPECT_EQ(shown->soundSourceText(), QStringLiteral("No microphone found"));
}

TEST_F(SettingTest, TheSoundSwitchAndTheQualityChoiceApplyAtOnceAndAreStored) {
  // The preference store is set up first and forgotten by the scope guard, also when an assertion
  // ends the test early.
  test::run(SpUtil::init());
  const auto forget = qScopeGuard([] { test::forgetPreferenceStore(); });
  DevicesManager& manager = start({kWide});
  open();
  SettingPage* shown = page();
  ASSERT_NE(shown, nullptr);
  EXPECT_FALSE(shown->soundSwitch()->isChecked());
  EXPECT_EQ(shown->qualityValueText(), QStringLiteral("Standard"));

  const auto stored = [] {
    // Reads both keys back from QSettings as "sound quality", for example "true high".
    QSettings settings;
    return QStringLiteral("%1 %2").arg(
        settings.value(QString::fromLatin1(kRecordSoundKey)).toString(),
        settings.value(QString::fromLatin1(kRecordQualityKey)).toString());
  };
  // Each step: what the user does, then what is in force, shown and stored.
  struct Step {
    const char* what;
    std::function<void()> act;
    RecordingOptions expected;
    const char* storedText;
  };
  // Each step acts, then the checks below expect the quality popup closed and the new options in
  // force in the manager and the camera manager, shown on the screen and stored. A failed ASSERT
  // inside an act lambda returns only from that lambda, so the waits that follow then fail the
  // step.
  const Step steps[] = {
      {"switch on", [&] { QTest::mouseClick(shown->soundSwitch(), Qt::LeftButton); },
       RecordingOptions{true, RecordQuality::standard}, "true standard"},
      {"choose High",
       [&] {
         ASSERT_TRUE(tapNow(shown->qualityValueBox()));
         ASSERT_TRUE(waitFor(
             [] { return OverlayService::instance().isShowing(QualitySelectionPop::kTag); }));
         auto* pop = qobject_cast<SelectionPanel*>(
             OverlayService::instance().dialogContent(QualitySelectionPop::kTag));
         ASSERT_NE(pop, nullptr);
         EXPECT_EQ(pop->rowTexts(), (QStringList{"Standard", "High"}));
         EXPECT_EQ(pop->markedRow(), 0);
         ASSERT_TRUE(tapRow(QualitySelectionPop::kTag, QStringLiteral("High")));
       },
       RecordingOptions{true, RecordQuality::high}, "true high"},
      {"Space switches off",
       [&] {
         shown->soundSwitch()->setFocus();
         QTest::keyClick(shown->soundSwitch(), Qt::Key_Space);
       },
       RecordingOptions{false, RecordQuality::high}, "false high"},
      {"a tap outside the popup changes nothing",
       [&] {
         ASSERT_TRUE(tapNow(shown->qualityValueBox()));
         ASSERT_TRUE(waitFor(
             [] { return OverlayService::instance().isShowing(QualitySelectionPop::kTag); }));
         OverlayService::instance().dismiss(QualitySelectionPop::kTag);
       },
       RecordingOptions{false, RecordQuality::high}, "false high"},
      {"choose Standard",
       [&] {
         ASSERT_TRUE(tapNow(shown->qualityValueBox()));
         ASSERT_TRUE(waitFor(
             [] { return OverlayService::instance().isShowing(QualitySelectionPop::kTag); }));
         ASSERT_TRUE(tapRow(QualitySelectionPop::kTag, QStringLiteral("Standard")));
       },
       RecordingOptions{false, RecordQuality::standard}, "false standard"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    ASSERT_TRUE(
        waitFor([] { return !OverlayService::instance().isShowing(QualitySelectionPop::kTag); }));
    ASSERT_TRUE(waitFor([&] { return manager.recordingOptions() == step.expected; }));
    EXPECT_EQ(camera().recordingOptions(), step.expected);
    EXPECT_EQ(shown->soundSwitch()->isChecked(), step.expected.sound);
    EXPECT_EQ(shown->qualityValueText(), step.expected.quality == RecordQuality::high
                                             ? QStringLiteral("High")
                                             : QStringLiteral("Standard"));
    EXPECT_EQ(stored(), QString::fromLatin1(step.storedText));
  }
  // Without a device the two rows still work.
  close();
  // Closing the device and reopening gives a screen without a device. The sound switch still
  // stores its value, next to the "standard" quality left by the last step.
  test::run(camera().closeUsbDevice(deviceIdOf(kWide)));
  open();
  QTest::mouseClick(page()->soundSwitch(), Qt::LeftButton);
  EXPECT_TRUE(manager.recordingOptions().sound);
  EXPECT_EQ(stored(), QStringLiteral("true standard"));
}

// Draws the screen with no device, connected and with each popup open, at
// the default and the minimum window size; checks that everything fits and
// that the panels sit on their anchors. With ORVEX_SCREENSHOT_DIR set the
// pictures are written there.
TEST_F(SettingTest, ScreenFitsTheDefaultAndTheMinimumWindow) {
  // Runs without a device and then with the 16:9 camera, at 1080 x 650 and 820 x 540. At each size
  // the preview box must be 516 x 387 design units and every row must lie within the window. When
  // connected, each popup's right edge must sit on its anchor's less rightGap, and its top 31
  // units above the anchor's bottom.
  const QString folder = qEnvironmentVariable("ORVEX_SCREENSHOT_DIR");
  const auto shoot = [&](const QString& name) {
    QCoreApplication::processEvents();
    // Real time: Qt's animation clock starts on its own first tick, which an
    // accelerated wait can leave behind (a popup then shows at opacity 0).
    QTest::qWait(400);  // fades and frames
    const QPixmap picture = m_window->grab();
    EXPECT_FALSE(isFlat(picture.toImage())) << name.toStdString();
    if (!folder.isEmpty()) picture.save(QDir(folder).filePath(name + QStringLiteral(".png")));
  };
  const auto expectInside = [&](const QWidget* widget, const char* what) {
    // Maps the widget's origin into window coordinates and requires its whole rectangle to lie
    // inside the window's.
    const QRect inWindow(widget->mapTo(m_window.get(), QPoint(0, 0)), widget->size());
    EXPECT_TRUE(m_window->rect().contains(inWindow)) << what;
  };
  const QSize sizes[] = {QSize(1080, 650), QSize(820, 540)};
  for (const bool connected : {false, true}) {
    if (connected) {
      start({kWide});
    } else {
      start({});
    }
    for (const QSize& size : sizes) {
      const QString suffix = QStringLiteral("_%1x%2").arg(size.width()).arg(size.height());
      m_window->resize(size);
      m_root->setGeometry(m_window->rect());
      open();
      QCoreApplication::processEvents();
      SettingPage* shown = page();
      ASSERT_NE(shown, nullptr);
      settle();
      EXPECT_EQ(shown->previewBox()->size(), QSize(di(516), di(387)));
      expectInside(shown->previewBox(), "preview box");
      expectInside(shown->cameraValueBox(), "camera value box");
      expectInside(shown->videoValueBox(), "video value box");
      expectInside(shown->soundSwitch(), "sound switch");
      expectInside(shown->qualityValueBox(), "quality value box");
      EXPECT_EQ(shown->preview() != nullptr, connected);
      shoot(connected ? QStringLiteral("setting_connected") + suffix
                      : QStringLiteral("setting_no_device") + suffix);
      if (connected) {
        struct Pop {
          AppGesture* anchor;
          QString tag;
          int rightGap;
        };
        // The resolution panel ends flush with its anchor's right edge. The other two end one
        // design unit short, taken as di(222) - di(221) so it follows how those two widths are
        // scaled.
        const Pop pops[] = {
            {shown->cameraValueBox(), ResolutionSelectionPop::kTag, 0},
            {shown->videoValueBox(), RecordSelectionPop::kTag, di(222) - di(221)},
            {shown->qualityValueBox(), QualitySelectionPop::kTag, di(222) - di(221)}};
        for (const Pop& pop : pops) {
          ASSERT_TRUE(tapNow(pop.anchor));
          ASSERT_TRUE(waitFor([&] { return OverlayService::instance().isShowing(pop.tag); }));
          shoot(QStringLiteral("setting_") + pop.tag + suffix);
          const QWidget* panel = OverlayService::instance().dialogContent(pop.tag);
          ASSERT_NE(panel, nullptr);
          // A connected 16:9 camera offers rows in both lists.
          EXPECT_GT(panel->height(), di(40)) << pop.tag.toStdString();
          EXPECT_TRUE(panel->isVisible()) << pop.tag.toStdString();
          const QRect anchor = OverlayService::instance().anchorRect(pop.anchor);
          const QRect placed(panel->mapTo(m_window.get(), QPoint(0, 0)), panel->size());
          EXPECT_EQ(placed.x() + placed.width(), anchor.x() + anchor.width() - pop.rightGap);
          EXPECT_EQ(placed.y(), anchor.y() + anchor.height() - di(31));
          EXPECT_TRUE(m_window->rect().contains(placed));
          OverlayService::instance().dismiss(pop.tag);
          ASSERT_TRUE(waitFor([&] { return !OverlayService::instance().isShowing(pop.tag); }));
        }
      }
      close();
    }
    // The next pass rebuilds the fixture, now with a camera.
    TearDown();
    SetUp();
  }
}

// --- formatters -----------------------------------------------------------------------

TEST(SettingFormatTest, ResolutionTextAndAspectLabel) {
  // formatResolution gives megapixels to one decimal, then the shape and the size. For example,
  // 1920 x 1080 = 2,073,600 pixels gives 2.1MP, and 320 x 240 = 76,800 gives 0.1MP. 5:4 is named
  // in the text but labelled 1.25:1 by the popup, and a zero side gives "--" with an empty label.
  struct Case {
    int width;
    int height;
    const char* text;
    const char* label;
  };
  const Case cases[] = {
      {1920, 1080, "2.1MP 16:9 (1920*1080)", "16:9"},
      {640, 480, "0.3MP 4:3 (640*480)", "4:3"},
      {320, 240, "0.1MP 4:3 (320*240)", "4:3"},
      {1080, 1080, "1.2MP 1:1 (1080*1080)", "1:1"},
      {1280, 1024, "1.3MP 5:4 (1280*1024)", "1.25:1"},
      {0, 480, "--", ""},
      {640, 0, "--", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(formatResolution(c.width, c.height), QString::fromLatin1(c.text));
    EXPECT_EQ(ResolutionSelectionPop::_aspectRatioLabel(c.width, c.height),
              QString::fromLatin1(c.label));
  }
}

TEST(SettingFormatTest, ShapeClassesUseTheStrictTolerance) {
  // 1.30 is 0.0333 from 4/3 and counts as 4:3, while 1.28 at 0.0533 does not, so the tolerance
  // lies between those two distances. 1.25 matches no shape.
  struct Case {
    double ratio;
    AspectShape shape;
  };
  const Case cases[] = {
      {1.30, {false, false, true}},   // 0.0333 from 4:3
      {1.28, {false, false, false}},  // 0.0533
      {16.0 / 9.0, {false, true, false}}, {1.0, {true, false, false}},
      {1.25, {false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ratio);
    EXPECT_EQ(AspectShape::of(c.ratio), c.shape);
  }
  // Sizes with no shape (5:4 and a zero size) fall back to p720; 1:1 and 4:3 get their own
  // defaults.
  EXPECT_EQ(defaultRecordResolution(1280, 1024), RecordResolution::p720);
  EXPECT_EQ(defaultRecordResolution(1080, 1080), RecordResolution::square1080);
  EXPECT_EQ(defaultRecordResolution(640, 480), RecordResolution::p1024x768);
  EXPECT_EQ(defaultRecordResolution(0, 0), RecordResolution::p720);
  // Whole numbers keep ".0", and 4/3 is written with 16 decimals, the form the validate traces use
  // for the device ratio.
  EXPECT_EQ(realText(1.0), QStringLiteral("1.0"));
  EXPECT_EQ(realText(4.0 / 3.0), QStringLiteral("1.3333333333333333"));
}

}  // namespace
}  // namespace orvex
