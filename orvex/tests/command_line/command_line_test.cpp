// The command line (orvex list / photo / video): its parsing and camera
// selectors in process, and the built program run as a user runs it, with
// no display, against fixtures played by the simulated capture service and
// by the virtual GStreamer cameras (tools/virtual_camera).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <variant>

#include "cli/camera_listing.h"
#include "cli/cli_request.h"
#include "managers/recording_preferences.h"
#include "tests/support/simulated_devices.h"

namespace orvex {
namespace {

using cli::ExitCode;
using test::FixtureCamera;

// --- the command line, read ---------------------------------------------------

TEST(CommandLineParse, ReadsEachSubcommandAndRefusesMistakes) {
  // Each case is one command line without the program name, and whether the parser should refuse
  // it as a usage error rather than return a request.
  struct Case {
    QStringList arguments;
    bool usageError;
  };
  const Case cases[] = {
      {{"list"}, false},
      {{"list", "--json"}, false},
      {{"photo", "--camera", "2", "--countdown", "5", "--output", "-"}, false},
      {{"video", "--duration", "2.5", "--no-reencode", "--controls", "brightness=3,zoom=on"},
       false},
      {{"help", "video"}, false},
      {{"video"}, true},                     // no duration
      {{"video", "--duration", "0"}, true},  // nothing to record
      {{"video", "--duration", "nan"}, true},
      {{"video", "--duration", "901"}, true},                 // longer than the window allows
      {{"video", "--duration", "3", "--output", "-"}, true},  // no video on stdout
      {{"photo", "--countdown", "-1"}, true},
      {{"photo", "--json"}, true},  // an option of another subcommand
      {{"photo", "--camera", ""}, true},
      {{"photo", "--camera", "a", "--camera", "b"}, true},
      {{"photo", "--controls", "brightness"}, true},
      {{"photo", "extra"}, true},
      {{"help", "record"}, true},
  };
  // SCOPED_TRACE puts the joined arguments into any failure message, so a failing case can be told
  // from the others in the loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(u' ').toStdString());
    // The program name is put in front because the parser reads a whole argv, whose first entry it
    // skips as the program.
    const auto parsed = cli::parseCommandLine(QStringList{"orvex"} + c.arguments);
    // The parse result is a variant holding either a cli::Request or a cli::UsageError, so the
    // case passes when the alternative held matches the expected refusal.
    EXPECT_EQ(std::holds_alternative<cli::UsageError>(parsed), c.usageError);
  }
  // std::get throws if the parse gave a UsageError, which gtest reports as a failure of this test.
  const auto video = std::get<cli::Request>(cli::parseCommandLine(
      {"orvex", "video", "--duration", "2.5", "--no-reencode", "--controls", "a=1,b=on"}));
  EXPECT_EQ(video.subcommand, cli::Subcommand::video);
  EXPECT_DOUBLE_EQ(video.duration_s, 2.5);
  EXPECT_FALSE(video.reencode);
  ASSERT_EQ(video.controls.size(), 2);
  // The controls keep the order they were given in, so "a=1,b=on" puts the pair ("b", "on") at
  // index 1.
  EXPECT_EQ(video.controls[1], (QPair<QString, QString>{"b", "on"}));
  // `orvex photo --help` is the photo's help, not a photo.
  const auto help = std::get<cli::Request>(cli::parseCommandLine({"orvex", "photo", "--help"}));
  // A --help after a subcommand turns the request into help, with that subcommand as its topic.
  EXPECT_EQ(help.subcommand, cli::Subcommand::help);
  EXPECT_EQ(help.helpTopic, "photo");
}

// --- selectors ------------------------------------------------------------------

cli::ListedCamera listed(int index, const QString& name, int vendor, int product,
                         const QString& serial, const QString& node) {
  // Builds a listed camera from the fields the selector can match: index, name, USB vendor,
  // product and serial, and device node.
  cli::ListedCamera camera;
  camera.index = index;
  camera.device.productName = name;
  CameraDescription description;
  description.name = name;
  // The port is derived from the index, so index 0 gets "1-1" and index 2 gets "1-3".
  description.usb = UsbIdentity{vendor, product, serial, QStringLiteral("1-%1").arg(index + 1)};
  description.devicePath = node;
  camera.camera = description;
  return camera;
}

// The cases fix the order of the rules: an index comes before a serial that reads the same, then
// the device node, the serial in any case, vendor:product in hex, and a part of the name.
// Wildcards and relative paths are compared as plain text.
TEST(CameraSelector, NamesCamerasByTheFirstRuleThatMatchesAndNeverByPattern) {
  // The first two cameras are the same model and differ only in serial and node, so a model
  // selector must return both.
  const QList<cli::ListedCamera> cameras = {
      listed(0, "Twin Cam", 0x3a11, 0x0101, "TW01", "/dev/video0"),
      listed(1, "Twin Cam", 0x3a11, 0x0101, "TW02", "/dev/video2"),
      listed(2, "Desk Cam 1", 0x0c45, 0x6366, "2", "/dev/video4"),
  };
  struct Case {
    const char* selector;
    QList<int> expected;
  };
  // Each case gives the camera indices expected in list order, and an empty list when nothing
  // matches.
  const Case cases[] = {
      {"1", {1}},                // an index before a serial number that reads "1"...
      {"2", {2}},                // ...and the index wins over the serial "2" of camera 2
      {"/dev/video2", {1}},      // the device node
      {"tw01", {0}},             // the serial number, any case
      {"3A11:0101", {0, 1}},     // one model: both
      {"0c45:6366", {2}},        //
      {"twin", {0, 1}},          // a part of the name, any case
      {"desk cam", {2}},         //
      {"7", {}},                 // no such index, no serial, no name
      {"*", {}},                 // compared, never a pattern
      {"/dev/video*", {}},       //
      {"../../dev/video0", {}},  // compared, never a path
      {" ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selector);
    QList<int> found;
    for (const cli::ListedCamera& camera : cli::selectCameras(cameras, c.selector)) {
      // Only the indices are collected, so one comparison checks both which cameras matched and
      // their order.
      found << camera.index;
    }
    EXPECT_EQ(found, c.expected);
  }
}

// --- the program ----------------------------------------------------------------

constexpr int kProgramWait_ms = 60000;

// Two webcams of one model (told apart only by their serial numbers) and a
// square camera with controls.
const QJsonArray kBrightness = {QJsonObject{
    {"id", "brightness"}, {"type", "int"}, {"min", -64}, {"max", 64}, {"step", 1}, {"default", 0}}};
// Returns two webcams of one model that differ only in serial, and a 720 x 720 camera that has a
// brightness control. `pixelFormat` goes to the first and the square camera; the second copies it
// from the first.
QList<FixtureCamera> twinCameras(const char* pixelFormat = nullptr) {
  FixtureCamera first{"Twin Webcam", "VID_3A11&PID_0C20", 1280, 720};
  first.serial = "TWIN0001";
  first.pixelFormat = pixelFormat;
  // The copy carries every field of the first camera, including its pixel format, and only the
  // serial is changed next.
  FixtureCamera second = first;
  second.serial = "TWIN0002";
  FixtureCamera square{"Square Cam", "VID_0C45&PID_6366", 720, 720};
  square.serial = "SQ01";
  square.pixelFormat = pixelFormat;
  square.controls = kBrightness;
  return {first, second, square};
}

// The outcome of one run. An exitCode of -1 means the program did not finish in time or did not
// exit normally.
struct Result {
  int exitCode = -1;
  QByteArray out;
  QString err;
};

// Runs the built program as a separate process. Each test gets its own temporary HOME, which holds
// the fixture file, the runtime folder and the pictures folder, and all of it is removed with the
// test.
class CommandLineProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program is looked for beside the test binary. applicationDirPath needs the
    // QCoreApplication made in main.
    m_orvex = QCoreApplication::applicationDirPath() + QStringLiteral("/orvex");
    ASSERT_TRUE(QFile::exists(m_orvex)) << "build the orvex target first";
    ASSERT_TRUE(m_home.isValid());
    m_fixture = m_home.filePath(QStringLiteral("fixture.json"));
    // The user's runtime folder is private, as on a desktop.
    ASSERT_TRUE(QDir().mkpath(m_home.filePath("runtime")));
    // Owner-only permissions on the runtime folder match what a desktop session gives
    // XDG_RUNTIME_DIR.
    QFile::setPermissions(m_home.filePath("runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }

  // As a user's shell would start it, without a display; `capture` is the
  // capture service ("simulated" or "gstreamer" over the virtual cameras).
  QProcessEnvironment environment(const char* capture) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With the display variables removed, the program has no display to use. With the XDG folders
    // removed, it falls back to folders under the temporary HOME, where the sound test writes its
    // settings file.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_CONFIG_HOME",
                             "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_DOCUMENTS_DIR"}) {
      env.remove(name);
    }
    env.insert("HOME", m_home.path());
    env.insert("XDG_RUNTIME_DIR", m_home.filePath("runtime"));
    env.insert("XDG_PICTURES_DIR", m_home.filePath("Pictures"));
    // The fixture path and the capture service name are handed to the program through these
    // variables.
    env.insert("ORVEX_SIMULATION", m_fixture);
    env.insert("ORVEX_CAPTURE", capture);
    // GStreamer takes its plugin path and its registry file from these variables, so the virtual
    // camera plugin is found without touching the user's registry.
    env.insert("GST_PLUGIN_PATH", PIVORA_VCAM_PLUGIN_DIR);
    env.insert("GST_REGISTRY", PIVORA_GST_REGISTRY);
    return env;
  }

  void start(QProcess& process, const QStringList& arguments, const char* capture) const {
    process.setProcessEnvironment(environment(capture));
    process.start(m_orvex, arguments);
  }

  // Starts the program, waits up to kProgramWait_ms for it to end, and returns its exit code, its
  // raw standard output and its standard error as text.
  Result run(const QStringList& arguments, const char* capture = "simulated") const {
    QProcess process;
    start(process, arguments, capture);
    Result result;
    // On a timeout the process is killed and then reaped, and the result keeps exitCode -1 with
    // "did not finish" as its error text.
    if (!process.waitForFinished(kProgramWait_ms)) {
      process.kill();
      process.waitForFinished();
      result.err = QStringLiteral("did not finish");
      return result;
    }
    // A crash or a signal counts as -1, so a test that expects exit code 0 fails instead of
    // reading a leftover code.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // Standard output stays as bytes, because a photo written to "-" arrives there as binary PNG
    // data.
    result.out = process.readAllStandardOutput();
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
  }

  // The album lies under the Pictures folder set through XDG_PICTURES_DIR.
  [[nodiscard]] QString album() const { return m_home.filePath("Pictures/Pivora"); }

  QTemporaryDir m_home;
  QString m_orvex;
  QString m_fixture;
};

// Whether every frame of `path` decodes without an error.
bool playable(const QString& path) {
  // ffmpeg decodes every frame into the null muxer. With "-v error" it writes only errors, so the
  // file is playable only if ffmpeg exits 0 and its standard error is empty. A timeout or a
  // missing ffmpeg gives false.
  QProcess ffmpeg;
  ffmpeg.start(QStringLiteral("ffmpeg"), {"-v", "error", "-i", path, "-f", "null", "-"});
  return ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0 &&
         ffmpeg.readAllStandardError().trimmed().isEmpty();
}

// Each RGB channel may differ by up to `tolerance`; for example (230, 20, 20) is near red at the
// default of 40.
bool near(QColor actual, QColor expected, int tolerance = 40) {
  return std::abs(actual.red() - expected.red()) <= tolerance &&
         std::abs(actual.green() - expected.green()) <= tolerance &&
         std::abs(actual.blue() - expected.blue()) <= tolerance;
}

// The test pattern's corner blocks: red top-left, blue top-right (not mirrored).
void expectPatternCorners(const QImage& photo) {
  ASSERT_FALSE(photo.isNull());
  // The sample points sit a sixteenth of the way in from the corners: in a 1080 x 1080 photo, x
  // and y are 67, so the checks read (67, 67) and (1012, 67).
  const int x = photo.width() / 16;
  const int y = photo.height() / 16;
  // The colour's name is printed on failure, so a mirrored picture shows up as blue at the top
  // left.
  EXPECT_TRUE(near(photo.pixelColor(x, y), Qt::red)) << photo.pixelColor(x, y).name().toStdString();
  EXPECT_TRUE(near(photo.pixelColor(photo.width() - 1 - x, y), Qt::blue))
      << photo.pixelColor(photo.width() - 1 - x, y).name().toStdString();
}

TEST_F(CommandLineProgram, ListShowsEveryCameraAndTellsTwinsApartBySerial) {
  ASSERT_TRUE(test::writeFixture(m_fixture, twinCameras()));
  const Result json = run({"list", "--json"});
  ASSERT_EQ(json.exitCode, 0) << json.err.toStdString();
  // The JSON output is expected to be a bare array with one object per camera, in index order.
  const QJsonArray cameras = QJsonDocument::fromJson(json.out).array();
  ASSERT_EQ(cameras.size(), 3) << json.out.toStdString();
  QStringList serials;
  for (const QJsonValue& value : cameras) {
    const QJsonObject camera = value.toObject();
    // Every camera object must carry all of these keys, whether or not it has a value for them.
    for (const char* key : {"index", "name", "vendor", "product", "serial", "port", "device",
                            "formats", "controls", "busy"}) {
      EXPECT_TRUE(camera.contains(key)) << key;
    }
    EXPECT_FALSE(camera["busy"].toBool());
    serials << camera["serial"].toString();
  }
  // The serials come out in index order, so the twins are told apart by position as well as by
  // serial.
  EXPECT_EQ(serials, (QStringList{"TWIN0001", "TWIN0002", "SQ01"}));
  const QJsonObject twin = cameras[1].toObject();
  EXPECT_EQ(twin["index"].toInt(), 1);
  // Vendor and product are written as lowercase hex, taken from "VID_3A11&PID_0C20".
  EXPECT_EQ(twin["vendor"].toString(), "3a11");
  EXPECT_EQ(twin["product"].toString(), "0c20");
  const QJsonObject format = twin["formats"].toArray().first().toObject();
  EXPECT_EQ(format["width"].toInt(), 1280);
  EXPECT_EQ(format["height"].toInt(), 720);
  // Only the square camera was given controls, so it must list exactly the brightness control.
  const QJsonArray controls = cameras[2].toObject()["controls"].toArray();
  ASSERT_EQ(controls.size(), 1);
  EXPECT_EQ(controls[0].toObject()["name"].toString(), "brightness");

  const Result text = run({"list"});
  ASSERT_EQ(text.exitCode, 0) << text.err.toStdString();
  // The text listing puts index, name, vendor:product and serial on a line, separated by two
  // spaces.
  EXPECT_TRUE(text.out.contains("1  Twin Webcam  3a11:0c20  serial TWIN0002")) << text.out.data();
}

TEST_F(CommandLineProgram, PhotoWritesAPngInTheCameraColoursAndNeverReplacesAFile) {
  ASSERT_TRUE(test::writeFixture(m_fixture, twinCameras()));
  const QString file = m_home.filePath("shot.png");
  const Result photo = run({"photo", "--camera", "square", "--output", file});
  ASSERT_EQ(photo.exitCode, 0) << photo.err.toStdString();
  // When a file is given, standard output holds only its native path and a newline.
  EXPECT_EQ(photo.out, QDir::toNativeSeparators(file).toUtf8() + '\n');
  // The window's size rule: a square camera's photo is 1080 x 1080 until the
  // settings choose another size.
  const QImage written(file, "PNG");
  EXPECT_EQ(written.size(), QSize(1080, 1080));
  expectPatternCorners(written);

  // Standard output carries the PNG alone.
  const Result piped = run({"photo", "--camera", "square", "--output", "-"});
  ASSERT_EQ(piped.exitCode, 0) << piped.err.toStdString();
  // The data on standard output must begin with the PNG signature, with nothing printed before the
  // image.
  EXPECT_TRUE(piped.out.startsWith("\x89PNG"));
  EXPECT_EQ(QImage::fromData(piped.out, "PNG").size(), QSize(1080, 1080));

  // An existing file stays as it was.
  const QByteArray before = [&] {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }();
  // With no --camera, the refusal depends only on the output path that already exists.
  const Result again = run({"photo", "--output", file});
  EXPECT_EQ(again.exitCode, int(ExitCode::usage));
  EXPECT_TRUE(again.err.contains("already exists")) << again.err.toStdString();
  QFile kept(file);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), before);

  // Without --output: the album, under the window's name.
  const Result albumPhoto = run({"photo"});
  ASSERT_EQ(albumPhoto.exitCode, 0) << albumPhoto.err.toStdString();
  // Without --output, standard output carries the album path of the new photo.
  const QString path = QString::fromUtf8(albumPhoto.out).trimmed();
  EXPECT_TRUE(path.startsWith(album() + "/Photo_")) << path.toStdString();
  EXPECT_FALSE(QImage(path, "PNG").isNull());
}

TEST_F(CommandLineProgram, SelectorsThatNameNoCameraOrSeveralFailWithTheList) {
  ASSERT_TRUE(test::writeFixture(m_fixture, twinCameras()));
  struct Case {
    const char* selector;
    ExitCode expected;
    QStringList listed;
  };
  // A selector that matches nothing ends with noCamera and lists all the cameras on standard
  // error. One that matches several ends with usage and lists only the matches.
  const Case cases[] = {
      {"nothing-like-this", ExitCode::noCamera, {"TWIN0001", "TWIN0002", "SQ01"}},
      {"twin", ExitCode::usage, {"TWIN0001", "TWIN0002"}},
      {"3a11:0c20", ExitCode::usage, {"TWIN0001", "TWIN0002"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selector);
    const Result result =
        run({"photo", "--camera", c.selector, "--output", m_home.filePath("unused.png")});
    EXPECT_EQ(result.exitCode, int(c.expected)) << result.err.toStdString();
    for (const QString& serial : c.listed) EXPECT_TRUE(result.err.contains(serial));
    // A failed selection writes nothing to standard output.
    EXPECT_TRUE(result.out.isEmpty());
  }
  // An empty fixture plugs in no camera at all.
  ASSERT_TRUE(test::writeFixture(m_fixture, {}));
  EXPECT_EQ(run({"photo"}).exitCode, int(ExitCode::noCamera));
  // A photo that had no camera leaves the album without any file.
  EXPECT_TRUE(QDir(album()).isEmpty());
}

// Averages the grey level of every 8th pixel in both directions. The divisors count those samples:
// for a width of 1080, (1080 + 7) / 8 = 135 columns, at x = 0, 8, …, 1072.
double meanLuma(const QImage& image) {
  double sum = 0;
  for (int y = 0; y < image.height(); y += 8) {
    for (int x = 0; x < image.width(); x += 8) sum += qGray(image.pixel(x, y));
  }
  return sum / ((image.height() + 7) / 8) / ((image.width() + 7) / 8);
}

TEST_F(CommandLineProgram, ControlsAreCheckedByNameAndRangeAndShowInThePhoto) {
  ASSERT_TRUE(test::writeFixture(m_fixture, twinCameras()));
  struct Case {
    const char* controls;
    ExitCode expected;
    const char* file;
  };
  // A refused control must keep the photo from being written at all, while accepted values must
  // each write their file.
  const Case cases[] = {
      {"brightness=99", ExitCode::usage, "refused.png"},  // above its range
      {"exposure=1", ExitCode::usage, "unknown.png"},     // no such control
      {"brightness=-60", ExitCode::done, "dark.png"},
      {"brightness=60", ExitCode::done, "bright.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.controls);
    const QString file = m_home.filePath(c.file);
    const Result result =
        run({"photo", "--camera", "SQ01", "--controls", c.controls, "--output", file});
    EXPECT_EQ(result.exitCode, int(c.expected)) << result.err.toStdString();
    // The file exists exactly when the run succeeded.
    EXPECT_EQ(QFile::exists(file), c.expected == ExitCode::done);
  }
  const QImage dark(m_home.filePath("dark.png"));
  const QImage bright(m_home.filePath("bright.png"));
  ASSERT_FALSE(dark.isNull() || bright.isNull());
  // A margin of 20 grey levels between the two photos shows the control reached the camera's
  // picture.
  EXPECT_GT(meanLuma(bright), meanLuma(dark) + 20);
}

// --- over the virtual GStreamer cameras -----------------------------------------

// The codec of the file's first sound track ("" for none).
QString soundCodecOf(const QString& path) {
  QProcess ffprobe;
  // "nw=1:nk=1" prints only the codec name, without section wrappers or keys. The output is empty
  // when there is no sound track or ffprobe fails.
  ffprobe.start(QStringLiteral("ffprobe"),
                {"-v", "error", "-select_streams", "a:0", "-show_entries", "stream=codec_name",
                 "-of", "default=nw=1:nk=1", path});
  ffprobe.waitForFinished(60000);
  return QString::fromUtf8(ffprobe.readAllStandardOutput()).trimmed();
}

// With the window's "Record sound" on, the camera's microphone is recorded.
TEST_F(CommandLineProgram, VideoOfThreeSecondsLastsThreeSecondsWithTheStoredSoundSetting) {
  QList<FixtureCamera> cameras = twinCameras("YUY2");
  // Only the second camera gets a microphone tone, and it is the one chosen below by serial.
  cameras[1].microphoneTone_hz = 440;
  ASSERT_TRUE(test::writeFixture(m_fixture, cameras));
  {
    // The settings file is written where the program looks for it under the temporary HOME.
    QSettings store(m_home.filePath(".config/Pivora/Pivora.conf"), QSettings::IniFormat);
    store.setValue(QString::fromLatin1(kRecordSoundKey), true);
  }
  const Result video = run({"video", "--duration", "3", "--camera", "TWIN0002"}, "gstreamer");
  ASSERT_EQ(video.exitCode, 0) << video.err.toStdString();
  const QString path = QString::fromUtf8(video.out).trimmed();
  EXPECT_TRUE(path.startsWith(album() + "/Video_")) << path.toStdString();
  // The recorded length may differ from the asked-for 3 s by up to 0.3 s.
  EXPECT_NEAR(test::videoDuration_s(path), 3.0, 0.3);
  EXPECT_EQ(soundCodecOf(path), QStringLiteral("aac"));
}

// The size of the running recording in the capture folder below `home`.
qint64 recordingBytes(const QString& home) {
  // The largest matching file is returned rather than a sum. Hidden files and all subfolders of
  // `home` are searched.
  QDirIterator files(home, {"recording_*.mp4"}, QDir::Files | QDir::Hidden,
                     QDirIterator::Subdirectories);
  qint64 bytes = 0;
  while (files.hasNext()) bytes = std::max(bytes, QFileInfo(files.next()).size());
  return bytes;
}

TEST_F(CommandLineProgram, InterruptedRecordingKeepsAPlayableFile) {
  ASSERT_TRUE(test::writeFixture(m_fixture, twinCameras("YUY2")));
  const QString file = m_home.filePath("clip.mp4");
  QProcess process;
  // The 60 s duration keeps the recording running until the interrupt arrives.
  start(process, {"video", "--duration", "60", "--camera", "0", "--output", file}, "gstreamer");
  ASSERT_TRUE(process.waitForStarted());
  // Once the running recording holds a fragment of picture, the user presses Ctrl+C.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return recordingBytes(m_home.path()) > 20000 || process.state() == QProcess::NotRunning;
      },
      kProgramWait_ms));
  // This tells the two ways the wait can end apart: a program that already stopped fails here and
  // shows its error output.
  ASSERT_EQ(process.state(), QProcess::Running) << process.readAllStandardError().toStdString();
  ::kill(static_cast<pid_t>(process.processId()), SIGINT);
  ASSERT_TRUE(process.waitForFinished(kProgramWait_ms));
  EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  EXPECT_EQ(process.readAllStandardOutput(), file.toUtf8() + '\n');
  EXPECT_GT(test::videoDuration_s(file), 0.0);
  EXPECT_TRUE(playable(file));
}

TEST_F(CommandLineProgram, ACameraTheWindowShowsIsInUse) {
  ASSERT_TRUE(test::writeFixture(m_fixture, twinCameras("YUY2")));
  // The window (off screen) opens the first camera and streams it.
  QProcess window;
  QProcessEnvironment env = environment("gstreamer");
  // The window runs on Qt's offscreen platform, so it needs no display yet still opens and streams
  // the first camera.
  env.insert("QT_QPA_PLATFORM", "offscreen");
  window.setProcessEnvironment(env);
  window.start(m_orvex, {});
  ASSERT_TRUE(window.waitForStarted());
  QByteArray shown;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // Output is gathered across polls, because "opened at" may arrive split over several
        // reads.
        shown += window.readAllStandardOutput();
        return shown.contains("opened at") || window.state() == QProcess::NotRunning;
      },
      kProgramWait_ms))
      << shown.toStdString();
  ASSERT_EQ(window.state(), QProcess::Running) << shown.toStdString();

  const Result photo =
      run({"photo", "--camera", "TWIN0001", "--output", m_home.filePath("x.png")}, "gstreamer");
  // The camera the window holds must be refused as busy, with no photo taken.
  EXPECT_EQ(photo.exitCode, int(ExitCode::cameraBusy)) << photo.err.toStdString();
  EXPECT_TRUE(photo.err.contains("in use")) << photo.err.toStdString();
  const Result list = run({"list", "--json"}, "gstreamer");
  ASSERT_EQ(list.exitCode, 0) << list.err.toStdString();
  const QJsonArray cameras = QJsonDocument::fromJson(list.out).array();
  ASSERT_EQ(cameras.size(), 3);
  // Only the camera the window holds is marked busy. Its twin, of the same model, stays free.
  EXPECT_TRUE(cameras[0].toObject()["busy"].toBool());
  EXPECT_FALSE(cameras[1].toObject()["busy"].toBool());  // its twin is free
  // The formats as the device's caps give them.
  const QJsonArray formats = cameras[1].toObject()["formats"].toArray();
  ASSERT_EQ(formats.size(), 1) << list.out.toStdString();
  const QJsonObject format = formats[0].toObject();
  EXPECT_EQ(format["pixel_format"].toString(), "YUY2");
  EXPECT_EQ(QSize(format["width"].toInt(), format["height"].toInt()), QSize(1280, 720));
  // With the YUY2 fixture, the virtual camera offers a single 1280 x 720 format at 30 fps.
  EXPECT_EQ(format["fps"].toArray(), QJsonArray{30});

  // Its twin is free: a photo of it through the GStreamer pipeline, in the
  // pattern's true colours.
  const QString twinPhoto = m_home.filePath("twin.png");
  const Result twin = run({"photo", "--camera", "TWIN0002", "--output", twinPhoto}, "gstreamer");
  ASSERT_EQ(twin.exitCode, 0) << twin.err.toStdString();
  expectPatternCorners(QImage(twinPhoto, "PNG"));

  // The window is asked to quit first, and is killed only if it has not ended within 15 s.
  window.terminate();
  if (!window.waitForFinished(15000)) {
    window.kill();
    window.waitForFinished();
  }
}

// The real V4L2 path: a webcam (played by the UVC emulator, no fixture) that
// another program streams answers EBUSY, as uvcvideo does.
TEST_F(CommandLineProgram, AWebcamAnotherProgramStreamsIsInUse) {
#ifndef PIVORA_UVC_EMULATOR
  // Without the emulator the test is skipped rather than failed.
  GTEST_SKIP() << "the UVC emulator is not built (it needs umockdev)";
#else
  QProcessEnvironment env = environment("gstreamer");
  // Removing both variables leaves the program on the real V4L2 path, with the emulated webcam as
  // its only device.
  env.remove("ORVEX_SIMULATION");
  env.remove("ORVEX_CAPTURE");
  // GStreamer's plugin scan hangs under umockdev's preload: the registry is
  // brought up to date outside it first.
  QProcess inspect;
  inspect.setProcessEnvironment(env);
  // Running gst-inspect outside the emulator updates the registry in GST_REGISTRY, so the runs
  // under the emulator do not scan plugins.
  inspect.start(QStringLiteral("gst-inspect-1.0"), {QStringLiteral("coreelements")});
  ASSERT_TRUE(inspect.waitForFinished(120000) && inspect.exitCode() == 0);
  struct Case {
    QStringList arguments;
    int expected;
    const char* out;
  };
  const Case cases[] = {
      {{"photo", "--output", m_home.filePath("held.png")}, int(ExitCode::cameraBusy), ""},
      {{"list"},
       0,
       "0  Held Webcam  3a11:0f02  serial HELD0001  port 1-2  /dev/video0  (in use)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(u' ').toStdString());
    QProcess process;
    process.setProcessEnvironment(env);
    // The emulator starts the program given after "--" with the chosen device profile, in which
    // the webcam is already being streamed by another program.
    process.start(PIVORA_UVC_EMULATOR,
                  QStringList{"--profile", PIVORA_IN_USE_PROFILE, "--", m_orvex} + c.arguments);
    ASSERT_TRUE(process.waitForFinished(kProgramWait_ms));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    EXPECT_EQ(process.exitCode(), c.expected) << err.toStdString();
    // startsWith("") is true for any output, so the photo case is checked by its exit code and by
    // the file staying absent.
    EXPECT_TRUE(process.readAllStandardOutput().startsWith(c.out));
  }
  EXPECT_FALSE(QFile::exists(m_home.filePath("held.png")));
#endif
}

}  // namespace
}  // namespace orvex

int main(int argc, char** argv) {
  // The QCoreApplication must exist before any test, because SetUp asks it for the directory of
  // the test binary.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
