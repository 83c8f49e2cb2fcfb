// Start-up time of the application: from starting the process to the first
// painted frame of "/home" (after the landing screen's 100 ms), as the
// program's ORVEX_STARTUP_PROBE line reports it. Each run starts the real
// program in a fresh home folder (first start: no preferences, no log folder).
//
//   Startup/offscreen  QT_QPA_PLATFORM=offscreen
//   Startup/xvfb       QT_QPA_PLATFORM=xcb on an Xvfb server the benchmark
//                      starts once (the server's own start is not counted)
//
// The time is wall time measured here (process creation included); the
// counter in_process_ms is the program's own reading from the start of main's
// start-up to that frame.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

struct Xvfb {
  QProcess server;
  QString display;
};

// Starts Xvfb on a free display; nullptr when it is not installed.
std::unique_ptr<Xvfb> startXvfb() {
  const QString program = QStandardPaths::findExecutable("Xvfb");
  if (program.isEmpty()) return nullptr;
  auto xvfb = std::make_unique<Xvfb>();
  xvfb->server.start(program,
                     {"-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"});
  if (!xvfb->server.waitForStarted(5000)) return nullptr;
  QByteArray number;
  QElapsedTimer waited;
  waited.start();
  while (!number.contains('\n') && waited.elapsed() < 10000) {
    xvfb->server.waitForReadyRead(100);
    number += xvfb->server.readAllStandardOutput();
  }
  if (!number.contains('\n')) return nullptr;
  xvfb->display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
  return xvfb;
}

void runStartup(benchmark::State& state, const QString& platform, const QString& display) {
  const QRegularExpression probe(QStringLiteral(R"(startup-probe route=/home elapsed_ms=(\d+))"));
  double inProcessMs = 0;
  for (auto _ : state) {
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                             "DBUS_SESSION_BUS_ADDRESS", "DISPLAY"}) {
      env.remove(name);
    }
    env.insert("HOME", home.path());
    env.insert("QT_QPA_PLATFORM", platform);
    if (!display.isEmpty()) env.insert("DISPLAY", display);
    env.insert("ORVEX_STARTUP_PROBE", "/home");
    env.insert("ORVEX_STARTUP_PROBE_QUIT", "1");
    QProcess process;
    process.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    process.start(QStringLiteral(ORVEX_BINARY), {});
    QByteArray output;
    QRegularExpressionMatch match;
    while (!(match = probe.match(QString::fromUtf8(output))).hasMatch()) {
      if (!process.waitForReadyRead(30000)) break;
      output += process.readAllStandardOutput();
    }
    const double wallMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    process.waitForFinished(10000);
    if (!match.hasMatch()) {
      state.SkipWithError("no start-up probe line");
      break;
    }
    inProcessMs += match.captured(1).toDouble();
    state.SetIterationTime(wallMs / 1000.0);
  }
  if (state.iterations() > 0) {
    state.counters["in_process_ms"] = inProcessMs / static_cast<double>(state.iterations());
  }
}

void BM_StartupOffscreen(benchmark::State& state) {
  runStartup(state, QStringLiteral("offscreen"), {});
}

// Started at the first run of the Xvfb benchmark, stopped before exit.
std::unique_ptr<Xvfb> g_xvfb;

void BM_StartupXvfb(benchmark::State& state) {
  if (!g_xvfb) g_xvfb = startXvfb();
  if (!g_xvfb) {
    state.SkipWithError("Xvfb is not installed");
    for (auto _ : state) {
    }
    return;
  }
  runStartup(state, QStringLiteral("xcb"), g_xvfb->display);
}

}  // namespace

BENCHMARK(BM_StartupOffscreen)
    ->Name("Startup/offscreen")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK(BM_StartupXvfb)
    ->Name("Startup/xvfb")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_xvfb) {
    g_xvfb->server.terminate();
    g_xvfb->server.waitForFinished(5000);
    g_xvfb.reset();
  }
  return 0;
}
