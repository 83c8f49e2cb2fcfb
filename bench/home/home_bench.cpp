// The capture screen stays responsive while it saves: the application runs
// in this process (offscreen) on two simulated cameras (the USB plugin library
// with its fixture backend, the simulated capture service, the real ffmpeg),
// and the benchmark taps the screen's buttons.
//
// - BM_Photo4K: a photo of the 3840 x 2160 camera at the ultraHD camera
//   resolution, from the tap to the file and the refreshed thumbnail; with
//   the live preview on screen (preview:1) and taken off it (preview:0).
// - BM_StopAndCompress: a 5 s recording of the 1280 x 720 camera is stopped
//   and re-encoded to 640 x 360 behind the save dialog.
//
// Each reports the longest gap between two frames of the breathing animation
// (its value updates, which the event loop drives at the display rate) and
// between two paints of the window, during the operation. The UI thread must
// never block: the aim is under 50 ms.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMediaPlayer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include <benchmark/benchmark.h>

#include "app_core/app_setup.h"
#include "app_core/app_window.h"
#include "app_core/easy_throttle.h"
#include "app_core/overlay_service.h"
#include "app_core/router.h"
#include "config/kestrel_config.h"
#include "intl/language_intl.h"
#include "managers/devices_manager.h"
#include "sdk/camera_preview_widget.h"
#include "sdk/orvex_sdk.h"
#include "tests/support/simulated_devices.h"
#include "ui/home/home_logic.h"
#include "ui/home/home_page.h"

namespace {

using namespace orvex;

using Camera = test::FixtureCamera;
const Camera kCamera4K{"Bench 4K Cam", "VID_3A11&PID_0404", 3840, 2160};
const Camera kCamera720{"Bench HD Cam", "VID_3A11&PID_0720", 1280, 720};

bool waitFor(const std::function<bool()>& done, int limit_ms = 60000) {
  return test::waitInEventLoop(done, limit_ms);
}

void pause(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Longest gaps between breathing frames and between window paints.
class FrameGaps final : public QObject {
 public:
  FrameGaps(HomePage* page, QWidget* window) : m_window(window) {
    m_clock.start();
    m_connection = connect(&page->breathAnimation(), &QVariantAnimation::valueChanged, this,
                           [this] { note(m_lastBreath_ms, m_breathGap_ms); });
    window->installEventFilter(this);
  }
  ~FrameGaps() override { m_window->removeEventFilter(this); }
  Q_DISABLE_COPY_MOVE(FrameGaps)

  qint64 breathGap_ms() const { return m_breathGap_ms; }
  qint64 paintGap_ms() const { return m_paintGap_ms; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == m_window && event->type() == QEvent::UpdateRequest) {
      note(m_lastPaint_ms, m_paintGap_ms);
    }
    return false;
  }

 private:
  void note(qint64& last_ms, qint64& gap_ms) {
    const qint64 now_ms = m_clock.elapsed();
    if (last_ms >= 0 && now_ms - last_ms > 60 && qEnvironmentVariableIsSet("HOME_BENCH_DEBUG")) {
      fprintf(stderr, "gap %lld ms ending at %lld ms\n", now_ms - last_ms, now_ms);
    }
    if (last_ms >= 0) gap_ms = std::max(gap_ms, now_ms - last_ms);
    last_ms = now_ms;
  }

  QWidget* m_window;
  QElapsedTimer m_clock;
  QMetaObject::Connection m_connection;
  qint64 m_lastBreath_ms = -1;
  qint64 m_breathGap_ms = 0;
  qint64 m_lastPaint_ms = -1;
  qint64 m_paintGap_ms = 0;
};

// The application, started once for all benchmarks.
struct App {
  QTemporaryDir dir;
  QString fixturePath;
  std::optional<test::ScopedUserFolders> folders;
  test::SimulatedSdk sdk;
  HomePage* page = nullptr;

  bool start() {
    folders.emplace(dir);
    QStandardPaths::setTestModeEnabled(true);
    fixturePath = dir.filePath("devices.json");
    if (!test::writeFixture(fixturePath, {kCamera4K, kCamera720})) return false;
    if (auto error = sdk.start(fixturePath)) {
      qWarning("%s", qPrintable(*error));
      return false;
    }
    registerLanguageIntl();
    // The media backend's one-time start (with GStreamer a plugin registry
    // scan, long in a fresh HOME) is not part of any measured operation.
    { QMediaPlayer warmUp; }
    auto starting = startApp(kestrelCoreConfig());
    if (!waitFor([] { return Router::instance().currentRoute() == "/home"; })) return false;
    QCoro::waitFor(starting);
    if (!waitFor([&] { return (page = AppWindow::instance()->findChild<HomePage*>()) != nullptr; }))
      return false;
    return waitFor([&] { return devicesManager().runningOperations() == 0 && pictureShows(); });
  }

  bool pictureShows() const {
    QWidget* preview = page->preview();
    auto* widget = preview ? preview->findChild<CameraPreviewWidget*>() : nullptr;
    return widget && widget->shownCameraId() >= 0;
  }

  // Selects `camera` through the devices manager and waits for its picture.
  bool use(const Camera& camera) {
    for (const UsbDevice& device : devicesManager().devices()) {
      if (device.productName == camera.name) {
        QCoro::waitFor(devicesManager().toogleDevice(device));
        return waitFor([&] { return devicesManager().runningOperations() == 0 && pictureShows(); });
      }
    }
    return false;
  }

  static void tap(QWidget* control) {
    waitFor([] { return !EasyThrottle::isClosed(); });
    QTest::mouseClick(control, Qt::LeftButton, {}, control->rect().center());
  }
};

App& app() {
  static App instance;
  static const bool started = instance.start();
  if (!started) qFatal("the application did not start");
  return instance;
}

void BM_Photo4K(benchmark::State& state) {
  App& a = app();
  if (!a.use(kCamera4K)) {
    state.SkipWithError("no 4K camera");
    return;
  }
  devicesManager().saveDeviceCameraResolution(devicesManager().selectedDevice()->deviceId,
                                              CameraResolution::ultraHD);
  // Argument 0: the live preview taken off the screen, which tells the photo's
  // own cost from that of showing 4K frames.
  const bool preview = state.range(0) != 0;
  a.page->logic()->setIsCurrentPage(preview);
  qint64 worstBreath_ms = 0, worstPaint_ms = 0;
  for (auto _ : state) {
    const QString before =
        devicesManager().lastSavedFile() ? devicesManager().lastSavedFile()->path() : QString();
    FrameGaps gaps(a.page, AppWindow::instance());
    QElapsedTimer clock;
    clock.start();
    App::tap(a.page->photoButton());
    const bool done = waitFor([&] {
      const auto& last = devicesManager().lastSavedFile();
      return !a.page->logic()->isTakingPhoto() && last && last->path() != before;
    });
    state.SetIterationTime(clock.elapsed() / 1000.0);
    if (!done) {
      state.SkipWithError("no photo");
      return;
    }
    worstBreath_ms = std::max(worstBreath_ms, gaps.breathGap_ms());
    worstPaint_ms = std::max(worstPaint_ms, gaps.paintGap_ms());
  }
  a.page->logic()->setIsCurrentPage(true);
  state.counters["longest_breath_gap_ms"] = double(worstBreath_ms);
  state.counters["longest_paint_gap_ms"] = double(worstPaint_ms);
}
BENCHMARK(BM_Photo4K)
    ->ArgName("preview")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_StopAndCompress(benchmark::State& state) {
  App& a = app();
  if (!a.use(kCamera720)) {
    state.SkipWithError("no HD camera");
    return;
  }
  devicesManager().setRecordResolution(RecordResolution::p640);
  qint64 worstBreath_ms = 0, worstPaint_ms = 0;
  for (auto _ : state) {
    App::tap(a.page->recordButton());
    pause(5000);
    FrameGaps gaps(a.page, AppWindow::instance());
    QElapsedTimer clock;
    clock.start();
    App::tap(a.page->recordButton());
    const bool done = waitFor([&] {
      return !a.page->logic()->isStoppingRecording() &&
             !OverlayService::instance().isShowing(HomeLogic::kSaveProgressDialogTag);
    });
    state.SetIterationTime(clock.elapsed() / 1000.0);
    if (!done) {
      state.SkipWithError("the stop did not finish");
      return;
    }
    worstBreath_ms = std::max(worstBreath_ms, gaps.breathGap_ms());
    worstPaint_ms = std::max(worstPaint_ms, gaps.paintGap_ms());
  }
  state.counters["longest_breath_gap_ms"] = double(worstBreath_ms);
  state.counters["longest_paint_gap_ms"] = double(worstPaint_ms);
}
BENCHMARK(BM_StopAndCompress)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// HOME_BENCH_STALL_STACKS=1: a watchdog prints the GUI thread's stack (gdb)
// whenever it has not run its event loop for 300 ms.
void startStallWatchdog() {
  static std::atomic<qint64> heartbeat_ms{0};
  static QElapsedTimer clock;
  clock.start();
  auto* beat = new QTimer(qApp);
  QObject::connect(beat, &QTimer::timeout, [] { heartbeat_ms = clock.elapsed(); });
  beat->start(10);
  std::thread([] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (clock.elapsed() - heartbeat_ms > 300) {
        const QString command = QStringLiteral(
                                    "gdb -batch -p %1 -ex 'thread 1' -ex 'bt 30' 2>/dev/null | "
                                    "grep '^#' >&2")
                                    .arg(QCoreApplication::applicationPid());
        fprintf(stderr, "stall of %lld ms:\n", clock.elapsed() - heartbeat_ms.load());
        std::system(command.toLocal8Bit().constData());
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      }
    }
  }).detach();
}

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setOrganizationName("PivoraBench");
  QApplication::setApplicationName("home_bench");
  // HOME_BENCH_POOL=N: the global thread pool's size (Qt's parallel painting
  // shares that pool with the workers), to compare.
  if (const int pool = qEnvironmentVariableIntValue("HOME_BENCH_POOL"); pool > 0) {
    QThreadPool::globalInstance()->setMaxThreadCount(pool);
  }
  if (qEnvironmentVariableIsSet("HOME_BENCH_STALL_STACKS")) startStallWatchdog();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The devices manager and the plugin are left to the process end.
  std::_Exit(0);
}
