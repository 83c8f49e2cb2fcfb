// The album screen on albums of 10,000 and 100,000 files (two photos to one
// video; every photo a real small PNG, every video a file no player can read
// but with a valid entry in the shared thumbnail cache, so video cells show
// warm thumbnails):
//
// - BM_FirstPaintedGrid/<files>/<warm>: from opening the "/album" route to
//   the first frame of the grid with cells (the listing on its worker
//   included); warm 0: no album index (first visit), 1: the index of the
//   previous visit. gui_busy_max_ms: the longest stretch of work on the GUI
//   thread from the opening until the load (its check included) finished.
// - BM_ScrollToEnd: once the whole album is listed (a large one first shows
//   its first screen alone), scrolls the grid from the top to the end one page
//   per event-loop turn (a fast fling), waits for the last screen's
//   thumbnails, and reports the resident memory then, the thumbnail cache and
//   the longest single scroll step on the UI thread.
//
// The folders are made once per run under ALBUM_BENCH_DIR (default: the temp
// folder); the cache folder (index, thumbnails) is the run's own.
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <ctime>
#include <functional>
#include <map>
#include <memory>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "app_core/app_screen_info.h"
#include "app_core/controllers.h"
#include "app_core/overlay_service.h"
#include "app_core/route_observers.h"
#include "app_core/router.h"
#include "app_core/translations_service.h"
#include "base/trace.h"
#include "intl/language_intl.h"
#include "media/album_index.h"
#include "media/video_thumbnailer.h"
#include "ui/album/album_grid_view.h"
#include "ui/album/album_logic.h"
#include "ui/album/album_page.h"

namespace {

using namespace orvex;

QString albumOf(int files) {
  static std::map<int, std::unique_ptr<QTemporaryDir>> folders;
  auto& folder = folders[files];
  if (folder) return folder->path() + QLatin1Char('/');
  const QString base = qEnvironmentVariable("ALBUM_BENCH_DIR", QDir::tempPath());
  folder = std::make_unique<QTemporaryDir>(base + QStringLiteral("/album_screen_bench_XXXXXX"));
  QImage picture(640, 480, QImage::Format_RGB32);
  picture.fill(QColor(40, 120, 200));
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "PNG");
  const QDateTime start = QDateTime::currentDateTime().addDays(-30);
  for (int i = 0; i < files; ++i) {
    const bool video = i % 3 == 2;
    const QString name = QStringLiteral("%1_%2.%3")
                             .arg(video ? QStringLiteral("Video") : QStringLiteral("Photo"))
                             .arg(i, 6, 10, QLatin1Char('0'))
                             .arg(video ? QStringLiteral("mp4") : QStringLiteral("png"));
    QFile file(folder->filePath(name));
    if (!file.open(QIODevice::WriteOnly)) qFatal("cannot create %s", qPrintable(file.fileName()));
    file.write(video ? QByteArray("not a video") : png);
    file.setFileTime(start.addSecs(i), QFileDevice::FileModificationTime);
    file.close();
    if (video) {
      // The cache entry another program (or an earlier visit) left.
      QImage frame(256, 144, QImage::Format_RGB32);
      frame.fill(QColor(200, 80, 40));
      frame.setText(QStringLiteral("Thumb::URI"), VideoThumbnailer::uriOf(file.fileName()));
      frame.setText(QStringLiteral("Thumb::MTime"),
                    QString::number(QFileInfo(file.fileName()).lastModified().toSecsSinceEpoch()));
      const QString entry = VideoThumbnailer::cachePathOf(file.fileName(), 256);
      QDir().mkpath(QFileInfo(entry).absolutePath());
      frame.save(entry, "png", 100);
    }
  }
  return folder->path() + QLatin1Char('/');
}

// Runs the event loop until `done` or `limit_ms` passed.
bool waitFor(const std::function<bool()>& done, int limit_ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > limit_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

double residentMiB() {
  QFile statm(QStringLiteral("/proc/self/statm"));
  if (!statm.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> fields = statm.readAll().split(' ');
  if (fields.size() < 2) return 0;
  return fields.at(1).toDouble() * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// A window-sized host with the router and overlays, as the app has them.
class Screen {
 public:
  explicit Screen(const QString& folder) : m_host(std::make_unique<QWidget>()) {
    m_host->resize(1080, 650);
    m_host->show();
    AppScreenInfo::instance().update(QSizeF(1080, 650), 1.0);
    OverlayService::instance().attach(m_host.get());
    Router& router = Router::instance();
    router.reset();
    router.setPages({{QStringLiteral("/album"), [folder](const RouteInfo&) -> QWidget* {
                        AlbumServices services;
                        services.savePath = [folder] { return folder; };
                        return new AlbumPage(std::make_unique<AlbumLogic>(services));
                      }}});
    router.setObservers({&OverlayService::instance(), &CustomRouteObservers::observer()});
    router.setHost(m_host.get());
  }
  ~Screen() {
    Router::instance().reset();
    Controllers::resetForTests();
    OverlayService::instance().attach(nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  Q_DISABLE_COPY_MOVE(Screen)

  // Opens "/album" and returns once the grid painted cells; the page.
  AlbumPage* open() {
    Router::instance().push(QStringLiteral("/album"));
    AlbumPage* page = nullptr;
    waitFor(
        [&] {
          const auto route = Router::instance().current();
          page = route ? qobject_cast<AlbumPage*>(Router::instance().page(route->id)) : nullptr;
          return page && page->grid()->paintedFrames() > 0;
        },
        120000);
    return page;
  }

 private:
  std::unique_ptr<QWidget> m_host;
};

qint64 threadCpu_ns() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return qint64{now.tv_sec} * 1000000000 + now.tv_nsec;
}

void BM_FirstPaintedGrid(benchmark::State& state) {
  const QString folder = albumOf(static_cast<int>(state.range(0)));
  const bool warm = state.range(1) != 0;
  if (warm) {
    // The visit before leaves the index.
    Screen screen(folder);
    AlbumPage* page = screen.open();
    waitFor([&] { return page->logic()->runningOperations() == 0; }, 120000);
  }
  double busyMax_ms = 0;
  for (auto _ : state) {
    if (!warm) QFile::remove(AlbumIndex::pathFor(folder));
    Screen screen(folder);
    // Between two ticks of a 1 ms timer the GUI thread either works or
    // waits: the CPU time it used between two ticks is its longest stretch
    // of work, free of the preemption a loaded machine adds.
    qint64 cpuAtTick = threadCpu_ns();
    qint64 busyMax_ns = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
      const qint64 cpu = threadCpu_ns();
      busyMax_ns = std::max(busyMax_ns, cpu - cpuAtTick);
      cpuAtTick = cpu;
    });
    tick.start(1);
    QElapsedTimer clock;
    clock.start();
    AlbumPage* page = screen.open();
    const double elapsed_ms = clock.nsecsElapsed() / 1e6;
    if (!page) {
      state.SkipWithError("the grid did not show the album");
      return;
    }
    waitFor([&] { return page->logic()->runningOperations() == 0; }, 120000);
    tick.stop();
    busyMax_ns = std::max(busyMax_ns, threadCpu_ns() - cpuAtTick);
    if (page->logic()->mediaFiles().size() != state.range(0)) {
      state.SkipWithError("the grid did not show the album");
      return;
    }
    busyMax_ms = std::max(busyMax_ms, busyMax_ns / 1e6);
    state.SetIterationTime(elapsed_ms / 1000.0);
  }
  state.counters["gui_busy_max_ms"] = busyMax_ms;
}

void BM_ScrollToEnd(benchmark::State& state) {
  const QString folder = albumOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Screen screen(folder);
    AlbumPage* page = screen.open();
    if (!page) {
      state.SkipWithError("the grid did not show the album");
      return;
    }
    // The whole album, not only its first screen, before scrolling.
    waitFor([&] { return page->logic()->runningOperations() == 0; }, 120000);
    if (page->logic()->mediaFiles().size() != state.range(0)) {
      state.SkipWithError("the grid did not show the album");
      return;
    }
    AlbumGridView* grid = page->grid();
    QScrollBar* bar = grid->verticalScrollBar();
    QElapsedTimer clock;
    clock.start();
    double longestStep_ms = 0;
    double longestStepCpu_ms = 0;
    while (bar->value() < bar->maximum()) {
      QElapsedTimer step;
      step.start();
      const qint64 cpu = threadCpu_ns();
      bar->setValue(std::min(bar->maximum(), bar->value() + bar->pageStep()));
      grid->viewport()->repaint();
      longestStep_ms = std::max(longestStep_ms, step.nsecsElapsed() / 1e6);
      longestStepCpu_ms = std::max(longestStepCpu_ms, (threadCpu_ns() - cpu) / 1e6);
      QCoreApplication::processEvents();
    }
    // The last screen's thumbnails.
    waitFor([&] { return grid->loader().runningJobs() == 0; }, 60000);
    state.SetIterationTime(clock.nsecsElapsed() / 1e9);
    state.counters["rss_MiB"] = residentMiB();
    state.counters["cache_MiB"] = grid->loader().cachedBytes() / (1024.0 * 1024.0);
    state.counters["longest_step_ms"] = longestStep_ms;
    // The same as work done on the GUI thread, free of preemption.
    state.counters["longest_step_cpu_ms"] = longestStepCpu_ms;
  }
}

BENCHMARK(BM_FirstPaintedGrid)
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_ScrollToEnd)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir cache;
  qputenv("XDG_CACHE_HOME", cache.path().toUtf8());
  QApplication app(argc, argv);
  orvex::setTraceFunction([](const QString&, bool) {});
  orvex::registerLanguageIntl();
  orvex::TranslationsService::instance().start(orvex::defaultSupportLanguages(), [] {
    return orvex::AppLocale{"en", "US"};
  });
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
