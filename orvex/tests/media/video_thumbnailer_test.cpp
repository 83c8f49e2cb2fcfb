// The shared thumbnail cache: entries made once with the keys file managers
// check, valid entries used without decoding, stale ones remade, and files
// that are no video remembered as failed.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#ifdef Q_OS_UNIX
#include <signal.h>
#include <sys/types.h>
#endif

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

#ifdef Q_OS_UNIX
// The application ends while the thumbnailer's ffmpeg still works on a frame
// (a stand-in that never finishes): the exit kills that child and reaps it
// instead of waiting for the frame's own 30 s limit. The bound below is the
// exit's 2 s and the pools' wind-up with room for a busy machine, far under
// that limit.
TEST(VideoThumbnailerExit, KillsAndReapsTheRunningFfmpegInsteadOfWaitingForIt) {
  const QString probe =
      QCoreApplication::applicationDirPath() + QStringLiteral("/orvex_thumbnailer_exit_probe");
  ASSERT_TRUE(QFileInfo::exists(probe)) << "build the orvex_thumbnailer_exit_probe target";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString bin = dir.filePath(QStringLiteral("bin"));
  ASSERT_TRUE(QDir().mkpath(bin));
  const QString started = dir.filePath(QStringLiteral("ffmpeg.pid"));
  {
    QFile stand_in(bin + QStringLiteral("/ffmpeg"));
    ASSERT_TRUE(stand_in.open(QIODevice::WriteOnly));
    // Its pid, written whole before the name appears; then it outlives any test.
    stand_in.write(QStringLiteral("#!/bin/sh\necho $$ > '%1.part' && mv '%1.part' '%1'\n"
                                  "exec sleep 3600\n")
                       .arg(started)
                       .toUtf8());
    stand_in.close();
    ASSERT_TRUE(stand_in.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  }
  const QString video = dir.filePath(QStringLiteral("Video_20240101-120000.mp4"));
  {
    QFile file(video);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not decoded: the stand-in never reads it");
  }
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
  env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
  QProcess app;
  app.setProcessEnvironment(env);
  app.start(probe, {video, started});
  ASSERT_TRUE(app.waitForStarted(10000));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return QFileInfo::exists(started) || app.state() == QProcess::NotRunning; }, 60000));
  // From here on: the end of main and the exit.
  const bool ended = app.state() == QProcess::NotRunning || app.waitForFinished(15000);
  if (!ended) {
    app.kill();
    app.waitForFinished(5000);
  }
  QFile pidFile(started);
  ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly)) << "the thumbnailer never started ffmpeg";
  const pid_t child = pid_t(pidFile.readAll().trimmed().toLongLong());
  ASSERT_GT(child, 0);
  const auto stopChild = qScopeGuard([child] { ::kill(child, SIGKILL); });
  ASSERT_TRUE(ended) << "the exit waited for the thumbnailer";
  EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(app.exitCode(), 0) << app.readAllStandardError().toStdString();
  EXPECT_FALSE(app.readAllStandardOutput().contains("answered"));  // nobody is left to answer
  // Killed and reaped by the application itself: not even a zombie is left
  // for another process to collect.
  EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/proc/%1").arg(child)))
      << "the thumbnailer's ffmpeg outlived the application";
}
#endif

}  // namespace
}  // namespace orvex
