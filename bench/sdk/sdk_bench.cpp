// Photo saving: a camera capture (JPEG) decoded, fitted and written as a
// Paeth-filtered PNG at zlib level 6, at 1920x1080 and 3840x2160, next to
// ImageMagick and vips doing the same job (same input, same PNG settings) in
// the same run. And the longest time the GUI thread is busy while a 4K photo
// is taken and saved through the camera manager.
//
// Run: QT_QPA_PLATFORM=offscreen build/bin/sdk_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <ctime>

#include "app_core/time_source.h"
#include "app_core/trace.h"
#include "capture/simulated_capture_service.h"
#include "sdk/uvc_camera_manager.h"

namespace {

QTemporaryDir& workDir() {
  static QTemporaryDir dir;
  return dir;
}

// A photo-like picture: smooth light falloff and colour, plus sensor noise.
QImage photoLike(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  quint32 seed = 12345;
  for (int y = 0; y < size.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < size.width(); ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int noise = static_cast<int>((seed >> 24) % 13) - 6;
      const double fx = static_cast<double>(x) / size.width();
      const double fy = static_cast<double>(y) / size.height();
      const int r = std::clamp(static_cast<int>(200 * fx + 30 * fy) + noise, 0, 255);
      const int g = std::clamp(static_cast<int>(120 + 80 * fy - 40 * fx) + noise, 0, 255);
      const int b = std::clamp(static_cast<int>(90 + 120 * fx * fy) + noise, 0, 255);
      row[x] = qRgb(r, g, b);
    }
  }
  return image;
}

// The capture file of each size, written once.
QString capture(QSize size) {
  const QString path =
      workDir().path() + QStringLiteral("/capture_%1x%2.jpg").arg(size.width()).arg(size.height());
  if (!QFile::exists(path)) {
    QImageWriter writer(path, "jpeg");
    writer.setQuality(95);
    writer.write(photoLike(size));
  }
  return path;
}

QSize sizeOf(const benchmark::State& state) {
  return {static_cast<int>(state.range(0)), static_cast<int>(state.range(1))};
}

void reportPngSize(benchmark::State& state, const QString& png) {
  state.counters["png_MiB"] = static_cast<double>(QFileInfo(png).size()) / (1024.0 * 1024.0);
}

// Decode the capture (format from content, upright) and write the PNG.
void BM_ProcessImageFile(benchmark::State& state) {
  const QSize size = sizeOf(state);
  const QString in = capture(size);
  const QString out = workDir().path() + QStringLiteral("/ours.png");
  for (auto _ : state) {
    auto written = orvex::UvcCameraManager::_processImageFile(in, out, size.width(), size.height());
    benchmark::DoNotOptimize(written);
  }
  reportPngSize(state, out);
}

// Only the fitting and encoding of an already decoded capture.
void BM_ResizeAndSave(benchmark::State& state) {
  const QSize size = sizeOf(state);
  QImageReader reader(capture(size));
  const QImage image = reader.read();
  const QString out = workDir().path() + QStringLiteral("/ours_encode.png");
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        orvex::UvcCameraManager::_resizeAndSave(image, out, size.width(), size.height()));
  }
  reportPngSize(state, out);
}

void runTool(benchmark::State& state, const QString& program, const QStringList& args,
             const QString& out) {
  if (!QFile::exists(program)) {
    state.SkipWithError("tool not installed");
    return;
  }
  for (auto _ : state) {
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(120000) || process.exitCode() != 0) {
      state.SkipWithError("tool failed");
      return;
    }
  }
  reportPngSize(state, out);
}

// ImageMagick 6: level 6 and Paeth asked for; this build writes every row
// unfiltered (filter type 0) whatever the define says.
void BM_ImageMagickConvert(benchmark::State& state) {
  const QString out = workDir().path() + QStringLiteral("/magick.png");
  runTool(
      state, QStringLiteral("/usr/bin/convert"),
      {capture(sizeOf(state)), QStringLiteral("-define"), QStringLiteral("png:compression-level=6"),
       QStringLiteral("-define"), QStringLiteral("png:compression-filter=4"), out},
      out);
}

void BM_Vips(benchmark::State& state) {
  const QString out = workDir().path() + QStringLiteral("/vips.png");
  runTool(state, QStringLiteral("/usr/bin/vips"),
          {QStringLiteral("pngsave"), capture(sizeOf(state)), out, QStringLiteral("--compression"),
           QStringLiteral("6"), QStringLiteral("--filter"), QStringLiteral("paeth")},
          out);
}

#define SIZES ->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)
BENCHMARK(BM_ProcessImageFile) SIZES;
BENCHMARK(BM_ResizeAndSave) SIZES;
BENCHMARK(BM_ImageMagickConvert) SIZES->Iterations(5);
BENCHMARK(BM_Vips) SIZES->Iterations(5);

// The whole photo path through the camera manager on a simulated 4K camera,
// while a 1 ms timer ticks on the GUI thread. Between two ticks the GUI
// thread either works or waits; the CPU time it used between two ticks is the
// longest stretch of work (gui_busy_max_ms), free of the preemption a loaded
// machine adds to the wall-clock gap (gui_gap_max_ms, for reference).
qint64 threadCpu_ns() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return qint64{now.tv_sec} * 1000000000 + now.tv_nsec;
}

void BM_GuiThreadBusyDuring4kPhoto(benchmark::State& state) {
  const QString fixture = workDir().path() + QStringLiteral("/sim4k.json");
  {
    const QJsonObject camera{{QStringLiteral("name"), QStringLiteral("Sim 4K")},
                             {QStringLiteral("width"), 3840},
                             {QStringLiteral("height"), 2160}};
    QFile file(fixture);
    file.open(QIODevice::WriteOnly);
    file.write(
        QJsonDocument(QJsonObject{{QStringLiteral("cameras"), QJsonArray{camera}}}).toJson());
  }
  orvex::setTraceFunction([](const QString&, bool) {});
  orvex::SimulatedCaptureService service(fixture);
  orvex::UvcCameraManager manager(&service);
  orvex::UsbDevice device;
  device.deviceId = QStringLiteral("1-2");
  device.productName = QStringLiteral("Sim 4K");
  if (!QCoro::waitFor(manager.convertToUvcCamera(device))) {
    state.SkipWithError("camera did not open");
    return;
  }
  const QString out = workDir().path() + QStringLiteral("/Photo_4k.png");
  double busy_ms = 0;
  double gap_ms = 0;
  double photo_ms = 0;
  for (auto _ : state) {
    QElapsedTimer sinceTick;
    qint64 cpuAtTick = threadCpu_ns();
    qint64 longestGap_ns = 0;
    qint64 longestBusy_ns = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
      const qint64 cpu = threadCpu_ns();
      longestBusy_ns = std::max(longestBusy_ns, cpu - cpuAtTick);
      longestGap_ns = std::max(longestGap_ns, sinceTick.nsecsElapsed());
      cpuAtTick = cpu;
      sinceTick.restart();
    });
    tick.start(1);
    sinceTick.start();
    QElapsedTimer photo;
    photo.start();
    auto written = QCoro::waitFor(manager.takePicture(out, 3840, 2160));
    photo_ms = static_cast<double>(photo.nsecsElapsed()) / 1e6;
    tick.stop();
    if (!written) state.SkipWithError("no photo");
    busy_ms = std::max(busy_ms, static_cast<double>(longestBusy_ns) / 1e6);
    gap_ms = std::max(gap_ms, static_cast<double>(longestGap_ns) / 1e6);
  }
  state.counters["gui_busy_max_ms"] = busy_ms;
  state.counters["gui_gap_max_ms"] = gap_ms;
  state.counters["photo_ms"] = photo_ms;
  QCoro::waitFor(manager.closeUsbDevice(device.deviceId));
  orvex::setTraceFunction({});
}
BENCHMARK(BM_GuiThreadBusyDuring4kPhoto)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QStandardPaths::setTestModeEnabled(true);
  qputenv("XDG_RUNTIME_DIR", workDir().path().toUtf8());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
