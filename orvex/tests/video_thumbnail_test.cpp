// VideoThumbnailWidget against real video files made by ffmpeg: which frame
// it keeps, the dark box for a file that is no video, and its release when
// it goes away early.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "widgets/video_thumbnail_widget.h"

namespace orvex {
namespace {

constexpr int kWaitMs = 20000;

// A clip that is red for `redSeconds`, then blue for `blueSeconds` (none
// when 0), 160 x 90 at 30 frames per second, H.264.
bool makeClip(const QString& path, double redSeconds, double blueSeconds) {
  const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
  if (ffmpeg.isEmpty()) return false;
  QStringList args{
      "-hide_banner", "-loglevel",
      "error",        "-y",
      "-f",           "lavfi",
      "-i",           QStringLiteral("color=c=red:s=160x90:r=30:d=%1").arg(redSeconds)};
  if (blueSeconds > 0) {
    args << "-f"
         << "lavfi"
         << "-i" << QStringLiteral("color=c=blue:s=160x90:r=30:d=%1").arg(blueSeconds)
         << "-filter_complex"
         << "[0:v][1:v]concat=n=2:v=1[v]"
         << "-map"
         << "[v]";
  }
  args << "-c:v"
       << "libx264"
       << "-pix_fmt"
       << "yuv420p" << path;
  QProcess process;
  process.start(ffmpeg, args);
  return process.waitForFinished(30000) && process.exitCode() == 0;
}

// The colour in the middle of a frame, as its dominant channel.
char dominant(const QImage& image) {
  const QColor c = image.pixelColor(image.width() / 2, image.height() / 2);
  if (c.red() > 150 && c.blue() < 100) return 'r';
  if (c.blue() > 150 && c.red() < 100) return 'b';
  return '?';
}

class VideoThumbnailTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
  QString file(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }
  QTemporaryDir m_dir;
};

TEST_F(VideoThumbnailTest, KeepsTheFrameAtOneSecondOrTheFirstOfAShorterVideo) {
  struct Case {
    const char* name;
    double redSeconds;
    double blueSeconds;
    char expected;
  };
  const Case cases[] = {
      {"half_second.mp4", 0.5, 0, 'r'},      // shorter than 1 s: its first frame
      {"three_seconds.mp4", 1.0, 2.0, 'b'},  // the frame at 1 s, not the first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = file(c.name);
    ASSERT_TRUE(makeClip(path, c.redSeconds, c.blueSeconds)) << "ffmpeg could not make the clip";
    VideoThumbnailWidget widget(path);
    widget.resize(160, 160);
    widget.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return widget.isReady() || widget.hasFailed(); }, kWaitMs));
    ASSERT_TRUE(widget.isReady());
    EXPECT_EQ(widget.frame().size(), QSize(160, 90));
    EXPECT_EQ(dominant(widget.frame()), c.expected);
    EXPECT_FALSE(widget.holdsPlayer());
    // Drawn at its own aspect, fitted and centred: black-free middle, the
    // frame's colour at the centre of the widget.
    const QImage drawn = widget.grab().toImage();
    EXPECT_EQ(dominant(drawn), c.expected);
    EXPECT_EQ(VideoThumbnailWidget::frameRect(QSize(160, 90), widget.rect()),
              QRect(0, 35, 160, 90));
  }
}

TEST_F(VideoThumbnailTest, FileThatIsNoVideoKeepsTheDarkBoxForGood) {
  const QString path = file("notes.mp4");
  {
    QFile text(path);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("these are notes, not a video\n");
  }
  VideoThumbnailWidget widget(path);
  widget.resize(80, 80);
  widget.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return widget.hasFailed(); }, kWaitMs));
  QTest::qWait(300);
  EXPECT_FALSE(widget.isReady());
  EXPECT_FALSE(widget.holdsPlayer());
  const QImage drawn = widget.grab().toImage();
  EXPECT_EQ(drawn.pixelColor(2, 2), QColor(0xFF1A1A1A));
  // The icon: lighter pixels in the middle.
  EXPECT_GT(qGray(drawn.pixel(drawn.width() / 2 - 3, drawn.height() / 2)), 0x1A);
}

TEST_F(VideoThumbnailTest, MissingFileKeepsTheDarkBox) {
  VideoThumbnailWidget widget(file("gone.mp4"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return widget.hasFailed(); }, kWaitMs));
  EXPECT_FALSE(widget.isReady());
}

TEST_F(VideoThumbnailTest, RemovedBeforeTheFrameArrivesReleasesEverything) {
  const QString path = file("long.mp4");
  ASSERT_TRUE(makeClip(path, 1.0, 2.0));
  // Gone at once, and gone while the player is opening the file.
  for (int delay_ms : {0, 5, 30}) {
    SCOPED_TRACE(delay_ms);
    auto widget = std::make_unique<VideoThumbnailWidget>(path);
    widget->show();
    if (delay_ms > 0) QTest::qWait(delay_ms);
    const QPointer<QObject> player(widget->findChild<QMediaPlayer*>());
    widget.reset();
    EXPECT_TRUE(player.isNull());
    // Whatever the backend still delivers must find nothing to call.
    QTest::qWait(300);
  }
}

}  // namespace
}  // namespace orvex
