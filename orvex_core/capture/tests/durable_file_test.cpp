// The move that puts a recording into the album: once the file is in place,
// the move has happened, whatever the folder sync that follows says.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "base/durable_file.h"
#include "test_support.h"
#include "test_support/trace_recorder.h"

namespace {
// While set, fsync() of a folder fails as a failing disk makes it fail.
std::atomic<bool> g_failFolderSyncs{false};
}  // namespace

// This program's fsync() stands before the C library's: it fails for folders
// while asked to, and is the C library's otherwise.
extern "C" int fsync(int fd) {
  struct stat status {};
  if (g_failFolderSyncs.load() && ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
    errno = EIO;
    return -1;
  }
  using Fsync = int (*)(int);
  static const auto real = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
  return real(fd);
}

namespace orvex {
namespace {

QByteArray contentOf(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// On one file system (a rename) and across two (a copy linked into place).
TEST(MoveNoReplace, AFailedFolderSyncAfterTheFileIsInPlaceIsNoFailedMove) {
  QTemporaryDir here;
  ASSERT_TRUE(here.isValid());
  QTemporaryDir elsewhere(QStringLiteral("/dev/shm/orvex-move-XXXXXX"));
  for (QTemporaryDir* from : {&here, &elsewhere}) {
    if (!from->isValid()) continue;  // no second file system here
    SCOPED_TRACE(from->path().toStdString());
    const QString source = from->filePath(QStringLiteral("recording.mp4"));
    const QString destination =
        here.filePath(QStringLiteral("album/Video_%1.mp4").arg(from == &here ? 1 : 2));
    ASSERT_TRUE(QDir().mkpath(here.filePath(QStringLiteral("album"))));
    test::writeFile(source, "frames");
    test::TraceRecorder traces;
    g_failFolderSyncs = true;
    const file::FileError moved = file::moveNoReplace(source, destination);
    g_failFolderSyncs = false;
    EXPECT_FALSE(moved.failed()) << moved.text.toStdString();
    EXPECT_FALSE(QFile::exists(source));
    EXPECT_EQ(contentOf(destination), "frames");
    EXPECT_FALSE(traces.lines().filter(QStringLiteral("Cannot sync")).isEmpty())
        << traces.lines().join(u'\n').toStdString();
  }
}

TEST(MoveNoReplace, AFileAtTheDestinationIsNeverReplacedAndTheSourceStays) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString source = dir.filePath(QStringLiteral("recording.mp4"));
  const QString destination = dir.filePath(QStringLiteral("Video_1.mp4"));
  test::writeFile(source, "new");
  test::writeFile(destination, "kept");
  const file::FileError moved = file::moveNoReplace(source, destination);
  EXPECT_TRUE(moved.failed());
  EXPECT_EQ(moved.code, EEXIST);
  EXPECT_EQ(contentOf(source), "new");
  EXPECT_EQ(contentOf(destination), "kept");
}

TEST(DiskFull, IsKnownByItsCodeItsWordsOrElseTheFolder) {
  for (const int code : {ENOSPC, EDQUOT, EFBIG}) {
    EXPECT_TRUE(file::isDiskFullCode(code)) << code;
    EXPECT_TRUE(file::textSaysDiskFull(QStringLiteral("write: ") +
                                       QString::fromLocal8Bit(std::strerror(code))));
  }
  EXPECT_FALSE(file::isDiskFullCode(EIO));
  // ffmpeg's and GStreamer's words, whatever this process's language.
  EXPECT_TRUE(
      file::textSaysDiskFull(QStringLiteral("av_interleaved_write_frame(): Disk quota "
                                            "exceeded")));
  EXPECT_FALSE(file::textSaysDiskFull(QStringLiteral("Could not multiplex stream.")));
  QTemporaryDir dir;
  EXPECT_FALSE(file::folderIsFull(dir.path()));
  EXPECT_FALSE(file::folderIsFull(dir.filePath(QStringLiteral("gone"))));
}

}  // namespace
}  // namespace orvex
