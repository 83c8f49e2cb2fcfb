// The album store on large folders: getAlbumFiles and getLastAlbumFile on 10,000
// and 100,000 media files, next to `find <dir> -maxdepth 1 -printf '%T@ %s %p\n'
// | sort -rn` on the same folders (the cost of reading and sorting the folder
// with the system's own tools), and the longest stretch the awaiting (UI)
// thread is busy while a large folder is listed; and the album screen's
// two-step listing (the snapshot resting on the saved index, and its check).
//
// The folders are made once per run under ALBUM_BENCH_DIR (default: the temp
// folder): two photos to one video, distinct modification times, sparse sizes.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <map>
#include <memory>

#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include "base/trace.h"
#include "media/album_file_manager.h"

namespace {

using orvex::albumFileManager;

QString albumOf(int files) {
  static std::map<int, std::unique_ptr<QTemporaryDir>> folders;
  auto& folder = folders[files];
  if (folder) return folder->path() + QLatin1Char('/');
  const QString base = qEnvironmentVariable("ALBUM_BENCH_DIR", QDir::tempPath());
  folder = std::make_unique<QTemporaryDir>(base + QStringLiteral("/album_bench_XXXXXX"));
  const QDateTime start = QDateTime::currentDateTime().addDays(-30);
  for (int i = 0; i < files; ++i) {
    const bool video = i % 3 == 2;
    const QString name = QStringLiteral("%1_%2.%3")
                             .arg(video ? QStringLiteral("Video") : QStringLiteral("Photo"))
                             .arg(i, 6, 10, QLatin1Char('0'))
                             .arg(video ? QStringLiteral("mp4") : QStringLiteral("png"));
    QFile file(folder->filePath(name));
    if (!file.open(QIODevice::WriteOnly)) qFatal("cannot create %s", qPrintable(file.fileName()));
    file.resize(video ? 8 * 1024 * 1024 + i : 300 * 1024 + i);  // sparse
    // Shuffled times, so the sort has work to do.
    const qint64 offsetMs = (static_cast<qint64>(i) * 7919 % files) * 1000 + i % 1000;
    file.setFileTime(start.addMSecs(offsetMs), QFileDevice::FileModificationTime);
  }
  return folder->path() + QLatin1Char('/');
}

void BM_GetAlbumFiles(benchmark::State& state) {
  const QString folder = albumOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const QList<orvex::AlbumModel> models =
        QCoro::waitFor(albumFileManager().getAlbumFiles(folder));
    if (models.size() != state.range(0)) state.SkipWithError("wrong count");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_GetLastAlbumFile(benchmark::State& state) {
  const QString folder = albumOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const auto last = QCoro::waitFor(albumFileManager().getLastAlbumFile(folder));
    if (!last) state.SkipWithError("no newest file");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// find | sort, connected without a shell.
void BM_FindSortBaseline(benchmark::State& state) {
  const QString folder = albumOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    QProcess find;
    QProcess sort;
    find.setStandardOutputProcess(&sort);
    find.setStandardInputFile(QProcess::nullDevice());
    find.start(QStringLiteral("find"), {folder, QStringLiteral("-maxdepth"), QStringLiteral("1"),
                                        QStringLiteral("-printf"), QStringLiteral("%T@ %s %p\\n")});
    sort.start(QStringLiteral("sort"), {QStringLiteral("-rn")});
    find.waitForFinished(-1);
    sort.waitForFinished(-1);
    const QByteArray out = sort.readAllStandardOutput();
    if (out.count('\n') < state.range(0)) state.SkipWithError("find | sort listed too little");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The awaiting thread keeps turning its event loop while the worker lists the
// folder: a 1 ms timer fires on it (a zero-interval one would spin and take a
// core from the worker), and the longest gap between two firings, less the
// interval, is the longest time the thread was busy.
void BM_UiThreadLongestBusy(benchmark::State& state) {
  const QString folder = albumOf(static_cast<int>(state.range(0)));
  double longestMs = 0;
  for (auto _ : state) {
    QElapsedTimer sinceTurn;
    qint64 longestNs = 0;
    QTimer turn;
    turn.setInterval(1);
    turn.setTimerType(Qt::PreciseTimer);
    QObject::connect(&turn, &QTimer::timeout, [&] {
      longestNs = std::max(longestNs, sinceTurn.nsecsElapsed());
      sinceTurn.restart();
    });
    sinceTurn.start();
    turn.start();
    const QList<orvex::AlbumModel> models =
        QCoro::waitFor(albumFileManager().getAlbumFiles(folder));
    longestNs = std::max(longestNs, sinceTurn.nsecsElapsed());  // the resumption itself
    turn.stop();
    longestMs = std::max(longestMs, static_cast<double>(longestNs) / 1e6);
    benchmark::DoNotOptimize(models.size());
  }
  state.counters["ui_longest_busy_ms"] = std::max(0.0, longestMs - 1.0);
}

// The album screen's first step on a folder whose index the previous visit
// saved (names read, no status read), and its check (every status read).
void BM_AlbumSnapshotWarm(benchmark::State& state) {
  const QString folder = albumOf(static_cast<int>(state.range(0)));
  QCoro::waitFor(albumFileManager().getAlbumSnapshot(folder));  // saves the index
  for (auto _ : state) {
    const orvex::AlbumSnapshot snapshot =
        QCoro::waitFor(albumFileManager().getAlbumSnapshot(folder));
    if (snapshot.files.size() != state.range(0) || snapshot.complete) {
      state.SkipWithError("the snapshot did not rest on the index");
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_AlbumCheck(benchmark::State& state) {
  const QString folder = albumOf(static_cast<int>(state.range(0)));
  const orvex::AlbumSnapshot snapshot = QCoro::waitFor(albumFileManager().getAlbumSnapshot(folder));
  for (auto _ : state) {
    const auto changed =
        QCoro::waitFor(albumFileManager().checkAlbumFiles(folder, snapshot.files, false));
    if (changed) state.SkipWithError("the check found a change");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_AlbumSnapshotWarm)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_AlbumCheck)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindSortBaseline)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_GetAlbumFiles)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GetLastAlbumFile)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_UiThreadLongestBusy)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir cache;  // the album index goes to the cache folder
  qputenv("XDG_CACHE_HOME", cache.path().toUtf8());
  QCoreApplication app(argc, argv);
  orvex::setTraceFunction([](const QString&, bool) {});  // one line per listing otherwise
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
