// The shared thumbnail cache: entries made once with the keys file managers
// check, valid entries used without decoding, stale ones remade, and files
// that are no video remembered as failed.
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include <gtest/gtest.h>

#include "media/video_thumbnailer.h"

namespace orvex {
namespace {

struct Answer {
  VideoThumbnailer::Outcome outcome = VideoThumbnailer::Outcome::failed;
  QImage frame;
};

class VideoThumbnailerTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    ASSERT_TRUE(m_cache.isValid());
    m_oldCache = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", m_cache.path().toUtf8());
  }
  void TearDown() override { qputenv("XDG_CACHE_HOME", m_oldCache); }

  QString file(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }

  // A clip that is red for its first second and blue after, 320 x 180.
  bool makeClip(const QString& path) const {
    const QString ffmpeg = VideoThumbnailer::ffmpegProgram();
    if (ffmpeg.isEmpty()) return false;
    QProcess process;
    process.start(ffmpeg, {"-v",
                           "error",
                           "-y",
                           "-f",
                           "lavfi",
                           "-i",
                           "color=c=red:s=320x180:r=30:d=1",
                           "-f",
                           "lavfi",
                           "-i",
                           "color=c=blue:s=320x180:r=30:d=1",
                           "-filter_complex",
                           "[0:v][1:v]concat=n=2:v=1[v]",
                           "-map",
                           "[v]",
                           "-c:v",
                           "libx264",
                           "-pix_fmt",
                           "yuv420p",
                           path});
    return process.waitForFinished(30000) && process.exitCode() == 0;
  }

  Answer ask(const QString& path, int side = VideoThumbnailer::kLargeSize) {
    QObject context;
    std::optional<Answer> answer;
    VideoThumbnailer::instance().request(
        path, side, &context, [&](VideoThumbnailer::Outcome outcome, const QImage& frame) {
          answer = Answer{outcome, frame};
        });
    EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 30000));
    return answer.value_or(Answer{});
  }

  // Writes a cache entry for `path` by hand, as another program would.
  void writeEntry(const QString& path, int side, QColor colour, qint64 mtime) const {
    QImage image(side, side / 2, QImage::Format_RGB32);
    image.fill(colour);
    image.setText(QStringLiteral("Thumb::URI"), VideoThumbnailer::uriOf(path));
    image.setText(QStringLiteral("Thumb::MTime"), QString::number(mtime));
    const QString target = VideoThumbnailer::cachePathOf(path, side);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(target).absolutePath()));
    ASSERT_TRUE(image.save(target, "png"));
  }

  static qint64 mtimeOf(const QString& path) {
    return QFileInfo(path).lastModified().toSecsSinceEpoch();
  }

  QTemporaryDir m_dir;
  QTemporaryDir m_cache;
  QByteArray m_oldCache;
};

TEST_F(VideoThumbnailerTest, MakesBothSizesOnceWithTheSharedKeys) {
  const QString clip = file("clip with space.mp4");
  if (VideoThumbnailer::ffmpegProgram().isEmpty()) GTEST_SKIP() << "ffmpeg is needed";
  // ffmpeg is there: a clip it cannot make is a failure, not a skip.
  ASSERT_TRUE(makeClip(clip));
  const Answer made = ask(clip);
  ASSERT_EQ(made.outcome, VideoThumbnailer::Outcome::frame);
  EXPECT_EQ(made.frame.size(), QSize(256, 144));
  EXPECT_GT(qBlue(made.frame.pixel(128, 72)), 150) << "the frame at 1 s";

  EXPECT_TRUE(VideoThumbnailer::uriOf(clip).startsWith(QStringLiteral("file:///")));
  EXPECT_TRUE(VideoThumbnailer::uriOf(clip).contains(QStringLiteral("clip%20with%20space.mp4")));
  for (const auto& [side, size] : {std::pair{128, QSize(128, 72)}, {256, QSize(256, 144)}}) {
    const QString entry = VideoThumbnailer::cachePathOf(clip, side);
    EXPECT_TRUE(entry.startsWith(m_cache.path() + QStringLiteral("/thumbnails/")));
    const QImage stored(entry, "png");
    EXPECT_EQ(stored.text(QStringLiteral("Thumb::URI")), VideoThumbnailer::uriOf(clip));
    EXPECT_EQ(stored.text(QStringLiteral("Thumb::MTime")), QString::number(mtimeOf(clip)));
    EXPECT_EQ(stored.size(), size) << side;
    EXPECT_EQ(QFileInfo(QFileInfo(entry).absolutePath()).permissions() & 0x0077, 0)
        << "the cache folders are private";
  }
  // No temporary files left beside the entries.
  EXPECT_EQ(
      QDir(m_cache.path() + QStringLiteral("/thumbnails/large")).entryList(QDir::Files).size(), 1);
}

TEST_F(VideoThumbnailerTest, ValidEntryIsUsedAndStaleOneIsRemade) {
  const QString clip = file("clip.mp4");
  if (VideoThumbnailer::ffmpegProgram().isEmpty()) GTEST_SKIP() << "ffmpeg is needed";
  // ffmpeg is there: a clip it cannot make is a failure, not a skip.
  ASSERT_TRUE(makeClip(clip));
  // Valid: the entry's green, not the video's colour.
  writeEntry(clip, 256, Qt::green, mtimeOf(clip));
  Answer answer = ask(clip);
  ASSERT_EQ(answer.outcome, VideoThumbnailer::Outcome::frame);
  EXPECT_EQ(answer.frame.pixelColor(10, 10), QColor(Qt::green));
  // The file changed since: the entry is remade from the video.
  writeEntry(clip, 256, Qt::green, mtimeOf(clip) - 100);
  answer = ask(clip);
  ASSERT_EQ(answer.outcome, VideoThumbnailer::Outcome::frame);
  EXPECT_GT(qBlue(answer.frame.pixel(128, 72)), 150);
  EXPECT_EQ(
      QImage(VideoThumbnailer::cachePathOf(clip, 256), "png").text(QStringLiteral("Thumb::MTime")),
      QString::number(mtimeOf(clip)));
}

TEST_F(VideoThumbnailerTest, FileThatIsNoVideoFailsAndIsRemembered) {
  if (VideoThumbnailer::ffmpegProgram().isEmpty()) GTEST_SKIP() << "ffmpeg is needed";
  const QString notes = file("notes.mp4");
  {
    QFile text(notes);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a video\n");
  }
  EXPECT_EQ(ask(notes).outcome, VideoThumbnailer::Outcome::failed);
  EXPECT_FALSE(QFileInfo::exists(VideoThumbnailer::cachePathOf(notes, 256)));
  EXPECT_EQ(QDir(m_cache.path() + QStringLiteral("/thumbnails/fail/pivora"))
                .entryList(QDir::Files)
                .size(),
            1);
  EXPECT_EQ(ask(notes).outcome, VideoThumbnailer::Outcome::failed);
  EXPECT_EQ(ask(file("gone.mp4")).outcome, VideoThumbnailer::Outcome::failed);
}

TEST_F(VideoThumbnailerTest, DroppedRequestIsNeverAnswered) {
  const QString clip = file("clip.mp4");
  if (VideoThumbnailer::ffmpegProgram().isEmpty()) GTEST_SKIP() << "ffmpeg is needed";
  // ffmpeg is there: a clip it cannot make is a failure, not a skip.
  ASSERT_TRUE(makeClip(clip));
  bool answered = false;
  {
    QObject context;
    VideoThumbnailer::instance().request(
        clip, 256, &context, [&](VideoThumbnailer::Outcome, const QImage&) { answered = true; });
  }
  // A later request for the same file is answered; the dropped one never.
  EXPECT_EQ(ask(clip).outcome, VideoThumbnailer::Outcome::frame);
  // Every answer made by now is posted; delivering them must skip the dropped one.
  VideoThumbnailer::waitUntilIdle();
  QCoreApplication::sendPostedEvents();
  EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace orvex
