// The capture path a user's camera takes (the GStreamer capture service, here
// over the virtual cameras of tools/virtual_camera) next to the simulated
// service, with the devices manager, the SDK and the live preview widget of
// the application in the process (offscreen, 1280 x 720 preview).
//
// - BM_Preview/<backend>/<camera>: 5 s of preview. Counters: frames shown per
//   second (paints of the picture view; the capture settings ask for 15), the
//   process's CPU time per shown frame (the virtual camera's own drawing
//   included: it runs in-process), and the GUI thread's longest busy stretch
//   (wall and CPU time, see BusyStretches).
// - BM_PhotoTapToFile/<backend>/<camera>: takePicture from the call to the
//   album file (the camera's largest photo resolution), preview on screen.
// - BM_Record/gstreamer/<camera>: 5 s of recording (Standard quality, no
//   sound) beside the preview. Counters: the CPU time per recorded frame of
//   the threads the recording starts (its pipeline's, its encoder's), the
//   frames recorded, and the same work done by a bare gst-launch-1.0 pipeline on the
//   same virtual camera (source → rate → I420 → the same encoder and settings
//   → mp4mux → filesink, less the same source → fakesink), and their ratio.
// - BM_PlugToFirstFrame/<backend>/<camera>: from the fixture rewrite that
//   plugs the camera in (the plugin's and the device monitor's debounce
//   included) to the first preview picture painted.
//
// Each backend x camera runs in a process of its own; run without arguments,
// the program runs them all in turn.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <benchmark/benchmark.h>

#include "app_core/app_window.h"
#include "capture/gstreamer_capture_service.h"
#include "managers/device_controller.h"
#include "managers/devices_manager.h"
#include "sdk/camera_preview_widget.h"
#include "sdk/orvex_sdk.h"
#include "tests/support/simulated_devices.h"

namespace {

using namespace orvex;
using Camera = test::FixtureCamera;

const Camera kFullHd{"Bench FHD Cam", "VID_3A11&PID_1080", 1920, 1080};
const Camera kUltraHd{"Bench 4K Cam", "VID_3A11&PID_0404", 3840, 2160};
Camera mjpeg(Camera camera) {
  camera.pixelFormat = "MJPEG";
  return camera;
}
const Camera kFullHdMjpeg = mjpeg(kFullHd);
const Camera kUltraHdMjpeg = mjpeg(kUltraHd);

enum class Backend { simulated, gstreamer };

bool waitFor(const std::function<bool()>& done, int limit_ms = 30000) {
  return test::waitInEventLoop(done, limit_ms);
}

void runEventLoopFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

double processCpu_s() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double childrenCpu_s() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The frames of the video stream of the file at `path`, by its packets.
int packetsOf(const QString& path) {
  QProcess ffprobe;
  ffprobe.start(QStringLiteral("ffprobe"),
                {"-v", "error", "-count_packets", "-select_streams", "v:0", "-show_entries",
                 "stream=nb_read_packets", "-of", "csv=p=0", path});
  ffprobe.waitForFinished(60000);
  return QString::fromUtf8(ffprobe.readAllStandardOutput()).trimmed().toInt();
}

// CPU seconds of one gst-launch-1.0 run of `pipeline` (a child process) on
// the virtual cameras of `fixture`.
double bareRunCpu_s(const QString& pipeline, const QString& fixture) {
  const double before = childrenCpu_s();
  QProcess launch;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("ORVEX_SIMULATION"), fixture);
  launch.setProcessEnvironment(environment);
  launch.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  launch.start(QStringLiteral("gst-launch-1.0"),
               QStringList{QStringLiteral("-q"), QStringLiteral("-e")} +
                   pipeline.split(QLatin1Char(' '), Qt::SkipEmptyParts));
  if (!launch.waitForFinished(120000) || launch.exitCode() != 0) return -1;
  return childrenCpu_s() - before;
}

// The GUI thread's longest busy stretch, from the beats of a 1 ms timer: the
// longest gap between two beats less the 1 ms (wall time: what a user sees,
// preemption on a busy machine included), and the most CPU time the thread
// spent between two beats (its own work only).
class BusyStretches final : public QObject {
 public:
  BusyStretches() {
    m_clock.start();
    m_lastCpu_ns = threadCpu_ns();
    m_beat.setTimerType(Qt::PreciseTimer);
    connect(&m_beat, &QTimer::timeout, this, [this] {
      const qint64 now_ns = m_clock.nsecsElapsed();
      const qint64 cpu_ns = threadCpu_ns();
      m_longestWall_ns = std::max(m_longestWall_ns, now_ns - m_last_ns - kBeat_ns);
      m_longestCpu_ns = std::max(m_longestCpu_ns, cpu_ns - m_lastCpu_ns);
      m_last_ns = now_ns;
      m_lastCpu_ns = cpu_ns;
    });
    m_beat.start(1);
  }
  [[nodiscard]] double longestWall_ms() const {
    return double(std::max<qint64>(0, m_longestWall_ns)) / 1e6;
  }
  [[nodiscard]] double longestCpu_ms() const { return double(m_longestCpu_ns) / 1e6; }

 private:
  static qint64 threadCpu_ns() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
  }
  static constexpr qint64 kBeat_ns = 1'000'000;
  QElapsedTimer m_clock;
  QTimer m_beat;
  qint64 m_last_ns = 0;
  qint64 m_lastCpu_ns = 0;
  qint64 m_longestWall_ns = 0;
  qint64 m_longestCpu_ns = 0;
};

// Paints of the preview's picture view.
class PaintCounter final : public QObject {
 public:
  explicit PaintCounter(QWidget* preview) : m_preview(preview) {
    preview->installEventFilter(this);
  }
  [[nodiscard]] int paints() const { return m_paints; }
  void watch() {
    for (QWidget* child : m_preview->findChildren<QWidget*>()) {
      if (child->objectName().startsWith(QStringLiteral("camera_preview_")) && child != m_view) {
        child->installEventFilter(this);
        m_view = child;
      }
    }
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildPolished) watch();
    if (watched == m_view && event->type() == QEvent::Paint) ++m_paints;
    return false;
  }

 private:
  QWidget* m_preview;
  QWidget* m_view = nullptr;
  int m_paints = 0;
};

// The application's capture chain on one camera and one backend, started
// once per process.
struct Chain {
  QTemporaryDir dir;
  std::optional<test::ScopedUserFolders> folders;
  std::unique_ptr<AppWindow> window;
  std::unique_ptr<test::SimulatedSdk> sdk;
  std::unique_ptr<QWidget> preview;
  std::unique_ptr<PaintCounter> paints;

  QString fixture;
  Camera camera{};

  bool start(const Camera& chosen, Backend backend) {
    camera = chosen;
    folders.emplace(dir);
    QStandardPaths::setTestModeEnabled(true);
    window = std::make_unique<AppWindow>();
    window->show();
    fixture = dir.filePath(QStringLiteral("devices.json"));
    if (!test::writeFixture(fixture, {camera})) return false;
    sdk = std::make_unique<test::SimulatedSdk>();
    const auto error = sdk->start(
        fixture,
        [backend,
         this](std::unique_ptr<CaptureService> simulated) -> std::unique_ptr<CaptureService> {
          if (backend == Backend::simulated) return simulated;
          // The virtual cameras read the fixture the plugin reads.
          qputenv("ORVEX_SIMULATION", fixture.toUtf8());
          return std::make_unique<GstreamerCaptureService>();
        });
    if (error) {
      std::fprintf(stderr, "%s\n", qPrintable(*error));
      return false;
    }
    DevicesManager& manager = devicesManager();
    if (!waitFor([&] {
          return manager.runningOperations() == 0 &&
                 orvexSDK().cameraManager().deviceStatus().status == DeviceStatus::connected;
        })) {
      return false;
    }
    preview.reset(manager.cameraPreview());
    preview->resize(1280, 720);
    paints = std::make_unique<PaintCounter>(preview.get());
    preview->show();
    paints->watch();
    auto* view = preview->findChild<CameraPreviewWidget*>();
    return waitFor([&] { return view != nullptr && view->shownCameraId() >= 0; });
  }
};

Chain* g_chain = nullptr;

void BM_Preview(benchmark::State& state) {
  constexpr int kWindow_ms = 5000;
  runEventLoopFor(1000);  // past the start
  double fps = 0, cpuPerFrame_ms = 0, busyWall_ms = 0, busyCpu_ms = 0;
  for (auto _ : state) {
    BusyStretches busy;
    const int paintsBefore = g_chain->paints->paints();
    const double cpuBefore = processCpu_s();
    QElapsedTimer clock;
    clock.start();
    runEventLoopFor(kWindow_ms);
    const double seconds = clock.elapsed() / 1000.0;
    const int shown = g_chain->paints->paints() - paintsBefore;
    fps = shown / seconds;
    cpuPerFrame_ms = shown > 0 ? (processCpu_s() - cpuBefore) * 1000.0 / shown : 0;
    busyWall_ms = busy.longestWall_ms();
    busyCpu_ms = busy.longestCpu_ms();
    state.SetIterationTime(seconds);
  }
  state.counters["shown_fps"] = fps;
  state.counters["cpu_per_shown_frame_ms"] = cpuPerFrame_ms;
  state.counters["gui_busy_wall_ms"] = busyWall_ms;
  state.counters["gui_busy_cpu_ms"] = busyCpu_ms;
}

void BM_PhotoTapToFile(benchmark::State& state, CameraResolution resolution) {
  DevicesManager& manager = devicesManager();
  const std::optional<UsbDevice> device = manager.selectedDevice();
  if (!device) {
    state.SkipWithError("no camera");
    return;
  }
  manager.saveDeviceCameraResolution(device->deviceId, resolution);
  const std::shared_ptr<DeviceController> controller = manager.findController(device->deviceId);
  double busyWall_ms = 0, busyCpu_ms = 0;
  int n = 0;
  for (auto _ : state) {
    const QString path = manager.savePath() + QStringLiteral("Photo_bench%1.png").arg(n++);
    BusyStretches busy;
    QElapsedTimer clock;
    clock.start();
    const bool taken = QCoro::waitFor(controller->takePicture(path));
    state.SetIterationTime(clock.elapsed() / 1000.0);
    if (!taken || !QFile::exists(path)) {
      state.SkipWithError("no photo");
      return;
    }
    busyWall_ms = std::max(busyWall_ms, busy.longestWall_ms());
    busyCpu_ms = std::max(busyCpu_ms, busy.longestCpu_ms());
    QFile::remove(path);
  }
  state.counters["gui_busy_wall_ms"] = busyWall_ms;
  state.counters["gui_busy_cpu_ms"] = busyCpu_ms;
}

// CPU seconds of each of this process's threads, by thread id.
std::map<QString, double> threadCpu_s() {
  std::map<QString, double> threads;
  const QDir tasks(QStringLiteral("/proc/self/task"));
  const double tick = double(sysconf(_SC_CLK_TCK));
  for (const QString& id : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile stat(tasks.filePath(id) + QStringLiteral("/stat"));
    if (!stat.open(QIODevice::ReadOnly)) continue;  // ended meanwhile
    const QByteArray text = stat.readAll();
    // Fields after the name (which may hold spaces): utime and stime are
    // the 12th and 13th.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() > 12) threads[id] = (fields[11].toDouble() + fields[12].toDouble()) / tick;
  }
  return threads;
}

// The CPU time of the threads that start while it watches (a recording's
// pipeline, its encoder's workers), sampled every 20 ms until they end.
class NewThreadsCpu final {
 public:
  NewThreadsCpu() : m_before(threadCpu_s()) {
    QObject::connect(&m_sample, &QTimer::timeout, [this] { sample(); });
    m_sample.start(20);
  }
  [[nodiscard]] double seconds() {
    sample();
    double sum = 0;
    for (const auto& [id, cpu] : m_seen) sum += cpu;
    return sum;
  }

 private:
  void sample() {
    for (const auto& [id, cpu] : threadCpu_s()) {
      if (!m_before.contains(id)) m_seen[id] = std::max(m_seen[id], cpu);
    }
  }
  std::map<QString, double> m_before;
  std::map<QString, double> m_seen;
  QTimer m_sample;
};

void BM_Record(benchmark::State& state) {
  constexpr int kWindow_ms = 5000;
  CaptureService* service = orvexSDK().cameraManager().captureService();
  const int id = orvexSDK().cameraManager().cameraId();
  runEventLoopFor(1000);  // past the start
  double ours_ms = 0, bare_ms = 0;
  int recorded = 0, bareFrames = 0;
  for (auto _ : state) {
    // The recording's own threads: its pipeline's and its encoder's. (The
    // process's CPU less a preview-only stretch's is swamped by the
    // preview's own ups and downs at 30 fps.)
    NewThreadsCpu recording;
    QElapsedTimer clock;
    clock.start();
    QCoro::waitFor(service->startVideoRecording(id));
    runEventLoopFor(kWindow_ms);
    const QString file = QCoro::waitFor(service->stopVideoRecording(id));
    state.SetIterationTime(clock.elapsed() / 1000.0);
    recorded = packetsOf(file);
    QFile::remove(file);
    ours_ms = recorded > 0 ? recording.seconds() * 1000.0 / recorded : 0;

    // The same work, bare: what the recording adds to the source alone.
    const Camera& camera = g_chain->camera;
    const bool jpeg = camera.pixelFormat != nullptr && QByteArray(camera.pixelFormat) == "MJPEG";
    const int frames = 30 * kWindow_ms / 1000;
    const QString source =
        // The fixture's one camera.
        QStringLiteral("pivoravirtualcamerasrc num-buffers=%1 ! %2")
            .arg(frames)
            .arg(jpeg ? QStringLiteral("image/jpeg ! jpegdec !") : QStringLiteral("video/x-raw !"));
    const MediaSettings settings = UvcCameraManager::captureSettings();
    // The recording's own choice: x264 where installed.
    const bool x264 =
        QProcess::execute(QStringLiteral("gst-inspect-1.0"),
                          {QStringLiteral("--exists"), QStringLiteral("x264enc")}) == 0;
    const QString encoder =
        x264 ? QStringLiteral(
                   "x264enc speed-preset=ultrafast tune=zerolatency bitrate=%1 key-int-max=%2")
                   .arg(settings.videoBitrate_bps / 1000)
                   .arg(settings.frameRate_fps)
             : QStringLiteral(
                   "openh264enc rate-control=bitrate complexity=low bitrate=%1 gop-size=%2")
                   .arg(settings.videoBitrate_bps)
                   .arg(settings.frameRate_fps);
    const QString out = g_chain->dir.filePath(QStringLiteral("bare.mp4"));
    // A camera of its own (the application's is open): the same one, in a
    // fixture of its own.
    const QString fixture = g_chain->dir.filePath(QStringLiteral("bare.json"));
    if (!test::writeFixture(fixture, {camera})) {
      state.SkipWithError("no fixture");
      return;
    }
    const double full_s = bareRunCpu_s(
        source + QStringLiteral(" videorate ! video/x-raw,framerate=%1/1 ! videoconvert ! "
                                "video/x-raw,format=I420 ! %2 ! h264parse ! mp4mux "
                                "fragment-duration=1000 ! filesink location=%3")
                     .arg(settings.frameRate_fps)
                     .arg(encoder, out),
        fixture);
    const double sourceOnly_s = bareRunCpu_s(source + QStringLiteral(" fakesink"), fixture);
    bareFrames = packetsOf(out);
    bare_ms = bareFrames > 0 && full_s >= 0 && sourceOnly_s >= 0
                  ? (full_s - sourceOnly_s) * 1000.0 / bareFrames
                  : 0;
  }
  state.counters["cpu_per_recorded_frame_ms"] = ours_ms;
  state.counters["recorded_frames"] = recorded;
  state.counters["bare_cpu_per_frame_ms"] = bare_ms;
  state.counters["bare_frames"] = bareFrames;
  state.counters["vs_bare"] = bare_ms > 0 ? ours_ms / bare_ms : 0;
}

void BM_PlugToFirstFrame(benchmark::State& state) {
  DevicesManager& manager = devicesManager();
  const auto connected = [] {
    return orvexSDK().cameraManager().deviceStatus().status == DeviceStatus::connected;
  };
  for (auto _ : state) {
    if (!test::writeFixture(g_chain->fixture, {}) ||
        !waitFor([&] { return !connected() && manager.runningOperations() == 0; })) {
      state.SkipWithError("the camera did not go");
      return;
    }
    runEventLoopFor(500);  // settled
    QElapsedTimer clock;
    clock.start();
    if (!test::writeFixture(g_chain->fixture, {g_chain->camera})) {
      state.SkipWithError("no fixture");
      return;
    }
    if (!waitFor([&] { return connected(); })) {
      state.SkipWithError("the camera did not come back");
      return;
    }
    // The preview follows the selection: the first picture painted.
    g_chain->preview.reset(manager.cameraPreview());
    g_chain->preview->resize(1280, 720);
    g_chain->paints = std::make_unique<PaintCounter>(g_chain->preview.get());
    g_chain->preview->show();
    g_chain->paints->watch();
    if (!waitFor([&] { return g_chain->paints->paints() > 0; })) {
      state.SkipWithError("no picture");
      return;
    }
    state.SetIterationTime(clock.elapsed() / 1000.0);
  }
}

struct Config {
  const char* name;
  const Camera* camera;
  Backend backend;
  CameraResolution photo;
};
const Config kConfigs[] = {
    {"simulated/1080p30", &kFullHd, Backend::simulated, CameraResolution::high},
    {"simulated/2160p30", &kUltraHd, Backend::simulated, CameraResolution::ultraHD},
    {"gstreamer/1080p30", &kFullHd, Backend::gstreamer, CameraResolution::high},
    {"gstreamer/2160p30", &kUltraHd, Backend::gstreamer, CameraResolution::ultraHD},
    {"gstreamer/1080p30-mjpeg", &kFullHdMjpeg, Backend::gstreamer, CameraResolution::high},
    {"gstreamer/2160p30-mjpeg", &kUltraHdMjpeg, Backend::gstreamer, CameraResolution::ultraHD},
};

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  test::useVirtualCameras(PIVORA_VCAM_PLUGIN_DIR, PIVORA_GST_REGISTRY);
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setOrganizationName(QStringLiteral("PivoraBench"));
  QApplication::setApplicationName(QStringLiteral("real_capture_bench"));

  const QByteArray only = qgetenv("REAL_CAPTURE_BENCH_CONFIG");
  if (only.isEmpty()) {
    // One process per configuration, all in this run.
    int status = 0;
    for (const Config& config : kConfigs) {
      QProcess child;
      QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
      environment.insert(QStringLiteral("REAL_CAPTURE_BENCH_CONFIG"),
                         QString::fromLatin1(config.name));
      child.setProcessEnvironment(environment);
      child.setProcessChannelMode(QProcess::ForwardedChannels);
      QStringList arguments;
      for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
      child.start(QCoreApplication::applicationFilePath(), arguments);
      if (!child.waitForFinished(300000) || child.exitCode() != 0) status = 1;
    }
    return status;
  }
  const auto config = std::find_if(std::begin(kConfigs), std::end(kConfigs),
                                   [&](const Config& c) { return only == c.name; });
  if (config == std::end(kConfigs)) return 2;
  Chain chain;  // torn down before the application, as at a normal exit
  if (!chain.start(*config->camera, config->backend)) {
    std::fprintf(stderr, "%s: the camera did not start\n", config->name);
    return 1;
  }
  g_chain = &chain;
  benchmark::RegisterBenchmark((std::string("BM_Preview/") + config->name).c_str(), BM_Preview)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  benchmark::RegisterBenchmark((std::string("BM_PhotoTapToFile/") + config->name).c_str(),
                               BM_PhotoTapToFile, config->photo)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5);
  if (config->backend == Backend::gstreamer) {
    benchmark::RegisterBenchmark((std::string("BM_Record/") + config->name).c_str(), BM_Record)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }
  benchmark::RegisterBenchmark((std::string("BM_PlugToFirstFrame/") + config->name).c_str(),
                               BM_PlugToFirstFrame)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
