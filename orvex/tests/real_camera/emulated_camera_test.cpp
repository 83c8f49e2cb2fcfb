// Webcams as people own them, played by the UVC emulator (tools/uvc_emulator):
// GStreamer's own v4l2 provider and source meet each profile's nodes as they
// meet a real camera's, and the whole app runs over them with nothing
// simulated but the plugin's fixture of no virtual camera. Each test runs
// under `uvc-emulator --profile FILE --`, which names the profile in
// UVC_EMULATOR_PROFILE; CTest runs each profile once (orvex_emulated_*). The
// disabled names keep the tests out of plain runs, where no emulator answers.
#include <gtest/gtest.h>

#ifdef ORVEX_HAVE_UMOCKDEV
#include <sys/resource.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>

#include "app_core/app_config.h"
#include "app_core/app_window.h"
#include "app_core/translations_service.h"
#include "base/guarded.h"
#include "base/time_source.h"
#include "capture/gstreamer_capture_service.h"
#include "intl/language_intl.h"
#include "managers/device_controller.h"
#include "managers/devices_manager.h"
#include "sdk/orvex_sdk.h"
#include "test_support/run_task.h"
#include "test_support/trace_recorder.h"
#include "tests/support/simulated_devices.h"

namespace orvex {
namespace {

constexpr int kWait_ms = 30000;

bool connected() {
  return orvexSDK().cameraManager().deviceStatus().status == DeviceStatus::connected;
}

// The profile this run is played with: its file's name without ".json".
QString profileName() {
  return QFileInfo(qEnvironmentVariable("UVC_EMULATOR_PROFILE")).completeBaseName();
}

// CPU time of this process (the emulator runs in another), in ms.
double processCpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// The number of frames of a video file's first stream and its duration.
std::pair<int, double> framesAndDuration(const QString& path) {
  QProcess ffprobe;
  ffprobe.start(QStringLiteral("ffprobe"),
                {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                 "stream=nb_read_frames:format=duration", "-of", "default=nw=1:nk=1", path});
  if (!ffprobe.waitForFinished(30000) || ffprobe.exitCode() != 0) return {-1, -1};
  const QStringList lines =
      QString::fromUtf8(ffprobe.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
  return lines.size() < 2 ? std::pair{-1, -1.0}
                          : std::pair{lines[0].trimmed().toInt(), lines[1].trimmed().toDouble()};
}

bool within(QColor actual, QColor expected, int tolerance) {
  return std::abs(actual.red() - expected.red()) <= tolerance &&
         std::abs(actual.green() - expected.green()) <= tolerance &&
         std::abs(actual.blue() - expected.blue()) <= tolerance;
}

QColor at(const QImage& image, double x, double y) {
  return image.pixelColor(int(x * (image.width() - 1)), int(y * (image.height() - 1)));
}

class EmulatedCameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* preload = std::getenv("LD_PRELOAD");
    ASSERT_TRUE(preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr &&
                !profileName().isEmpty())
        << "run under uvc-emulator --profile FILE --";
    ASSERT_TRUE(m_dir.isValid());
    m_folders.emplace(m_dir);
    TimeSource::setSpeed(1.0);
    // The capture screen's words in English, as a person reads them.
    registerLanguageIntl();
    TranslationsService::instance().start(defaultSupportLanguages(), [] {
      return AppLocale{"en", "US"};
    });
    m_window = std::make_unique<AppWindow>();
    m_window->show();
    // The virtual cameras' fixture: none, the cameras are the emulator's.
    m_fixture = m_dir.filePath(QStringLiteral("cameras.json"));
    QSaveFile file(m_fixture);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(R"({"cameras": []})") > 0 &&
                file.commit());
    m_sdk = std::make_unique<test::SimulatedSdk>();
    const auto failed = m_sdk->start(
        m_fixture,
        [this](std::unique_ptr<CaptureService>) -> std::unique_ptr<CaptureService> {
          qputenv("ORVEX_SIMULATION", m_fixture.toUtf8());
          return std::make_unique<GstreamerCaptureService>();
        },
        test::SimulatedSdk::UsbDevices::fromSystem);
    ASSERT_FALSE(failed.has_value()) << failed->toStdString();
    devicesManager();  // made as the capture screen makes it: it opens the first camera
  }

  void TearDown() override {
    if (HasFailure()) std::cerr << m_trace.lines().join(u'\n').toStdString() << std::endl;
    m_sdk.reset();
    m_window.reset();
    TranslationsService::instance().clear();
  }

  [[nodiscard]] bool traced(const QString& text) const {
    return !m_trace.lines().filter(text).isEmpty();
  }

  // Waits until the capture screen's status says `kind`'s words.
  [[nodiscard]] static bool problemShown(CaptureErrorKind kind) {
    return QTest::qWaitFor(
        [kind] {
          const UvcCameraManager& camera = orvexSDK().cameraManager();
          return camera.cameraProblem().kind == kind && !camera.problemText().isEmpty();
        },
        kWait_ms);
  }

  QTemporaryDir m_dir;
  std::optional<test::ScopedUserFolders> m_folders;
  test::TraceRecorder m_trace;
  std::unique_ptr<AppWindow> m_window;
  QString m_fixture;
  std::unique_ptr<test::SimulatedSdk> m_sdk;
};

// Each profile of tools/uvc_emulator/profiles: the format it runs at, its
// live picture, a photo in the pattern's true colours and a recording.
TEST_F(EmulatedCameraTest, DISABLED_RunsAtTheFormatOfItsKindWithTrueColours) {
  struct Expected {
    const char* profile;
    const char* format;  // as "opened at" names it
    int listed;          // cameras offered (an infrared twin is not)
  };
  const Expected table[] = {
      {"webcam-720p", "1280x720 MJPEG 30.00 fps", 1},
      {"webcam-1080p", "1920x1080 MJPEG 30.00 fps", 1},
      {"laptop-ir", "1280x720 MJPEG 30.00 fps", 1},
      {"webcam-4k", "3840x2160 MJPEG 30.00 fps", 1},
      {"hdmi-capture", "1920x1080 YUY2 60.00 fps", 1},
      {"microscope", "1600x1200 MJPEG 15.00 fps", 1},
  };
  const Expected* expected = nullptr;
  for (const Expected& row : table) {
    if (profileName() == QLatin1String(row.profile)) expected = &row;
  }
  ASSERT_NE(expected, nullptr) << "no expectations for " << profileName().toStdString();

  DevicesManager& manager = devicesManager();
  ASSERT_TRUE(QTest::qWaitFor(connected, kWait_ms)) << "the camera did not stream";
  CaptureService* service = orvexSDK().cameraManager().captureService();
  EXPECT_EQ(service->availableCameras().size(), expected->listed);
  EXPECT_TRUE(traced(QStringLiteral("opened at %1").arg(QLatin1String(expected->format))))
      << "expected " << expected->format;
  EXPECT_TRUE(traced(QStringLiteral("Matched camera by USB device: ")));

  // The live picture, and what it costs this process per frame.
  QSignalSpy frames(service, &CaptureService::previewFrameChanged);
  ASSERT_TRUE(QTest::qWaitFor([&] { return frames.count() >= 3; }, kWait_ms));
  frames.clear();
  constexpr int kMeasuredFrames = 30;
  const double cpuBefore_ms = processCpu_ms();
  QElapsedTimer shown;
  shown.start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return frames.count() >= kMeasuredFrames; }, kWait_ms))
      << "the preview stalled";
  const double cpu_ms = processCpu_ms() - cpuBefore_ms;
  std::cout << "profile " << expected->profile << ": " << expected->format << ", preview "
            << frames.count() << " frames in " << shown.elapsed() << " ms, CPU "
            << cpu_ms / frames.count() << " ms per frame" << std::endl;

  // A photo in the pattern's colours: studio range expanded once for raw,
  // full-range JPEG not at all (its codec costs a few levels).
  const QString deviceId = manager.selectedDevice()->deviceId;
  const QString photo = manager.savePath() + QStringLiteral("Photo_20260101-120000.png");
  ASSERT_TRUE(test::run(manager.findController(deviceId)->takePicture(photo)));
  const QImage picture(photo);
  ASSERT_FALSE(picture.isNull());
  const int tolerance = QString::fromLatin1(expected->format).contains(u"MJPEG") ? 6 : 3;
  const std::tuple<const char*, QColor, QColor> marks[] = {
      {"red block", at(picture, 1.0 / 16, 1.0 / 16), QColor(255, 0, 0)},
      {"grey band", at(picture, 0.5, 1.0 / 16), QColor(48, 48, 48)},
      {"first bar", at(picture, 1.0 / 14, 3.0 / 16), QColor(191, 191, 191)},
  };
  for (const auto& [what, seen, sent] : marks) {
    EXPECT_TRUE(within(seen, sent, tolerance)) << what << ": " << seen.name().toStdString();
  }

  // A recording of 45 frames of the stream (3 s at the recording's rate, to
  // which the camera's stream is brought down): frames for its whole length.
  const int id = orvexSDK().cameraManager().cameraId();
  test::run(service->startVideoRecording(id));
  frames.clear();
  QElapsedTimer recorded;
  recorded.start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return frames.count() >= 45; }, kWait_ms));
  const double streamed_s = recorded.elapsed() / 1000.0;
  const QString video = test::run(service->stopVideoRecording(id));
  const auto [count, seconds] = framesAndDuration(video);
  QFile::remove(video);
  const int rate_fps = MediaSettings{}.frameRate_fps;
  // Its start waits for the camera's next frame, which a 4K camera under a
  // sanitizer sends late: the length may fall short of the stream's by that.
  EXPECT_GE(seconds, streamed_s - 1.5) << "streamed for " << streamed_s << " s";
  EXPECT_LE(seconds, streamed_s + 0.6) << "streamed for " << streamed_s << " s";
  EXPECT_NEAR(count, seconds * rate_fps, rate_fps * 0.5) << count << " frames in " << seconds;
}

TEST_F(EmulatedCameraTest, DISABLED_ACameraInUseSaysSoAndShowsItsPictureOnceFreed) {
  ASSERT_TRUE(problemShown(CaptureErrorKind::cameraBusy));
  EXPECT_EQ(orvexSDK().cameraManager().problemText(),
            QStringLiteral("The camera is in use by another application"));
  // Nobody asks again: the other program lets go and the picture comes.
  ASSERT_TRUE(QTest::qWaitFor(connected, kWait_ms));
  EXPECT_EQ(orvexSDK().cameraManager().cameraProblem().kind, CaptureErrorKind::other);
  EXPECT_TRUE(traced(QStringLiteral("The camera is in use by another application; trying again")));
}

TEST_F(EmulatedCameraTest, DISABLED_ANodeThatMayNotBeOpenedNamesTheVideoGroup) {
  ASSERT_TRUE(problemShown(CaptureErrorKind::noPermission));
  const QString text = orvexSDK().cameraManager().problemText();
  EXPECT_TRUE(text.contains(QStringLiteral("\"video\" group")) && text.contains(u"/dev/video"))
      << text.toStdString();
  EXPECT_FALSE(connected());
}

TEST_F(EmulatedCameraTest, DISABLED_AStreamRefusedForBandwidthRunsAtTheNextCheaperFormat) {
  ASSERT_TRUE(QTest::qWaitFor(connected, kWait_ms));
  EXPECT_TRUE(
      traced(QStringLiteral("the USB bus has no room for 640x480 YUY2 30.00 fps; trying "
                            "640x480 MJPEG 30.00 fps")));
  EXPECT_TRUE(traced(QStringLiteral("opened at 640x480 MJPEG 30.00 fps")));
}

TEST_F(EmulatedCameraTest, DISABLED_ACameraHungInItsOpeningDoesNotAnswerAndTheOtherStillWorks) {
  DevicesManager& manager = devicesManager();
  const auto named = [&](const char* name) {
    const QList<UsbDevice>& devices = manager.devices();
    const auto it = std::find_if(devices.begin(), devices.end(), [name](const UsbDevice& device) {
      return device.productName.value_or(QString()) == QLatin1String(name);
    });
    return it == devices.end() ? std::optional<UsbDevice>() : std::optional<UsbDevice>(*it);
  };
  const auto select = [&](const char* name) {
    const std::optional<UsbDevice> device = named(name);
    ASSERT_TRUE(device.has_value()) << name << " is not listed";
    spawn(manager.toogleDevice(*device));
  };
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return named("Hung Test Webcam") && named("Good Test Webcam"); }, kWait_ms));
  // Whichever the start opened first, the hung one is opened.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return manager.runningOperations() == 0 &&
               (connected() ||
                orvexSDK().cameraManager().cameraProblem().kind != CaptureErrorKind::other);
      },
      kWait_ms));
  if (connected()) {
    ASSERT_NO_FATAL_FAILURE(select("Hung Test Webcam"));
  }
  ASSERT_TRUE(problemShown(CaptureErrorKind::notAnswering));
  EXPECT_EQ(orvexSDK().cameraManager().problemText(), QStringLiteral("The camera does not answer"));
  // The window goes on, and so does the other camera.
  ASSERT_TRUE(QTest::qWaitFor([&] { return manager.runningOperations() == 0; }, kWait_ms));
  ASSERT_NO_FATAL_FAILURE(select("Good Test Webcam"));
  ASSERT_TRUE(QTest::qWaitFor(connected, kWait_ms));
  EXPECT_EQ(orvexSDK().cameraManager().cameraDescription()->name,
            QStringLiteral("Good Test Webcam"));
}

TEST_F(EmulatedCameraTest, DISABLED_ACameraSilentAfterItsStartDoesNotAnswer) {
  ASSERT_TRUE(problemShown(CaptureErrorKind::notAnswering));
  EXPECT_TRUE(traced(QStringLiteral("sent no picture")));
  ASSERT_TRUE(QTest::qWaitFor([] { return devicesManager().runningOperations() == 0; }, kWait_ms));
}

TEST_F(EmulatedCameraTest, DISABLED_AnUnpluggedCameraGoesOffline) {
  DevicesManager& manager = devicesManager();
  ASSERT_TRUE(QTest::qWaitFor(connected, kWait_ms));
  ASSERT_TRUE(QTest::qWaitFor([] { return !connected(); }, kWait_ms));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !manager.selectedDevice().has_value(); }, kWait_ms));
}

TEST_F(EmulatedCameraTest, DISABLED_ACameraOfFormatsWeCannotShowNamesThem) {
  ASSERT_TRUE(problemShown(CaptureErrorKind::unsupportedFormat));
  EXPECT_EQ(orvexSDK().cameraManager().problemText(),
            QStringLiteral("The camera sends only formats Pivora cannot show: H.264"));
}

}  // namespace
}  // namespace orvex
#endif
