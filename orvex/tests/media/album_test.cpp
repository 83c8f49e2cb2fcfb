/*
 * Tests the album listing end to end: the fixed list of record resolutions, size text and
 * whole-second time cutting in the model, listing, sorting and deleting files in a temporary
 * folder, and the two-step snapshot that rests on a saved index. Each asynchronous manager call is
 * resolved with test::run, and log output is checked through a TraceRecorder held by the fixture.
 * Snapshot tests change files behind the manager's back between calls and compare every snapshot
 * or check against a fresh full listing from getAlbumFiles.
 */
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <limits>

#include "media/album_file_manager.h"
#include "media/album_index.h"
#include "media_test_support.h"
#include "models/album_model.h"
#include "models/record_resolution.h"

namespace orvex {
namespace {

using test::run;
using test::TraceRecorder;

// Rows are in the order values() must return, so rows[i] is paired with values[i] by position.
TEST(RecordResolutionTest, ListsNineValuesInOrderWithSizesAndLabels) {
  struct Row {
    RecordResolution value;
    int width;
    int height;
    const char* ratio;
    const char* label;
  };
  const Row rows[] = {
      {RecordResolution::p640, 640, 360, "16:9", "640P 16:9 30fps"},
      {RecordResolution::p960, 960, 540, "16:9", "960P 16:9 30fps"},
      {RecordResolution::p720, 1280, 720, "16:9", "1280P 16:9 30fps"},
      {RecordResolution::p640x480, 640, 480, "4:3", "640P 4:3 30fps"},
      {RecordResolution::p800x600, 800, 600, "4:3", "800P 4:3 30fps"},
      {RecordResolution::p1024x768, 1024, 768, "4:3", "1024P 4:3 30fps"},
      {RecordResolution::square640, 640, 640, "1:1", "640P 1:1 30fps"},
      {RecordResolution::square720, 720, 720, "1:1", "720P 1:1 30fps"},
      {RecordResolution::square1080, 1080, 1080, "1:1", "1080P 1:1 30fps"},
  };
  const QList<RecordResolution> values = RecordResolution::values();
  // Checked before the loop so that rows[i] can never index past the table.
  ASSERT_EQ(values.size(), std::size(rows));
  QSet<QString> labels;
  for (qsizetype i = 0; i < values.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.label);
    EXPECT_EQ(values[i], row.value);
    EXPECT_EQ(values[i].width(), row.width);
    EXPECT_EQ(values[i].height(), row.height);
    EXPECT_EQ(values[i].ratioLabel(), QLatin1String(row.ratio));
    EXPECT_EQ(values[i].label(), QLatin1String(row.label));
    // Only the three 1:1 rows have equal width and height, so only they expect true.
    EXPECT_EQ(values[i].isSquare(), row.width == row.height);
    labels.insert(values[i].label());
  }
  // Any two equal labels would leave the set smaller than nine.
  EXPECT_EQ(labels.size(), values.size());  // rows are told apart by label
  // A default-constructed value prints as p720, so p720 is the default.
  EXPECT_EQ(RecordResolution().toString(), QStringLiteral("RecordResolution.p720"));
}

// Cases sit on each side of 1024, 1024² and 1024³. For example, 1048575 bytes is 1023.999 KB: the
// unit is still KB because the count is below 1048576, and two decimals round it to "1024.00 KB".
TEST(AlbumModelTest, FormatsSizesWithBinaryUnitsAndTwoDecimals) {
  const struct {
    qint64 bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.00 KB"},
      {1536, "1.50 KB"},
      {1048575, "1024.00 KB"},
      {1048576, "1.00 MB"},
      {1073741823, "1024.00 MB"},
      {1073741824, "1.00 GB"},
      {5368709120, "5.00 GB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatFileSize(c.bytes), QString::fromLatin1(c.text)) << c.bytes;
  }
}

// The cut floors toward negative infinity: -1 becomes -1000 and -1001 becomes -2000. Values below
// kEarliest cannot floor without leaving qint64, so they clamp up to kEarliest. kMax floors
// normally to 9223372036854775000.
TEST(AlbumModelTest, CutsTimesToWholeSecondsWithoutLeavingTheRange) {
  constexpr qint64 kMin = std::numeric_limits<qint64>::min();
  constexpr qint64 kMax = std::numeric_limits<qint64>::max();
  // This is the smallest multiple of 1000 that a qint64 holds.
  constexpr qint64 kEarliest = -9223372036854775000;  // the earliest whole second
  const struct {
    qint64 ms;
    qint64 cut;
  } cases[] = {
      {0, 0},
      {999, 0},
      {1000, 1000},
      {-1, -1000},
      {-1000, -1000},
      {-1001, -2000},
      {kMax, 9223372036854775000},
      {kEarliest + 1001, kEarliest + 1000},
      {kEarliest + 1, kEarliest},
      {kEarliest, kEarliest},
      {kEarliest - 1, kEarliest},
      {kMin, kEarliest},
  };
  for (const auto& c : cases) {
    // For kMin, the expected cut is kEarliest rather than an overflowed value.
    EXPECT_EQ(wholeSecondsOfMs(c.ms), c.cut) << c.ms;
    // A status read with that time keeps the cut one for a photo, all of it
    // for a video.
    EXPECT_EQ(AlbumModel::fromStatus(QStringLiteral("/a/b.png"), 1, c.ms),
              AlbumModel::fromListing(QStringLiteral("/a/b.png"), QStringLiteral("b.png"),
                                      MediaKind::photo, 1, c.cut, AlbumModel::TimePrecision::full))
        << c.ms;
  }
}

// Each test gets a fresh temporary root with a Pivora subfolder. m_folder ends in '/', so names
// are appended without a separator.
class AlbumFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_root.isValid());
    ASSERT_TRUE(QDir().mkpath(m_root.filePath(QStringLiteral("Pivora"))));
    // The devices manager passes the folder with a trailing slash.
    m_folder = m_root.filePath(QStringLiteral("Pivora")) + QLatin1Char('/');
  }

  QString pathOf(const QString& name) const { return m_folder + name; }

  // Creates `name` with `bytes` bytes, last modified at `modified` (if valid).
  QString makeFile(const QString& name, qint64 bytes = 10, const QDateTime& modified = {}) const {
    QFile file(pathOf(name));
    // EXPECT is used here because gtest's ASSERT macros cannot be used in a function that returns
    // a value.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(bytes, 'x'));
    file.flush();  // else closing writes the data, and stamps the time, afterwards
    if (modified.isValid()) {
      EXPECT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    file.close();
    // The full path is returned so that callers can delete or stat the file directly.
    return file.fileName();
  }

  static QStringList namesOf(const QList<AlbumModel>& models) {
    QStringList names;
    for (const AlbumModel& m : models) names.append(m.name());
    return names;
  }

  // QTemporaryDir removes the whole tree when the fixture is destroyed.
  QTemporaryDir m_root;
  QString m_folder;
  TraceRecorder m_traces;
};

// Only the text after the last '.' decides the type, and case is ignored. So ".hidden.webp" is
// listed and "video.mp4.part" is not. "1" marks a photo and "2" marks a video.
TEST_F(AlbumFolderTest, ListsOnlyMediaExtensionsIgnoringCase) {
  const struct {
    const char* name;
    const char* fileType;  // nullptr: not listed
  } files[] = {
      {"PHOTO.JPG", "1"},
      {"Photo_20240102-101010.png", "1"},
      {"a.HEIF", "1"},
      {".hidden.webp", "1"},
      {"clip.MoV", "2"},
      {"Video_20240102-101010.mp4", "2"},
      {"Video_20240102-101010_tmp.mp4", "2"},
      {"x.3gp", "2"},
      {"noext", nullptr},
      {"notes.txt", nullptr},
      {"video.mp4.part", nullptr},
      {"jpg", "1"},  // a name without "." is its own extension
  };
  QHash<QString, QString> expected;
  for (const auto& f : files) {
    makeFile(QString::fromLatin1(f.name));
    if (f.fileType) expected.insert(QString::fromLatin1(f.name), QString::fromLatin1(f.fileType));
  }
  // The name has a media extension, but a directory must still be left out of the listing.
  ASSERT_TRUE(QDir().mkdir(pathOf(QStringLiteral("folder.jpg"))));  // a directory is no media file

  const QList<AlbumModel> models = run(albumFileManager().getAlbumFiles(m_folder));
  QHash<QString, QString> listed;
  for (const AlbumModel& m : models) {
    listed.insert(m.name(), m.fileType());
    // The path must be exactly the folder with its trailing slash plus the name.
    EXPECT_EQ(m.path(), pathOf(m.name()));
  }
  EXPECT_EQ(listed, expected);
  // getMediaFiles must find the same number of files as the album listing.
  EXPECT_EQ(run(albumFileManager().getMediaFiles(m_folder)).size(), expected.size());
  // The trace text must carry the total count of listed files.
  EXPECT_TRUE(m_traces.has(QStringLiteral("成功获取媒体文件列表，总数：%1").arg(expected.size())));
}

TEST_F(AlbumFolderTest, SortsNewestFirstAndFindsTheNewestFile) {
  // Times are a day in the past, 10 s apart. The newest file by time is the .txt, which must be
  // skipped.
  const QDateTime base = QDateTime::currentDateTime().addDays(-1);
  makeFile(QStringLiteral("b.png"), 10, base.addSecs(20));
  makeFile(QStringLiteral("a.mp4"), 10, base.addSecs(30));
  makeFile(QStringLiteral("c.jpg"), 10, base.addSecs(10));
  makeFile(QStringLiteral("d.png"), 10, base.addSecs(40));
  makeFile(QStringLiteral("newest.txt"), 10, base.addSecs(50));  // not media

  // The order is by modification time, newest first: d.png at 40 s, a.mp4 at 30, b.png at 20,
  // c.jpg at 10.
  EXPECT_EQ(namesOf(run(albumFileManager().getAlbumFiles(m_folder))),
            (QStringList{"d.png", "a.mp4", "b.png", "c.jpg"}));
  // The last album file is d.png, the newest media file, not the newer non-media file.
  const std::optional<AlbumModel> last = run(albumFileManager().getLastAlbumFile(m_folder));
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->name(), QStringLiteral("d.png"));
}

TEST_F(AlbumFolderTest, ModelCarriesSizeTextAndModificationTime) {
  // The 456 ms fraction lets the test tell a whole-second time from a full-precision one.
  const QDateTime modified =
      QDateTime::fromString(QStringLiteral("2024-03-05T10:20:30.456"), Qt::ISODateWithMs);
  makeFile(QStringLiteral("Photo_1.png"), 1536, modified);
  makeFile(QStringLiteral("Video_1.mp4"), 1048576, modified.addSecs(-60));

  const QList<AlbumModel> models = run(albumFileManager().getAlbumFiles(m_folder));
  ASSERT_EQ(models.size(), 2);
  const AlbumModel& photo = models[0];
  // The photo is 60 s newer, so it sorts first.
  const AlbumModel& video = models[1];
  EXPECT_EQ(photo.fileSize(), QStringLiteral("1.50 KB"));
  EXPECT_EQ(video.fileSize(), QStringLiteral("1.00 MB"));
  EXPECT_EQ(video.fileType(), AlbumModel::kVideoType);
  EXPECT_EQ(photo.videoDuration(), QString());
  // Photos keep whole seconds, videos the full precision.
  EXPECT_EQ(photo.createTime(), modified.addMSecs(-456));
  EXPECT_EQ(video.createTime(), modified.addSecs(-60));
  // The JSON form must carry the same createTime.
  EXPECT_EQ(photo.toJson().value(QStringLiteral("createTime")).toDateTime(), photo.createTime());
  // videoDuration is empty for a photo, and the time prints in ISO form with milliseconds.
  EXPECT_EQ(photo.toString(),
            QStringLiteral("AlbumModel(path: %1, name: Photo_1.png, fileType: 1, fileSize: 1.50 "
                           "KB, videoDuration: , createTime: %2)")
                .arg(photo.path(), photo.createTime().toString(Qt::ISODateWithMs)));
  // The newest file is modelled like a listed photo.
  EXPECT_EQ(run(albumFileManager().getLastAlbumFile(m_folder)), photo);
}

// A folder with only non-media files and a folder that does not exist both give an empty list and
// no last file.
TEST_F(AlbumFolderTest, FolderWithoutMediaOrMissingGivesEmptyAlbum) {
  makeFile(QStringLiteral("notes.txt"));
  EXPECT_TRUE(run(albumFileManager().getAlbumFiles(m_folder)).isEmpty());
  EXPECT_FALSE(run(albumFileManager().getLastAlbumFile(m_folder)).has_value());

  const QString missing = m_root.filePath(QStringLiteral("gone/"));
  EXPECT_TRUE(run(albumFileManager().getAlbumFiles(missing)).isEmpty());
  EXPECT_FALSE(run(albumFileManager().getLastAlbumFile(missing)).has_value());
  // Only the missing folder produces this trace, with its path appended.
  EXPECT_TRUE(m_traces.has(QStringLiteral("目录不存在：") + missing));
}

TEST_F(AlbumFolderTest, DeletesReportEachFileAndVanishedOnesFail) {
  const QString kept = makeFile(QStringLiteral("a.png"));
  const QString other = makeFile(QStringLiteral("b.mp4"));
  const QString vanished = pathOf(QStringLiteral("vanished.png"));

  // Success means the file is gone and a trace names its path.
  EXPECT_TRUE(run(albumFileManager().deleteFileByPath(kept)));
  EXPECT_FALSE(QFile::exists(kept));
  EXPECT_TRUE(m_traces.has(QStringLiteral("文件删除成功：") + kept));

  // A path that was never created fails and traces its path.
  EXPECT_FALSE(run(albumFileManager().deleteFileByPath(vanished)));
  EXPECT_TRUE(m_traces.has(QStringLiteral("文件不存在：") + vanished));

  // One failure does not stop the rest, but the whole reports no.
  makeFile(QStringLiteral("a.png"));
  // kept is recreated just above. vanished sits in the middle to show that the files after a
  // failure are still deleted.
  const QList<AlbumModel> models{AlbumModel::fromFile(QFileInfo(kept)),
                                 AlbumModel::fromFile(QFileInfo(vanished)),
                                 AlbumModel::fromFile(QFileInfo(other))};
  // The result is false because vanished.png fails, yet kept and other are both removed.
  EXPECT_FALSE(run(albumFileManager().deleteMultipleFiles(models)));
  EXPECT_FALSE(QFile::exists(kept));
  EXPECT_FALSE(QFile::exists(other));
  // An empty list has nothing to fail, so the result is true.
  EXPECT_TRUE(run(albumFileManager().deleteMultipleFiles({})));
}

// The album screen's two-step listing: the snapshot resting on the index is
// exact for files added, removed or replaced behind the app's back, and the
// check finds files changed in place.
class AlbumSnapshotTest : public AlbumFolderTest {
 protected:
  // snapshot is the fast first step. check is the second step and needs both the shown files and
  // the snapshot's indexStale flag.
  AlbumSnapshot snapshot() { return run(albumFileManager().getAlbumSnapshot(m_folder)); }
  std::optional<QList<AlbumModel>> check(const AlbumSnapshot& shown) {
    // A nullopt from check means the shown list was already right. A list means it replaces the
    // shown one.
    return run(albumFileManager().checkAlbumFiles(m_folder, shown.files, shown.indexStale));
  }
  QList<AlbumModel> exact() { return run(albumFileManager().getAlbumFiles(m_folder)); }
  // Writes `name` anew and renames it into place (a new inode), as the app
  // and most programs save files.
  void replace(const QString& name, qint64 bytes, const QDateTime& modified) {
    // The temporary file sits in the same folder, so the rename replaces the target in one step on
    // a single file system.
    const QString temporary = pathOf(QStringLiteral(".tmp-") + name);
    QFile file(temporary);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(bytes, 'y'));
    file.flush();
    ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    file.close();
    ASSERT_EQ(std::rename(QFile::encodeName(temporary).constData(),
                          QFile::encodeName(pathOf(name)).constData()),
              0);
  }

  // Two days back keeps every test time in the past, with room for added seconds.
  const QDateTime m_base = QDateTime::currentDateTime().addDays(-2);
};

TEST_F(AlbumSnapshotTest, FirstVisitIsCompleteAndLaterOnesRestOnTheIndex) {
  for (int i = 0; i < 20; ++i) {
    // Since 7 and 20 share no factor, i*7%20 gives each photo a distinct second from 0 to 19; for
    // example, i=3 gives 1 s.
    makeFile(QStringLiteral("Photo_%1.png").arg(i), 100 + i, m_base.addSecs(i * 7 % 20));
  }
  makeFile(QStringLiteral("Video_1.mp4"), 5000, m_base.addMSecs(3500));
  // No index exists yet, so the first snapshot lists fully, marks itself complete, and writes the
  // index.
  const AlbumSnapshot first = snapshot();
  EXPECT_TRUE(first.complete);
  EXPECT_EQ(first.files, exact());
  EXPECT_TRUE(QFileInfo::exists(AlbumIndex::pathFor(m_folder)));

  // This one rests on the index, which matches the folder, so it is neither complete nor stale.
  const AlbumSnapshot second = snapshot();
  EXPECT_FALSE(second.complete);
  EXPECT_FALSE(second.indexStale);
  EXPECT_EQ(second.files, exact());
  EXPECT_FALSE(check(second).has_value()) << "nothing changed";
}

TEST_F(AlbumSnapshotTest, FilesAddedRemovedOrReplacedBehindTheAppAreRightAtOnce) {
  makeFile(QStringLiteral("a.png"), 10, m_base);
  makeFile(QStringLiteral("b.png"), 10, m_base.addSecs(10));
  makeFile(QStringLiteral("c.mp4"), 10, m_base.addSecs(20));
  // This leaves an index that holds a, b and c.
  ASSERT_TRUE(snapshot().complete);

  ASSERT_TRUE(QFile::remove(pathOf(QStringLiteral("b.png"))));
  makeFile(QStringLiteral("d.jpg"), 30, m_base.addSecs(5));
  // The rename gives a.png a new inode, so the index entry no longer describes it.
  replace(QStringLiteral("a.png"), 4096, m_base.addSecs(30));  // now the newest
  const AlbumSnapshot after = snapshot();
  EXPECT_EQ(after.files, exact());
  EXPECT_EQ(namesOf(after.files), (QStringList{"a.png", "c.mp4", "d.jpg"}));
  EXPECT_EQ(after.files.first().fileSize(), QStringLiteral("4.00 KB"));
  // The listing is already exact, but the flag tells check that the index no longer matches the
  // folder.
  EXPECT_TRUE(after.indexStale);
  // check returns nothing because the shown files are right, yet it still rewrites the index.
  EXPECT_FALSE(check(after).has_value());
  // The check saved the index: the next visit rests on it again.
  EXPECT_FALSE(snapshot().indexStale);
}

TEST_F(AlbumSnapshotTest, FileChangedInPlaceIsFoundByTheCheck) {
  makeFile(QStringLiteral("old.png"), 10, m_base);
  makeFile(QStringLiteral("new.png"), 10, m_base.addSecs(10));
  ASSERT_TRUE(snapshot().complete);
  // Same inode, new time and size: only reading its status shows it.
  {
    QFile file(pathOf(QStringLiteral("old.png")));
    // Appending keeps the same inode, so nothing the index records by name and inode reveals the
    // change.
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(QByteArray(2000, 'z'));
    file.flush();
    ASSERT_TRUE(file.setFileTime(m_base.addSecs(60), QFileDevice::FileModificationTime));
  }
  // This snapshot still shows the old size and time from the index.
  const AlbumSnapshot stale = snapshot();
  ASSERT_FALSE(stale.complete);
  const std::optional<QList<AlbumModel>> checked = check(stale);
  ASSERT_TRUE(checked.has_value());
  EXPECT_EQ(*checked, exact());
  // old.png is now at +60 s, so it moves ahead of new.png.
  EXPECT_EQ(namesOf(*checked), (QStringList{"old.png", "new.png"}));
  EXPECT_EQ(snapshot().files, exact()) << "the check saved the index";
}

TEST_F(AlbumSnapshotTest, UnreadableIndexIsNoIndex) {
  makeFile(QStringLiteral("a.png"), 10, m_base);
  makeFile(QStringLiteral("b.mp4"), 10, m_base.addSecs(1));
  ASSERT_TRUE(snapshot().complete);
  QFile index(AlbumIndex::pathFor(m_folder));
  ASSERT_TRUE(index.open(QIODevice::ReadOnly));
  const QByteArray good = index.readAll();
  index.close();
  // Cut short, lengths beyond the end, another folder's header, garbage.
  QByteArray bigCount = good;
  // Overwriting a middle byte with 0xff is meant to yield a length or count far beyond the data.
  bigCount[bigCount.size() / 2] = '\xff';
  const QByteArray damaged[] = {good.left(good.size() - 3), good.left(20), bigCount,
                                QByteArray(64, '\xff'), QByteArray()};
  for (const QByteArray& bytes : damaged) {
    ASSERT_TRUE(index.open(QIODevice::WriteOnly | QIODevice::Truncate));
    index.write(bytes);
    index.close();
    // Each damaged form must be ignored and give the same result as a full listing.
    EXPECT_EQ(snapshot().files, exact()) << bytes.size() << " bytes";
  }
}

// Times past what 64 bits of nanoseconds hold (year 2262) are kept by some
// file systems: such a file lists as at that limit, read or indexed alike.
TEST_F(AlbumSnapshotTest, FileFromFarFutureListsAtTheLimit) {
  makeFile(QStringLiteral("now.png"), 10, m_base);
  const QString far = makeFile(QStringLiteral("far.png"));
  // The first entry leaves the access time alone with UTIME_OMIT; the second sets only the
  // modification time.
  const timespec times[2] = {{0, UTIME_OMIT}, {13569465600, 0}};  // 2400-01-01
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(far).constData(), times, 0), 0);
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(far).constData(), &st), 0);
  // 64-bit nanoseconds end at about 9223372036.85 s. A stored time below 9223372037 means the file
  // system clamped it, so the test cannot apply.
  if (st.st_mtime < 9223372037) GTEST_SKIP() << "this file system keeps no time past 2262";

  // 9223372036 whole seconds, in milliseconds.
  const qint64 limitMs = 9223372036000;  // the last whole second of 64-bit nanoseconds
  const AlbumSnapshot first = snapshot();
  ASSERT_TRUE(first.complete);
  // far.png is listed first because its time, even at the limit, is later than now.png's.
  ASSERT_EQ(namesOf(first.files), (QStringList{"far.png", "now.png"}));
  EXPECT_EQ(first.files.first().createTime().toMSecsSinceEpoch(), limitMs);
  const AlbumSnapshot second = snapshot();  // from the index
  EXPECT_FALSE(second.complete);
  EXPECT_EQ(second.files, first.files);
  EXPECT_EQ(second.files, exact());
}

// A screenful first: the first files in their final places with the whole
// listing's counts; the rest completes them to exactly the full listing, and
// a first visit's index is saved with the rest.
TEST_F(AlbumSnapshotTest, FirstFilesComeInTheirFinalPlacesAndTheRestCompletesThem) {
  // Equal whole seconds, equal times and names differing in case: the order
  // rests on every key.
  for (int i = 0; i < 30; ++i) {
    // i%2 gives pairs such as B_0 and b_0 that differ only in case. i%3==2 makes 10 of the 30
    // files mp4. Times of 0 to 1600 ms in 400 ms steps fall in just two whole seconds for photos.
    makeFile(QStringLiteral("%1_%2.%3")
                 .arg(i % 2 ? QStringLiteral("b") : QStringLiteral("B"))
                 .arg(i / 2)
                 .arg(i % 3 == 2 ? QStringLiteral("mp4") : QStringLiteral("png")),
             10, m_base.addMSecs((i % 5) * 400));
  }
  const QList<AlbumModel> all = exact();
  ASSERT_EQ(all.size(), 30);
  // finish turns the head's rest into the full listing and saves the index.
  const auto finish = [](const AlbumSnapshot& head) {
    return run(albumFileManager().finishAlbumSnapshot(head.rest));
  };
  for (const int first : {1, 7, 29}) {
    // The index is removed before each round, so every round is a first visit.
    ASSERT_TRUE(!QFileInfo::exists(AlbumIndex::pathFor(m_folder)) ||
                QFile::remove(AlbumIndex::pathFor(m_folder)));
    const AlbumSnapshot head = run(albumFileManager().getAlbumSnapshot(m_folder, first));
    ASSERT_TRUE(head.rest) << first;
    EXPECT_TRUE(head.complete);
    // The head holds the first `first` files in final order, but its counts cover all 30 files.
    EXPECT_EQ(head.files, all.mid(0, first)) << first;
    EXPECT_EQ(head.photoCount, 20);
    EXPECT_EQ(head.videoCount, 10);
    // The first visit must not write the index until finish runs.
    EXPECT_FALSE(QFileInfo::exists(AlbumIndex::pathFor(m_folder))) << "saved with the rest";
    EXPECT_EQ(finish(head), all) << first;
    EXPECT_TRUE(QFileInfo::exists(AlbumIndex::pathFor(m_folder)));
  }
  // From the index the same; with room for every file there is no rest.
  const AlbumSnapshot warm = run(albumFileManager().getAlbumSnapshot(m_folder, 7));
  EXPECT_FALSE(warm.complete);
  EXPECT_EQ(warm.files, all.mid(0, 7));
  ASSERT_TRUE(warm.rest);
  EXPECT_EQ(finish(warm), all);
  // Asking for 30 covers every file, so no rest is left to finish.
  const AlbumSnapshot whole = run(albumFileManager().getAlbumSnapshot(m_folder, 30));
  EXPECT_FALSE(whole.rest);
  EXPECT_EQ(whole.files, all);
}

}  // namespace
}  // namespace orvex
