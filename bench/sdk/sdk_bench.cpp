// Photo saving: a camera capture (JPEG) decoded, fitted and written as a
// Paeth-filtered PNG at zlib level 6, at 1920x1080 and 3840x2160, next to
// ImageMagick and vips doing the same job (same input, same PNG settings) in
// the same run. And the longest time the GUI thread is busy while a 4K photo
// is taken and saved through the camera manager, libpng itself as the size
// reference, and the cost of each stage of a photo.
//
// Run: QT_QPA_PLATFORM=offscreen build/bin/sdk_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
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

#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include <isa-l/igzip_lib.h>
#include <png.h>
#include <zlib.h>

#include "base/time_source.h"
#include "base/trace.h"
#include "capture/simulated_capture_service.h"
#include "photo_codec.h"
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

// The size reference: libpng itself at level 6 with the Paeth filter on
// every row, serial, from the decoded capture.
void BM_LibpngReference(benchmark::State& state) {
  const QSize size = sizeOf(state);
  QImageReader reader(capture(size));
  const QImage image = reader.read().convertToFormat(QImage::Format_RGB888);
  const QString out = workDir().path() + QStringLiteral("/libpng.png");
  for (auto _ : state) {
    FILE* file = std::fopen(QFile::encodeName(out).constData(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
      png_destroy_write_struct(&png, &info);
      std::fclose(file);
      state.SkipWithError("libpng failed");
      return;
    }
    png_init_io(png, file);
    png_set_filter(png, 0, PNG_FILTER_PAETH);
    png_set_compression_level(png, 6);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width()),
                 static_cast<png_uint_32>(image.height()), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    for (int y = 0; y < image.height(); ++y) {
      png_write_row(png, const_cast<png_bytep>(image.constScanLine(y)));
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
  }
  reportPngSize(state, out);
}

// Where a photo's time goes, stage by stage on one thread (the encoder runs
// filtering and deflating on every core; these are the single-core costs):
// read the capture file, decode it (upright), fit it to half size (nearest
// neighbour; a same-size photo skips this), convert RGB32 rows to RGB888,
// Paeth-filter the rows (portable loop and the vector kernel), deflate them
// (zlib level 6 as libpng does, and the fast encoder at level 3), and the
// whole file write.
double msSince(QElapsedTimer& clock) {
  const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
  clock.restart();
  return ms;
}

void BM_PhotoStages(benchmark::State& state) {
  using orvex::photo::detail::PaethKernel;
  const QSize size = sizeOf(state);
  const QString in = capture(size);
  std::map<std::string, double> total;
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    QFile file(in);
    file.open(QIODevice::ReadOnly);
    QByteArray bytes = file.readAll();
    total["read_ms"] += msSince(clock);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    total["decode_ms"] += msSince(clock);
    const QImage half = image.scaled(size / 2, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    total["fit_half_ms"] += msSince(clock);
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    total["to_rgb888_ms"] += msSince(clock);
    const int rowBytes = rgb.width() * 3;
    const std::size_t stride = static_cast<std::size_t>(rowBytes) + 1;
    std::vector<uint8_t> filtered(stride * rgb.height());
    std::vector<uint8_t> zeros(static_cast<std::size_t>(rowBytes));
    for (const PaethKernel kernel : {PaethKernel::portable, PaethKernel::avx2}) {
      if (!orvex::photo::detail::paethKernelAvailable(kernel)) continue;
      clock.restart();
      for (int y = 0; y < rgb.height(); ++y) {
        filtered[stride * y] = 4;
        orvex::photo::detail::paethFilterRow(kernel, rgb.constScanLine(y),
                                             y > 0 ? rgb.constScanLine(y - 1) : zeros.data(),
                                             rowBytes, 3, filtered.data() + stride * y + 1);
      }
      total[kernel == PaethKernel::portable ? "filter_portable_ms" : "filter_avx2_ms"] +=
          msSince(clock);
    }
    std::vector<uint8_t> out(filtered.size() + filtered.size() / 8 + 65536);
    {
      z_stream zs{};
      deflateInit2(&zs, 6, Z_DEFLATED, 15, 8, Z_FILTERED);
      zs.next_in = filtered.data();
      zs.avail_in = static_cast<uInt>(filtered.size());
      zs.next_out = out.data();
      zs.avail_out = static_cast<uInt>(out.size());
      deflate(&zs, Z_FINISH);
      deflateEnd(&zs);
      total["deflate_zlib6_ms"] += msSince(clock);
      state.counters["zlib6_MiB"] = static_cast<double>(zs.total_out) / (1024.0 * 1024.0);
    }
    {
      isal_zstream zs{};
      isal_deflate_init(&zs);
      std::vector<uint8_t> levelBuffer(ISAL_DEF_LVL3_DEFAULT);
      zs.level = 3;
      zs.level_buf = levelBuffer.data();
      zs.level_buf_size = static_cast<uint32_t>(levelBuffer.size());
      zs.gzip_flag = IGZIP_ZLIB;
      zs.end_of_stream = 1;
      zs.next_in = filtered.data();
      zs.avail_in = static_cast<uint32_t>(filtered.size());
      zs.next_out = out.data();
      zs.avail_out = static_cast<uint32_t>(out.size());
      isal_deflate(&zs);
      total["deflate_fast3_ms"] += msSince(clock);
      state.counters["fast3_MiB"] = static_cast<double>(zs.total_out) / (1024.0 * 1024.0);
    }
    clock.restart();
    const QString error =
        orvex::photo::writePng(image, workDir().path() + QStringLiteral("/stages.png"));
    total["write_png_all_cores_ms"] += msSince(clock);
    if (!error.isEmpty()) state.SkipWithError("write failed");
    benchmark::DoNotOptimize(half);
  }
  for (const auto& [name, ms] : total) {
    state.counters[name] = ms / static_cast<double>(state.iterations());
  }
}

#define SIZES ->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)
BENCHMARK(BM_ProcessImageFile) SIZES;
BENCHMARK(BM_ResizeAndSave) SIZES;
BENCHMARK(BM_ImageMagickConvert) SIZES->Iterations(5);
BENCHMARK(BM_Vips) SIZES->Iterations(5);
BENCHMARK(BM_LibpngReference) SIZES->Iterations(3);
BENCHMARK(BM_PhotoStages) SIZES->Iterations(3);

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
