// The album screen on albums of 10,000 and 100,000 files (two photos to one
// video; every photo a real small PNG, every video a file the player cannot
// read, so video cells show their placeholder):
//
// - BM_FirstPaintedGrid: from opening the "/album" route to the first frame
//   of the grid with cells (the listing on its worker included).
// - BM_ScrollToEnd: scrolls the grid from the top to the end one page per
//   event-loop turn (a fast fling), waits for the last screen's thumbnails,
//   and reports the resident memory then, the thumbnail cache and the
//   longest single scroll step on the UI thread.
//
// The folders are made once per run under ALBUM_BENCH_DIR (default: the temp
// folder).
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QScrollBar>
#include <QTemporaryDir>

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
#include "app_core/trace.h"
#include "app_core/translations_service.h"
#include "intl/language_intl.h"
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

void BM_FirstPaintedGrid(benchmark::State& state) {
  const QString folder = albumOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Screen screen(folder);
    QElapsedTimer clock;
    clock.start();
    AlbumPage* page = screen.open();
    const double elapsed_ms = clock.nsecsElapsed() / 1e6;
    if (!page || page->logic()->mediaFiles().size() != state.range(0)) {
      state.SkipWithError("the grid did not show the album");
      return;
    }
    state.SetIterationTime(elapsed_ms / 1000.0);
  }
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
    AlbumGridView* grid = page->grid();
    QScrollBar* bar = grid->verticalScrollBar();
    QElapsedTimer clock;
    clock.start();
    double longestStep_ms = 0;
    while (bar->value() < bar->maximum()) {
      QElapsedTimer step;
      step.start();
      bar->setValue(std::min(bar->maximum(), bar->value() + bar->pageStep()));
      grid->viewport()->repaint();
      longestStep_ms = std::max(longestStep_ms, step.nsecsElapsed() / 1e6);
      QCoreApplication::processEvents();
    }
    // The last screen's thumbnails.
    waitFor([&] { return grid->loader().runningJobs() == 0; }, 60000);
    state.SetIterationTime(clock.nsecsElapsed() / 1e9);
    state.counters["rss_MiB"] = residentMiB();
    state.counters["cache_MiB"] = grid->loader().cachedBytes() / (1024.0 * 1024.0);
    state.counters["longest_step_ms"] = longestStep_ms;
  }
}

BENCHMARK(BM_FirstPaintedGrid)
    ->Arg(10000)
    ->Arg(100000)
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
