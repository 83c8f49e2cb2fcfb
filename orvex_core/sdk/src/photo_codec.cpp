#include "photo_codec.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <QThread>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <isa-l/igzip_lib.h>
#include <png.h>
#include <zlib.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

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

constexpr int kZlibLevel = 6;
constexpr int kFastLevel = 3;  // the fast encoder's strongest level
constexpr int kMinStripRows = 64;
constexpr int kMaxStrips = 8;
constexpr std::size_t kIdatChunk_bytes = 1 << 20;
constexpr std::size_t kWindow_bytes = 32 * 1024;
// The sample of a strip that both encoders pack before one is chosen for it,
// and the margin by which zlib must win to be chosen.
constexpr std::size_t kSample_bytes = 256 * 1024;
constexpr double kZlibMargin = 1.01;

// How the image's rows become PNG rows.
enum class RowSource {
  packed,  // the scanline is the PNG row (grey, RGB888, RGBA8888)
  xrgb,    // 32-bit 0xffRRGGBB pixels to 3-byte RGB
};

struct Layout {
  RowSource source = RowSource::packed;
  int channels = 3;  // bytes per PNG pixel
  int colorType = PNG_COLOR_TYPE_RGB;
};

// RGB32 pixels of `row` as R, G, B bytes.
void xrgbToRgb(const uint8_t* row, int width, uint8_t* out) {
  const auto* pixels = reinterpret_cast<const QRgb*>(row);
  for (int x = 0; x < width; ++x) {
    const QRgb p = pixels[x];
    out[0] = static_cast<uint8_t>(qRed(p));
    out[1] = static_cast<uint8_t>(qGreen(p));
    out[2] = static_cast<uint8_t>(qBlue(p));
    out += 3;
  }
}

// Rows [first, last) of `image`, each as the Paeth filter type byte and the
// filtered bytes.
void filterRows(const QImage& image, const Layout& layout, detail::PaethKernel kernel, int first,
                int last, uint8_t* out) {
  const int rowBytes = image.width() * layout.channels;
  std::vector<uint8_t> zeros(static_cast<std::size_t>(rowBytes), 0);
  // Two converted rows (this one and the one above) when the image's rows
  // are not PNG rows already.
  std::vector<uint8_t> converted;
  const auto rowOf = [&](int y, int slot) -> const uint8_t* {
    if (layout.source == RowSource::packed) return image.constScanLine(y);
    uint8_t* target = converted.data() + static_cast<std::size_t>(slot) * rowBytes;
    xrgbToRgb(image.constScanLine(y), image.width(), target);
    return target;
  };
  if (layout.source != RowSource::packed) converted.resize(2 * static_cast<std::size_t>(rowBytes));
  const uint8_t* up = first > 0 ? rowOf(first - 1, (first - 1) & 1) : zeros.data();
  for (int y = first; y < last; ++y) {
    const uint8_t* row = rowOf(y, y & 1);
    *out++ = PNG_FILTER_VALUE_PAETH;
    detail::paethFilterRow(kernel, row, up, rowBytes, layout.channels, out);
    out += rowBytes;
    up = row;
  }
}

detail::PaethKernel bestKernel() {
  static const detail::PaethKernel kernel = [] {
    if (detail::paethKernelAvailable(detail::PaethKernel::avx2)) return detail::PaethKernel::avx2;
    if (detail::paethKernelAvailable(detail::PaethKernel::sse2)) return detail::PaethKernel::sse2;
    return detail::PaethKernel::portable;
  }();
  return kernel;
}

// Appends raw deflate of `data` to `out` with zlib at level 6, as libpng
// does for filtered rows (Z_FILTERED). `dictionary` is the input just before
// (at most the window), so matches reach across the cut as in one serial
// stream; the part ends on a byte boundary (sync flush) unless it is the last.
bool zlibDeflate(const uint8_t* data, std::size_t size, const uint8_t* dictionary,
                 std::size_t dictionarySize, bool last, std::vector<uint8_t>& out) {
  z_stream zs{};
  if (deflateInit2(&zs, kZlibLevel, Z_DEFLATED, -15, 8, Z_FILTERED) != Z_OK) return false;
  if (dictionarySize > 0) {
    deflateSetDictionary(&zs, dictionary, static_cast<uInt>(dictionarySize));
  }
  const std::size_t start = out.size();
  out.resize(start + deflateBound(&zs, static_cast<uLong>(size)) + 64);
  zs.next_in = const_cast<Bytef*>(data);
  zs.avail_in = static_cast<uInt>(size);
  zs.next_out = out.data() + start;
  zs.avail_out = static_cast<uInt>(out.size() - start);
  const int rc = deflate(&zs, last ? Z_FINISH : Z_SYNC_FLUSH);
  const bool ok = last ? rc == Z_STREAM_END : (rc == Z_OK && zs.avail_in == 0);
  out.resize(start + zs.total_out);
  deflateEnd(&zs);
  return ok;
}

// The same with the fast encoder (stateful, so it can stop on a sync flush
// and go on from a dictionary like zlib).
bool fastDeflate(const uint8_t* data, std::size_t size, const uint8_t* dictionary,
                 std::size_t dictionarySize, bool last, std::vector<uint8_t>& out) {
  isal_zstream zs{};
  isal_deflate_init(&zs);
  std::vector<uint8_t> levelBuffer(ISAL_DEF_LVL3_DEFAULT);
  zs.level = kFastLevel;
  zs.level_buf = levelBuffer.data();
  zs.level_buf_size = static_cast<uint32_t>(levelBuffer.size());
  zs.gzip_flag = IGZIP_DEFLATE;
  if (dictionarySize > 0 &&
      isal_deflate_set_dict(&zs, const_cast<uint8_t*>(dictionary),
                            static_cast<uint32_t>(dictionarySize)) != COMP_OK) {
    return false;
  }
  zs.end_of_stream = last ? 1 : 0;
  zs.flush = last ? NO_FLUSH : SYNC_FLUSH;
  zs.next_in = const_cast<uint8_t*>(data);
  zs.avail_in = static_cast<uint32_t>(size);
  const std::size_t start = out.size();
  // Stored blocks are the worst case: 5 bytes per 64 KiB, plus headers.
  out.resize(start + size + size / 16 + 4096);
  zs.next_out = out.data() + start;
  zs.avail_out = static_cast<uint32_t>(out.size() - start);
  if (isal_deflate(&zs) != COMP_OK) return false;
  const bool done = zs.avail_in == 0 && (last ? zs.internal_state.state == ZSTATE_END
                                              : zs.internal_state.state == ZSTATE_NEW_HDR);
  out.resize(start + zs.total_out);
  return done;
}

// Whether zlib packs a sample of `data` clearly tighter than the fast
// encoder: flat and synthetic pictures, whose long repeats its lazier match
// search finds. Camera pictures go to the fast encoder, which packs their
// noise as tightly as zlib at a tenth of the time.
bool zlibPacksTighter(const uint8_t* data, std::size_t size) {
  const std::size_t sample = std::min(size, kSample_bytes);
  std::vector<uint8_t> fast;
  std::vector<uint8_t> zlib;
  if (!fastDeflate(data, sample, nullptr, 0, true, fast)) return true;
  if (!zlibDeflate(data, sample, nullptr, 0, true, zlib)) return false;
  return static_cast<double>(fast.size()) > static_cast<double>(zlib.size()) * kZlibMargin;
}

// The complete zlib stream of the filtered image, built in horizontal strips
// on all cores (filtering, then compressing): one valid stream, each strip
// ending on a sync flush, whose matches reach back across the cuts.
QByteArray compressImage(const QImage& image, const Layout& layout, QString* error) {
  const std::size_t stride = 1 + static_cast<std::size_t>(image.width()) * layout.channels;
  const int rows = image.height();
  const int strips =
      std::clamp(std::min(QThread::idealThreadCount(), rows / kMinStripRows), 1, kMaxStrips);
  // Not value-initialised: every byte is written by the filter.
  std::unique_ptr<uint8_t[]> filtered(new uint8_t[stride * rows]);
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

  const detail::PaethKernel kernel = bestKernel();
  inParallel([&](int s) {
    filterRows(image, layout, kernel, firstRow[s], firstRow[s + 1],
               filtered.get() + stride * firstRow[s]);
  });

  std::vector<std::vector<uint8_t>> parts(static_cast<std::size_t>(strips));
  std::vector<uLong> checks(static_cast<std::size_t>(strips));
  std::vector<char> failed(static_cast<std::size_t>(strips), 0);
  inParallel([&](int s) {
    const std::size_t begin = stride * firstRow[s];
    const std::size_t size = stride * firstRow[s + 1] - begin;
    const uint8_t* data = filtered.get() + begin;
    const std::size_t window = std::min(begin, kWindow_bytes);
    const bool last = s == strips - 1;
    const auto encode = zlibPacksTighter(data, size) ? zlibDeflate : fastDeflate;
    parts[s].reserve(size / 2);
    failed[s] = encode(data, size, data - window, window, last, parts[s]) ? 0 : 1;
    checks[s] = isal_adler32(1, data, size);
  });
  if (std::find(failed.begin(), failed.end(), 1) != failed.end()) {
    *error = QStringLiteral("compression failed");
    return {};
  }

  // zlib header for a 32 KiB window at the default-level class (level 6).
  QByteArray stream("\x78\x9c", 2);
  qsizetype total = 6;
  for (const auto& part : parts) total += static_cast<qsizetype>(part.size());
  stream.reserve(total);
  uLong check = checks[0];
  for (int s = 0; s < strips; ++s) {
    stream.append(reinterpret_cast<const char*>(parts[s].data()),
                  static_cast<qsizetype>(parts[s].size()));
    if (s > 0) {
      check = adler32_combine(check, checks[s],
                              static_cast<z_off_t>(stride * (firstRow[s + 1] - firstRow[s])));
    }
  }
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
  // The rows are read where they are when PNG can take them as they are (or
  // with a per-row conversion); other formats are converted whole first.
  QImage image = source;
  Layout layout;
  switch (source.format()) {
    case QImage::Format_RGB32:
      layout.source = RowSource::xrgb;
      break;
    case QImage::Format_RGB888:
      break;
    case QImage::Format_Grayscale8:
      layout.channels = 1;
      layout.colorType = PNG_COLOR_TYPE_GRAY;
      break;
    case QImage::Format_RGBA8888:
      layout.channels = 4;
      layout.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
      break;
    default:
      if (source.hasAlphaChannel()) {
        image = source.convertToFormat(QImage::Format_RGBA8888);
        layout.channels = 4;
        layout.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
      } else {
        image = source.convertToFormat(QImage::Format_RGB888);
      }
      break;
  }
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    return QStringLiteral("Cannot open %1: %2").arg(path, file.errorString());
  }
  QString error;
  const QByteArray idat = compressImage(image, layout, &error);
  if (!error.isEmpty()) {
    file.cancelWriting();
    return QStringLiteral("Cannot write %1: %2").arg(path, error);
  }
  PngSink sink{&file};
  QString failure = encodePng(image, layout.colorType, idat, sink, error);
  if (failure.isEmpty() && sink.failed) failure = file.errorString();
  if (!failure.isEmpty()) {
    file.cancelWriting();
    return QStringLiteral("Cannot write %1: %2").arg(path, failure);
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

// --- Paeth row filter ----------------------------------------------------------
// Encoding predicts from the original bytes only (left, above, above-left),
// so every byte of a row is independent and the filter vectorises fully:
// 16-bit lanes hold the three distances, and the predictor is picked with
// masks in the order the format prescribes (left, above, above-left on ties).

namespace detail {
namespace {

inline uint8_t paethResidual(int x, int a, int b, int c) {
  const int pa = std::abs(b - c);
  const int pb = std::abs(a - c);
  const int pc = std::abs(a + b - 2 * c);
  const int predicted = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
  return static_cast<uint8_t>(x - predicted);
}

// Bytes [from, rowBytes) of the row; the first bytesPerPixel have no left
// neighbour.
void portableRow(const uint8_t* row, const uint8_t* up, int from, int rowBytes, int bpp,
                 uint8_t* out) {
  for (int x = from; x < rowBytes; ++x) {
    const int a = x >= bpp ? row[x - bpp] : 0;
    const int c = x >= bpp ? up[x - bpp] : 0;
    out[x] = paethResidual(row[x], a, up[x], c);
  }
}

#if defined(__x86_64__) || defined(__i386__)
#define ORVEX_PAETH_X86 1

__attribute__((target("sse2"))) inline __m128i absSse2(__m128i v) {
  return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}

// Eight residuals in 16-bit lanes.
__attribute__((target("sse2"))) inline __m128i paethSse2(__m128i x, __m128i a, __m128i b,
                                                         __m128i c) {
  const __m128i bc = _mm_sub_epi16(b, c);
  const __m128i ac = _mm_sub_epi16(a, c);
  const __m128i pa = absSse2(bc);
  const __m128i pb = absSse2(ac);
  const __m128i pc = absSse2(_mm_add_epi16(bc, ac));
  const __m128i minBc = _mm_min_epi16(pb, pc);
  const __m128i takeB = _mm_cmpeq_epi16(minBc, pb);
  const __m128i takeA = _mm_cmpeq_epi16(_mm_min_epi16(pa, minBc), pa);
  __m128i predicted = _mm_or_si128(_mm_and_si128(takeB, b), _mm_andnot_si128(takeB, c));
  predicted = _mm_or_si128(_mm_and_si128(takeA, a), _mm_andnot_si128(takeA, predicted));
  return _mm_and_si128(_mm_sub_epi16(x, predicted), _mm_set1_epi16(0xff));
}

__attribute__((target("sse2"))) void sse2Row(const uint8_t* row, const uint8_t* up, int rowBytes,
                                             int bpp, uint8_t* out) {
  const int head = std::min(bpp, rowBytes);
  portableRow(row, up, 0, head, bpp, out);
  const __m128i zero = _mm_setzero_si128();
  int x = head;
  for (; x + 16 <= rowBytes; x += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x - bpp));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + x));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + x - bpp));
    const __m128i lo = paethSse2(_mm_unpacklo_epi8(v, zero), _mm_unpacklo_epi8(a, zero),
                                 _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
    const __m128i hi = paethSse2(_mm_unpackhi_epi8(v, zero), _mm_unpackhi_epi8(a, zero),
                                 _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(lo, hi));
  }
  portableRow(row, up, x, rowBytes, bpp, out);
}

// Sixteen residuals in 16-bit lanes.
__attribute__((target("avx2"))) inline __m256i paethAvx2(__m256i x, __m256i a, __m256i b,
                                                         __m256i c) {
  const __m256i bc = _mm256_sub_epi16(b, c);
  const __m256i ac = _mm256_sub_epi16(a, c);
  const __m256i pa = _mm256_abs_epi16(bc);
  const __m256i pb = _mm256_abs_epi16(ac);
  const __m256i pc = _mm256_abs_epi16(_mm256_add_epi16(bc, ac));
  const __m256i minBc = _mm256_min_epi16(pb, pc);
  const __m256i takeB = _mm256_cmpeq_epi16(minBc, pb);
  const __m256i takeA = _mm256_cmpeq_epi16(_mm256_min_epi16(pa, minBc), pa);
  const __m256i predicted = _mm256_blendv_epi8(_mm256_blendv_epi8(c, b, takeB), a, takeA);
  return _mm256_and_si256(_mm256_sub_epi16(x, predicted), _mm256_set1_epi16(0xff));
}

// Sixteen bytes at `p` in 16-bit lanes.
__attribute__((target("avx2"))) inline __m256i widen(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

__attribute__((target("avx2"))) void avx2Row(const uint8_t* row, const uint8_t* up, int rowBytes,
                                             int bpp, uint8_t* out) {
  const int head = std::min(bpp, rowBytes);
  portableRow(row, up, 0, head, bpp, out);
  int x = head;
  for (; x + 32 <= rowBytes; x += 32) {
    const __m256i lo =
        paethAvx2(widen(row + x), widen(row + x - bpp), widen(up + x), widen(up + x - bpp));
    const __m256i hi = paethAvx2(widen(row + x + 16), widen(row + x + 16 - bpp), widen(up + x + 16),
                                 widen(up + x + 16 - bpp));
    // packus works per 128-bit lane: put the quarters back in order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xd8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), packed);
  }
  for (; x + 16 <= rowBytes; x += 16) {
    const __m256i r =
        paethAvx2(widen(row + x), widen(row + x - bpp), widen(up + x), widen(up + x - bpp));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                     _mm_packus_epi16(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1)));
  }
  portableRow(row, up, x, rowBytes, bpp, out);
}
#endif

}  // namespace

bool paethKernelAvailable(PaethKernel kernel) {
  switch (kernel) {
    case PaethKernel::portable:
      return true;
#ifdef ORVEX_PAETH_X86
    case PaethKernel::sse2:
      return __builtin_cpu_supports("sse2");
    case PaethKernel::avx2:
      return __builtin_cpu_supports("avx2");
#else
    default:
      return false;
#endif
  }
  return false;
}

void paethFilterRow(PaethKernel kernel, const uint8_t* row, const uint8_t* up, int rowBytes,
                    int bytesPerPixel, uint8_t* out) {
  switch (kernel) {
#ifdef ORVEX_PAETH_X86
    case PaethKernel::avx2:
      avx2Row(row, up, rowBytes, bytesPerPixel, out);
      return;
    case PaethKernel::sse2:
      sse2Row(row, up, rowBytes, bytesPerPixel, out);
      return;
#endif
    default:
      portableRow(row, up, 0, rowBytes, bytesPerPixel, out);
      return;
  }
}

}  // namespace detail

}  // namespace orvex::photo
