// The colours of our recordings as the album shows them: a recording of a
// coloured pattern, re-encoded as the app re-encodes every recording, and a
// BT.709-tagged clip from elsewhere, drawn by the thumbnail widget and decoded
// by the viewer's player, must match ffmpeg's own decode of the same frame.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotask.h>

#include "media/video_compressor.h"
#include "test_support/run_task.h"
#include "widgets/video_player_controller.h"
#include "widgets/video_thumbnail_widget.h"

namespace orvex {
namespace {

constexpr int kWaitMs = 20000;
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
// Per channel: H.264 rounding and the chroma upsampling differ a little.
constexpr int kTolerance = 10;

// Eight vertical bars; cyan is the one the issue was first seen with.
const QRgb kBars[] = {qRgb(255, 0, 0), qRgb(0, 190, 189), qRgb(255, 255, 0),   qRgb(0, 200, 0),
                      qRgb(0, 0, 255), qRgb(255, 0, 255), qRgb(255, 255, 255), qRgb(128, 128, 128)};
constexpr int kBarCount = 8;

QString ffmpegProgram() {
  return QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
}

bool runFfmpeg(const QStringList& arguments, QByteArray* output = nullptr) {
  QProcess process;
  QStringList all{"-hide_banner", "-loglevel", "error", "-nostdin"};
  all << arguments;
  process.start(ffmpegProgram(), all);
  if (!process.waitForFinished(60000) || process.exitCode() != 0) {
    ADD_FAILURE() << process.readAllStandardError().toStdString();
    return false;
  }
  if (output) *output = process.readAllStandardOutput();
  return true;
}

// Two seconds of the bars as raw BGRA frames, the way the recorder feeds ffmpeg.
bool writeRawBars(const QString& path) {
  QImage frame(kWidth, kHeight, QImage::Format_RGB32);
  for (int x = 0; x < kWidth; ++x) {
    const QRgb colour = kBars[x * kBarCount / kWidth];
    for (int y = 0; y < kHeight; ++y) frame.setPixel(x, y, colour);
  }
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  for (int i = 0; i < 60; ++i) {
    file.write(reinterpret_cast<const char*>(frame.constBits()), frame.sizeInBytes());
  }
  return true;
}

QStringList rawInput(const QString& raw) {
  return {"-f",         "rawvideo", "-pix_fmt",
          "bgra",       "-s",       QStringLiteral("%1x%2").arg(kWidth).arg(kHeight),
          "-framerate", "30",       "-i",
          raw};
}

// ffmpeg's decode of the first frame, as RGB.
QImage ffmpegFrame(const QString& video) {
  QByteArray rgb;
  const QStringList arguments{"-i",       video,      "-frames:v", "1",     "-f",
                              "rawvideo", "-pix_fmt", "rgb24",     "pipe:1"};
  if (!runFfmpeg(arguments, &rgb) || rgb.size() != kWidth * kHeight * 3) return {};
  return QImage(reinterpret_cast<const uchar*>(rgb.constData()), kWidth, kHeight, kWidth * 3,
                QImage::Format_RGB888)
      .copy();
}

// The colour at the middle of each bar of `image` within `area`.
QList<QColor> barColours(const QImage& image, const QRect& area) {
  QList<QColor> colours;
  for (int i = 0; i < kBarCount; ++i) {
    const int x = area.left() + area.width() * (2 * i + 1) / (2 * kBarCount);
    colours << image.pixelColor(x, area.top() + area.height() / 2);
  }
  return colours;
}

void expectSameColours(const QList<QColor>& actual, const QList<QColor>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (qsizetype i = 0; i < actual.size(); ++i) {
    const QColor& a = actual[i];
    const QColor& e = expected[i];
    EXPECT_TRUE(std::abs(a.red() - e.red()) <= kTolerance &&
                std::abs(a.green() - e.green()) <= kTolerance &&
                std::abs(a.blue() - e.blue()) <= kTolerance)
        << "bar " << i << ": drawn " << a.name().toStdString() << ", ffmpeg "
        << e.name().toStdString();
  }
}

// With ORVEX_SCREENSHOT_DIR set: the viewer's frame above ffmpeg's, and the
// thumbnail beside them, in one picture to look at.
void saveComparison(const QString& name, const QImage& viewer, const QImage& thumbnail,
                    const QImage& reference) {
  const QString folder = qEnvironmentVariable("ORVEX_SCREENSHOT_DIR");
  if (folder.isEmpty()) return;
  const QSize half(kWidth / 2, kHeight / 2);
  QImage sheet(half.width() + thumbnail.width(), 2 * half.height(), QImage::Format_RGB32);
  sheet.fill(Qt::black);
  QPainter painter(&sheet);
  painter.drawImage(QRect(QPoint(0, 0), half), viewer);
  painter.drawImage(QRect(QPoint(0, half.height()), half), reference);
  painter.drawImage(half.width(), 0, thumbnail);
  painter.setPen(Qt::white);
  painter.drawText(8, 20, QStringLiteral("viewer"));
  painter.drawText(8, half.height() + 20, QStringLiteral("ffmpeg"));
  painter.drawText(half.width() + 8, 20, QStringLiteral("thumbnail"));
  painter.end();
  QDir().mkpath(folder);
  sheet.save(QDir(folder).filePath(QStringLiteral("true_colour_%1.png").arg(name)));
}

TEST(TrueColourTest, ThumbnailAndViewerMatchFfmpegsDecode) {
  if (ffmpegProgram().isEmpty()) GTEST_SKIP() << "ffmpeg is not installed";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString raw = dir.filePath("bars.raw");
  ASSERT_TRUE(writeRawBars(raw));

  // A recording as the recorder writes it (untagged), then the album's file:
  // its re-encoding with the compressor's own arguments.
  const QString recording = dir.filePath("Video_1.mp4");
  QStringList recordArguments = rawInput(raw);
  recordArguments << QStringList{"-c:v",     "libx264", "-preset", "ultrafast",
                                 "-pix_fmt", "yuv420p", "-y",      recording};
  ASSERT_TRUE(runFfmpeg(recordArguments));
  const QString album = dir.filePath("Video_1_album.mp4");
  ASSERT_TRUE(
      runFfmpeg(VideoCompressor::ffmpegArguments(recording, RecordResolution::p720, album)));

  // A clip another program wrote in BT.709 and tagged so.
  const QString tagged709 = dir.filePath("Video_709.mp4");
  QStringList taggedArguments = rawInput(raw);
  taggedArguments << QStringList{"-vf",
                                 "scale=out_color_matrix=bt709:out_range=tv",
                                 "-c:v",
                                 "libx264",
                                 "-preset",
                                 "ultrafast",
                                 "-pix_fmt",
                                 "yuv420p",
                                 "-colorspace",
                                 "bt709",
                                 "-color_primaries",
                                 "bt709",
                                 "-color_trc",
                                 "bt709",
                                 "-color_range",
                                 "tv",
                                 "-y",
                                 tagged709};
  ASSERT_TRUE(runFfmpeg(taggedArguments));

  for (const QString& video : {album, tagged709}) {
    SCOPED_TRACE(video.toStdString());
    const QImage reference = ffmpegFrame(video);
    ASSERT_FALSE(reference.isNull());
    const QList<QColor> expected = barColours(reference, reference.rect());

    VideoThumbnailWidget thumbnail(video);
    thumbnail.resize(320, 320);
    thumbnail.show();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return thumbnail.isReady() || thumbnail.hasFailed(); }, kWaitMs));
    ASSERT_TRUE(thumbnail.isReady());
    const QImage drawn = thumbnail.grab().toImage();
    const QRect area = VideoThumbnailWidget::frameRect(thumbnail.frame().size(), thumbnail.rect());
    expectSameColours(barColours(drawn, area), expected);

    // The viewer paints its player's frame.
    VideoPlayerController player(video);
    ASSERT_TRUE(test::run(player.initialize()));
    player.play();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !player.frame().isNull(); }, kWaitMs));
    player.pause();
    const QImage frame = player.frame();
    expectSameColours(barColours(frame, frame.rect()), expected);
    saveComparison(QFileInfo(video).completeBaseName(), frame, drawn, reference);
  }
}

}  // namespace
}  // namespace orvex
