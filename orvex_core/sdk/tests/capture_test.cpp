// Photos and recordings: fitting, encoders, orientation, stored captures,
// and recordings copied to their destination.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFileInfo>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QtEndian>

#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <vector>

#include "capture/simulated_capture_service.h"
#include "photo_codec.h"
#include "sdk/uvc_camera_manager.h"
#include "sdk_test_support.h"

namespace orvex {
namespace {

// Each case pairs an image size with a box. The result keeps the image's aspect inside the box and
// may scale up: 640x480 in 1280x720 is height-bound, scale 720/480 = 1.5, giving 960x720.
// 1000x1000 in 640x480 is bound by 480, giving 480x480.
TEST(FitSize, KeepsAspectInsideBoxOrKeepsSize) {
  struct Case {
    QSize image;
    QSize box;
    QSize expected;
  };
  // In the last case 8000x2 is scaled by 100/8000 = 0.0125, giving a height of 0.025, yet the
  // expected side is 1. A box with a zero side, or the image's own size, leaves the image as it
  // is.
  const Case cases[] = {
      {{640, 480}, {1280, 720}, {960, 720}},      {{1920, 1080}, {1280, 720}, {1280, 720}},
      {{1280, 720}, {640, 640}, {640, 360}},      {{1280, 720}, {0, 0}, {1280, 720}},
      {{1280, 720}, {1280, 720}, {1280, 720}},    {{1000, 1000}, {640, 480}, {480, 480}},
      {{1920, 1081}, {1920, 1080}, {1920, 1080}},  // aspects within 0.01: exactly the box
      {{640, 480}, {0, 720}, {640, 480}},          // one side 0: not resized
      {{8000, 2}, {100, 100}, {100, 1}},           // never a zero side
  };
  for (const Case& c : cases) {
    // fitSize is static, so no camera or fixture is needed; the streamed text names the failing
    // case.
    EXPECT_EQ(UvcCameraManager::fitSize(c.image, c.box.width(), c.box.height()), c.expected)
        << c.image.width() << "x" << c.image.height() << " in " << c.box.width() << "x"
        << c.box.height();
  }
}

// The filter byte of every row of a PNG, and the zlib header's level bits.
struct PngRows {
  QSize size;
  // 0 means the IHDR colour type was not one of greyscale, RGB or RGBA, and the pixel data was not
  // unpacked.
  int channels = 0;
  // One entry per image row, filled only when decompression succeeds; otherwise it stays empty.
  QList<int> filters;
  // -1 until a zlib stream of at least two bytes has been found and the colour type is known.
  int zlibLevelBits = -1;
};

// Walks the PNG chunks after the 8-byte signature, reads size and colour type from IHDR, and joins
// every IDAT chunk's data into one zlib stream. It then inflates that stream to recover each row's
// leading filter byte.
PngRows inspectPng(const QByteArray& png) {
  PngRows rows;
  QByteArray idat;
  // The loop needs at least a chunk's 12 bytes of framing (length, type, CRC) left.
  for (qsizetype at = 8; at + 12 <= png.size();) {
    const auto length = qFromBigEndian<quint32>(png.constData() + at);
    const QByteArray type = png.mid(at + 4, 4);
    const QByteArray data = png.mid(at + 8, length);
    if (type == "IHDR") {
      rows.size = QSize(qFromBigEndian<quint32>(data.constData()),
                        qFromBigEndian<quint32>(data.constData() + 4));
      // PNG colour types 2, 6 and 0 are RGB, RGBA and greyscale; each maps to its count of
      // channels, and any other type maps to 0.
      rows.channels = data[9] == 2 ? 3 : data[9] == 6 ? 4 : data[9] == 0 ? 1 : 0;
    } else if (type == "IDAT") {
      idat += data;
    }
    // Skips the 4-byte length, 4-byte type, data and 4-byte CRC to reach the next chunk.
    at += 12 + length;
  }
  if (idat.size() < 2 || rows.channels == 0) return rows;
  // The top two bits of the zlib header's second byte are its level class; the assertions below
  // expect 2 for level 6.
  rows.zlibLevelBits = (static_cast<unsigned char>(idat[1]) >> 6) & 3;
  // Each row has one filter byte, then one byte per channel per pixel; for 64 pixels of RGB that
  // is 1 + 192 = 193 bytes.
  const qsizetype stride = 1 + rows.size.width() * rows.channels;
  // The buffer is exactly the expected inflated size, so a stream that inflates to more than this
  // fails uncompress.
  QByteArray raw(stride * rows.size.height(), '\0');
  uLongf rawSize = static_cast<uLongf>(raw.size());
  if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &rawSize,
                 reinterpret_cast<const Bytef*>(idat.constData()),
                 static_cast<uLong>(idat.size())) != Z_OK) {
    // On failure the size, channels and level bits are still returned, with no filters; a filter
    // assertion then fails.
    return rows;
  }
  // The first byte of each row is its filter type; 4 is Paeth.
  for (int y = 0; y < rows.size.height(); ++y) rows.filters << raw[y * stride];
  return rows;
}

// Every pixel's colour varies with x, y and x*y, so neighbouring rows differ and the filters have
// real data to work on.
QImage pattern(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  for (int y = 0; y < size.height(); ++y) {
    for (int x = 0; x < size.width(); ++x)
      image.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
  }
  return image;
}

class PhotoTest : public test::SdkFixture {};

// Only a .jpg or .jpeg extension, in any case, selects JPEG. Any other extension, or none at all,
// gets a PNG.
TEST_F(PhotoTest, EncoderFollowsExtensionAndPngIsPaethAtLevel6) {
  const QImage image = pattern({64, 48});
  struct Case {
    const char* name;
    bool jpeg;
  };
  const Case cases[] = {{"a.png", false}, {"b.PNG", false}, {"c.bmp", false},
                        {"noext", false}, {"d.jpg", true},  {"e.JPEG", true}};
  for (const Case& c : cases) {
    const QString destination = path(QString::fromUtf8(c.name));
    // A 0x0 box keeps the image's size, and the written path is returned.
    EXPECT_EQ(UvcCameraManager::_resizeAndSave(image, destination, 0, 0), destination);
    QFile file(destination);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    if (c.jpeg) {
      // JPEG is lossy, so only its start-of-image marker is checked.
      EXPECT_TRUE(bytes.startsWith("\xFF\xD8\xFF")) << c.name;
      continue;
    }
    ASSERT_TRUE(bytes.startsWith("\x89PNG\r\n\x1a\n")) << c.name;
    const PngRows rows = inspectPng(bytes);
    EXPECT_EQ(rows.size, QSize(64, 48));
    EXPECT_EQ(rows.channels, 3);
    EXPECT_EQ(rows.zlibLevelBits, 2) << "zlib level 6 is the default-level class";
    EXPECT_EQ(rows.filters, QList<int>(48, 4)) << "every row Paeth-filtered";
    // Reading the PNG back and converting to RGB32 must give the source pixel for pixel.
    EXPECT_EQ(QImage(destination).convertToFormat(QImage::Format_RGB32), image) << "lossless";
  }
}

// Upscales a 4x2 checker to 8x4 over a file that already holds 100000 bytes of filler.
TEST_F(PhotoTest, ResizeIsNearestNeighbourAndReplacesExistingFile) {
  QImage checker(4, 2, QImage::Format_RGB32);
  for (int x = 0; x < 4; ++x) {
    checker.setPixel(x, 0, x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    checker.setPixel(x, 1, x % 2 ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
  }
  const QString destination = path(QStringLiteral("photo.png"));
  QFile old(destination);
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  // The filler is far larger than the PNG written next; the read-back below checks that the file
  // now decodes as the new 8x4 image.
  old.write(QByteArray(100000, 'x'));
  old.close();
  UvcCameraManager::_resizeAndSave(checker, destination, 8, 4);
  const QImage out = QImage(destination).convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(out.size(), QSize(8, 4));
  // Only the source's two colours: no interpolated greys.
  for (int y = 0; y < 4; ++y) {
    // Each source pixel must fill a 2x2 block; for example out (5,3) must equal checker (2,1).
    for (int x = 0; x < 8; ++x) EXPECT_EQ(out.pixel(x, y), checker.pixel(x / 2, y / 2));
  }
}

// A JPEG whose EXIF orientation says "rotate 90° clockwise to view".
QByteArray rotatedJpeg() {
  // 40x20 with red on the left half and blue on the right, so rotation can be told from the
  // colours.
  QImage image(40, 20, QImage::Format_RGB32);
  image.fill(qRgb(255, 0, 0));
  for (int y = 0; y < 20; ++y) {
    for (int x = 20; x < 40; ++x) image.setPixel(x, y, qRgb(0, 0, 255));
  }
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(95);
  writer.write(image);
  // The EXIF payload is built by hand; its bytes are inserted as a raw APP1 segment.
  const QByteArray exif = QByteArray("Exif\0\0MM\0\x2a\0\0\0\x08", 14) +
                          QByteArray("\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 18);
  QByteArray app1("\xFF\xE1", 2);
  // The segment length is big-endian and counts its own two bytes plus the payload, but not the FF
  // E1 marker.
  app1 += char((exif.size() + 2) >> 8);
  app1 += char((exif.size() + 2) & 0xFF);
  // The APP1 segment goes right after the two-byte start-of-image marker, before the rest of the
  // encoded picture.
  return jpeg.left(2) + app1 + exif + jpeg.mid(2);
}

TEST_F(PhotoTest, OrientationTaggedCaptureIsWrittenUpright) {
  const QString capture = path(QStringLiteral("capture.jpg"));
  QFile file(capture);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(rotatedJpeg());
  file.close();
  for (const QSize box : {QSize(0, 0), QSize(40, 80)}) {
    const QString out = path(QStringLiteral("upright.png"));
    // The capture file is decoded and turned upright by the tag before any fitting; the output
    // path is returned.
    ASSERT_EQ(UvcCameraManager::_processImageFile(capture, out, box.width(), box.height()), out);
    const QImage upright(out);
    // With a 0x0 box the stored 40x20 becomes 20x40 upright. The 40x80 box has the upright aspect,
    // so it is filled exactly.
    ASSERT_EQ(upright.size(), box.isEmpty() ? QSize(20, 40) : QSize(40, 80));
    // The left (red) half of the stored picture is the top once upright.
    EXPECT_GT(qRed(upright.pixel(upright.width() / 2, upright.height() / 4)), 200);
    // The bottom quarter must then be the blue half.
    EXPECT_GT(qBlue(upright.pixel(upright.width() / 2, upright.height() * 3 / 4)), 200);
  }
}

// Reads a PNG back with libpng: the pixels in `format`'s byte layout.
QImage readWithLibpng(const QString& file, QImage::Format format) {
  // The simplified libpng read API needs a zeroed struct with its version set before the header is
  // read.
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, QFile::encodeName(file).constData())) return {};
  // The requested layout matches the QImage format's bytes: one grey byte, three RGB bytes, or
  // four RGBA bytes for the other formats.
  png.format = format == QImage::Format_Grayscale8 ? PNG_FORMAT_GRAY
               : format == QImage::Format_RGB888   ? PNG_FORMAT_RGB
                                                   : PNG_FORMAT_RGBA;
  QImage image(static_cast<int>(png.width), static_cast<int>(png.height), format);
  // The row stride passed is QImage's own, because Qt pads rows to 4 bytes; a 7-pixel RGB888 row
  // is 21 bytes of pixels in a 24-byte line.
  if (!png_image_finish_read(&png, nullptr, image.bits(),
                             static_cast<png_int_32>(image.bytesPerLine()), nullptr)) {
    png_image_free(&png);
    return {};
  }
  return image;
}

// A camera-like picture (gradients and noise) or a flat synthetic one.
QImage picture(QSize size, QImage::Format format, bool noisy) {
  QImage image(size, QImage::Format_ARGB32);
  // A fixed seed and linear congruential step give the same picture on every run.
  quint32 seed = 7;
  for (int y = 0; y < size.height(); ++y) {
    for (int x = 0; x < size.width(); ++x) {
      seed = seed * 1664525u + 1013904223u;
      // The top byte modulo 13, minus 6, gives noise from -6 to +6 added to both gradients.
      const int noise = noisy ? static_cast<int>((seed >> 24) % 13) - 6 : 0;
      // Opaque formats get alpha 255, so converting them loses nothing. The others get an alpha
      // ramp, so the alpha channel is checked too.
      const int alpha = format == QImage::Format_RGB32 || format == QImage::Format_RGB888 ||
                                format == QImage::Format_Grayscale8
                            ? 255
                            : (x * 7 + y) % 256;
      image.setPixel(x, y,
                     qRgba(std::clamp(x * 255 / size.width() + noise, 0, 255),
                           std::clamp(y * 255 / size.height() + noise, 0, 255),
                           noisy ? (seed >> 8) % 256 : (x / 16 + y / 16) % 2 * 200, alpha));
    }
  }
  // Drawn in ARGB32, then converted once to the layout under test.
  return image.convertToFormat(format);
}

// libpng's own file at level 6 with the Paeth filter on every row.
qint64 libpngSize(const QImage& rgb888, const QString& file) {
  // Writes a reference PNG with libpng's classic API and returns its size in bytes, or -1 if the
  // file cannot be opened or libpng reports an error.
  FILE* out = std::fopen(QFile::encodeName(file).constData(), "wb");
  if (!out) return -1;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back to this point; the structs and file are released and -1
  // returned.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(out);
    return -1;
  }
  png_init_io(png, out);
  // Paeth on every row at level 6 matches what the PhotoTest checks expect from writePng, so the
  // sizes are compared like for like.
  png_set_filter(png, 0, PNG_FILTER_PAETH);
  png_set_compression_level(png, 6);
  png_set_IHDR(png, info, static_cast<png_uint_32>(rgb888.width()),
               static_cast<png_uint_32>(rgb888.height()), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  for (int y = 0; y < rgb888.height(); ++y) {
    // RGB888 lines begin with three packed bytes per pixel, which is the row layout declared in
    // IHDR; Qt's padding after them is not read.
    png_write_row(png, const_cast<png_bytep>(rgb888.constScanLine(y)));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(out);
  // The size is read from disk after the file is closed, so all data has been flushed.
  return QFileInfo(file).size();
}

TEST_F(PhotoTest, PngRoundTripsThroughLibpngForEverySizeAndLayout) {
  struct Layout {
    QImage::Format in;
    QImage::Format compared;
    int channels;
  };
  // Each layout gives the source format, the format both sides are compared in, and the channels
  // the PNG must carry. RGB32 drops its unused byte and becomes three channels.
  const Layout layouts[] = {
      {QImage::Format_RGB32, QImage::Format_RGB888, 3},
      {QImage::Format_RGB888, QImage::Format_RGB888, 3},
      {QImage::Format_Grayscale8, QImage::Format_Grayscale8, 1},
      {QImage::Format_RGBA8888, QImage::Format_RGBA8888, 4},
      {QImage::Format_ARGB32, QImage::Format_RGBA8888, 4},  // converted whole first
      {QImage::Format_RGB16, QImage::Format_RGB888, 3},     // likewise
  };
  // Odd widths, single rows and columns, and heights cut into several strips.
  const QSize sizes[] = {{1, 1}, {2, 1}, {1, 3}, {7, 5}, {33, 17}, {257, 131}, {641, 300}};
  for (const Layout& layout : layouts) {
    for (const QSize size : sizes) {
      for (const bool noisy : {true, false}) {
        // 6 layouts x 7 sizes x 2 pictures give 84 round trips, each overwriting the same file.
        const QImage source = picture(size, layout.in, noisy);
        const QString out = path(QStringLiteral("roundtrip.png"));
        // An empty string is the success result here; any other text fails the test.
        ASSERT_EQ(photo::writePng(source, out), QString());
        QFile file(out);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const PngRows rows = inspectPng(file.readAll());
        const auto where = testing::Message() << layout.in << " " << size.width() << "x"
                                              << size.height() << (noisy ? " noisy" : " flat");
        EXPECT_EQ(rows.channels, layout.channels) << where;
        EXPECT_EQ(rows.filters, QList<int>(size.height(), 4)) << where;
        // libpng decodes our file independently, so a mistake in the encoder's row or strip
        // handling shows up as a pixel mismatch.
        EXPECT_EQ(readWithLibpng(out, layout.compared), source.convertToFormat(layout.compared))
            << where;
      }
    }
  }
}

// The size limit is ours <= reference x 1.02; a 1,000,000-byte reference allows 1,020,000 bytes.
TEST_F(PhotoTest, PngIsNoLargerThanLibpngsAtLevel6WithPaeth) {
  // Camera-like noise goes to the fast encoder, flat synthetic pictures to
  // zlib: both stay within 2 % of libpng's own file.
  for (const bool noisy : {true, false}) {
    const QImage source = picture({800, 600}, QImage::Format_RGB32, noisy);
    const QString ours = path(QStringLiteral("ours.png"));
    ASSERT_EQ(photo::writePng(source, ours), QString());
    const qint64 reference =
        libpngSize(source.convertToFormat(QImage::Format_RGB888), path(QStringLiteral("ref.png")));
    ASSERT_GT(reference, 0);
    EXPECT_LE(static_cast<double>(QFileInfo(ours).size()), reference * 1.02)
        << (noisy ? "noisy: " : "flat: ") << QFileInfo(ours).size() << " vs " << reference;
  }
}

TEST(PaethKernels, AgreeWithThePortableFilter) {
  using photo::detail::PaethKernel;
  quint32 seed = 99;
  // The top byte of the same LCG step gives each random byte.
  const auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<uint8_t>(seed >> 24);
  };
  for (const PaethKernel kernel : {PaethKernel::sse2, PaethKernel::avx2}) {
    // A kernel the CPU or build lacks is skipped, so on such machines nothing is compared for it.
    if (!photo::detail::paethKernelAvailable(kernel)) continue;
    for (const int bpp : {1, 3, 4}) {
      // Every length from 1 to 40 is tried, then 53, 66, up to 196. These include lengths that are
      // not a multiple of bpp, such as 4 bytes at bpp 3.
      for (int rowBytes = 1; rowBytes <= 200; rowBytes += (rowBytes < 40 ? 1 : 13)) {
        std::vector<uint8_t> row(rowBytes);
        std::vector<uint8_t> up(rowBytes);
        // Extremes too: ties and the wrap-around of the residual.
        for (int i = 0; i < rowBytes; ++i) {
          // Every fifth byte of the row is 255 and every seventh above it is 0, forcing large
          // differences and ties.
          row[i] = i % 5 == 0 ? 255 : next();
          up[i] = i % 7 == 0 ? 0 : next();
        }
        std::vector<uint8_t> expected(rowBytes);
        std::vector<uint8_t> actual(rowBytes);
        // The portable kernel's output is the reference every SIMD kernel must match byte for
        // byte.
        photo::detail::paethFilterRow(PaethKernel::portable, row.data(), up.data(), rowBytes, bpp,
                                      expected.data());
        photo::detail::paethFilterRow(kernel, row.data(), up.data(), rowBytes, bpp, actual.data());
        EXPECT_EQ(actual, expected)
            << "kernel " << static_cast<int>(kernel) << " bpp " << bpp << " bytes " << rowBytes;
      }
    }
  }
}

class CaptureTest : public test::SdkFixture {
 protected:
  void SetUp() override {
    SdkFixture::SetUp();
    // The temporary folder (recordings without a destination) is this test's.
    m_oldTmp = qgetenv("TMPDIR");
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("tmp"))));
    qputenv("TMPDIR", path(QStringLiteral("tmp")).toUtf8());
  }
  void TearDown() override {
    // The manager holds a raw pointer to the service, so it is destroyed first.
    m_manager.reset();
    m_service.reset();
    // Restoring TMPDIR before the base TearDown keeps later tests from using this test's folder.
    qputenv("TMPDIR", m_oldTmp);
    SdkFixture::TearDown();
  }
  void openCamera(QJsonObject cameraEntry) {
    writeFixture({cameraEntry});
    // The recording wrapper lets a test choose how stills are handed over and with what bytes, and
    // it keeps the last picture's temporary path.
    m_service = std::make_unique<test::RecordingCaptureService>(
        std::make_unique<SimulatedCaptureService>(path(QStringLiteral("sim.json"))));
    m_manager = std::make_unique<UvcCameraManager>(m_service.get());
    UsbDevice device;
    // The same id closes the camera in PictureWithoutCameraYieldsNone.
    device.deviceId = QStringLiteral("1-2-X");
    device.productName = cameraEntry.value(QStringLiteral("name")).toString();
    ASSERT_TRUE(test::wait(m_manager->convertToUvcCamera(device)).has_value());
  }
  static QJsonObject cameraEntry(int w, int h) {
    return {{QStringLiteral("name"), QStringLiteral("Sim Cam")},
            {QStringLiteral("width"), w},
            {QStringLiteral("height"), h}};
  }

  QByteArray m_oldTmp;
  std::unique_ptr<test::RecordingCaptureService> m_service;
  std::unique_ptr<UvcCameraManager> m_manager;
};

TEST_F(CaptureTest, PhotoIsFittedWrittenAsPngAndTempRemoved) {
  openCamera(cameraEntry(640, 480));
  // A still handed over as a file, and one handed over in memory.
  for (const bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory ? "in memory" : "as a file");
    m_service->stillInMemory = inMemory;
    const QString destination =
        path(QStringLiteral("album/sub/Photo_%1.png").arg(inMemory ? "memory" : "file"));
    const auto written = test::wait(m_manager->takePicture(destination, 1280, 720));
    ASSERT_EQ(written, destination);
    // 640x480 fitted into 1280x720 is 960x720, as in the FitSize cases.
    EXPECT_EQ(QImage(destination).size(), QSize(960, 720));
    // The capture's temporary file is removed in both hand-over modes.
    EXPECT_FALSE(QFileInfo::exists(m_service->lastPicture));
    EXPECT_TRUE(
        m_trace.has(QStringLiteral("Picture taken and resized successfully: ") + destination));
  }
}

TEST_F(CaptureTest, UndecodableCaptureIsStoredByteForByte) {
  openCamera(cameraEntry(640, 480));
  // The explicit length keeps the embedded NUL bytes, which the const char* constructor would stop
  // at.
  const QByteArray garbage("not an image \x00\x01\x02 at all", 24);
  m_service->pictureBytes = garbage;
  const QString destination = path(QStringLiteral("Photo_2.png"));
  ASSERT_EQ(test::wait(m_manager->takePicture(destination, 1280, 720)), destination);
  QFile file(destination);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // A capture that cannot be decoded is copied unchanged instead of failing, and the trace records
  // both the decode failure and the success.
  EXPECT_EQ(file.readAll(), garbage);
  EXPECT_FALSE(QFileInfo::exists(m_service->lastPicture));
  EXPECT_TRUE(m_trace.has(QStringLiteral("Failed to decode image")));
  EXPECT_TRUE(m_trace.has(QStringLiteral("Picture taken successfully: ") + destination));
}

TEST_F(CaptureTest, PictureWithoutCameraYieldsNone) {
  openCamera(cameraEntry(640, 480));
  test::wait(m_manager->closeUsbDevice(QStringLiteral("1-2-X")));
  // Once the camera is closed, takePicture yields an empty optional and the trace carries the
  // error.
  EXPECT_FALSE(test::wait(m_manager->takePicture(path(QStringLiteral("p.png")), 0, 0)));
  EXPECT_FALSE(m_trace.lines().filter(QStringLiteral("Error taking picture: ")).isEmpty());
}

struct Probe {
  QString codec;
  QSize size;
  double duration_s = 0;
};

// Runs ffprobe on the first video stream and parses its JSON output. If it does not finish within
// 30 s, an empty Probe is returned.
Probe probe(const QString& file) {
  QProcess ffprobe;
  const QStringList args{QStringLiteral("-v"),
                         QStringLiteral("error"),
                         QStringLiteral("-select_streams"),
                         QStringLiteral("v:0"),
                         QStringLiteral("-show_entries"),
                         QStringLiteral("stream=codec_name,width,height:format=duration"),
                         QStringLiteral("-of"),
                         QStringLiteral("json"),
                         file};
  ffprobe.start(QStringLiteral("ffprobe"), args);
  if (!ffprobe.waitForFinished(30000)) return {};
  const QJsonObject root = QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
  const QJsonObject stream = root.value(QStringLiteral("streams")).toArray().first().toObject();
  return {stream.value(QStringLiteral("codec_name")).toString(),
          QSize(stream.value(QStringLiteral("width")).toInt(),
                stream.value(QStringLiteral("height")).toInt()),
          root.value(QStringLiteral("format"))
              .toObject()
              .value(QStringLiteral("duration"))
              .toString()
              .toDouble()};
}

TEST_F(CaptureTest, RecordingStopsIntoPlayableMp4AtDestination) {
  if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty() ||
      QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty()) {
    GTEST_SKIP() << "ffmpeg/ffprobe not installed";
  }
  openCamera(cameraEntry(320, 240));
  const QString destination = path(QStringLiteral("videos/Video_1.mp4"));
  QString startError;
  // The error callback keeps the start failure's text so it appears in the assertion message.
  ASSERT_TRUE(test::wait(m_manager->startRecording(destination, [&](const QString& e) {
    startError = e;
  }))) << startError.toStdString();
  // While a recording runs, recordingPath reports its destination; after stop it is empty.
  EXPECT_EQ(m_manager->recordingPath(), destination);
  QTest::qWait(3000);  // the recording's own length, not a product delay
  const auto written = test::wait(m_manager->stopRecording());
  ASSERT_EQ(written, destination) << m_trace.lines().join(u'\n').toStdString();
  EXPECT_FALSE(m_manager->recordingPath().has_value());
  const Probe p = probe(destination);
  EXPECT_EQ(p.codec, QStringLiteral("h264"));
  EXPECT_EQ(p.size, QSize(320, 240));
  // A 3 s wait must give 3.0 +/- 0.7 s of video, allowing for start-up and the final fragment.
  EXPECT_NEAR(p.duration_s, 3.0, 0.7);
  // The temporary file's path is taken from the trace line's text after ": ".
  const QString temp = m_trace.lines()
                           .filter(QStringLiteral("Video recording stopped, temp path: "))
                           .value(0)
                           .section(QStringLiteral(": "), 1);
  EXPECT_FALSE(temp.isEmpty());
  // After the copy to the destination, the temporary file must be gone.
  EXPECT_FALSE(QFileInfo::exists(temp));
}

TEST_F(CaptureTest, RecordingOutputPathRules) {
  if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) {
    GTEST_SKIP() << "ffmpeg not installed";
  }
  openCamera(cameraEntry(160, 120));
  // A fixed clock makes the name of a recording without a destination predictable.
  TimeSource::setClock([] { return QDateTime::fromMSecsSinceEpoch(1700000000123); });
  struct Case {
    QString recordingPath;
    QString expected;
  };
  const QString tmp = QDir::tempPath();
  // An empty path becomes video_<ms since epoch>.mp4 in the temporary folder, a bare file name is
  // placed there too, and an absolute path is kept as given.
  const Case cases[] = {{QString(), tmp + QStringLiteral("/video_1700000000123.mp4")},
                        {QStringLiteral("bare.mp4"), tmp + QStringLiteral("/bare.mp4")},
                        {path(QStringLiteral("x/y.mp4")), path(QStringLiteral("x/y.mp4"))}};
  for (const Case& c : cases) {
    ASSERT_TRUE(test::wait(m_manager->startRecording(c.recordingPath, {})));
    // 300 ms is enough for a non-empty file.
    QTest::qWait(300);
    EXPECT_EQ(test::wait(m_manager->stopRecording()), c.expected);
    EXPECT_TRUE(QFileInfo(c.expected).size() > 0) << c.expected.toStdString();
  }
  // Resets the clock so later tests see real time.
  TimeSource::setClock({});
}

// A stop the capture layer cannot finish yields what it kept, at the
// destination; a second start while one runs reports its error.
TEST_F(CaptureTest, AStopThatCannotFinishYieldsWhatWasKeptAndASecondStartReportsAnError) {
  if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty() ||
      QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty()) {
    GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  }
  QJsonObject failing = cameraEntry(160, 120);
  // This fixture entry makes the simulated capture fail when the recording is stopped.
  failing.insert(QStringLiteral("fail_stop_recording"), 1);
  openCamera(failing);
  const QString destination = path(QStringLiteral("v.mp4"));
  ASSERT_TRUE(test::wait(m_manager->startRecording(destination, {})));
  QString second;
  EXPECT_FALSE(
      test::wait(m_manager->startRecording(destination, [&](const QString& e) { second = e; })));
  EXPECT_FALSE(second.isEmpty());
  QTest::qWait(2500);  // real seconds of video: whole fragments reach the file
  // Even with the failing stop, the destination is returned, holding what was kept, and
  // lastRecordingFailure stays empty.
  EXPECT_EQ(test::wait(m_manager->stopRecording()), std::optional<QString>(destination));
  EXPECT_GT(QFileInfo(destination).size(), 0);
  EXPECT_FALSE(m_manager->recordingPath().has_value());
  EXPECT_FALSE(m_manager->lastRecordingFailure().has_value());
}

}  // namespace
}  // namespace orvex
