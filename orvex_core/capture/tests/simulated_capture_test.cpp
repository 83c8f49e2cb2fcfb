/*
 * Tests a simulated capture service through the CaptureService interface, driven by a JSON fixture
 * that lists cameras. Each test writes a fixture, builds a SimulatedCaptureService on it, and
 * checks listing, creation, initialisation, preview frames, pictures, zoom, injected faults and
 * ffmpeg-based recordings. SetUp speeds TimeSource up twenty-fold and collects trace lines.
 * TearDown destroys the service before undoing both. test::run drives each returned task to
 * completion, so a failed operation shows up as a thrown CaptureError. Recording tests skip when
 * ffmpeg or ffprobe is not found, and the last test checks that the factory picks the simulation
 * when ORVEX_SIMULATION names a fixture.
 */
#include <QColor>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "base/time_source.h"
#include "base/trace.h"
#include "capture/capture_service.h"
#include "capture/recording_files.h"
#include "capture/simulated_capture_service.h"
#include "test_support.h"
#include "test_support/file_size_limit.h"

namespace orvex {
namespace {

using test::run;

// Builds one fixture entry. `extra` carries optional keys such as lens, max_zoom or the fault
// switches. name, width and height are inserted afterwards, so they win over the same keys in
// `extra`.
QJsonObject cameraEntry(const QString& name, int width, int height, QJsonObject extra = {}) {
  extra.insert(QStringLiteral("name"), name);
  extra.insert(QStringLiteral("width"), width);
  extra.insert(QStringLiteral("height"), height);
  return extra;
}

// Waits until the running recording holds `length` of picture (what the
// encoder took, however long that takes on a busy machine).
bool recorded(const CaptureService& capture, int id, std::chrono::milliseconds length) {
  // qWaitFor spins the event loop while polling, so the recording can progress. It gives up after
  // 30 s of real time and returns false, which callers turn into a failed ASSERT.
  return QTest::qWaitFor([&] { return capture.recordedLength(id) >= length; }, 30000);
}

// Compares channel by channel within `tolerance` on the 0..255 scale, so lossy JPEG output or
// scaled previews still match. For example, (230, 20, 15) counts as red (255, 0, 0) at the default
// of 40.
bool near(QColor actual, QColor expected, int tolerance = 40) {
  return std::abs(actual.red() - expected.red()) <= tolerance &&
         std::abs(actual.green() - expected.green()) <= tolerance &&
         std::abs(actual.blue() - expected.blue()) <= tolerance;
}

class SimulatedCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_fixture = m_dir.filePath(QStringLiteral("fixture.json"));
    // Product delays run twenty times faster. The 15 s initialisation time-out used below ends
    // after about 0.75 s of real time.
    TimeSource::setSpeed(20);
    // Collects every trace text so a test can check that a problem was traced without anything
    // failing.
    setTraceFunction([this](const QString& text, bool) { m_traces << text; });
  }
  void TearDown() override {
    // The service goes first, while the speed and the trace hook it ran under are still in place.
    m_service.reset();
    TimeSource::setSpeed(1);
    setTraceFunction({});
  }

  // Writes the fixture and then replaces any earlier service, destroying it. The returned
  // reference is valid only until the next call or TearDown.
  SimulatedCaptureService& service(const QJsonArray& cameras) {
    test::writeFixture(m_fixture, cameras);
    m_service = std::make_unique<SimulatedCaptureService>(m_fixture);
    return *m_service;
  }

  // Creates and initialises the first listed camera.
  int openFirst(SimulatedCaptureService& capture, MediaSettings settings = {}) {
    const QList<CameraDescription> cameras = capture.availableCameras();
    // Throws rather than using ASSERT, because gtest's fatal assertions cannot be used in a
    // function that returns a value.
    if (cameras.isEmpty()) throw std::runtime_error("no camera listed");
    const int id = run(capture.createCamera(cameras.first(), settings));
    // The 15 s limit is product time, so it is shortened by the speed set in SetUp.
    run(capture.initializeCamera(id, std::chrono::seconds(15)));
    return id;
  }

  // Waits for `count` further preview frames of `id` (real time: frame rate).
  static void waitFrames(CaptureService& capture, int id, int count) {
    // The spy is connected before waiting, so frames emitted during a wait are not missed. Each
    // wait lasts at most 5 s. The loop ends when `count` frames have been seen or a wait times
    // out.
    QSignalSpy spy(&capture, &CaptureService::previewFrameChanged);
    int seen = 0;
    while (seen < count && spy.wait(5000)) {
      // Counts only frames of `id`, so other open cameras do not satisfy the wait. Clearing the
      // spy makes sure each signal is counted once.
      for (const auto& args : spy) seen += args.at(0).toInt() == id ? 1 : 0;
      spy.clear();
    }
    ASSERT_GE(seen, count);
  }

  QTemporaryDir m_dir;
  QString m_fixture;
  QStringList m_traces;
  std::unique_ptr<SimulatedCaptureService> m_service;
};

TEST_F(SimulatedCaptureTest, ListsFixtureCamerasInOrderWithLensAndDistinctIds) {
  auto& capture =
      service({cameraEntry("HD Webcam C270", 1280, 720),
               cameraEntry("Front Cam", 640, 480, {{"lens", "front"}, {"sensor_orientation", 90}}),
               cameraEntry("HD Webcam C270", 1920, 1080, {{"lens", "back"}})});
  const QList<CameraDescription> cameras = capture.availableCameras();
  ASSERT_EQ(cameras.size(), 3);
  EXPECT_EQ(cameras[0].name, "HD Webcam C270");
  // An entry without a "lens" key is listed as external.
  EXPECT_EQ(cameras[0].lensDirection, LensDirection::external);
  EXPECT_EQ(cameras[1].lensDirection, LensDirection::front);
  EXPECT_EQ(cameras[1].sensorOrientation_deg, 90);
  EXPECT_EQ(cameras[2].lensDirection, LensDirection::back);
  EXPECT_NE(cameras[0].deviceId, cameras[2].deviceId);  // namesakes stay apart
  EXPECT_EQ(lensDirectionName(cameras[1].lensDirection), "front");
}

TEST_F(SimulatedCaptureTest, BadFixturesGiveNoCamerasAndATraceNeverAFailure) {
  struct Case {
    const char* label;
    QByteArray content;  // null: no file at all
    int expectedCameras;
  };
  // In the last case only "Good" is listed out of eight entries, so each of the seven others is
  // rejected.
  const Case cases[] = {
      {"missing file", QByteArray(), 0},
      {"empty file", QByteArray(""), 0},
      {"not JSON", QByteArray("{\"cameras\": [ {"), 0},
      {"JSON list", QByteArray("[1, 2]"), 0},
      {"cameras not a list", QByteArray(R"({"cameras": {"name": "x"}})"), 0},
      {"no cameras key", QByteArray(R"({"usb_devices": []})"), 0},
      {"bad entries skipped",
       QByteArray(R"({"cameras": [ 7, {"width": 640}, {"name": "A", "width": -5, "height": 4},
                    {"name": "B", "lens": "sideways"}, {"name": "C", "width": 99999, "height": 9},
                    {"name": "D", "fail_create": "yes"}, {"name": "E", "max_zoom": 0.5},
                    {"name": "Good", "width": 320, "height": 240} ]})"),
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    QFile::remove(m_fixture);
    // A null content is the "missing file" case: the file was removed above and is not rewritten.
    if (!c.content.isNull()) test::writeFile(m_fixture, c.content);
    m_traces.clear();
    SimulatedCaptureService capture(m_fixture);
    const QList<CameraDescription> cameras = capture.availableCameras();
    EXPECT_EQ(cameras.size(), c.expectedCameras);
    // A well-formed object without a cameras key is the one case that is not required to trace.
    if (QByteArray(c.label) != "no cameras key") {
      EXPECT_FALSE(m_traces.isEmpty());
    }
    CameraDescription absent;
    absent.name = QStringLiteral("Nothing");
    // Creating a camera absent from the list throws in every case, including when the list is
    // empty.
    EXPECT_THROW(run(capture.createCamera(absent, {})), CaptureError);
  }
}

TEST_F(SimulatedCaptureTest, RewritingTheFixtureChangesTheListAndUnplugsOpenCameras) {
  auto& capture = service({cameraEntry("Cam A", 320, 240), cameraEntry("Cam B", 320, 240)});
  const int id = openFirst(capture);
  // Connected after opening, so only errors caused by the rewrite below are counted.
  QSignalSpy errors(&capture, &CaptureService::cameraError);

  // Rewriting the file alone changes what availableCameras() reports; Cam A disappears while it is
  // open.
  test::writeFixture(m_fixture, {cameraEntry("Cam B", 320, 240)});
  const QList<CameraDescription> after = capture.availableCameras();
  ASSERT_EQ(after.size(), 1);
  EXPECT_EQ(after[0].name, "Cam B");
  // The unplug error arrives asynchronously, with the open camera's id as its first argument.
  ASSERT_TRUE(errors.wait(5000));
  EXPECT_EQ(errors.at(0).at(0).toInt(), id);
  // The unplugged camera refuses pictures, yet dispose() still succeeds on it.
  EXPECT_THROW(run(capture.takePicture(id)), CaptureError);
  run(capture.dispose(id));

  test::writeFixture(m_fixture, {cameraEntry("Cam A", 320, 240), cameraEntry("Cam B", 320, 240)});
  EXPECT_EQ(capture.availableCameras().size(), 2);  // plugged in again
}

TEST_F(SimulatedCaptureTest, CreatingAnOpenCameraAgainFailsWithAlreadyExistsAndIdsAreReused) {
  auto& capture = service({cameraEntry("Cam A", 320, 240), cameraEntry("Cam B", 320, 240)});
  const QList<CameraDescription> cameras = capture.availableCameras();
  const int a = run(capture.createCamera(cameras[0], {}));
  const int b = run(capture.createCamera(cameras[1], {}));
  // Ids start at 1 and count up in creation order.
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  try {
    run(capture.createCamera(cameras[0], {}));
    ADD_FAILURE() << "second creation succeeded";
  } catch (const CaptureError& error) {
    EXPECT_TRUE(error.message().contains("already exists")) << error.message().toStdString();
  }
  QSignalSpy closing(&capture, &CaptureService::cameraClosing);
  run(capture.dispose(a));
  // cameraClosing is counted without waiting, so dispose() has emitted it by the time its task
  // completes.
  EXPECT_EQ(closing.size(), 1);
  EXPECT_THROW(run(capture.dispose(a)), CaptureError);      // unknown id now
  // With 2 still open, disposing 1 frees it, and the next creation gets the lowest free id, 1
  // again.
  EXPECT_EQ(run(capture.createCamera(cameras[0], {})), 1);  // lowest free id
}

TEST_F(SimulatedCaptureTest, InitializationReportsTheNativeSizeAndDeliversFrames) {
  auto& capture = service({cameraEntry("Wide", 1920, 1080)});
  const QList<CameraDescription> cameras = capture.availableCameras();
  const int id = run(capture.createCamera(cameras[0], {}));
  // There is no preview until initialisation.
  EXPECT_TRUE(capture.previewFrame(id).isNull());
  QSignalSpy initialized(&capture, &CaptureService::cameraInitialized);
  run(capture.initializeCamera(id, std::chrono::seconds(15)));
  ASSERT_EQ(initialized.size(), 1);
  EXPECT_EQ(initialized.at(0).at(0).toInt(), id);
  // The event carries the id and the fixture's native size as a QSizeF.
  EXPECT_EQ(initialized.at(0).at(1).toSizeF(), QSizeF(1920, 1080));
  EXPECT_EQ(capture.previewFrame(id).size(), QSize(1920, 1080));
  // Waits for fresh frames so the pixels checked below come from the running preview.
  waitFrames(capture, id, 2);
  // Asymmetric picture: red block top left, blue block top right.
  const QImage frame = capture.previewFrame(id);
  EXPECT_TRUE(near(frame.pixelColor(10, 10), QColor(255, 0, 0)));
  // x 1909 is 10 px in from the right edge of 1920, mirroring (10, 10). Red on the left and blue
  // on the right show the picture is not flipped.
  EXPECT_TRUE(near(frame.pixelColor(1909, 10), QColor(0, 0, 255)));
  // A second initialisation, with no time-out, completes at once and emits cameraInitialized
  // again, making two.
  run(capture.initializeCamera(id));  // again: at once, with the event
  EXPECT_EQ(initialized.size(), 2);
}

TEST_F(SimulatedCaptureTest, PictureIsAJpegFileAtTheNativeSizeInThePrivateCache) {
  auto& capture = service({cameraEntry("Square", 720, 720)});
  const int id = openFirst(capture);
  const QString path = run(capture.takePicture(id));
  QImageReader reader(path);
  // QImageReader detects the format from the file's content, not from the name.
  EXPECT_EQ(reader.format(), "jpeg");
  const QImage picture = reader.read();
  ASSERT_FALSE(picture.isNull()) << reader.errorString().toStdString();
  EXPECT_EQ(picture.size(), QSize(720, 720));
  EXPECT_TRUE(near(picture.pixelColor(5, 5), QColor(255, 0, 0)));
  EXPECT_TRUE(
      path.startsWith(QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + "/"));
  // The directory holding the picture must deny reading to group and others.
  EXPECT_EQ(QFileInfo(QFileInfo(path).path()).permissions() & (QFile::ReadOther | QFile::ReadGroup),
            QFile::Permissions());
  const QString second = run(capture.takePicture(id));
  EXPECT_NE(second, path);  // unique names; the caller deletes both
  QFile::remove(path);
  QFile::remove(second);
}

TEST_F(SimulatedCaptureTest, ZoomIsClampedToTheCameraRangeAndCropsTheCentre) {
  auto& capture = service({cameraEntry("Zoomy", 640, 480, {{"max_zoom", 2.0}})});
  const int id = openFirst(capture);
  // The maximum comes from the fixture's max_zoom.
  EXPECT_EQ(capture.maxZoomLevel(id), 2.0);
  struct Case {
    double level;
    bool redCorner;  // the red top-left block stays in view only without zoom
  };
  // 0.25 is below the range and leaves no zoom, so the red corner shows. 8.0 ends at the maximum
  // of 2, whose centre crop cuts off the top-left block. NaN, set after 1.0, leaves the picture
  // unzoomed.
  const Case cases[] = {{0.25, true}, {8.0, false}, {1.0, true}, {std::nan(""), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    run(capture.setZoomLevel(id, c.level));
    waitFrames(capture, id, 2);
    const QImage frame = capture.previewFrame(id);
    // The frame keeps the native size while showing a centre crop, so the crop is enlarged to fill
    // it.
    EXPECT_EQ(frame.size(), QSize(640, 480));
    EXPECT_EQ(near(frame.pixelColor(2, 2), QColor(255, 0, 0)), c.redCorner);
  }
  // 99 is not an open camera.
  EXPECT_THROW(run(capture.setZoomLevel(99, 1.0)), CaptureError);
}

TEST_F(SimulatedCaptureTest, FaultSwitchesFailCreationTheNumberOfTimesAsked) {
  struct Case {
    QJsonValue failCreate;
    int failures;  // creations failing before one succeeds; -1 = never succeeds
  };
  // A number n fails the first n creations, true fails every one, and false fails none.
  const Case cases[] = {{1, 1}, {2, 2}, {true, -1}, {false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failures);
    auto& capture = service({cameraEntry("Flaky", 320, 240, {{"fail_create", c.failCreate}})});
    const CameraDescription camera = capture.availableCameras().at(0);
    for (int attempt = 0; attempt < 3; ++attempt) {
      // For example, with failures 2, attempts 0 and 1 must fail and attempt 2 must succeed.
      const bool shouldFail = c.failures < 0 || attempt < c.failures;
      try {
        const int id = run(capture.createCamera(camera, {}));
        EXPECT_FALSE(shouldFail) << "attempt " << attempt;
        // Disposing frees the camera, so the next attempt can only fail through the fault switch.
        run(capture.dispose(id));
      } catch (const CaptureError& error) {
        EXPECT_TRUE(shouldFail) << "attempt " << attempt;
        // The injected failure reports the same "already exists" message as a real duplicate.
        EXPECT_TRUE(error.message().contains("already exists"));
      }
    }
  }
}

TEST_F(SimulatedCaptureTest, InitializationThatNeverCompletesEndsByTheTimeoutOrDispose) {
  auto& capture = service({cameraEntry("Stuck", 320, 240, {{"fail_initialize", true}})});
  const CameraDescription camera = capture.availableCameras().at(0);
  const int id = run(capture.createCamera(camera, {}));
  QSignalSpy initialized(&capture, &CaptureService::cameraInitialized);
  // 15 s product time-out at speed 20.
  EXPECT_THROW(run(capture.initializeCamera(id, std::chrono::seconds(15))), CaptureError);
  // A timed-out initialisation emits no cameraInitialized.
  EXPECT_EQ(initialized.size(), 0);

  // Without a time-out the wait ends when the camera is disposed.
  QCoro::Task<> pending = capture.initializeCamera(id);
  QTimer::singleShot(50, &capture, [&] { orvex::test::run(capture.dispose(id)); });
  try {
    run(std::move(pending));
    ADD_FAILURE() << "initialisation completed";
  } catch (const CaptureError& error) {
    EXPECT_TRUE(error.message().contains("disposed")) << error.message().toStdString();
  }
}

// Runs ffprobe on the first video stream and parses its JSON output. A run that does not finish
// within 30 s, or output that does not parse, yields an empty object, so the EXPECTs below fail
// instead of crashing.
QJsonObject probe(const QString& path) {
  QProcess ffprobe;
  const QStringList arguments = {
      "-v",  "error",         "-select_streams",
      "v:0", "-show_entries", "stream=codec_name,width,height:format=duration,format_name",
      "-of", "json",          path};
  ffprobe.start(QStringLiteral("ffprobe"), arguments);
  if (!ffprobe.waitForFinished(30000)) return {};
  return QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
}

TEST_F(SimulatedCaptureTest, RecordingIsAnH264Mp4AtTheNativeSizeLastingAsLongAsItRan) {
  if (QStandardPaths::findExecutable("ffmpeg").isEmpty() ||
      QStandardPaths::findExecutable("ffprobe").isEmpty()) {
    GTEST_SKIP() << "ffmpeg/ffprobe not installed";
  }
  auto& capture = service({cameraEntry("HD", 1280, 720)});
  MediaSettings settings;
  // At 15 fps one frame is 1/15 ≈ 0.067 s, the slack allowed on the duration.
  settings.frameRate_fps = 15;
  const int id = openFirst(capture, settings);
  EXPECT_THROW(run(capture.stopVideoRecording(id)), CaptureError);  // not recording
  QElapsedTimer running;
  // Started before the recording, so ran_s is an upper bound on how long it ran.
  running.start();
  run(capture.startVideoRecording(id));
  EXPECT_THROW(run(capture.startVideoRecording(id)), CaptureError);  // already recording
  ASSERT_TRUE(recorded(capture, id, std::chrono::milliseconds(2500)));
  const QString path = run(capture.stopVideoRecording(id));
  const double ran_s = running.elapsed() / 1000.0;
  const QJsonObject info = probe(path);
  const QJsonObject stream = info["streams"].toArray().at(0).toObject();
  EXPECT_EQ(stream["codec_name"].toString(), "h264");
  EXPECT_EQ(stream["width"].toInt(), 1280);
  EXPECT_EQ(stream["height"].toInt(), 720);
  EXPECT_TRUE(info["format"]["format_name"].toString().contains("mp4"));
  // All it took, and never more than the time it ran.
  const double duration_s = info["format"]["duration"].toString().toDouble();
  const double frame_s = 1.0 / settings.frameRate_fps;
  // With 2.5 s recorded, the file must last at least 2.5 − 0.067 ≈ 2.43 s and at most ran_s +
  // 0.067 s.
  EXPECT_GE(duration_s, 2.5 - frame_s);
  EXPECT_LE(duration_s, ran_s + frame_s);
  QFile::remove(path);
}

// A recording the encoder cannot finish is never deleted: the stop throws
// with the file that holds what was written, free for the next start's
// recovery, and the next recording works.
TEST_F(SimulatedCaptureTest, AStopThatCannotFinishKeepsWhatWasWrittenAndTheNextOneWorks) {
  if (QStandardPaths::findExecutable("ffmpeg").isEmpty()) GTEST_SKIP() << "ffmpeg not installed";
  // Makes the first stop fail. Later stops go through.
  auto& capture = service({cameraEntry("Lossy", 320, 240, {{"fail_stop_recording", 1}})});
  const int id = openFirst(capture);
  run(capture.startVideoRecording(id));
  ASSERT_TRUE(recorded(capture, id, std::chrono::milliseconds(2500)));
  try {
    run(capture.stopVideoRecording(id));
    ADD_FAILURE() << "the injected stop failure did not fail";
  } catch (const CaptureError& error) {
    EXPECT_EQ(error.kind(), CaptureErrorKind::other);
    ASSERT_FALSE(error.keptFile().isEmpty());
    EXPECT_GT(QFileInfo(error.keptFile()).size(), 0);
    // The kept file is the only leftover, so the recovery on the next start would find it.
    const QList<LeftoverRecording> left = leftoverRecordings();
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left.first().path, error.keptFile());
    // Removed so the leftover count below starts from zero again.
    QFile::remove(error.keptFile());
  }

  run(capture.startVideoRecording(id));
  ASSERT_TRUE(recorded(capture, id, std::chrono::milliseconds(300)));
  const QString path = run(capture.stopVideoRecording(id));
  EXPECT_GT(QFileInfo(path).size(), 0);
  QFile::remove(path);

  // Disposing a camera while it records keeps what was recorded: a finished
  // file that no process claims any more, left for the next start's recovery.
  run(capture.startVideoRecording(id));
  ASSERT_TRUE(recorded(capture, id, std::chrono::milliseconds(1200)));
  // Disposed while still recording.
  run(capture.dispose(id));
  const QList<LeftoverRecording> left = leftoverRecordings();
  ASSERT_EQ(left.size(), 1);
  EXPECT_GT(QFileInfo(left.first().path).size(), 0);
  // The leftover carries a valid start time alongside its path.
  EXPECT_TRUE(left.first().startedAt.isValid());
  QFile::remove(left.first().path);
}

// An encoder that hits a full disk (the file-size limit it is started under)
// ends the recording by itself: recordingFailed() says the disk is full, the
// camera goes on, and the stop throws with the kind and what was written.
TEST_F(SimulatedCaptureTest, ARecordingThatFillsTheDiskReportsItAndKeepsWhatWasWritten) {
  if (QStandardPaths::findExecutable("ffmpeg").isEmpty()) GTEST_SKIP() << "ffmpeg not installed";
  auto& capture = service({cameraEntry("Cam", 320, 240)});
  const int id = openFirst(capture);
  QSignalSpy failed(&capture, &CaptureService::recordingFailed);
  QSignalSpy cameraErrors(&capture, &CaptureService::cameraError);
  {
    // Scoped to the start alone: the encoder is started under an 8192-byte limit, and the rest of
    // the test runs after `full` has gone out of scope.
    const test::FileSizeLimit full(8192);
    ASSERT_TRUE(full.active());
    run(capture.startVideoRecording(id));
  }
  // The encoder fails by itself. Waits up to 20 s of real time for recordingFailed.
  ASSERT_TRUE(failed.wait(20000));
  EXPECT_EQ(failed.first().at(0).toInt(), id);
  EXPECT_EQ(failed.first().at(1).value<CaptureErrorKind>(), CaptureErrorKind::diskFull);
  // A full disk ends the recording without raising a camera error.
  EXPECT_TRUE(cameraErrors.isEmpty());
  try {
    run(capture.stopVideoRecording(id));
    ADD_FAILURE() << "a recording that failed stopped as if it had not";
  } catch (const CaptureError& error) {
    EXPECT_EQ(error.kind(), CaptureErrorKind::diskFull);
    ASSERT_FALSE(error.keptFile().isEmpty());
    EXPECT_GT(QFileInfo(error.keptFile()).size(), 0);
    QFile::remove(error.keptFile());
  }
  waitFrames(capture, id, 2);  // the camera goes on
}

TEST_F(SimulatedCaptureTest, RecordingWithoutFfmpegFailsCleanly) {
  auto& capture = service({cameraEntry("Cam", 320, 240)});
  const int id = openFirst(capture);
  const QByteArray path = qgetenv("PATH");
  // PATH names only the temporary directory, which holds no ffmpeg, so the encoder cannot be
  // found.
  qputenv("PATH", m_dir.path().toUtf8());
  try {
    run(capture.startVideoRecording(id));
    ADD_FAILURE() << "recording started without ffmpeg";
  } catch (const CaptureError& error) {
    EXPECT_TRUE(error.message().contains("ffmpeg")) << error.message().toStdString();
  }
  // PATH is restored before the stop. The stop still throws, because no recording was started.
  qputenv("PATH", path);
  EXPECT_THROW(run(capture.stopVideoRecording(id)), CaptureError);
}

TEST(CaptureServiceFactory, ChoosesTheSimulationWhenTheVariableNamesAFixture) {
  QTemporaryDir dir;
  const QString fixture = dir.filePath(QStringLiteral("f.json"));
  test::writeFixture(fixture, {cameraEntry("Sim", 320, 240)});
  // The variable holds the fixture's path. Once it is unset, the factory returns a service that is
  // not the simulation.
  qputenv("ORVEX_SIMULATION", fixture.toUtf8());
  auto simulated = createCaptureService();
  EXPECT_NE(qobject_cast<SimulatedCaptureService*>(simulated.get()), nullptr);
  EXPECT_EQ(simulated->availableCameras().size(), 1);
  qunsetenv("ORVEX_SIMULATION");
  auto real = createCaptureService();
  EXPECT_EQ(qobject_cast<SimulatedCaptureService*>(real.get()), nullptr);
}

}  // namespace
}  // namespace orvex
