// How long the GUI thread goes without returning to its event loop during each
// user flow. The application runs in this process (offscreen) on two simulated
// cameras (the USB plugin library with its fixture backend, the simulated
// capture service, the real ffmpeg), and every flow taps the screen's controls
// as a person would.
//
// The figure (counter longest_ms): the longest wall-clock stretch during the
// flow from the moment the GUI thread's event loop last came back from its
// poll (with or without waiting) to the moment it polled again. The GUI
// thread's dispatcher runs on GLib's default main context, whose poll function
// this program wraps: every event loop, nested ones (modal dialogs,
// QCoro::waitFor) included, polls there between two rounds of dispatching, so
// a stretch is exactly the time one round took: input, paints and timers wait
// that long. (QAbstractEventDispatcher::awake and aboutToBlock cannot tell
// this on GLib's dispatcher: both are emitted around a whole iteration,
// dispatching included.) Preemption by other processes counts, as a person
// would see it: run on an idle machine.
// Cross-check (counter timer_gap_ms): the longest gap between two timeouts of
// a 1 ms precise timer during the flow; it is at least the stretch and adds the
// timer's own scheduling.
// The label names the step of the flow where the longest stretch happened.
//
// Flows, in the order they run (each prepares what it needs, so any one can
// be run alone with --benchmark_filter; close_while_saving ends the window and
// runs last):
//   start               startApp() to the first live picture of "/home"
//   photo               the photo button to the file and its thumbnail
//   record_stop         a 3 s recording, stopped and re-encoded to 640 x 360
//                       behind the save dialog, to the video's thumbnail
//   camera_switch       the device chip, the popup, the other camera's picture
//   unplug_recording    the recording camera unplugged 1 s in, to the other
//                       camera's picture and the recording kept in the album
//   settings            "/setting" opened, another camera resolution chosen
//                       (switched behind the loading overlay), back to "/home"
//   controls_panel      the camera controls panel opened, brightness stepped
//                       to the camera, the panel closed
//   album_open_10k      "/album" on 10,000 files to the whole listing and the
//                       first screen's thumbnails
//   delete_selection    100 files (selected unmeasured: a Ctrl-click, a
//                       scroll, a Shift-click) deleted after the confirmation
//   copy_selection      20 files selected so, copied into a folder chosen in
//                       the folder dialog
//   close_while_saving  the window closed while a recording is re-encoded, to
//                       the window gone once the save finished
//
// A table of the flows and their figures follows the benchmark output. The
// aim is 16 ms (one frame) per flow; nothing here asserts it.
// GUI_STALLS_VERBOSE=1 prints every stretch over 16 ms with its step and its
// time into the flow.
#include <glib.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QMediaPlayer>
#include <QProcess>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "app_core/app_setup.h"
#include "app_core/app_toast.h"
#include "app_core/app_window.h"
#include "app_core/easy_throttle.h"
#include "app_core/overlay_service.h"
#include "app_core/router.h"
#include "app_core/toast_widgets.h"
#include "config/kestrel_config.h"
#include "controls/camera_controls.h"
#include "intl/language_intl.h"
#include "managers/device_controller.h"
#include "managers/devices_manager.h"
#include "sdk/camera_preview_widget.h"
#include "sdk/orvex_sdk.h"
#include "tests/support/simulated_devices.h"
#include "ui/album/album_grid_view.h"
#include "ui/album/album_logic.h"
#include "ui/album/album_page.h"
#include "ui/album/album_thumbnail_loader.h"
#include "ui/home/camera_controls_panel.h"
#include "ui/home/home_logic.h"
#include "ui/home/home_page.h"
#include "ui/home/last_file_thumbnail.h"
#include "ui/setting/resolution_selection_pop.h"
#include "ui/setting/setting_page.h"
#include "widgets/device_selection_pop.h"
#include "widgets/video_thumbnail_widget.h"

namespace {

using namespace orvex;
using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// --- the measurement ---------------------------------------------------------------

struct Stretch {
  double length_ms = 0;
  QString step;  // the flow's step it happened in
};

// Times the GUI thread's stretches between two polls of GLib's default main
// context. Everything here is static because GLib calls a plain function; all
// of it runs on the GUI thread (polls of other threads are passed through).
class LoopWatch final {
 public:
  LoopWatch() = delete;

  // Call on the GUI thread once the QApplication exists; false when its
  // dispatcher does not run on GLib (QT_NO_GLIB), and nothing is watched.
  static bool install() {
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher || !dispatcher->inherits("QEventDispatcherGlib")) return false;
    s_guiThread = std::this_thread::get_id();
    GMainContext* context = g_main_context_default();
    s_poll = g_main_context_get_poll_func(context);
    g_main_context_set_poll_func(context, &LoopWatch::poll);
    return true;
  }
  [[nodiscard]] static bool installed() { return s_poll != nullptr; }

  // Starts a flow: the GUI thread is taken as having just left the loop.
  static void begin() {
    s_start = s_left = Clock::now();
    s_polls = 0;
    s_longest = {};
    s_step.clear();
    s_armed = true;
  }
  static void step(const QString& name) { s_step = name; }
  // Ends the flow; the stretch in progress (the caller's own) is not counted.
  static Stretch end() {
    s_armed = false;
    return s_longest;
  }
  [[nodiscard]] static double elapsed_ms() { return msBetween(s_start, Clock::now()); }
  // The GUI thread's polls since begin(); none: the hook sees another context.
  [[nodiscard]] static qint64 polls() { return s_polls; }

 private:
  static gint poll(GPollFD* fds, guint nfds, gint timeout_ms) {
    if (std::this_thread::get_id() != s_guiThread) return s_poll(fds, nfds, timeout_ms);
    if (s_armed) {
      ++s_polls;
      note(Clock::now());
    }
    const gint result = s_poll(fds, nfds, timeout_ms);
    s_left = Clock::now();
    return result;
  }

  static void note(Clock::time_point now) {
    const double length_ms = msBetween(s_left, now);
    if (length_ms > 16 && s_verbose) {
      std::fprintf(stderr, "  stretch %.1f ms in \"%s\", ending %.0f ms into the flow\n", length_ms,
                   qPrintable(s_step), msBetween(s_start, now));
    }
    if (length_ms > s_longest.length_ms) s_longest = {length_ms, s_step};
  }

  static inline GPollFunc s_poll = nullptr;
  static inline std::thread::id s_guiThread;
  static inline bool s_armed = false;
  static inline const bool s_verbose = qEnvironmentVariableIsSet("GUI_STALLS_VERBOSE");
  static inline Clock::time_point s_start;
  static inline Clock::time_point s_left;  // when the GUI thread last came back from its poll
  static inline qint64 s_polls = 0;
  static inline Stretch s_longest;
  static inline QString s_step;
};

// One measured run of a flow: the loop watch and the 1 ms timer from
// construction to finish().
class Measure final {
 public:
  Measure() {
    LoopWatch::begin();
    m_tick.setTimerType(Qt::PreciseTimer);
    m_lastTick = Clock::now();
    QObject::connect(&m_tick, &QTimer::timeout, [this] {
      const Clock::time_point now = Clock::now();
      m_timerGap_ms = std::max(m_timerGap_ms, msBetween(m_lastTick, now));
      m_lastTick = now;
    });
    m_tick.start(1);
  }
  ~Measure() { LoopWatch::end(); }
  Q_DISABLE_COPY_MOVE(Measure)

  static void step(const QString& name) { LoopWatch::step(name); }

  struct Result {
    Stretch longest;
    double timerGap_ms = 0;
    double elapsed_s = 0;
  };
  Result finish() {
    m_tick.stop();
    const double elapsed_ms = LoopWatch::elapsed_ms();
    Result result{LoopWatch::end(), m_timerGap_ms, elapsed_ms / 1000.0};
    if (!LoopWatch::installed() || LoopWatch::polls() == 0) {
      result.longest = {m_timerGap_ms, QStringLiteral("(1 ms timer)")};
    }
    return result;
  }

 private:
  QTimer m_tick;
  Clock::time_point m_lastTick;
  double m_timerGap_ms = 0;
};

// The table printed after the benchmarks: one row per flow, in run order.
struct Row {
  QString flow;
  std::optional<Measure::Result> result;  // none: the flow failed
  QString failure;
};
std::vector<Row>& table() {
  static std::vector<Row> rows;
  return rows;
}

// Collects a flow's runs and reports the worst one (counters, label, table).
class FlowReport final {
 public:
  FlowReport(benchmark::State& state, const char* flow) : m_state(state), m_flow(flow) {}
  ~FlowReport() {
    if (!m_failure.isEmpty()) {
      table().push_back({m_flow, std::nullopt, m_failure});
      return;
    }
    if (!m_worst) return;
    m_state.counters["longest_ms"] = m_worst->longest.length_ms;
    m_state.counters["timer_gap_ms"] = m_timerGap_ms;
    m_state.SetLabel(m_worst->longest.step.toStdString());
    Measure::Result shown = *m_worst;
    shown.timerGap_ms = m_timerGap_ms;
    table().push_back({m_flow, shown, {}});
  }
  Q_DISABLE_COPY_MOVE(FlowReport)

  void add(const Measure::Result& result) {
    m_state.SetIterationTime(result.elapsed_s);
    if (!m_worst || result.longest.length_ms > m_worst->longest.length_ms) m_worst = result;
    m_timerGap_ms = std::max(m_timerGap_ms, result.timerGap_ms);
  }
  void fail(const QString& why) {
    m_failure = why;
    m_state.SkipWithError(why.toStdString().c_str());
  }

 private:
  benchmark::State& m_state;
  QString m_flow;
  std::optional<Measure::Result> m_worst;
  double m_timerGap_ms = 0;
  QString m_failure;
};

// --- driving the application ------------------------------------------------------

using Camera = test::FixtureCamera;

// The camera with controls of its own (the panel's flow steps its brightness).
const Camera kHd = test::withWebcamControls({"Bench HD Cam", "VID_3A11&PID_0720", 1280, 720});
const Camera kSquare{"Bench Square Cam", "VID_3A11&PID_0721", 720, 720};

constexpr int kAlbumFiles = 10000;
constexpr int kDeleted = 100;  // files per delete
constexpr int kCopied = 20;    // files per copy
constexpr std::chrono::milliseconds kRecorded{3000};

bool waitFor(const std::function<bool()>& done, int limit_ms = 60000) {
  return test::waitInEventLoop(done, limit_ms);
}

// A person's tap: throttled controls take the next one only after the
// app-wide tap throttle opened again.
void tap(QWidget* control, Qt::KeyboardModifiers modifiers = {}) {
  waitFor([] { return !EasyThrottle::isClosed(); });
  QTest::mouseClick(control, Qt::LeftButton, modifiers, control->rect().center());
}

// The recording of the shown camera holds `length` of picture.
bool waitForRecorded(std::chrono::milliseconds length) {
  UvcCameraManager& camera = orvexSDK().cameraManager();
  return waitFor([&] {
    CaptureService* service = camera.captureService();
    return service && service->recordedLength(camera.cameraId()) >= length;
  });
}

// The album's videos (a re-encode's temporary file is none).
qsizetype videosIn(const QString& folder) {
  const QStringList names = QDir(folder).entryList({QStringLiteral("Video_*.mp4")}, QDir::Files);
  return std::count_if(names.begin(), names.end(), [](const QString& name) {
    return !name.endsWith(QStringLiteral("_tmp.mp4"));
  });
}

// The application, started once for all flows (by the start flow when it
// runs first).
struct App {
  QTemporaryDir dir;
  QString fixturePath;
  std::optional<test::ScopedUserFolders> folders;
  test::SimulatedSdk sdk;
  HomePage* page = nullptr;
  bool prepared = false;
  bool started = false;

  // Everything before the application's own start: user folders, the
  // simulated devices, the media backend's one-time start (with GStreamer a
  // plugin registry scan, long in a fresh HOME; a person's machine has it).
  bool prepare() {
    prepared = true;
    folders.emplace(dir);
    QStandardPaths::setTestModeEnabled(true);
    fixturePath = dir.filePath("devices.json");
    if (!writeFixture({kHd, kSquare})) return false;
    if (auto error = sdk.start(fixturePath)) {
      qWarning("%s", qPrintable(*error));
      return false;
    }
    registerLanguageIntl();
    { QMediaPlayer warmUp; }
    return true;
  }

  // From startApp() to the live picture of the first camera on "/home".
  bool launch() {
    started = true;
    auto starting = startApp(kestrelCoreConfig());
    if (!waitFor([] { return Router::instance().currentRoute() == "/home"; })) return false;
    QCoro::waitFor(starting);
    if (!waitFor([&] { return (page = AppWindow::instance()->findChild<HomePage*>()) != nullptr; }))
      return false;
    return waitFor([&] { return devicesManager().runningOperations() == 0 && pictureShows(); });
  }

  bool writeFixture(const QList<Camera>& cameras) const {
    return test::writeFixture(fixturePath, cameras);
  }

  bool pictureShows() const {
    QWidget* preview = page->preview();
    auto* widget = preview ? preview->findChild<CameraPreviewWidget*>() : nullptr;
    return widget && widget->shownCameraId() >= 0;
  }

  bool isSelected(const Camera& camera) const {
    const auto& selected = devicesManager().selectedDevice();
    return selected && selected->productName == camera.name;
  }

  bool homeReady() const {
    return Router::instance().currentRoute() == "/home" && page->logic()->isCurrentPage() &&
           devicesManager().runningOperations() == 0 && devicesManager().runningSaves() == 0 &&
           !page->logic()->isTakingPhoto() && !page->logic()->isStoppingRecording() &&
           pictureShows();
  }

  // Back on "/home" with `camera` selected and its picture showing.
  bool use(const Camera& camera) {
    while (Router::instance().currentRoute() != "/home" && Router::instance().pop()) {
    }
    if (!waitFor([&] { return homeReady(); })) return false;
    if (isSelected(camera)) return true;
    for (const UsbDevice& device : devicesManager().devices()) {
      if (device.productName == camera.name) {
        QCoro::waitFor(devicesManager().toogleDevice(device));
        return waitFor([&] { return isSelected(camera) && homeReady(); });
      }
    }
    return false;
  }

  // The album page when "/album" is on top.
  static AlbumPage* albumPage() {
    const auto route = Router::instance().current();
    return route ? qobject_cast<AlbumPage*>(Router::instance().page(route->id)) : nullptr;
  }

  // The whole listing shown and the visible cells' thumbnails loaded.
  static bool albumSettled(AlbumPage* album) {
    AlbumLogic* logic = album->logic();
    return album->isVisible() && logic->runningOperations() == 0 && !logic->isLoading() &&
           logic->mediaFiles().size() == logic->photoCount() + logic->videoCount() &&
           album->grid()->paintedFrames() > 0 && album->grid()->loader().runningJobs() == 0;
  }

  // "/album" opened from "/home" (unmeasured), settled.
  AlbumPage* openAlbum() {
    if (AlbumPage* album = albumPage(); album && waitFor([&] { return albumSettled(album); }))
      return album;
    if (!use(kHd)) return nullptr;
    tap(page->thumbnailButton());
    AlbumPage* album = nullptr;
    waitFor([&] { return (album = albumPage()) != nullptr && albumSettled(album); }, 120000);
    return album;
  }

  // 10,000 small valid files in the album folder, older than every capture of
  // the run: two photos (PNG, 64 x 48) to one video (one second of MP4 at
  // 160 x 90, made once by ffmpeg; photos only without ffmpeg). Unmeasured.
  bool makeLargeAlbum() {
    static bool made = false;
    if (made) return true;
    const QString folder = devicesManager().savePath();
    if (folder.isEmpty() || !QDir().mkpath(folder)) return false;
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(QColor(40, 120, 200));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    QByteArray mp4;
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (!ffmpeg.isEmpty()) {
      const QString video = dir.filePath(QStringLiteral("tiny.mp4"));
      QProcess process;
      process.start(
          ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x90:rate=15:duration=1",
                   "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-y", video});
      QFile file(video);
      if (process.waitForFinished(60000) && process.exitCode() == 0 &&
          file.open(QIODevice::ReadOnly)) {
        mp4 = file.readAll();
      }
    }
    const QDateTime oldest = QDateTime::currentDateTime().addDays(-30);
    for (int i = 0; i < kAlbumFiles; ++i) {
      const QDateTime taken = oldest.addSecs(i);
      const bool video = !mp4.isEmpty() && i % 3 == 2;
      const QString name = QStringLiteral("%1_%2.%3")
                               .arg(video ? QStringLiteral("Video") : QStringLiteral("Photo"),
                                    taken.toString(QStringLiteral("yyyyMMdd-HHmmss")),
                                    video ? QStringLiteral("mp4") : QStringLiteral("png"));
      QFile file(folder + name);
      if (!file.open(QIODevice::WriteOnly)) return false;
      file.write(video ? mp4 : png);
      // Flushed first: a write after the time is set would move it to now.
      file.flush();
      file.setFileTime(taken, QFileDevice::FileModificationTime);
    }
    made = true;
    return true;
  }
};

App& rawApp() {
  static App instance;
  return instance;
}

App& app() {
  App& a = rawApp();
  if (!a.started) {
    if (!(a.prepared || a.prepare()) || !a.launch()) qFatal("the application did not start");
  }
  return a;
}

// Selects cells `from` .. `to` of the grid as a person does: a Ctrl-click on
// the first, a scroll until the last is in view, a Shift-click on it.
// Unmeasured; the number selected.
int selectRange(AlbumPage* album, int from, int to) {
  AlbumGridView* grid = album->grid();
  QScrollBar* bar = grid->verticalScrollBar();
  bar->setValue(bar->value() + grid->cellRect(from).top());
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ControlModifier,
                    grid->cellRect(from).center());
  bar->setValue(bar->value() + grid->cellRect(to).bottom() - grid->viewport()->height() + 1);
  waitFor([&] { return App::albumSettled(album); });
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                    grid->cellRect(to).center());
  return album->logic()->selectedCount();
}

// --- the flows ----------------------------------------------------------------------

void BM_Start(benchmark::State& state) {
  FlowReport report(state, "start");
  App& a = rawApp();
  if (a.started) {
    report.fail("the application was started before this flow (run it first)");
    return;
  }
  for (auto _ : state) {
    if (!a.prepare()) return report.fail("the simulated devices did not start");
    Measure measure;
    Measure::step("startApp");
    if (!a.launch()) return report.fail("no live picture after the start");
    report.add(measure.finish());
  }
}
BENCHMARK(BM_Start)->Name("start")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Photo(benchmark::State& state) {
  FlowReport report(state, "photo");
  App& a = app();
  for (auto _ : state) {
    if (!a.use(kHd)) return report.fail("no live picture");
    const QString before =
        devicesManager().lastSavedFile() ? devicesManager().lastSavedFile()->path() : QString();
    Measure measure;
    Measure::step("photo");
    tap(a.page->photoButton());
    const bool done = waitFor([&] {
      const auto& last = devicesManager().lastSavedFile();
      return !a.page->logic()->isTakingPhoto() && last && last->path() != before &&
             QFileInfo(a.page->thumbnail()->shownPath()).fileName() ==
                 QFileInfo(last->path()).fileName() &&
             !a.page->thumbnail()->photo().isNull();
    });
    if (!done) return report.fail("no photo with its thumbnail");
    report.add(measure.finish());
  }
}
BENCHMARK(BM_Photo)->Name("photo")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RecordStop(benchmark::State& state) {
  FlowReport report(state, "record_stop");
  App& a = app();
  for (auto _ : state) {
    if (!a.use(kHd)) return report.fail("no live picture");
    devicesManager().setRecordResolution(RecordResolution::p640);
    const QString folder = devicesManager().savePath();
    const qsizetype videos = videosIn(folder);
    Measure measure;
    Measure::step("record");
    tap(a.page->recordButton());
    if (!waitForRecorded(kRecorded)) return report.fail("the recording did not run");
    Measure::step("stop and re-encode");
    tap(a.page->recordButton());
    const bool done = waitFor([&] {
      const auto& last = devicesManager().lastSavedFile();
      VideoThumbnailWidget* thumbnail = a.page->thumbnail()->video();
      return !a.page->logic()->isStoppingRecording() &&
             !OverlayService::instance().isShowing(HomeLogic::kSaveProgressDialogTag) &&
             videosIn(folder) == videos + 1 && last && last->isVideo() &&
             QFileInfo(a.page->thumbnail()->shownPath()).fileName() ==
                 QFileInfo(last->path()).fileName() &&
             thumbnail && (thumbnail->isReady() || thumbnail->hasFailed());
    });
    if (!done) return report.fail("the recording was not saved with its thumbnail");
    report.add(measure.finish());
  }
}
BENCHMARK(BM_RecordStop)
    ->Name("record_stop")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

void BM_CameraSwitch(benchmark::State& state) {
  FlowReport report(state, "camera_switch");
  App& a = app();
  if (!a.use(kHd)) return report.fail("no live picture");
  for (auto _ : state) {
    const Camera& other = a.isSelected(kHd) ? kSquare : kHd;
    Measure measure;
    Measure::step("device popup");
    tap(a.page->deviceChip());
    DeviceSelectionPop* pop = nullptr;
    const bool shown = waitFor([&] {
      pop = qobject_cast<DeviceSelectionPop*>(
          OverlayService::instance().dialogContent(DeviceSelectionPop::kTag));
      return pop && pop->isVisible() && pop->rows().size() == 2 && pop->rows()[1]->isVisible();
    });
    if (!shown) return report.fail("no device popup");
    Measure::step("switch");
    const int row = pop->deviceList()[0].productName == other.name ? 0 : 1;
    tap(pop->rows()[row]);
    if (!waitFor([&] { return a.isSelected(other) && a.homeReady(); }))
      return report.fail("the other camera did not show");
    report.add(measure.finish());
  }
}
BENCHMARK(BM_CameraSwitch)
    ->Name("camera_switch")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4);

void BM_UnplugWhileRecording(benchmark::State& state) {
  FlowReport report(state, "unplug_recording");
  App& a = app();
  for (auto _ : state) {
    if (!a.use(kHd)) return report.fail("no live picture");
    const QString folder = devicesManager().savePath();
    const qsizetype videos = videosIn(folder);
    Measure measure;
    Measure::step("record");
    tap(a.page->recordButton());
    if (!waitForRecorded(std::chrono::milliseconds(1000)))
      return report.fail("the recording did not run");
    Measure::step("unplug");
    if (!a.writeFixture({kSquare})) return report.fail("the fixture could not be written");
    const bool done = waitFor([&] {
      return a.isSelected(kSquare) && !a.page->logic()->isRecording() && a.homeReady() &&
             videosIn(folder) == videos + 1;
    });
    if (!done) return report.fail("the other camera or the kept recording did not show");
    report.add(measure.finish());
    // Plugged in again for what follows (unmeasured).
    if (!a.writeFixture({kHd, kSquare}) ||
        !waitFor([] { return devicesManager().devices().size() == 2; }))
      return report.fail("the camera did not come back");
  }
}
BENCHMARK(BM_UnplugWhileRecording)
    ->Name("unplug_recording")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

SettingPage* settingPage() {
  const auto route = Router::instance().current();
  return route ? qobject_cast<SettingPage*>(Router::instance().page(route->id)) : nullptr;
}

bool settingPictureShows(SettingPage* page) {
  QWidget* preview = page->preview();
  auto* widget = preview ? preview->findChild<CameraPreviewWidget*>() : nullptr;
  return page->isVisible() && widget && widget->shownCameraId() >= 0;
}

void BM_Settings(benchmark::State& state) {
  FlowReport report(state, "settings");
  App& a = app();
  for (auto _ : state) {
    if (!a.use(kHd)) return report.fail("no live picture");
    Measure measure;
    Measure::step("open");
    tap(a.page->settingsButton());
    SettingPage* page = nullptr;
    if (!waitFor([&] { return (page = settingPage()) != nullptr && settingPictureShows(page); }))
      return report.fail("the settings screen did not show its picture");
    Measure::step("resolution popup");
    tap(page->cameraValueBox());
    ResolutionSelectionPop* pop = nullptr;
    const bool shown = waitFor([&] {
      pop = qobject_cast<ResolutionSelectionPop*>(
          OverlayService::instance().dialogContent(ResolutionSelectionPop::kTag));
      return pop && pop->isVisible() && pop->rows().size() >= 2 && pop->rows()[1]->isVisible();
    });
    if (!shown) return report.fail("no resolution popup");
    Measure::step("change");
    // Between the two smallest, whichever is not in force.
    const int row = pop->markedRow() == 0 ? 1 : 0;
    const CameraResolution chosen = pop->resolutionList().at(row);
    tap(pop->rows()[row]);
    const bool changed = waitFor([&] {
      const auto controller =
          devicesManager().findControllerOrNull(devicesManager().selectedDevice()->deviceId);
      return !OverlayService::instance().isShowing(ResolutionSelectionPop::kTag) &&
             !OverlayService::instance().isLoading() && controller &&
             !controller->isSwitchingResolution() &&
             orvexSDK().cameraManager().currentCameraResolution() == chosen &&
             devicesManager().runningOperations() == 0 && settingPictureShows(page);
    });
    if (!changed) return report.fail("the resolution did not change");
    Measure::step("back");
    tap(page->backButton());
    if (!waitFor([&] { return a.homeReady(); })) return report.fail("no picture back home");
    report.add(measure.finish());
  }
}
BENCHMARK(BM_Settings)
    ->Name("settings")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

void BM_ControlsPanel(benchmark::State& state) {
  FlowReport report(state, "controls_panel");
  App& a = app();
  for (auto _ : state) {
    if (!a.use(kHd)) return report.fail("no live picture");
    if (a.page->isControlsPanelOpen()) a.page->setControlsPanelOpen(false);
    CameraControlsPanel* panel = a.page->controlsPanel();
    Measure measure;
    Measure::step("open");
    tap(a.page->controlsButton());
    QWidget* brightness = nullptr;
    CameraControls* controls = nullptr;
    const bool open = waitFor([&] {
      brightness = panel->editorFor(QStringLiteral("brightness"));
      controls = orvexSDK().cameraManager().cameraControls();
      return a.page->isControlsPanelOpen() && panel->isVisible() && brightness &&
             brightness->isVisible() && controls && controls->isLoaded();
    });
    if (!open) return report.fail("the panel did not show the camera's controls");
    Measure::step("change");
    bool written = false;
    const QMetaObject::Connection watching =
        QObject::connect(controls, &CameraControls::valueWritten, [&](const QString& id, qint64) {
          written = written || id == QStringLiteral("brightness");
        });
    brightness->setFocus(Qt::TabFocusReason);
    QTest::keyClick(brightness, Qt::Key_Right);
    const bool done = waitFor([&] { return written; });
    QObject::disconnect(watching);
    if (!done) return report.fail("the brightness did not reach the camera");
    Measure::step("close");
    tap(a.page->controlsButton());
    if (!waitFor([&] { return !a.page->isControlsPanelOpen() && !panel->isVisible(); }))
      return report.fail("the panel did not close");
    report.add(measure.finish());
  }
}
BENCHMARK(BM_ControlsPanel)
    ->Name("controls_panel")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_AlbumOpen(benchmark::State& state) {
  FlowReport report(state, "album_open_10k");
  App& a = app();
  if (!a.makeLargeAlbum()) return report.fail("the album could not be made");
  for (auto _ : state) {
    if (!a.use(kHd)) return report.fail("no live picture");
    Measure measure;
    Measure::step("open");
    tap(a.page->thumbnailButton());
    AlbumPage* album = nullptr;
    const bool listed = waitFor(
        [&] {
          album = App::albumPage();
          AlbumLogic* logic = album ? album->logic() : nullptr;
          return logic && album->isVisible() && logic->runningOperations() == 0 &&
                 !logic->isLoading() && logic->mediaFiles().size() >= kAlbumFiles &&
                 logic->mediaFiles().size() == logic->photoCount() + logic->videoCount() &&
                 album->grid()->paintedFrames() > 0;
        },
        120000);
    if (!listed) return report.fail("the album was not listed");
    Measure::step("thumbnails");
    if (!waitFor([&] { return App::albumSettled(album); }))
      return report.fail("the first screen's thumbnails did not load");
    report.add(measure.finish());
  }
}
BENCHMARK(BM_AlbumOpen)
    ->Name("album_open_10k")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

void BM_DeleteSelection(benchmark::State& state) {
  FlowReport report(state, "delete_selection");
  App& a = app();
  if (!a.makeLargeAlbum()) return report.fail("the album could not be made");
  qsizetype deleted = 0;
  for (auto _ : state) {
    AlbumPage* album = a.openAlbum();
    if (!album) return report.fail("the album did not open");
    AlbumLogic* logic = album->logic();
    const qsizetype before = logic->mediaFiles().size();
    const qsizetype selected = selectRange(album, 0, kDeleted - 1);
    if (selected != kDeleted) return report.fail("the selection was not made");
    Measure measure;
    Measure::step("confirmation");
    tap(album->deleteButton());
    ToastConfirmWidget* dialog = nullptr;
    const bool asked = waitFor([&] {
      dialog = qobject_cast<ToastConfirmWidget*>(
          OverlayService::instance().dialogContent(AppToast::kConfirmTag));
      return dialog && dialog->isVisible() && dialog->confirmButton()->isVisible();
    });
    if (!asked) return report.fail("no confirmation");
    Measure::step("delete");
    tap(dialog->confirmButton());
    const bool done = waitFor([&] {
      return !OverlayService::instance().isShowing(AppToast::kConfirmTag) &&
             !logic->isSelectMode() && logic->mediaFiles().size() == before - selected &&
             App::albumSettled(album);
    });
    if (!done) return report.fail("the selection was not deleted");
    report.add(measure.finish());
    deleted = selected;
  }
  state.counters["files"] = double(deleted);
}
BENCHMARK(BM_DeleteSelection)
    ->Name("delete_selection")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

void BM_CopySelection(benchmark::State& state) {
  FlowReport report(state, "copy_selection");
  App& a = app();
  if (!a.makeLargeAlbum()) return report.fail("the album could not be made");
  // The folder dialog as Qt's own widgets (a platform's native one is no
  // QFileDialog to answer).
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  qsizetype copied = 0;
  int round = 0;
  for (auto _ : state) {
    AlbumPage* album = a.openAlbum();
    if (!album) return report.fail("the album did not open");
    AlbumLogic* logic = album->logic();
    const qsizetype selected = selectRange(album, 0, kCopied - 1);
    if (selected != kCopied) return report.fail("the selection was not made");
    const QString target = a.dir.filePath(QStringLiteral("copies_%1").arg(++round));
    if (!QDir().mkpath(target)) return report.fail("no target folder");
    // The dialog opens where the last copy went: the person only confirms.
    rememberCopyFolder(target);
    // Answers the folder dialog once it shows (its nested event loop runs
    // this timer).
    QTimer answer;
    bool answered = false;
    QObject::connect(&answer, &QTimer::timeout, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dialog || !dialog->isVisible()) return;
      answer.stop();
      answered = true;
      Measure::step("copy");
      // QFileDialog::accept checks the choice; QDialog makes it callable.
      static_cast<QDialog*>(dialog)->accept();
    });
    Measure measure;
    Measure::step("folder dialog");
    answer.start(5);
    tap(album->folderButton());
    const bool done = waitFor([&] {
      return answered && logic->runningOperations() == 0 &&
             !OverlayService::instance().isLoading() &&
             QDir(target).entryList(QDir::Files).size() == selected;
    });
    answer.stop();
    if (!done) return report.fail(answered ? "the files were not copied" : "no folder dialog");
    report.add(measure.finish());
    copied = selected;
    // Ends the selection for the next round (unmeasured).
    logic->onCancelSelection();
  }
  state.counters["files"] = double(copied);
}
BENCHMARK(BM_CopySelection)
    ->Name("copy_selection")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

void BM_CloseWhileSaving(benchmark::State& state) {
  FlowReport report(state, "close_while_saving");
  App& a = app();
  for (auto _ : state) {
    if (!a.use(kHd)) return report.fail("no live picture");
    // A recording being re-encoded when the window closes (unmeasured).
    devicesManager().setRecordResolution(RecordResolution::p640);
    tap(a.page->recordButton());
    if (!waitForRecorded(kRecorded)) return report.fail("the recording did not run");
    tap(a.page->recordButton());
    if (!waitFor([] { return devicesManager().runningSaves() == 1; }))
      return report.fail("no save running");
    AppWindow* window = AppWindow::instance();
    Measure measure;
    Measure::step("close");
    window->close();
    const bool done = waitFor(
        [&] { return !window->isVisible() && devicesManager().runningSaves() == 0; }, 120000);
    if (!done) return report.fail("the window did not close after the save");
    report.add(measure.finish());
  }
}
BENCHMARK(BM_CloseWhileSaving)
    ->Name("close_while_saving")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void printTable() {
  std::printf("\nGUI thread's longest stretch away from its event loop (aim: 16 ms or less)\n");
  std::printf("%-20s %10s %12s  %s\n", "flow", "longest_ms", "timer_gap_ms", "step");
  for (const Row& row : table()) {
    if (!row.result) {
      std::printf("%-20s %10s %12s  failed: %s\n", qPrintable(row.flow), "-", "-",
                  qPrintable(row.failure));
      continue;
    }
    std::printf("%-20s %10.1f %12.1f  %s\n", qPrintable(row.flow), row.result->longest.length_ms,
                row.result->timerGap_ms, qPrintable(row.result->longest.step));
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setOrganizationName("PivoraBench");
  QApplication::setApplicationName("gui_stalls");
  if (!LoopWatch::install()) {
    std::fprintf(stderr,
                 "The GUI thread's dispatcher does not run on GLib: longest_ms falls back to the "
                 "1 ms timer's gap.\n");
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printTable();
  // The album of 10,000 files goes; the devices manager and the plugin are
  // left to the process end.
  rawApp().dir.remove();
  std::_Exit(0);
}
