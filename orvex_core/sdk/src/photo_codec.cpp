#include "photo_codec.h"

#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>

#include <csetjmp>
#include <vector>

#include <png.h>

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

// Everything libpng touches between setjmp and longjmp lives outside that
// frame, so a longjmp skips no destructor.
QString encodePng(const QImage& image, PngSink& sink, QString& error) {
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
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_PAETH);
  png_set_compression_level(png, 6);
  // Fewer, larger IDAT chunks.
  png_set_compression_buffer_size(png, 1 << 20);

  int colorType = PNG_COLOR_TYPE_RGB;
  if (image.format() == QImage::Format_Grayscale8) {
    colorType = PNG_COLOR_TYPE_GRAY;
  } else if (image.format() == QImage::Format_RGBA8888) {
    colorType = PNG_COLOR_TYPE_RGB_ALPHA;
  }
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width()),
               static_cast<png_uint_32>(image.height()), 8, colorType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  for (int y = 0; y < image.height(); ++y) {
    png_write_row(png, const_cast<png_bytep>(image.constScanLine(y)));
  }
  png_write_end(png, info);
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
  PngSink sink{&file};
  QString error;
  QString failure = encodePng(image, sink, error);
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
