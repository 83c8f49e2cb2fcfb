#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSize>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

#include "base/time_source.h"
#include "media/video_compressor.h"
#include "media_test_support.h"
#include "test_support/full_disk.h"

namespace orvex {
namespace {

using test::run;
using test::TraceRecorder;

#ifdef Q_OS_WIN
const QString kFfmpegName = QStringLiteral("ffmpeg.exe");
#else
const QString kFfmpegName = QStringLiteral("ffmpeg");
#endif

TEST(VideoCompressorTest, TheTemporaryFileLiesBesideTheRecording) {
  EXPECT_EQ(VideoCompressor::temporaryPathFor(QStringLiteral("/album/Video_20240102-101010.mp4")),
            QStringLiteral("/album/Video_20240102-101010_tmp.mp4"));
}

TEST(VideoCompressorTest, ReadsProgressFromTheFirstTimeOfEachChunk) {
  // Chunks as ffmpeg writes them: progress lines end with "\r", and a reader
  // that falls behind gets several in one chunk.
  const struct {
    const char* chunk;
    double totalSeconds;
    std::optional<double> progress;
  } cases[] = {
      {"frame= 1350 fps= 60 q=28.0 size=    2048kB time=00:00:45.00 bitrate= 372.8kbits/s "
       "speed=2.01x    \r",
       90.0, 0.5},
      {"frame= 1350 fps= 60 q=28.0 size=2048kB time=00:00:45.00 bitrate=372.8kbits/s\r"
       "frame= 1500 fps= 60 q=28.0 size=2300kB time=00:00:50.00 bitrate=376.8kbits/s\r",
       90.0, 0.5},
      {"size=    4096kB time=01:00:00.00 bitrate=N/A\r", 7200.0, 0.5},
      {"time=00:01:30.00 bitrate=N/A\r", 90.0, 0.99},           // the end waits for 1.0
      {"size=N/A time=00:01:45.50 bitrate=N/A\r", 90.0, 0.99},  // past the probed length
      {"time=00:00:00.00 bitrate=N/A\r", 90.0, 0.0},
      {"frame=    0 fps=0.0 q=0.0 size=       0kB time=N/A bitrate=N/A\r", 90.0, std::nullopt},
      {"Press [q] to stop, [?] for help\n", 90.0, std::nullopt},
      {"time=00:00:45.00\r", 0.0, std::nullopt},  // duration unknown: no progress
  };
  for (const auto& c : cases) {
    const auto progress =
        VideoCompressor::progressOfChunk(QString::fromLatin1(c.chunk), c.totalSeconds);
    ASSERT_EQ(progress.has_value(), c.progress.has_value()) << c.chunk;
    if (progress) {
      EXPECT_DOUBLE_EQ(*progress, *c.progress) << c.chunk;
    }
  }

  EXPECT_DOUBLE_EQ(*VideoCompressor::parseDurationSeconds(QStringLiteral(
                       "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'in.mp4':\n"
                       "  Duration: 00:01:30.04, start: 0.000000, bitrate: 372 kb/s\n")),
                   90.04);
  EXPECT_DOUBLE_EQ(*VideoCompressor::parseDurationSeconds(QStringLiteral("Duration: 01:02:03.50,")),
                   3723.5);
  EXPECT_FALSE(
      VideoCompressor::parseDurationSeconds(QStringLiteral("  Duration: N/A, bitrate: N/A"))
          .has_value());
}

class CompressionTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    ASSERT_TRUE(QDir().mkpath(m_dir.filePath(QStringLiteral("album"))));
    ASSERT_TRUE(QDir().mkpath(m_dir.filePath(QStringLiteral("bin"))));
    m_binDir = m_dir.filePath(QStringLiteral("bin"));
    m_recording = m_dir.filePath(QStringLiteral("album/Video_20240102-101010.mp4"));
    m_tmp = m_dir.filePath(QStringLiteral("album/Video_20240102-101010_tmp.mp4"));
  }

  static QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  // Runs a compression and records every progress value it reports.
  CompressionOutcome compress(const VideoCompressor& compressor, RecordResolution target) {
    return run(compressor.compressVideo(m_recording, target,
                                        [this](double fraction) { m_progress.append(fraction); }));
  }

  // Every value before the last is a fraction up to 0.99, never going back;
  // the last is 1.0 and comes once.
  void expectProgressEndsOnce(bool wantIntermediate) const {
    ASSERT_FALSE(m_progress.isEmpty());
    EXPECT_EQ(m_progress.last(), 1.0);
    EXPECT_EQ(m_progress.count(1.0), 1);
    const QList<double> during = m_progress.first(m_progress.size() - 1);
    if (wantIntermediate) {
      EXPECT_FALSE(during.isEmpty());
    }
    for (qsizetype i = 0; i < during.size(); ++i) {
      EXPECT_GE(during[i], 0.0);
      EXPECT_LE(during[i], 0.99);
      if (i > 0) {
        EXPECT_GE(during[i], during[i - 1]);
      }
    }
  }

  QTemporaryDir m_dir;
  QString m_binDir;
  QString m_recording;
  QString m_tmp;
  QList<double> m_progress;
  TraceRecorder m_traces;
};

// ---- with the real ffmpeg ------------------------------------------------

QString systemProgram(const char* name) {
  return QStandardPaths::findExecutable(QString::fromLatin1(name));
}

bool runTool(const QString& program, const QStringList& arguments, QByteArray* out = nullptr) {
  QProcess process;
  process.setStandardInputFile(QProcess::nullDevice());
  process.start(program, arguments);
  if (!process.waitForFinished(120000)) return false;
  if (out) *out = process.readAllStandardOutput();
  return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool makeClip(const QString& path, const QString& size, int seconds) {
  const QStringList arguments{
      "-v",       "error",
      "-f",       "lavfi",
      "-i",       QStringLiteral("testsrc=size=%1:rate=30:duration=%2").arg(size).arg(seconds),
      "-c:v",     "libx264",
      "-preset",  "ultrafast",
      "-pix_fmt", "yuv420p",
      "-y",       path};
  return runTool(systemProgram("ffmpeg"), arguments);
}

// The first video stream's codec, pixel format, colour range and matrix, by ffprobe.
QString videoFormat(const QString& path) {
  QByteArray out;
  const QStringList arguments{
      "-v",  "error",         "-select_streams",
      "v:0", "-show_entries", "stream=codec_name,pix_fmt,color_space,color_range",
      "-of", "csv=p=0",       path};
  if (!runTool(systemProgram("ffprobe"), arguments, &out)) return {};
  return QString::fromUtf8(out.trimmed());
}

QSize videoSize(const QString& path) {
  QByteArray out;
  const QStringList arguments{"-v",  "error",         "-select_streams",
                              "v:0", "-show_entries", "stream=width,height",
                              "-of", "csv=s=x:p=0",   path};
  if (!runTool(systemProgram("ffprobe"), arguments, &out)) return {};
  const QList<QByteArray> parts = out.trimmed().split('x');
  return parts.size() == 2 ? QSize(parts[0].toInt(), parts[1].toInt()) : QSize();
}

TEST_F(CompressionTest, ReencodesToTheRecordResolutionInPlace) {
  if (systemProgram("ffmpeg").isEmpty() || systemProgram("ffprobe").isEmpty()) {
    GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  }
  const struct {
    RecordResolution target;
    QSize expected;
  } cases[] = {
      {RecordResolution::square720, QSize(720, 720)},  // cover, then cut the centre
      {RecordResolution::p640x480, QSize(640, 360)},   // fit inside the box
  };
  // Nothing beside the "executable": the lookup falls back to PATH.
  const VideoCompressor compressor(VideoCompressor::Lookup{m_binDir, std::nullopt});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target.toString().toStdString());
    m_progress.clear();
    ASSERT_TRUE(makeClip(m_recording, QStringLiteral("1280x720"), 2));
    const QByteArray original = contentOf(m_recording);
    // A reader of the old recording keeps the whole old file: the new one
    // arrives by rename, never by rewriting the recording in place.
    QFile oldReader(m_recording);
    ASSERT_TRUE(oldReader.open(QIODevice::ReadOnly));

    EXPECT_EQ(compress(compressor, c.target), CompressionOutcome::compressed);

    EXPECT_EQ(videoSize(m_recording), c.expected);
    // H.264 in 4:2:0, tagged BT.601 at limited range (what players need).
    EXPECT_EQ(videoFormat(m_recording), QStringLiteral("h264,yuv420p,tv,smpte170m"));
    EXPECT_EQ(oldReader.readAll(), original);
    EXPECT_FALSE(QFile::exists(m_tmp));
    expectProgressEndsOnce(/*wantIntermediate=*/true);
    EXPECT_TRUE(
        m_traces.has(QStringLiteral("Windows video compression succeeded: ") + m_recording));
  }
}

// A disk with room for the recording but not for its re-encoded copy (a
// file-size limit, which ffmpeg inherits, or a small file system filled up):
// the encode fails instead of replacing the recording with a cut file.
class CompressionFullDiskTest : public CompressionTest,
                                public testing::WithParamInterface<test::FullDiskKind> {};

INSTANTIATE_TEST_SUITE_P(Kinds, CompressionFullDiskTest, test::everyFullDiskKind(),
                         test::FullDiskKindName());

TEST_P(CompressionFullDiskTest, FailsTheEncodeAndKeepsTheRecordingWhole) {
  if (systemProgram("ffmpeg").isEmpty() || systemProgram("ffprobe").isEmpty()) {
    GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  }
  test::FullDisk disk(GetParam(), QFileInfo(m_recording).absolutePath());
  if (!disk.unavailable().isEmpty()) GTEST_SKIP() << disk.unavailable().toStdString();
  ASSERT_TRUE(makeClip(m_recording, QStringLiteral("1280x720"), 2));
  const QByteArray original = contentOf(m_recording);
  const VideoCompressor compressor(VideoCompressor::Lookup{m_binDir, std::nullopt});
  CompressionOutcome outcome = CompressionOutcome::compressed;
  {
    const auto full = disk.fill(8192);
    ASSERT_TRUE(full.ok);
    outcome = compress(compressor, RecordResolution::p640);
  }
  EXPECT_EQ(outcome, CompressionOutcome::diskFull);
  EXPECT_EQ(contentOf(m_recording), original);
  EXPECT_FALSE(QFile::exists(m_tmp));
}

// ---- without a usable ffmpeg ---------------------------------------------

TEST_F(CompressionTest, WithoutFfmpegLeavesTheRecordingAndReportsTheEndAtOnce) {
  QFile recording(m_recording);
  ASSERT_TRUE(recording.open(QIODevice::WriteOnly));
  recording.write("recorded video");
  recording.close();

  const VideoCompressor compressor(VideoCompressor::Lookup{m_binDir, QStringList{}});
  ASSERT_EQ(compressor.findFfmpeg(), QString());
  auto task = compressor.compressVideo(m_recording, RecordResolution::p720,
                                       [this](double fraction) { m_progress.append(fraction); });
  EXPECT_EQ(m_progress, QList<double>{1.0});  // before any event loop turn
  EXPECT_EQ(run(std::move(task)), CompressionOutcome::ffmpegMissing);

  EXPECT_EQ(contentOf(m_recording), QByteArray("recorded video"));
  EXPECT_EQ(m_progress, QList<double>{1.0});
  EXPECT_TRUE(m_traces.has(QStringLiteral("%1 not found at %2, skipping compression")
                               .arg(kFfmpegName, QDir(m_binDir).filePath(kFfmpegName))));
}

#ifndef Q_OS_WIN
TEST_F(CompressionTest, FailingFfmpegLeavesTheRecordingAndNoTemporaryFile) {
  // Stand-ins for ffmpeg, found beside the "executable". They answer the
  // duration probe ("-i <input>") with a 10 s duration, report 5 s of
  // progress, then fail in their own way. $last is the output file.
  const struct {
    const char* what;
    const char* body;
    CompressionOutcome outcome;
    QList<double> progress;
  } cases[] = {
      {"exits with an error, writes nothing",
       "exit 1",
       CompressionOutcome::ffmpegFailed,
       {0.5, 1.0}},
      {"writes part of the output, then exits with an error",
       "printf 'partial' > \"$last\"; exit 1",
       CompressionOutcome::ffmpegFailed,
       {0.5, 1.0}},
      {"is killed while writing",
       "printf 'partial' > \"$last\"; kill -9 $$",
       CompressionOutcome::ffmpegFailed,
       {0.5, 1.0}},
      {"succeeds with an empty output",
       ": > \"$last\"; exit 0",
       CompressionOutcome::emptyOutput,
       {0.5, 1.0}},
      {"succeeds without output", "exit 0", CompressionOutcome::emptyOutput, {0.5, 1.0}},
      // Says it succeeded, but the file holds 2 s of the 10 s recording.
      {"succeeds with a cut output",
       "printf 'partial' > \"$last\"; exit 0",
       CompressionOutcome::incompleteOutput,
       {0.5, 1.0}},
      // Reports progress once, then hangs: ended after the stall limit.
      {"hangs", "exec sleep 600", CompressionOutcome::stalled, {0.5, 1.0}},
  };
  // The stall limit is a product delay: 30 s take 30 ms here.
  TimeSource::setSpeed(1000);
  const auto restoreSpeed = qScopeGuard([] { TimeSource::setSpeed(1); });
  const QString ffmpeg = QDir(m_binDir).filePath(kFfmpegName);
  const VideoCompressor compressor(VideoCompressor::Lookup{m_binDir, QStringList{}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m_progress.clear();
    QFile script(ffmpeg);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
    script.write(
        QByteArrayLiteral(
            "#!/bin/sh\n"
            "if [ \"$#\" -le 2 ]; then\n"
            "  d=00:00:10.00; read -r content < \"$2\"; [ \"$content\" = partial ] && "
            "d=00:00:02.00\n"
            "  echo \"  Duration: $d, start: 0.000000, bitrate: 1 kb/s\" >&2\n"
            "  exit 1\n"
            "fi\n"
            "for last in \"$@\"; do :; done\n"
            "printf 'frame=  150 fps=0.0 q=28.0 size=  10kB time=00:00:05.00 x\\r' >&2\n") +
        c.body + "\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_EQ(compressor.findFfmpeg(), ffmpeg);
    QFile recording(m_recording);
    ASSERT_TRUE(recording.open(QIODevice::WriteOnly | QIODevice::Truncate));
    recording.write("recorded video");
    recording.close();

    EXPECT_EQ(compress(compressor, RecordResolution::p720), c.outcome);

    EXPECT_EQ(contentOf(m_recording), QByteArray("recorded video"));
    EXPECT_FALSE(QFile::exists(m_tmp));
    // The progress line and the exit come at once: on a busy machine the
    // line may be read only after the end, which reports 1 anyway.
    ASSERT_FALSE(m_progress.isEmpty());
    EXPECT_EQ(m_progress.last(), c.progress.last());
    EXPECT_TRUE(std::is_sorted(m_progress.begin(), m_progress.end()));
    for (const double value : m_progress) EXPECT_TRUE(c.progress.contains(value)) << value;
  }
}

TEST_F(CompressionTest, CancelEndsFfmpegAndLeavesTheRecording) {
  const QString ffmpeg = QDir(m_binDir).filePath(kFfmpegName);
  QFile script(ffmpeg);
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  script.write(
      "#!/bin/sh\n"
      "for last in \"$@\"; do :; done\n"
      "[ \"$#\" -le 2 ] && exit 1\n"
      "printf 'partial' > \"$last\"\n"
      "exec sleep 600\n");
  script.close();
  script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QFile recording(m_recording);
  ASSERT_TRUE(recording.open(QIODevice::WriteOnly));
  recording.write("recorded video");
  recording.close();

  const VideoCompressor compressor(VideoCompressor::Lookup{m_binDir, QStringList{}});
  auto cancel = std::make_shared<CompressionCancel>();
  auto task = compressor.compressVideo(
      m_recording, RecordResolution::p720, [this](double f) { m_progress.append(f); }, cancel);
  // Cancelled once the encoder has written part of its output.
  QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_tmp), 10000);
  // A close that cannot wait for the run's end removes its partial output
  // itself, and only that.
  EXPECT_EQ(cancel->partialOutputs(), QStringList{m_tmp});
  cancel->removePartialOutputs();
  EXPECT_FALSE(QFile::exists(m_tmp));
  EXPECT_TRUE(m_traces.has(QStringLiteral("Partial re-encode removed: ") + m_tmp));
  cancel->cancel();
  EXPECT_EQ(run(std::move(task)), CompressionOutcome::cancelled);
  EXPECT_EQ(contentOf(m_recording), QByteArray("recorded video"));
  EXPECT_FALSE(QFile::exists(m_tmp));
  EXPECT_TRUE(cancel->partialOutputs().isEmpty());
  EXPECT_EQ(m_progress, QList<double>{1.0});
}

TEST_F(CompressionTest, FfmpegThatCannotStartIsReportedWithoutWaiting) {
  const QString ffmpeg = QDir(m_binDir).filePath(kFfmpegName);
  QFile script(ffmpeg);
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  script.write("#!/nonexistent/interpreter\n");
  script.close();
  script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QFile recording(m_recording);
  ASSERT_TRUE(recording.open(QIODevice::WriteOnly));
  recording.write("recorded video");
  recording.close();

  const VideoCompressor compressor(VideoCompressor::Lookup{m_binDir, QStringList{}});
  EXPECT_EQ(compress(compressor, RecordResolution::p720), CompressionOutcome::ffmpegFailed);
  EXPECT_EQ(contentOf(m_recording), QByteArray("recorded video"));
  EXPECT_EQ(m_progress, QList<double>{1.0});
  const QStringList lines = m_traces.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& line) {
    return line.startsWith(QStringLiteral("ffmpeg error: cannot start "));
  }));
}
#endif

}  // namespace
}  // namespace orvex
