#include "photo_codec.h"

#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>

#include <QThread>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include <png.h>
#include <zlib.h>

namespace orvex::photo {
namespace {

struct PngSink {
  QSaveFile* file;
  bool failed = false;
};

void pngWrite(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  if (sink->failed) return;
  if (sink->file->write(reinterpret_cast<const char*>(data), static_cast<qint64>(length)) !=
      static_cast<qint64>(length)) {
    sink->failed = true;
  }
}

void pngFlush(png_structp) {}

void pngError(png_structp png, png_const_charp message) {
  auto* text = static_cast<QString*>(png_get_error_ptr(png));
  *text = QString::fromUtf8(message);
  png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

QString refuseLink(const QString& path) {
  if (QFileInfo(path).isSymLink()) {
    return QStringLiteral("%1 is a symbolic link; not writing through it").arg(path);
  }
  return {};
}

constexpr int kDeflateLevel = 6;
constexpr int kMinStripRows = 64;
constexpr int kMaxStrips = 8;
constexpr std::size_t kIdatChunk_bytes = 1 << 20;
constexpr std::size_t kWindow_bytes = 32 * 1024;

int paethPredictor(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Rows [first, last) of `image`, each as the Paeth filter type byte and the
// filtered bytes (the row above the first is the image's, or zeros).
void paethFilterRows(const QImage& image, int channels, int first, int last, uint8_t* out) {
  const int rowBytes = image.width() * channels;
  for (int y = first; y < last; ++y) {
    const uint8_t* row = image.constScanLine(y);
    const uint8_t* up = y > 0 ? image.constScanLine(y - 1) : nullptr;
    *out++ = PNG_FILTER_VALUE_PAETH;
    for (int x = 0; x < rowBytes; ++x) {
      const int a = x >= channels ? row[x - channels] : 0;
      const int b = up ? up[x] : 0;
      const int c = (up && x >= channels) ? up[x - channels] : 0;
      *out++ = static_cast<uint8_t>(row[x] - paethPredictor(a, b, c));
    }
  }
}

// One strip of the image data as raw deflate. `dictionary` is the input just
// before the strip (at most the 32 KiB window), so matches reach across the
// cut as in one serial stream; the strip ends on a byte boundary (sync flush)
// unless it is the last.
QByteArray deflateStrip(const uint8_t* data, std::size_t size, const uint8_t* dictionary,
                        std::size_t dictionarySize, bool last, QString* error) {
  z_stream zs{};
  // Z_FILTERED: the strategy libpng picks for filtered rows.
  if (deflateInit2(&zs, kDeflateLevel, Z_DEFLATED, -15, 8, Z_FILTERED) != Z_OK) {
    *error = QStringLiteral("zlib: cannot start");
    return {};
  }
  if (dictionarySize > 0) {
    deflateSetDictionary(&zs, dictionary, static_cast<uInt>(dictionarySize));
  }
  QByteArray out(static_cast<qsizetype>(deflateBound(&zs, static_cast<uLong>(size)) + 64), '\0');
  zs.next_in = const_cast<Bytef*>(data);
  zs.avail_in = static_cast<uInt>(size);
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, last ? Z_FINISH : Z_SYNC_FLUSH);
  const bool ok = last ? rc == Z_STREAM_END : (rc == Z_OK && zs.avail_in == 0);
  out.resize(static_cast<qsizetype>(zs.total_out));
  deflateEnd(&zs);
  if (!ok) *error = QStringLiteral("zlib: compression failed");
  return out;
}

// The complete zlib stream of the filtered image, built in horizontal strips
// on all cores (filtering, then compressing): a byte-for-byte valid stream
// whose size is within a fraction of a percent of a serial one.
QByteArray compressImage(const QImage& image, int channels, QString* error) {
  const std::size_t stride = 1 + static_cast<std::size_t>(image.width()) * channels;
  const int rows = image.height();
  const int strips =
      std::clamp(std::min(QThread::idealThreadCount(), rows / kMinStripRows), 1, kMaxStrips);
  std::vector<uint8_t> filtered(stride * rows);
  std::vector<int> firstRow(strips + 1);
  for (int s = 0; s <= strips; ++s) firstRow[s] = static_cast<int>(int64_t{rows} * s / strips);

  // Runs job(s) for every strip, the last on this thread.
  const auto inParallel = [strips](const std::function<void(int)>& job) {
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(strips - 1));
    for (int s = 0; s < strips - 1; ++s) threads.emplace_back(job, s);
    job(strips - 1);
    for (auto& t : threads) t.join();
  };

  inParallel([&](int s) {
    paethFilterRows(image, channels, firstRow[s], firstRow[s + 1],
                    filtered.data() + stride * firstRow[s]);
  });

  std::vector<QByteArray> parts(static_cast<std::size_t>(strips));
  std::vector<QString> errors(static_cast<std::size_t>(strips));
  inParallel([&](int s) {
    const std::size_t begin = stride * firstRow[s];
    const std::size_t end = stride * firstRow[s + 1];
    const std::size_t window = std::min(begin, kWindow_bytes);
    parts[s] = deflateStrip(filtered.data() + begin, end - begin, filtered.data() + begin - window,
                            window, s == strips - 1, &errors[s]);
  });
  for (const QString& e : errors) {
    if (!e.isEmpty()) {
      *error = e;
      return {};
    }
  }

  // zlib header for a 32 KiB window at the default-level class (level 6).
  QByteArray stream("\x78\x9c", 2);
  qsizetype total = 6;
  for (const QByteArray& part : parts) total += part.size();
  stream.reserve(total);
  for (const QByteArray& part : parts) stream += part;
  const uLong check =
      adler32(adler32(0, nullptr, 0), filtered.data(), static_cast<uInt>(filtered.size()));
  for (int shift = 24; shift >= 0; shift -= 8) stream += static_cast<char>((check >> shift) & 0xff);
  return stream;
}

// Everything libpng touches between setjmp and longjmp lives outside that
// frame, so a longjmp skips no destructor. libpng frames the file (signature,
// header, chunk lengths and CRCs); the image data is compressed above.
QString encodePng(const QImage& image, int colorType, const QByteArray& idat, PngSink& sink,
                  QString& error) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, pngError, pngWarning);
  if (!png) return QStringLiteral("libpng: out of memory");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return QStringLiteral("libpng: out of memory");
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return error.isEmpty() ? QStringLiteral("libpng: write failed") : error;
  }
  png_set_write_fn(png, &sink, pngWrite, pngFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width()),
               static_cast<png_uint_32>(image.height()), 8, colorType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  static const png_byte kIdat[5] = {'I', 'D', 'A', 'T', '\0'};
  static const png_byte kIend[5] = {'I', 'E', 'N', 'D', '\0'};
  const auto* data = reinterpret_cast<png_const_bytep>(idat.constData());
  for (std::size_t at = 0; at < static_cast<std::size_t>(idat.size()); at += kIdatChunk_bytes) {
    png_write_chunk(png, kIdat, data + at,
                    std::min(kIdatChunk_bytes, static_cast<std::size_t>(idat.size()) - at));
  }
  png_write_chunk(png, kIend, nullptr, 0);
  png_destroy_write_struct(&png, &info);
  return {};
}

}  // namespace

QString writePng(const QImage& source, const QString& path) {
  if (QString refused = refuseLink(path); !refused.isEmpty()) return refused;
  if (source.isNull()) return QStringLiteral("no picture to write");
  // Rows in the byte layout PNG wants.
  QImage image;
  if (source.format() == QImage::Format_Grayscale8) {
    image = source;
  } else if (source.hasAlphaChannel()) {
    image = source.convertToFormat(QImage::Format_RGBA8888);
  } else {
    image = source.convertToFormat(QImage::Format_RGB888);
  }
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    return QStringLiteral("Cannot open %1: %2").arg(path, file.errorString());
  }
  int channels = 3;
  int colorType = PNG_COLOR_TYPE_RGB;
  if (image.format() == QImage::Format_Grayscale8) {
    channels = 1;
    colorType = PNG_COLOR_TYPE_GRAY;
  } else if (image.format() == QImage::Format_RGBA8888) {
    channels = 4;
    colorType = PNG_COLOR_TYPE_RGB_ALPHA;
  }
  QString error;
  const QByteArray idat = compressImage(image, channels, &error);
  if (!error.isEmpty()) {
    file.cancelWriting();
    return QStringLiteral("Cannot write %1: %2").arg(path, error);
  }
  PngSink sink{&file};
  QString failure = encodePng(image, colorType, idat, sink, error);
  if (failure.isEmpty() && sink.failed) failure = file.errorString();
  if (!failure.isEmpty()) {
    file.cancelWriting();
    return QStringLiteral("Cannot write %1: %2").arg(path, failure);
  }
  if (!file.commit()) return QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
  return {};
}

QString writeJpeg(const QImage& image, const QString& path) {
  if (QString refused = refuseLink(path); !refused.isEmpty()) return refused;
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    return QStringLiteral("Cannot open %1: %2").arg(path, file.errorString());
  }
  QImageWriter writer(&file, "jpeg");
  writer.setQuality(100);
  if (!writer.write(image)) {
    file.cancelWriting();
    return QStringLiteral("Cannot write %1: %2").arg(path, writer.errorString());
  }
  if (!file.commit()) return QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
  return {};
}

QString copyFileWhole(const QString& source, const QString& destination) {
  if (QString refused = refuseLink(destination); !refused.isEmpty()) return refused;
  QFile in(source);
  if (!in.open(QIODevice::ReadOnly)) {
    return QStringLiteral("Cannot read %1: %2").arg(source, in.errorString());
  }
  QSaveFile out(destination);
  if (!out.open(QIODevice::WriteOnly)) {
    return QStringLiteral("Cannot open %1: %2").arg(destination, out.errorString());
  }
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const qint64 n = in.read(buffer.data(), static_cast<qint64>(buffer.size()));
    if (n < 0) {
      out.cancelWriting();
      return QStringLiteral("Cannot read %1: %2").arg(source, in.errorString());
    }
    if (n == 0) break;
    if (out.write(buffer.data(), n) != n) {
      out.cancelWriting();
      return QStringLiteral("Cannot write %1: %2").arg(destination, out.errorString());
    }
  }
  if (!out.commit()) {
    return QStringLiteral("Cannot write %1: %2").arg(destination, out.errorString());
  }
  return {};
}

}  // namespace orvex::photo
