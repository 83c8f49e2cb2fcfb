// The real capture path end to end: the devices manager and the device
// controller, the USB plugin library with its fixture backend, the SDK, the
// GStreamer capture service, and the virtual cameras of tools/virtual_camera
// playing the same fixture's cameras (a live test pattern: pure red top-left
// and pure blue top-right corner blocks, see test_pattern.h). Real ffmpeg
// re-encodes. Rewriting the fixture plugs and unplugs both the USB device and
// its camera, as pulling a webcam out does.
//
// The binary sets GST_PLUGIN_PATH at the virtual cameras and a GStreamer
// registry inside the build tree (unless given).
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "app_core/app_window.h"
#include "app_core/controllers.h"
#include "base/guarded.h"
#include "base/time_source.h"
#include "capture/gstreamer_capture_service.h"
#include "capture/recording_files.h"
#include "controls/camera_controls.h"
#include "managers/device_controller.h"
#include "managers/devices_manager.h"
#include "managers/recording_recovery.h"
#include "sdk/camera_preview_widget.h"
#include "sdk/orvex_sdk.h"
#include "test_pattern.h"
#include "test_support/pattern_measures.h"
#include "test_support/run_task.h"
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
  return test::run(std::move(task));
}

QString probe(const QStringList& arguments) {
  QProcess ffprobe;
  ffprobe.start(QStringLiteral("ffprobe"), arguments);
  if (!ffprobe.waitForFinished(20000) || ffprobe.exitCode() != 0) return {};
  return QString::fromUtf8(ffprobe.readAllStandardOutput()).trimmed();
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

// Frame `index` (0 first) of a video file as an image, decoded by ffmpeg.
QImage frameOfVideo(const QString& video, int index, const QString& folder) {
  const QString png = folder + QStringLiteral("/frame.png");
  QFile::remove(png);
  QProcess ffmpeg;
  ffmpeg.start(QStringLiteral("ffmpeg"),
               {"-v", "error", "-i", video, "-vf", QStringLiteral("select=eq(n\\,%1)").arg(index),
                "-frames:v", "1", "-y", png});
  if (!ffmpeg.waitForFinished(30000) || ffmpeg.exitCode() != 0) return {};
  return QImage(png);
}

// --- sound and frame rate, read back from a file ---------------------------

QByteArray decoded(const QStringList& arguments) {
  QProcess ffmpeg;
  QStringList all{"-v", "error", "-nostdin"};
  all << arguments;
  ffmpeg.start(QStringLiteral("ffmpeg"), all);
  if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) return {};
  return ffmpeg.readAllStandardOutput();
}

// A stream of a file: "aac", its start and length in seconds; an empty codec
// when the file has no such stream.
struct Track {
  QString codec;
  double start_s = 0;
  double length_s = 0;
};
Track trackOf(const QString& path, const char* kind) {
  const QStringList fields =
      probe({"-v", "error", "-select_streams", QStringLiteral("%1:0").arg(kind), "-show_entries",
             "stream=codec_name,start_time,duration", "-of", "csv=p=0", path})
          .split(QLatin1Char(','));
  if (fields.size() < 3) return {};
  return {fields[0], fields[1].toDouble(), fields[2].toDouble()};
}

// The sound of a file's first audio stream, mono 48 kHz.
std::vector<qint16> soundOf(const QString& path) {
  const QByteArray raw =
      decoded({"-i", path, "-map", "0:a:0", "-ac", "1", "-ar", "48000", "-f", "s16le", "-"});
  std::vector<qint16> samples(std::size_t(raw.size()) / 2);
  std::memcpy(samples.data(), raw.constData(), samples.size() * 2);
  return samples;
}

// When the sync marks' bursts begin, in the file's seconds.
QList<double> burstsOf(const QString& path) {
  const std::vector<qint16> sound = soundOf(path);
  const double start = trackOf(path, "a").start_s;
  QList<double> bursts;
  std::size_t quietSince = 0;
  for (std::size_t i = 0; i < sound.size(); ++i) {
    if (std::abs(int(sound[i])) < 12000) continue;
    // A burst after half a second of the quiet tone.
    if (i - quietSince > 24000 || bursts.isEmpty()) bursts << start + double(i) / 48000.0;
    quietSince = i;
  }
  return bursts;
}

// When the sync marks' white flashes begin, in the file's seconds. A flash
// already lit in the first frame began before the file (its burst may have
// ended before the sound's first sample), so it is not one.
QList<double> flashesOf(const QString& path) {
  const QStringList times = probe({"-v", "error", "-select_streams", "v:0", "-show_entries",
                                   "frame=pts_time", "-of", "default=nw=1:nk=1", path})
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  const QByteArray grey = decoded({"-i", path, "-map", "0:v:0", "-vf", "scale=8:8,format=gray",
                                   "-fps_mode", "passthrough", "-f", "rawvideo", "-"});
  QList<double> flashes;
  bool wasWhite = true;
  for (qsizetype frame = 0; frame < times.size() && (frame + 1) * 64 <= grey.size(); ++frame) {
    int sum = 0;
    for (int i = 0; i < 64; ++i) sum += quint8(grey[frame * 64 + i]);
    const bool white = sum / 64 > 200;
    if (white && !wasWhite) flashes << times[frame].toDouble();
    wasWhite = white;
  }
  return flashes;
}

// The frequency of the sound, by its rising crossings of a band around zero
// (the codec's noise near zero makes no crossing), between the first and
// the last.
double toneOf(const QString& path) {
  const std::vector<qint16> sound = soundOf(path);
  constexpr int kBand = 300;
  bool low = false;
  std::size_t first = 0;
  std::size_t last = 0;
  int rises = 0;
  for (std::size_t i = 0; i < sound.size(); ++i) {
    if (sound[i] < -kBand) low = true;
    if (low && sound[i] > kBand) {
      low = false;
      if (rises++ == 0) first = i;
      last = i;
    }
  }
  return rises > 1 ? (rises - 1) / (double(last - first) / 48000.0) : 0;
}

// Frames per second that differ from the one before (ffmpeg's mpdecimate).
double distinctFramesPerSecond(const QString& path) {
  const QByteArray sums = decoded({"-i", path, "-map", "0:v:0", "-vf", "mpdecimate", "-fps_mode",
                                   "vfr", "-f", "framemd5", "-"});
  int frames = 0;
  for (const QByteArray& line : sums.split('\n'))
    frames += !line.isEmpty() && !line.startsWith('#');
  const double length = trackOf(path, "v").length_s;
  return length > 0 ? frames / length : 0;
}

void setRecordingOptions(bool sound, RecordQuality quality) {
  orvexSDK().cameraManager().setRecordingOptions(RecordingOptions{sound, quality});
}

// The number of frames of a video file's first stream, counted by decoding.
int framesOf(const QString& path) {
  bool ok = false;
  const int frames = probe({"-v", "error", "-count_frames", "-select_streams", "v:0",
                            "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", path})
                         .toInt(&ok);
  return ok ? frames : -1;
}

// The tag a virtual camera of the fixture draws (see test_pattern.h).
quint32 tagOf(const test::FixtureCamera& camera) {
  const std::string key = std::string(camera.name) + '\x1f' + "1" + "USB\\" + camera.vidPid + "\\" +
                          camera.serial + '\x1f' + "0";
  return pivora_vcam::CameraTag(key);
}

// The tag code read off an upright picture of the pattern.
quint32 tagIn(const QImage& image) {
  const int y = int(image.height() * (6.0 + 14.0 / 16.0) / 8.0);
  quint32 tag = 0;
  for (int bit = 0; bit < 32; ++bit) {
    const int x = int((bit + 0.5) * image.width() / 32.0);
    tag = (tag << 1) | (qGray(image.pixel(x, y)) > 128 ? 1U : 0U);
  }
  return tag;
}

// Whether `actual` is within `tolerance` levels of `expected` in each channel.
bool exact(QColor actual, QColor expected, int tolerance = 3) {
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

  // The whole chain is torn down as at a normal exit: a teardown that hangs
  // is a fault of the product.
  void TearDown() override {
    if (HasFailure() || qEnvironmentVariableIsSet("ORVEX_TEST_TRACES")) {
      std::cerr << m_trace.lines().join(QLatin1Char('\n')).toStdString() << std::endl;
    }
    if (auto* manager = Controllers::find<DevicesManager>()) {
      EXPECT_TRUE(waitFor([manager] { return manager->runningOperations() == 0; }));
    }
    m_sdk.reset();
    m_window.reset();
  }

  // The chain over `cameras` with the GStreamer capture service (or the
  // simulated one).
  DevicesManager& start(const QList<Camera>& cameras, bool simulated = false) {
    // One fixture file for the whole process: the virtual cameras watch the
    // file ORVEX_SIMULATION named when they were first asked.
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
          return std::make_unique<GstreamerCaptureService>();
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

  // Selects the device of `camera` (when it is not selected yet) and waits
  // until it is bound, connected and settled.
  static ::testing::AssertionResult select(DevicesManager& manager, const Camera& camera) {
    const QString id = deviceIdOf(camera);
    const auto device = std::find_if(manager.devices().begin(), manager.devices().end(),
                                     [&](const UsbDevice& d) { return d.deviceId == id; });
    if (device == manager.devices().end()) {
      return ::testing::AssertionFailure() << camera.name << " is not listed";
    }
    if (!manager.selectedDevice() || manager.selectedDevice()->deviceId != id) {
      spawn(manager.toogleDevice(*device));
    }
    if (!waitFor([&] {
          return manager.selectedDevice() && manager.selectedDevice()->deviceId == id &&
                 connected() && manager.runningOperations() == 0;
        })) {
      return ::testing::AssertionFailure() << camera.name << " was not bound and connected";
    }
    return ::testing::AssertionSuccess();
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
  ASSERT_TRUE(test::waitForRecorded(std::chrono::seconds(3)));
  ASSERT_TRUE(await(controller->stopRecording({})));
  EXPECT_GE(test::videoDuration_s(path), 2.0);
  EXPECT_EQ(streamOf(path), QStringLiteral("640x360 yuv420p"));
  EXPECT_FALSE(QFileInfo::exists(VideoCompressor::temporaryPathFor(path)));
}

TEST_F(RealCameraTest, UnplugTakesThePreviewOfflineAndKeepsARunningRecording) {
  // With the sound of the camera's own microphone, which goes with it.
  Camera webcam = kWebcam;
  webcam.microphoneTone_hz = 440;
  DevicesManager& manager = start({webcam, kSquare});
  ASSERT_TRUE(waitFor(connected));
  ASSERT_EQ(manager.selectedDevice()->deviceId, deviceIdOf(kWebcam));
  setRecordingOptions(true, RecordQuality::standard);
  QSignalSpy kept(&orvexSDK().cameraManager(), &UvcCameraManager::recordingKept);
  const std::shared_ptr<DeviceController> controller = manager.findController(deviceIdOf(kWebcam));
  const QString path = manager.savePath() + QStringLiteral("Video_20260101-120000.mp4");
  ASSERT_TRUE(await(controller->startRecording(path)));
  ASSERT_TRUE(test::waitForRecorded(std::chrono::seconds(5)));

  replug({kSquare});
  ASSERT_TRUE(waitFor([&] { return kept.count() == 1; }));
  EXPECT_GE(test::videoDuration_s(path), 4.0);
  EXPECT_EQ(trackOf(path, "a").codec, QStringLiteral("aac"));
  EXPECT_GE(trackOf(path, "a").length_s, 3.5);
  // The other camera is opened and streams.
  ASSERT_TRUE(waitFor([&] {
    return manager.selectedDevice() && manager.selectedDevice()->deviceId == deviceIdOf(kSquare) &&
           connected();
  }));
  EXPECT_FALSE(orvexSDK().cameraManager().isRecordingBusy());

  // The last camera goes while it previews: the status leaves "connected".
  replug({});
  ASSERT_TRUE(waitFor([] { return !connected(); }));
  // The selection goes with the USB device's removal (which may come after
  // the camera's own error).
  EXPECT_TRUE(waitFor([&] { return !manager.selectedDevice().has_value(); }));
}

// A recording with sound from the camera's own microphone: an AAC track as
// long as the picture, and the marks the camera shows and plays at the same
// instants within one frame of each other in the album's video.
TEST_F(RealCameraTest, SoundFromTheCamerasOwnMicrophoneStaysInSyncWithThePicture) {
  Camera camera = kWebcam;
  camera.microphoneTone_hz = 440;
  camera.syncMarks = true;
  DevicesManager& manager = start({camera});
  ASSERT_TRUE(waitFor(connected));
  EXPECT_EQ(orvexSDK().cameraManager().soundInput().kind, SoundInput::Kind::cameraMicrophone);
  setRecordingOptions(true, RecordQuality::standard);
  const std::shared_ptr<DeviceController> controller = manager.findController(deviceIdOf(camera));
  const QString path = manager.savePath() + QStringLiteral("Video_20260101-120000.mp4");
  manager.setRecordResolution(RecordResolution::p640x480);
  ASSERT_TRUE(await(controller->startRecording(path)));
  ASSERT_TRUE(test::waitForRecorded(std::chrono::milliseconds(4500)));
  ASSERT_TRUE(await(controller->stopRecording({})));

  const Track sound = trackOf(path, "a");
  const Track picture = trackOf(path, "v");
  EXPECT_EQ(sound.codec, QStringLiteral("aac"));
  EXPECT_NEAR(sound.length_s, picture.length_s, 0.2);
  const double frame_s = 1.0 / UvcCameraManager::captureSettings().frameRate_fps;
  // A flash within a frame of either end of the sound may have its burst
  // outside the sound track.
  QList<double> flashes = flashesOf(path);
  flashes.removeIf([&](double flash) {
    return flash < sound.start_s + frame_s || flash > sound.start_s + sound.length_s - frame_s;
  });
  const QList<double> bursts = burstsOf(path);
  ASSERT_GE(flashes.size(), 3) << "flashes";
  ASSERT_GE(bursts.size(), 3) << "bursts";
  for (const double flash : flashes) {
    double nearest = bursts.first();
    for (const double burst : bursts) {
      if (std::abs(burst - flash) < std::abs(nearest - flash)) nearest = burst;
    }
    EXPECT_LE(std::abs(flash - nearest), frame_s)
        << "flash at " << flash << " s, burst at " << nearest;
  }
}

// Two cameras with microphones of their own: each recording has its own
// camera's tone.
TEST_F(RealCameraTest, EachCameraRecordsTheSoundOfItsOwnMicrophone) {
  Camera webcam = kWebcam;
  webcam.microphoneTone_hz = 440;
  Camera square = kSquare;
  square.microphoneTone_hz = 1000;
  DevicesManager& manager = start({webcam, square});
  ASSERT_TRUE(waitFor(connected));
  setRecordingOptions(true, RecordQuality::standard);
  int n = 0;
  for (const Camera& camera : {webcam, square}) {
    SCOPED_TRACE(camera.name);
    ASSERT_TRUE(select(manager, camera));
    const std::shared_ptr<DeviceController> controller = manager.findController(deviceIdOf(camera));
    const QString path = manager.savePath() + QStringLiteral("Video_20260101-12000%1.mp4").arg(n++);
    ASSERT_TRUE(await(controller->startRecording(path)));
    ASSERT_TRUE(test::waitForRecorded(std::chrono::milliseconds(2500)));
    ASSERT_TRUE(await(controller->stopRecording({})));
    EXPECT_NEAR(toneOf(path), camera.microphoneTone_hz, camera.microphoneTone_hz * 0.05);
  }
}

// Standard records the capture settings' rate and no sound unless asked;
// High records the camera's own rate (30 fps here).
TEST_F(RealCameraTest, HighQualityRecordsTheCamerasRateAndStandardTheCaptureRate) {
  Camera camera = kWebcam;
  camera.microphoneTone_hz = 440;
  DevicesManager& manager = start({camera});
  ASSERT_TRUE(waitFor(connected));
  const std::shared_ptr<DeviceController> controller = manager.findController(deviceIdOf(camera));
  manager.setRecordResolution(RecordResolution::p640x480);
  struct Case {
    RecordQuality quality;
    double minimum_fps, maximum_fps;
  } const cases[] = {{RecordQuality::standard, 13, 17}, {RecordQuality::high, 25, 31}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.quality));
    setRecordingOptions(false, c.quality);
    const QString path = manager.savePath() + QStringLiteral("Video_20260101-12000%1.mp4").arg(n++);
    ASSERT_TRUE(await(controller->startRecording(path)));
    ASSERT_TRUE(test::waitForRecorded(std::chrono::milliseconds(3000)));
    ASSERT_TRUE(await(controller->stopRecording({})));
    const double distinct = distinctFramesPerSecond(path);
    EXPECT_GE(distinct, c.minimum_fps);
    EXPECT_LE(distinct, c.maximum_fps);
    EXPECT_TRUE(trackOf(path, "a").codec.isEmpty()) << "sound off, yet an audio track";
  }
}

// A microphone there but no AAC encoder installed: the recording is made
// without sound, and the user is told so (as with no microphone at all).
TEST_F(RealCameraTest, WithoutAnAacEncoderARecordingWithSoundIsSilentAndSaysSo) {
  // This process's registry only (CTest runs each test alone).
  gst_init(nullptr, nullptr);
  GstRegistry* registry = gst_registry_get();
  for (const char* name : {"avenc_aac", "voaacenc", "fdkaacenc"}) {
    if (GstPluginFeature* feature = gst_registry_lookup_feature(registry, name)) {
      gst_registry_remove_feature(registry, feature);
      gst_object_unref(feature);
    }
  }
  Camera camera = kWebcam;
  camera.microphoneTone_hz = 440;
  DevicesManager& manager = start({camera});
  ASSERT_TRUE(waitFor(connected));
  setRecordingOptions(true, RecordQuality::standard);
  QSignalSpy silent(&orvexSDK().cameraManager(), &UvcCameraManager::recordingWithoutSound);
  const std::shared_ptr<DeviceController> controller = manager.findController(deviceIdOf(camera));
  const QString path = manager.savePath() + QStringLiteral("Video_20260101-120000.mp4");
  ASSERT_TRUE(await(controller->startRecording(path)));
  ASSERT_TRUE(test::waitForRecorded(std::chrono::milliseconds(1500)));
  ASSERT_TRUE(await(controller->stopRecording({})));
  EXPECT_EQ(silent.count(), 1);
  EXPECT_TRUE(trackOf(path, "a").codec.isEmpty());
  EXPECT_GE(test::videoDuration_s(path), 1.0);
}

// The virtual camera applies its own controls to its picture, as a real one
// does in its processing: what the user sets shows at once, comes back after
// a re-plug, and the zoom steps drive its optical zoom instead of the crop.
TEST_F(RealCameraTest, TheCamerasOwnControlsChangeItsPictureAndComeBackAfterAReplug) {
  const auto integer = [](const char* id, int min, int max, int defaultValue) {
    return QJsonObject{
        {"id", id}, {"type", "int"}, {"min", min}, {"max", max}, {"default", defaultValue}};
  };
  Camera camera = kWebcam;
  camera.controls = {integer("brightness", -64, 64, 0), integer("zoom_absolute", 100, 500, 100)};
  DevicesManager& manager = start({camera});
  UvcCameraManager& sdk = orvexSDK().cameraManager();
  const auto loadedControls = [&sdk]() -> CameraControls* {
    CameraControls* controls = nullptr;
    const bool loaded = waitFor([&] {
      controls = connected() ? sdk.cameraControls() : nullptr;
      return controls != nullptr && controls->isLoaded();
    });
    return loaded ? controls : nullptr;
  };
  const auto valueOf = [](CameraControls* controls, const char* id) {
    return controls->control(QLatin1String(id)).value_or(CameraControl{}).value;
  };
  CameraControls* controls = loadedControls();
  ASSERT_NE(controls, nullptr);
  const double plain = test::meanLuma(nextFrame());
  ASSERT_GT(plain, 10);

  controls->setValue(QStringLiteral("brightness"), 48);
  EXPECT_TRUE(waitFor([&] { return test::meanLuma(nextFrame()) > plain + 40; }));

  replug({});
  // Out as the application sees it (the USB device's removal too), then back in.
  ASSERT_TRUE(waitFor([&] { return !connected() && !manager.selectedDevice().has_value(); }));
  replug({camera});
  controls = loadedControls();
  ASSERT_NE(controls, nullptr);
  EXPECT_TRUE(waitFor([&] { return valueOf(controls, "brightness") == 48; }));
  EXPECT_TRUE(waitFor([&] { return test::meanLuma(nextFrame()) > plain + 40; }));

  controls->resetToDefaults();
  EXPECT_TRUE(waitFor([&] { return std::abs(test::meanLuma(nextFrame()) - plain) < 4; }))
      << "plain " << plain;

  const int unzoomed = test::middleBarWidth(nextFrame());
  ASSERT_GT(unzoomed, 100);
  await(sdk.setZoomLevel(2.0));
  EXPECT_TRUE(waitFor([&] { return valueOf(controls, "zoom_absolute") == 500; }));
  // The optical zoom alone (2x), not the crop on top of it (4x).
  EXPECT_TRUE(waitFor([&] {
    return std::abs(test::middleBarWidth(nextFrame()) - 2 * unzoomed) <= unzoomed / 10;
  })) << "unzoomed "
      << unzoomed << ", now " << test::middleBarWidth(nextFrame());
}

TEST_F(RealCameraTest, SwitchingCameraWhileRecordingKeepsTheRecording) {
  DevicesManager& manager = start({kWebcam, kSquare});
  ASSERT_TRUE(waitFor(connected));
  QSignalSpy kept(&orvexSDK().cameraManager(), &UvcCameraManager::recordingKept);
  const QString path = manager.savePath() + QStringLiteral("Video_20260101-120000.mp4");
  ASSERT_TRUE(await(manager.findController(deviceIdOf(kWebcam))->startRecording(path)));
  ASSERT_TRUE(test::waitForRecorded(std::chrono::milliseconds(2500)));
  spawn(manager.toogleDevice(manager.devices().at(1)));
  ASSERT_TRUE(waitFor([&] { return kept.count() == 1; }));
  EXPECT_GE(test::videoDuration_s(path), 1.5);
  EXPECT_FALSE(orvexSDK().cameraManager().isRecordingBusy());
}

TEST_F(RealCameraTest, TwoCamerasOfOneModelEachShowTheirOwnPicture) {
  // Same name, same vendor and product: only the serial numbers differ.
  Camera first{"Virtual Twin Cam", "VID_2B8D&PID_0A11", 640, 480};
  first.serial = "TWIN0001";
  Camera second = first;
  second.serial = "TWIN0002";
  DevicesManager& manager = start({first, second});
  ASSERT_TRUE(waitFor(connected));
  ASSERT_EQ(manager.devices().size(), 2);
  for (const Camera& camera : {first, second}) {
    SCOPED_TRACE(camera.serial);
    ASSERT_TRUE(select(manager, camera));
    QImage frame;
    ASSERT_TRUE(waitFor([&] {
      frame = nextFrame();
      return !frame.isNull() && tagIn(frame) == tagOf(camera);
    })) << "shown: "
        << std::hex << (frame.isNull() ? 0U : tagIn(frame)) << ", this camera's: " << tagOf(camera)
        << ", the other's: " << tagOf(camera.serial == first.serial ? second : first);
  }
  EXPECT_EQ(m_trace.lines().filter(QStringLiteral("Matched camera by USB device: ")).size(), 2);
}

// Photos and recordings carry the pattern's exact colours: a camera's studio
// range is expanded once, and full-range MJPEG is not expanded at all.
class TrueColourTest : public RealCameraTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(TrueColourTest, PhotosAndRecordingsKeepThePatternsColours) {
  Camera camera = kWebcam;
  camera.pixelFormat = GetParam();
  DevicesManager& manager = start({camera});
  ASSERT_TRUE(waitFor(connected));
  const std::shared_ptr<DeviceController> controller = manager.findController(deviceIdOf(camera));
  const QString photo = manager.savePath() + QStringLiteral("Photo_20260101-120000.png");
  manager.saveDeviceCameraResolution(deviceIdOf(camera), CameraResolution::high);
  ASSERT_TRUE(await(controller->takePicture(photo)));

  // A frame of a recording as the capture service wrote it, at High quality:
  // the colours, not what 200 kbit/s leaves of a flat area (x264 shifts its
  // chroma by a few levels there in the first second).
  setRecordingOptions(false, RecordQuality::high);
  CaptureService* service = orvexSDK().cameraManager().captureService();
  const int id = orvexSDK().cameraManager().cameraId();
  await(service->startVideoRecording(id));
  ASSERT_TRUE(test::waitForRecorded(std::chrono::milliseconds(1500), service, id));
  const QString video = await(service->stopVideoRecording(id));
  const QImage recorded = frameOfVideo(video, 10, m_dir.path());
  QFile::remove(video);

  // A range compressed twice moves red by 16 and the grey by 9. A frame of an
  // MJPEG camera's recording went through two lossy codecs (the camera's
  // JPEG, then H.264 at the capture bit rate), each a few levels off on
  // saturated red.
  const bool twoCodecs = camera.pixelFormat == std::string_view("MJPEG");
  const std::tuple<const char*, QImage, int> pictures[] = {
      {"photo", QImage(photo), 3}, {"recording", recorded, twoCodecs ? 6 : 3}};
  for (const auto& [what, picture, tolerance] : pictures) {
    SCOPED_TRACE(what);
    ASSERT_FALSE(picture.isNull());
    // Rows [0, h/8): grey 48 with a red block at the left; bars below (read
    // above the rows the moving box sweeps, [5h/16, 7h/16)).
    const QColor red = at(picture, 1.0 / 16, 1.0 / 16);
    const QColor grey = at(picture, 0.5, 1.0 / 16);
    const QColor bar = at(picture, 1.0 / 14, 3.0 / 16);
    EXPECT_TRUE(exact(red, QColor(255, 0, 0), tolerance)) << red.name().toStdString();
    EXPECT_TRUE(exact(grey, QColor(48, 48, 48), tolerance)) << grey.name().toStdString();
    EXPECT_TRUE(exact(bar, QColor(191, 191, 191), tolerance)) << bar.name().toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, TrueColourTest, ::testing::Values("YUY2", "MJPEG"));

TEST_F(RealCameraTest, ARecordingAtAZoomShowsTheZoomedField) {
  start({kWebcam});
  ASSERT_TRUE(waitFor(connected));
  await(orvexSDK().cameraManager().setZoomLevel(3.0));
  CaptureService* service = orvexSDK().cameraManager().captureService();
  const int id = orvexSDK().cameraManager().cameraId();
  await(service->startVideoRecording(id));
  ASSERT_TRUE(test::waitForRecorded(std::chrono::milliseconds(1500), service, id));
  const QString video = await(service->stopVideoRecording(id));
  EXPECT_EQ(streamOf(video), QStringLiteral("1280x720 yuv420p")) << "the recording's full size";
  const QImage frame = frameOfVideo(video, 5, m_dir.path());
  QFile::remove(video);
  ASSERT_FALSE(frame.isNull());
  // The corner blocks lie outside the centre third; the bars fill it.
  EXPECT_FALSE(near(at(frame, 0.02, 0.02), Qt::red)) << at(frame, 0.02, 0.02).name().toStdString();
  EXPECT_FALSE(near(at(frame, 0.98, 0.02), Qt::blue));
}

// Open, preview, record 2 s, stop, switch to the other camera, dispose: 50
// times over, while another process keeps a core busy. No recording comes
// out empty or short, no preview freezes.
TEST_F(RealCameraTest, FiftyCyclesOfRecordingAndSwitchingUnderLoadLoseNothing) {
  // The capture service alone over two virtual cameras.
  static QTemporaryDir fixtureDir;
  m_fixture = fixtureDir.filePath(QStringLiteral("devices.json"));
  ASSERT_TRUE(
      test::writeFixture(m_fixture, {Camera{"Virtual Small Cam", "VID_1BCF&PID_2C9B", 640, 480},
                                     Camera{"Virtual Other Cam", "VID_0C45&PID_6367", 640, 480}}));
  qputenv("ORVEX_SIMULATION", m_fixture.toUtf8());
  auto owned = std::make_unique<GstreamerCaptureService>();
  CaptureService* service = owned.get();

  QProcess busy;
  busy.setStandardOutputFile(QProcess::nullDevice());
  busy.start(QStringLiteral("yes"), {});
  ASSERT_TRUE(busy.waitForStarted());

  const QList<CameraDescription> cameras = await(service->settledCameras({}, {}));
  ASSERT_EQ(cameras.size(), 2);
  MediaSettings settings;  // 15 fps
  int empty = 0;
  int frozen = 0;
  int offCount = 0;
  QStringList report;
  constexpr int kCycles = 50;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    const CameraDescription& camera = cameras.at(cycle % 2);
    const int id = await(service->createCamera(camera, settings));
    await(service->initializeCamera(id, std::chrono::seconds(10)));
    QSignalSpy previews(service, &CaptureService::previewFrameChanged);
    await(service->startVideoRecording(id));
    // A camera that froze never gets there.
    (void)test::waitForRecorded(std::chrono::seconds(2), service, id, 10000);
    QString video;
    try {
      video = await(service->stopVideoRecording(id));
    } catch (const CaptureError& e) {
      report << QStringLiteral("cycle %1: %2").arg(cycle).arg(e.message());
    }
    // At 15 fps, 2 s of preview is 30 pictures; a frozen one gives a few.
    if (previews.count() < 15) ++frozen;
    const double seconds = video.isEmpty() ? 0 : test::videoDuration_s(video);
    const int frames = video.isEmpty() ? 0 : framesOf(video);
    if (frames <= 0) ++empty;
    if (std::abs(frames - seconds * settings.frameRate_fps) >
        0.1 * seconds * settings.frameRate_fps) {
      ++offCount;
      report << QStringLiteral("cycle %1: %2 frames in %3 s").arg(cycle).arg(frames).arg(seconds);
    }
    if (!video.isEmpty()) QFile::remove(video);
    await(service->dispose(id));
  }
  busy.kill();
  busy.waitForFinished();
  // Frames the recordings dropped because their encoder fell behind (the
  // stop traces "Recording dropped N of M frames"), reported with the rest.
  qint64 dropped = 0;
  qint64 handed = 0;
  static const QRegularExpression kDropped(
      QStringLiteral("^Recording dropped (\\d+) of (\\d+) frames"));
  for (const QString& line : m_trace.lines()) {
    const QRegularExpressionMatch match = kDropped.match(line);
    if (!match.hasMatch()) continue;
    dropped += match.captured(1).toLongLong();
    handed += match.captured(2).toLongLong();
  }
  std::cout << "stress: " << kCycles << " cycles, " << empty << " empty, " << frozen << " frozen, "
            << offCount << " off by more than 10 %, " << dropped << " of " << handed
            << " frames dropped by the recordings" << std::endl;
  RecordProperty("dropped_frames", int(dropped));
  RecordProperty("recorded_frames", int(handed));
  EXPECT_EQ(empty, 0) << report.join(u'\n').toStdString();
  EXPECT_EQ(frozen, 0);
  EXPECT_EQ(offCount, 0) << report.join(u'\n').toStdString();
}

TEST_F(RealCameraTest, ClosingTheWindowWhileRecordingKeepsTheRecording) {
  DevicesManager& manager = start({kWebcam});
  ASSERT_TRUE(waitFor(connected));
  QSignalSpy kept(&orvexSDK().cameraManager(), &UvcCameraManager::recordingKept);
  const QString path = manager.savePath() + QStringLiteral("Video_20260101-120000.mp4");
  ASSERT_TRUE(await(manager.findController(deviceIdOf(kWebcam))->startRecording(path)));
  ASSERT_TRUE(test::waitForRecorded(std::chrono::milliseconds(2500)));
  m_window->close();
  ASSERT_TRUE(waitFor([&] { return !m_window->isVisible(); }));
  ASSERT_TRUE(waitFor([&] { return kept.count() == 1; }));
  EXPECT_GE(test::videoDuration_s(path), 1.5);
  EXPECT_FALSE(orvexSDK().cameraManager().isRecordingBusy());
}

TEST_F(RealCameraTest, AStreamThatHangsTakesTheStatusOutOfConnectedWithTheError) {
  start({kWebcam});
  ASSERT_TRUE(waitFor(connected));
  Camera hung = kWebcam;
  hung.stalled = true;
  replug({hung});
  ASSERT_TRUE(waitFor([] { return !connected(); }));
  const DeviceStatusInfo status = orvexSDK().cameraManager().deviceStatus();
  EXPECT_EQ(status.status, DeviceStatus::disconnected);
  EXPECT_EQ(status.errorMessage.value_or(QString()),
            QStringLiteral("The camera stopped sending pictures"));
}

// The child of the crash tests (run by them only): records until it is killed.
TEST_F(RealCameraTest, DISABLED_ChildRecordsUntilKilled) {
  const QByteArray backend = qgetenv("ORVEX_CRASH_CHILD");
  ASSERT_FALSE(backend.isEmpty()) << "run by the crash tests";
  // With the sound of the camera's own microphone (the simulated backend
  // records no sound).
  Camera webcam = kWebcam;
  webcam.microphoneTone_hz = 440;
  DevicesManager& manager = start({webcam}, backend == "simulated");
  ASSERT_TRUE(waitFor(connected));
  setRecordingOptions(true, RecordQuality::standard);
  const QString path = manager.savePath() + QStringLiteral("Video_20260101-120000.mp4");
  ASSERT_TRUE(await(manager.findController(deviceIdOf(kWebcam))->startRecording(path)));
  ASSERT_TRUE(test::waitForRecorded(std::chrono::seconds(5)));
  std::cout << "RECORDED 5 s" << std::endl;
  QEventLoop recordingUntilKilled;
  recordingUntilKilled.exec();
}

// Kills a child process once its recording on `backend` holds 5 s, then runs the next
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
           QString::fromUtf8(child.peek(1 << 16)).contains(QStringLiteral("RECORDED 5 s"));
  }));
  ASSERT_EQ(child.state(), QProcess::Running) << child.readAllStandardOutput().toStdString();
  child.kill();  // SIGKILL: no clean-up at all
  ASSERT_TRUE(child.waitForFinished(10000));

  const RecoveryReport report = await(recoverRecordings(album));
  ASSERT_EQ(report.recovered.size(), 1) << report.failed.join(u' ').toStdString();
  EXPECT_GE(test::videoDuration_s(report.recovered.first()), 3.0);
  if (backend == std::string_view("gstreamer")) {
    EXPECT_GE(trackOf(report.recovered.first(), "a").length_s, 3.0) << "the sound was lost";
  }
  EXPECT_TRUE(leftoverRecordings().isEmpty());
}

TEST_F(RealCameraTest, ARecordingCutByACrashIsRecoveredAtTheNextStart) {
  crashAndRecover("gstreamer", m_dir.filePath(QStringLiteral("album")));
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
  orvex::test::updateGstRegistryOutsidePreload();
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setOrganizationName(QStringLiteral("PivoraTest"));
  QApplication::setApplicationName(QStringLiteral("orvex_real_camera_tests"));
  QStandardPaths::setTestModeEnabled(true);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
