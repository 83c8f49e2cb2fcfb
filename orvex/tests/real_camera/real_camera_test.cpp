// The real capture path end to end: the devices manager and the device
// controller, the USB plugin library with its fixture backend, the SDK, the
// Qt Multimedia capture service on GStreamer, and the virtual cameras of
// tools/virtual_camera playing the same fixture's cameras (a live test
// pattern: pure red top-left and pure blue top-right corner blocks). Real
// ffmpeg re-encodes. Rewriting the fixture plugs and unplugs both the USB
// device and its camera, as pulling a webcam out does.
//
// The binary sets QT_MEDIA_BACKEND=gstreamer, GST_PLUGIN_PATH at the virtual
// cameras and a GStreamer registry inside the build tree (unless given).
#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>

#include "app_core/app_window.h"
#include "app_core/controllers.h"
#include "app_core/guarded.h"
#include "app_core/time_source.h"
#include "capture/multimedia_capture_service.h"
#include "capture/recording_files.h"
#include "managers/device_controller.h"
#include "managers/devices_manager.h"
#include "managers/recording_recovery.h"
#include "sdk/camera_preview_widget.h"
#include "sdk/orvex_sdk.h"
#include "test_support/trace_recorder.h"
#include "tests/support/simulated_devices.h"

namespace orvex {
namespace {

constexpr double kSpeed = 1;  // real time: the virtual cameras and GStreamer run in it
constexpr int kWaitMs = 30000;

using Camera = test::FixtureCamera;
using test::deviceIdOf;

const Camera kWebcam{"Virtual HD Webcam", "VID_1BCF&PID_2C9A", 1280, 720};
const Camera kSquare{"Virtual Square Cam", "VID_0C45&PID_6366", 720, 720};

bool waitFor(const std::function<bool()>& condition, int timeoutMs = kWaitMs) {
  return QTest::qWaitFor(condition, timeoutMs);
}

template <typename T>
T await(QCoro::Task<T>&& task) {
  return QCoro::waitFor(std::move(task));
}

QString probe(const QStringList& arguments) {
  QProcess ffprobe;
  ffprobe.start(QStringLiteral("ffprobe"), arguments);
  if (!ffprobe.waitForFinished(20000) || ffprobe.exitCode() != 0) return {};
  return QString::fromUtf8(ffprobe.readAllStandardOutput()).trimmed();
}

double durationOf(const QString& path) {
  bool ok = false;
  const double seconds =
      probe({"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path})
          .toDouble(&ok);
  return ok ? seconds : -1;
}

// "1280x720 yuv420p" of the first video stream.
QString streamOf(const QString& path) {
  return probe({"-v", "error", "-select_streams", "v:0", "-show_entries",
                "stream=width,height,pix_fmt", "-of", "csv=p=0:s=x", path})
      .replace(QStringLiteral("x") + QStringLiteral("yuv"), QStringLiteral(" yuv"));
}

bool near(QColor actual, QColor expected, int tolerance = 40) {
  return std::abs(actual.red() - expected.red()) <= tolerance &&
         std::abs(actual.green() - expected.green()) <= tolerance &&
         std::abs(actual.blue() - expected.blue()) <= tolerance;
}

// The colour at a fraction of the picture's size.
QColor at(const QImage& image, double x, double y) {
  return image.pixelColor(int(x * (image.width() - 1)), int(y * (image.height() - 1)));
}

class RealCameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    // The crash test's child writes into its parent's folders (inherited).
    if (!qEnvironmentVariableIsSet("ORVEX_CRASH_CHILD")) m_folders.emplace(m_dir);
    TimeSource::setSpeed(kSpeed);
    m_window = std::make_unique<AppWindow>();
    m_window->show();
  }

  // Each test runs in a process of its own (CTest) and ends it without taking
  // the chain down: Qt 6.4's GStreamer pipeline can deadlock while a capture
  // session is destroyed with its sink still waiting in preroll (seen here).
  void TearDown() override {
    if (HasFailure() || qEnvironmentVariableIsSet("ORVEX_TEST_TRACES")) {
      std::cerr << m_trace.lines().join(QLatin1Char('\n')).toStdString() << std::endl;
    }
    if (auto* manager = Controllers::find<DevicesManager>()) {
      EXPECT_TRUE(waitFor([manager] { return manager->runningOperations() == 0; }));
    }
    (void)m_sdk.release();     // left to the process end
    (void)m_window.release();  // (it would close the cameras)
  }

  // The chain over `cameras` with the Qt Multimedia capture service (or the
  // simulated one).
  DevicesManager& start(const QList<Camera>& cameras, bool simulated = false) {
    // One fixture file for the whole process: Qt's device monitor, and with
    // it the virtual cameras' provider, is started once per process.
    static QTemporaryDir fixtureDir;
    m_fixture = fixtureDir.filePath(QStringLiteral("devices.json"));
    EXPECT_TRUE(test::writeFixture(m_fixture, cameras));
    m_sdk = std::make_unique<test::SimulatedSdk>();
    const auto error = m_sdk->start(
        m_fixture,
        [this, simulated](
            std::unique_ptr<CaptureService> simulatedService) -> std::unique_ptr<CaptureService> {
          if (simulated) return simulatedService;
          // The virtual cameras read the fixture the plugin reads.
          qputenv("ORVEX_SIMULATION", m_fixture.toUtf8());
          return std::make_unique<MultimediaCaptureService>();
        });
    EXPECT_FALSE(error.has_value()) << error->toStdString();
    DevicesManager& manager = devicesManager();
    EXPECT_TRUE(waitFor([&] { return manager.runningOperations() == 0; }));
    return manager;
  }

  void replug(const QList<Camera>& cameras) { ASSERT_TRUE(test::writeFixture(m_fixture, cameras)); }

  [[nodiscard]] static bool connected() {
    return orvexSDK().cameraManager().deviceStatus().status == DeviceStatus::connected;
  }

  // A frame of the bound camera as the service delivers it (upright, not mirrored).
  static QImage nextFrame() {
    CaptureService* service = orvexSDK().cameraManager().captureService();
    QSignalSpy frames(service, &CaptureService::previewFrameChanged);
    if (!frames.wait(10000)) return {};
    return frames.last().at(1).value<QImage>();
  }

  QTemporaryDir m_dir;
  std::optional<test::ScopedUserFolders> m_folders;
  test::TraceRecorder m_trace;
  QString m_fixture;
  std::unique_ptr<AppWindow> m_window;
  std::unique_ptr<test::SimulatedSdk> m_sdk;
};

TEST_F(RealCameraTest, PreviewIsMirroredAndAPhotoIsUprightAtTheTargetSize) {
  DevicesManager& manager = start({kWebcam});
  ASSERT_TRUE(waitFor(connected)) << "the virtual camera did not stream";
  EXPECT_EQ(orvexSDK().cameraManager().nativeWidth(), kWebcam.width);
  EXPECT_EQ(orvexSDK().cameraManager().captureService()->availableCameras().size(), 1)
      << "the camera is listed once";

  // The preview paints the picture mirrored: blue top-left, red top-right.
  std::unique_ptr<QWidget> preview(manager.cameraPreview());
  preview->resize(640, 360);
  preview->show();
  auto* view = preview->findChild<CameraPreviewWidget*>();
  ASSERT_NE(view, nullptr);
  QImage shown;
  ASSERT_TRUE(waitFor([&] {
    shown = preview->grab().toImage();
    return near(at(shown, 0.03, 0.03), Qt::blue) && near(at(shown, 0.97, 0.03), Qt::red);
  })) << "top-left "
      << at(shown, 0.03, 0.03).name().toStdString();
  preview.reset();

  // The photo is upright and not mirrored, fitted to the target.
  const std::shared_ptr<DeviceController> controller = manager.findController(deviceIdOf(kWebcam));
  const QString photo = manager.savePath() + QStringLiteral("Photo_20260101-120000.png");
  manager.saveDeviceCameraResolution(deviceIdOf(kWebcam), CameraResolution::high);
  ASSERT_TRUE(await(controller->takePicture(photo)));
  const QImage picture(photo);
  EXPECT_EQ(picture.size(), QSize(width(CameraResolution::high), height(CameraResolution::high)));
  EXPECT_TRUE(near(at(picture, 0.03, 0.03), Qt::red))
      << at(picture, 0.03, 0.03).name().toStdString();
  EXPECT_TRUE(near(at(picture, 0.97, 0.03), Qt::blue));
}

TEST_F(RealCameraTest, ZoomCropsTheCentreOfThePreviewAndOfThePhoto) {
  DevicesManager& manager = start({kWebcam});
  ASSERT_TRUE(waitFor(connected));
  const std::shared_ptr<DeviceController> controller = manager.findController(deviceIdOf(kWebcam));
  for (const double zoom : {2.0, 3.0}) {
    SCOPED_TRACE(zoom);
    await(orvexSDK().cameraManager().setZoomLevel(zoom));
    // The corner blocks (1/8 of the picture) lie outside the centre crop.
    QImage frame;
    ASSERT_TRUE(waitFor([&] {
      frame = nextFrame();
      return !frame.isNull() && !near(at(frame, 0.02, 0.02), Qt::red);
    }));
    EXPECT_EQ(frame.size().width() * kWebcam.height, frame.size().height() * kWebcam.width);
    const QString photo = manager.savePath() + QStringLiteral("Photo_zoom%1.png").arg(int(zoom));
    ASSERT_TRUE(await(controller->takePicture(photo)));
    const QImage picture(photo);
    EXPECT_FALSE(near(at(picture, 0.02, 0.02), Qt::red));
    EXPECT_FALSE(near(at(picture, 0.98, 0.02), Qt::blue));
  }
  await(orvexSDK().cameraManager().setZoomLevel(1.0));
  ASSERT_TRUE(waitFor([&] { return near(at(nextFrame(), 0.02, 0.02), Qt::red); }));
}

TEST_F(RealCameraTest, ARecordingIsStoppedReencodedAndPlayableAt420) {
  DevicesManager& manager = start({kWebcam});
  ASSERT_TRUE(waitFor(connected));
  const std::shared_ptr<DeviceController> controller = manager.findController(deviceIdOf(kWebcam));
  const QString path = manager.savePath() + QStringLiteral("Video_20260101-120000.mp4");
  manager.setRecordResolution(RecordResolution::p640x480);
  ASSERT_TRUE(await(controller->startRecording(path)));
  QTest::qWait(3000);
  ASSERT_TRUE(await(controller->stopRecording({})));
  EXPECT_GE(durationOf(path), 2.0);
  EXPECT_EQ(streamOf(path), QStringLiteral("640x360 yuv420p"));
  EXPECT_FALSE(QFileInfo::exists(VideoCompressor::temporaryPathFor(path)));
}

TEST_F(RealCameraTest, UnplugTakesThePreviewOfflineAndKeepsARunningRecording) {
  DevicesManager& manager = start({kWebcam, kSquare});
  ASSERT_TRUE(waitFor(connected));
  ASSERT_EQ(manager.selectedDevice()->deviceId, deviceIdOf(kWebcam));
  QSignalSpy kept(&orvexSDK().cameraManager(), &UvcCameraManager::recordingKept);
  const std::shared_ptr<DeviceController> controller = manager.findController(deviceIdOf(kWebcam));
  const QString path = manager.savePath() + QStringLiteral("Video_20260101-120000.mp4");
  ASSERT_TRUE(await(controller->startRecording(path)));
  QTest::qWait(5000);

  replug({kSquare});
  ASSERT_TRUE(waitFor([&] { return kept.count() == 1; }));
  EXPECT_GE(durationOf(path), 4.0);
  // The other camera is opened and streams.
  ASSERT_TRUE(waitFor([&] {
    return manager.selectedDevice() && manager.selectedDevice()->deviceId == deviceIdOf(kSquare) &&
           connected();
  }));
  EXPECT_FALSE(orvexSDK().cameraManager().isRecordingBusy());

  // The last camera goes while it previews: the status leaves "connected".
  replug({});
  ASSERT_TRUE(waitFor([] { return !connected(); }));
  EXPECT_FALSE(manager.selectedDevice().has_value());
}

TEST_F(RealCameraTest, SwitchingCameraWhileRecordingKeepsTheRecording) {
  DevicesManager& manager = start({kWebcam, kSquare});
  ASSERT_TRUE(waitFor(connected));
  QSignalSpy kept(&orvexSDK().cameraManager(), &UvcCameraManager::recordingKept);
  const QString path = manager.savePath() + QStringLiteral("Video_20260101-120000.mp4");
  ASSERT_TRUE(await(manager.findController(deviceIdOf(kWebcam))->startRecording(path)));
  QTest::qWait(2500);
  spawn(manager.toogleDevice(manager.devices().at(1)));
  ASSERT_TRUE(waitFor([&] { return kept.count() == 1; }));
  EXPECT_GE(durationOf(path), 1.5);
  EXPECT_FALSE(orvexSDK().cameraManager().isRecordingBusy());
}

TEST_F(RealCameraTest, ClosingTheWindowWhileRecordingKeepsTheRecording) {
  DevicesManager& manager = start({kWebcam});
  ASSERT_TRUE(waitFor(connected));
  QSignalSpy kept(&orvexSDK().cameraManager(), &UvcCameraManager::recordingKept);
  const QString path = manager.savePath() + QStringLiteral("Video_20260101-120000.mp4");
  ASSERT_TRUE(await(manager.findController(deviceIdOf(kWebcam))->startRecording(path)));
  QTest::qWait(2500);
  m_window->close();
  ASSERT_TRUE(waitFor([&] { return !m_window->isVisible(); }));
  ASSERT_TRUE(waitFor([&] { return kept.count() == 1; }));
  EXPECT_GE(durationOf(path), 1.5);
  EXPECT_FALSE(orvexSDK().cameraManager().isRecordingBusy());
}

TEST_F(RealCameraTest, AStreamThatHangsTakesTheStatusOutOfConnectedWithTheError) {
  start({kWebcam});
  ASSERT_TRUE(waitFor(connected));
  Camera hung = kWebcam;
  hung.stalled = true;
  replug({hung});
  // Revived twice, then given up on.
  ASSERT_TRUE(waitFor([] { return !connected(); }));
  const DeviceStatusInfo status = orvexSDK().cameraManager().deviceStatus();
  EXPECT_EQ(status.status, DeviceStatus::disconnected);
  EXPECT_EQ(status.errorMessage.value_or(QString()),
            QStringLiteral("The camera stopped sending pictures"));
  // (A start that froze may have been revived before: the last two are the hang's.)
  const QStringList revivals = m_trace.lines().filter(QStringLiteral("; restarting it"));
  ASSERT_GE(revivals.size(), 2);
  EXPECT_TRUE(revivals[revivals.size() - 2].endsWith(QStringLiteral("(1 of 2)")));
  EXPECT_TRUE(revivals.last().endsWith(QStringLiteral("(2 of 2)")));
}

// The child of the crash tests (run by them only): records until it is killed.
TEST_F(RealCameraTest, DISABLED_ChildRecordsUntilKilled) {
  const QByteArray backend = qgetenv("ORVEX_CRASH_CHILD");
  ASSERT_FALSE(backend.isEmpty()) << "run by the crash tests";
  DevicesManager& manager = start({kWebcam}, backend == "simulated");
  ASSERT_TRUE(waitFor(connected));
  const QString path = manager.savePath() + QStringLiteral("Video_20260101-120000.mp4");
  ASSERT_TRUE(await(manager.findController(deviceIdOf(kWebcam))->startRecording(path)));
  std::cout << "RECORDING" << std::endl;
  QTest::qWait(600000);
}

// Kills a child process 5 s into a recording on `backend`, then runs the next
// start's recovery: the album must hold what was recorded.
void crashAndRecover(const char* backend, const QString& album) {
  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("ORVEX_CRASH_CHILD"), QString::fromLatin1(backend));
  child.setProcessEnvironment(environment);  // this test's folders (HOME and the XDG ones)
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=RealCameraTest.DISABLED_ChildRecordsUntilKilled"),
               QStringLiteral("--gtest_also_run_disabled_tests")});
  ASSERT_TRUE(waitFor([&] {
    return child.state() == QProcess::NotRunning ||
           QString::fromUtf8(child.peek(1 << 16)).contains(QStringLiteral("RECORDING"));
  }));
  ASSERT_EQ(child.state(), QProcess::Running) << child.readAllStandardOutput().toStdString();
  QTest::qWait(5000);
  child.kill();  // SIGKILL: no clean-up at all
  ASSERT_TRUE(child.waitForFinished(10000));

  const RecoveryReport report = await(recoverRecordings(album));
  ASSERT_EQ(report.recovered.size(), 1) << report.failed.join(u' ').toStdString();
  EXPECT_GE(durationOf(report.recovered.first()), 3.0);
  EXPECT_TRUE(leftoverRecordings().isEmpty());
}

TEST_F(RealCameraTest, AQtMultimediaRecordingCutByACrashIsRecoveredAtTheNextStart) {
  crashAndRecover("multimedia", m_dir.filePath(QStringLiteral("album")));
}

// The simulated backend needs no virtual camera of Qt's: it runs by default.
using CrashRecoveryTest = RealCameraTest;
TEST_F(CrashRecoveryTest, ASimulatedRecordingCutByACrashIsRecoveredAtTheNextStart) {
  crashAndRecover("simulated", m_dir.filePath(QStringLiteral("album")));
}

}  // namespace
}  // namespace orvex

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  orvex::test::useVirtualCameras(PIVORA_VCAM_PLUGIN_DIR, PIVORA_GST_REGISTRY);
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setOrganizationName(QStringLiteral("PivoraTest"));
  QApplication::setApplicationName(QStringLiteral("orvex_real_camera_tests"));
  QStandardPaths::setTestModeEnabled(true);
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  // No teardown of Qt's media pipelines (see RealCameraTest::TearDown).
  std::fflush(nullptr);
  std::_Exit(result);
}
