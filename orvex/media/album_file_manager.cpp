#include "media/album_file_manager.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cstring>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

#ifdef Q_OS_LINUX
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <limits>
#include <string_view>
#include <thread>
#endif

#include <qcoro/qcorofuture.h>

#include "base/background_pool.h"
#include "base/trace.h"
#include "media/album_index.h"

namespace orvex {
namespace {

// One media file of a listing, with the status the listing read.
struct FolderEntry {
  QString name;
  MediaKind kind = MediaKind::photo;
  qint64 sizeBytes = 0;
  qint64 modifiedMs = 0;  // since the epoch
  QString statusError;    // set when the status could not be read (file gone)
#ifdef Q_OS_LINUX
  QByteArray rawName;
  std::uint64_t inode = 0;
  std::int64_t modifiedNs = 0;
  unsigned char type = DT_UNKNOWN;
  bool fromIndex = false;  // status taken from the index, not read
  bool skip = false;       // not a regular file after all
#endif
};

enum class StatusRead { whenNeeded, always };

#ifdef Q_OS_LINUX
// The media kind of a file name given as bytes, as mediaKindOfName() decides:
// ASCII extensions are looked up here, anything else goes the long way.
std::optional<MediaKind> mediaKindOfBytes(const char* name, std::size_t length) {
  const char* dot = static_cast<const char*>(memrchr(name, '.', length));
  const char* ext = dot ? dot + 1 : name;
  const std::size_t extLength = length - static_cast<std::size_t>(ext - name);
  if (extLength < 3 || extLength > 4) return std::nullopt;  // no media extension has other lengths
  char lower[5] = {};
  for (std::size_t i = 0; i < extLength; ++i) {
    const auto c = static_cast<unsigned char>(ext[i]);
    if (c >= 0x80) return mediaKindOfName(QFile::decodeName(QByteArray(name, length)));
    lower[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  return mediaKindOfAsciiExtension(std::string_view(lower, extLength));
}

// Runs fn(begin, end) over [0, count) on two threads when there is enough
// work to share (status reads of a large folder), else on this one.
void splitInTwo(std::size_t count, const std::function<void(std::size_t, std::size_t)>& fn) {
  constexpr std::size_t kShareFrom = 4096;
  if (count < kShareFrom) {
    fn(0, count);
    return;
  }
  std::thread other(fn, 0, count / 2);
  fn(count / 2, count);
  other.join();
}

// Nanoseconds since the epoch, saturated: 64 bits of nanoseconds end in 2262
// and 1677, and some file systems keep times past both. Such a file sorts and
// shows as at the limit, the same whether its status is read or indexed.
std::int64_t nsOf(const statx_timestamp& t) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t ns = 0;
  if (__builtin_mul_overflow(static_cast<std::int64_t>(t.tv_sec), std::int64_t{1000000000}, &ns) ||
      __builtin_add_overflow(ns, static_cast<std::int64_t>(t.tv_nsec), &ns)) {
    return t.tv_sec < 0 ? kMin : kMax;
  }
  return ns;
}

// Milliseconds since the epoch, rounded down.
qint64 msOfNs(std::int64_t ns) {
  return ns / 1000000 - (ns % 1000000 < 0 ? 1 : 0);
}

// Reads the status of `e` (links followed) relative to the open folder.
void readStatus(int dirFd, FolderEntry& e) {
  struct statx st {};
  if (::statx(dirFd, e.rawName.constData(), AT_STATX_SYNC_AS_STAT,
              STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_INO, &st) != 0) {
    if (e.type != DT_REG) {
      e.skip = true;  // a dangling link is no file
    } else {
      e.statusError = QString::fromLocal8Bit(std::strerror(errno));
    }
    return;
  }
  if (!S_ISREG(st.stx_mode)) {
    e.skip = true;
    return;
  }
  e.sizeBytes = static_cast<qint64>(st.stx_size);
  e.modifiedNs = nsOf(st.stx_mtime);
  e.modifiedMs = msOfNs(e.modifiedNs);
}
#endif

// Lists the folder's regular files (hidden ones and links to files included)
// whose name has a media extension, in the listing's order. With
// StatusRead::always every entry carries its size and modification time;
// with an index, files it holds under the same name and inode take their
// status from it (marked fromIndex) and only the others are read.
// None when the folder is missing or cannot be read (traced).
std::optional<std::vector<FolderEntry>> readFolder(const QString& folder, StatusRead status,
                                                   const AlbumIndex* index = nullptr) {
  if (!QFileInfo(folder).isDir()) {
    trace(QStringLiteral("目录不存在：") + folder);
    return std::nullopt;
  }
  std::vector<FolderEntry> entries;
#ifdef Q_OS_LINUX
  // The raw directory reader and status reads relative to the open folder,
  // as the system's own tools do: no path walk per file, no time-zone work.
  const int dirFd =
      ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) {
    traceError(QStringLiteral("获取媒体文件列表失败：") +
               QString::fromLocal8Bit(std::strerror(errno)));
    return std::nullopt;
  }
  struct LinuxDirent64 {
    std::uint64_t d_ino;
    std::int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
  };
  // Room for the entries the folder's size suggests (about 24 bytes a name
  // on the usual file systems), so they are not moved as the list grows.
  struct stat folderStatus {};
  if (::fstat(dirFd, &folderStatus) == 0 && folderStatus.st_size > 0) {
    constexpr off_t kMostReserved = off_t{1} << 20;
    entries.reserve(static_cast<std::size_t>(std::min(folderStatus.st_size / 24, kMostReserved)));
  }
  std::vector<char> buffer(256 * 1024);
  int readError = 0;
  for (;;) {
    const long n = ::syscall(SYS_getdents64, dirFd, buffer.data(), buffer.size());
    if (n < 0) {
      readError = errno;
      break;
    }
    if (n == 0) break;
    for (long at = 0; at < n;) {
      const auto* d = reinterpret_cast<const LinuxDirent64*>(buffer.data() + at);
      at += d->d_reclen;
      const unsigned char type = d->d_type;
      if (type != DT_REG && type != DT_LNK && type != DT_UNKNOWN) continue;
      const std::size_t length = std::strlen(d->d_name);
      const std::optional<MediaKind> kind = mediaKindOfBytes(d->d_name, length);
      if (!kind) continue;
      FolderEntry entry;
      entry.rawName = QByteArray(d->d_name, static_cast<qsizetype>(length));
      entry.kind = *kind;
      entry.inode = d->d_ino;
      entry.type = type;
      entries.push_back(std::move(entry));
    }
  }
  if (readError != 0) {
    ::close(dirFd);
    traceError(QStringLiteral("获取媒体文件列表失败：") +
               QString::fromLocal8Bit(std::strerror(readError)));
    return std::nullopt;
  }
  // Status (from the index or read) and the decoded name, on two threads.
  splitInTwo(entries.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      FolderEntry& e = entries[i];
      const IndexedFile* known =
          index && e.type == DT_REG
              ? index->find(std::string_view(e.rawName.constData(),
                                             static_cast<std::size_t>(e.rawName.size())))
              : nullptr;
      if (known && known->inode == e.inode) {
        e.sizeBytes = known->sizeBytes;
        e.modifiedNs = known->modifiedNs;
        e.modifiedMs = msOfNs(e.modifiedNs);
        e.fromIndex = true;
      } else if (status == StatusRead::always || e.type != DT_REG) {
        readStatus(dirFd, e);
      }
      if (!e.skip) e.name = QFile::decodeName(e.rawName);
    }
  });
  ::close(dirFd);
  entries.erase(
      std::remove_if(entries.begin(), entries.end(), [](const FolderEntry& e) { return e.skip; }),
      entries.end());
#else
  Q_UNUSED(index)
  if (!QDir(folder).isReadable()) {
    traceError(QStringLiteral("获取媒体文件列表失败：cannot read ") + folder);
    return std::nullopt;
  }
  QDirIterator it(folder, QDir::Files | QDir::Hidden);
  while (it.hasNext()) {
    const QFileInfo info = it.nextFileInfo();
    const std::optional<MediaKind> kind = mediaKindOfName(info.fileName());
    if (!kind) continue;
    FolderEntry entry;
    entry.name = info.fileName();
    entry.kind = *kind;
    if (status == StatusRead::always) {
      const QDateTime modified = info.lastModified();
      if (modified.isValid()) {
        entry.sizeBytes = info.size();
        entry.modifiedMs = modified.toMSecsSinceEpoch();
      } else {
        entry.statusError = QStringLiteral("No such file or directory");
      }
    }
    entries.push_back(std::move(entry));
  }
#endif
  trace(QStringLiteral("成功获取媒体文件列表，总数：") + QString::number(entries.size()));
  return entries;
}

std::optional<std::vector<FolderEntry>> readFolderGuarded(const QString& folder, StatusRead status,
                                                          const AlbumIndex* index = nullptr) {
  try {
    return readFolder(folder, status, index);
  } catch (const std::exception& e) {
    traceError(QStringLiteral("获取媒体文件列表失败：") + QString::fromUtf8(e.what()));
    return std::nullopt;
  }
}

// Paths are the folder, one "/", the name (the folder may come with or
// without its trailing slash).
QString prefixOf(const QString& folder) {
  QString prefix = QDir::fromNativeSeparators(folder);
  if (!prefix.endsWith(QLatin1Char('/'))) prefix += QLatin1Char('/');
  return prefix;
}

// What the album is sorted by: createTime, that is the full time for videos,
// whole seconds for photos.
qint64 createTimeMs(const FolderEntry& e) {
  return e.kind == MediaKind::video ? e.modifiedMs : wholeSecondsOfMs(e.modifiedMs);
}

AlbumModel modelOf(const QString& prefix, const FolderEntry& e) {
  return AlbumModel::fromListing(prefix + e.name, e.name, e.kind, e.sizeBytes, e.modifiedMs,
                                 e.kind == MediaKind::video
                                     ? AlbumModel::TimePrecision::full
                                     : AlbumModel::TimePrecision::wholeSeconds);
}

}  // namespace

QList<QFileInfo> AlbumFileManager::mediaFilesNow(const QString& folder) {
  QList<QFileInfo> files;
  if (auto entries = readFolderGuarded(folder, StatusRead::whenNeeded)) {
    const QString prefix = prefixOf(folder);
    files.reserve(static_cast<qsizetype>(entries->size()));
    for (const FolderEntry& e : *entries) files.append(QFileInfo(prefix + e.name));
  }
  return files;
}

namespace {

constexpr std::size_t kModelShareFrom = 8192;

// Drops (and traces) the files gone before their status was read.
void dropGone(const QString& folder, std::vector<FolderEntry>& entries) {
  const QString prefix = prefixOf(folder);
  const auto gone = std::remove_if(entries.begin(), entries.end(), [&](const FolderEntry& e) {
    if (e.statusError.isEmpty()) return false;
    traceError(
        QStringLiteral("创建 AlbumModel 失败: %1, 错误: %2").arg(prefix + e.name, e.statusError));
    return true;
  });
  entries.erase(gone, entries.end());
}

// Sorted as small keys (the entries are large to move), names compared only
// between equal times.
struct SortKey {
  qint64 createMs;
  qint64 modifiedMs;
  std::size_t index;
};

std::vector<SortKey> keysOf(const std::vector<FolderEntry>& entries) {
  std::vector<SortKey> keys;
  keys.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    keys.push_back({createTimeMs(entries[i]), entries[i].modifiedMs, i});
  }
  return keys;
}

// Newest first; equal times fall back to the full modification time, then to
// the name, descending (a later time stamp in the name first), then to the
// listing's order (two names can decode to the same text). A strict total
// order: a full sort and a partial one agree on the first files.
auto newestFirst(const std::vector<FolderEntry>& entries) {
  return [&entries](const SortKey& a, const SortKey& b) {
    if (a.createMs != b.createMs) return a.createMs > b.createMs;
    if (a.modifiedMs != b.modifiedMs) return a.modifiedMs > b.modifiedMs;
    const int names = QString::compare(entries[a.index].name, entries[b.index].name);
    if (names != 0) return names > 0;
    return a.index < b.index;
  };
}

// Models the listing (gone files already dropped), newest first.
QList<AlbumModel> modelsOf(const QString& folder, const std::vector<FolderEntry>& entries) {
  const QString prefix = prefixOf(folder);
  std::vector<SortKey> keys = keysOf(entries);
  std::sort(keys.begin(), keys.end(), newestFirst(entries));

  // Modelled on two threads for a large folder, each half into its own list.
  const std::size_t count = keys.size();
  const std::size_t half = count >= kModelShareFrom ? count / 2 : count;
  QList<AlbumModel> models;
  QList<AlbumModel> tail;
  const auto build = [&](std::size_t begin, std::size_t end, QList<AlbumModel>& into) {
    into.reserve(static_cast<qsizetype>(end - begin));
    for (std::size_t i = begin; i < end; ++i) into.append(modelOf(prefix, entries[keys[i].index]));
  };
  if (half < count) {
    std::thread other([&] { build(half, count, tail); });
    build(0, half, models);
    other.join();
    models.reserve(static_cast<qsizetype>(count));
    models.append(std::move(tail));
  } else {
    build(0, count, models);
  }
  return models;
}

void saveIndex(const QString& folder, const std::vector<FolderEntry>& entries) {
#ifdef Q_OS_LINUX
  std::vector<AlbumIndex::Entry> files;
  files.reserve(entries.size());
  for (const FolderEntry& e : entries) {
    // Links are read anew every time (their own inode says nothing of the target).
    if (e.type == DT_REG) files.push_back({e.rawName, e.inode, e.sizeBytes, e.modifiedNs});
  }
  if (!AlbumIndex::save(folder, files)) {
    trace(QStringLiteral("Album index not saved: ") + AlbumIndex::pathFor(folder));
  }
#else
  Q_UNUSED(folder)
  Q_UNUSED(entries)
#endif
}

}  // namespace

QList<AlbumModel> AlbumFileManager::albumFilesNow(const QString& folder) {
  auto entries = readFolderGuarded(folder, StatusRead::always);
  if (!entries) return {};
  dropGone(folder, *entries);
  return modelsOf(folder, *entries);
}

struct AlbumListingRest {
  QString folder;
  std::vector<FolderEntry> entries;  // gone files dropped
  bool saveIndex = false;
};

AlbumSnapshot AlbumFileManager::albumSnapshotNow(const QString& folder, qsizetype firstFiles) {
  AlbumSnapshot snapshot;
#ifdef Q_OS_LINUX
  const AlbumIndex index = AlbumIndex::load(folder);
  auto entries = readFolderGuarded(folder, StatusRead::always, &index);
  if (!entries) return snapshot;
  std::size_t fromIndex = 0;
  for (const FolderEntry& e : *entries) fromIndex += e.fromIndex ? 1 : 0;
  // Stale: a file the index lacks, or one it holds that is gone.
  snapshot.indexStale = fromIndex != entries->size() || fromIndex != index.size();
  snapshot.complete = fromIndex == 0;
  dropGone(folder, *entries);
  auto rest = std::make_shared<AlbumListingRest>(
      AlbumListingRest{folder, std::move(*entries), snapshot.complete && snapshot.indexStale});
  if (firstFiles <= 0 || rest->entries.size() <= static_cast<std::size_t>(firstFiles)) {
    snapshot.files = finishedAlbumSnapshotNow(*rest);
    return snapshot;
  }
  // The first files: the same order as the full sort (a strict total order),
  // found without sorting the rest.
  const std::vector<FolderEntry>& all = rest->entries;
  std::vector<SortKey> keys = keysOf(all);
  const auto first = keys.begin() + firstFiles;
  std::partial_sort(keys.begin(), first, keys.end(), newestFirst(all));
  const QString prefix = prefixOf(folder);
  snapshot.files.reserve(firstFiles);
  for (auto key = keys.begin(); key != first; ++key) {
    snapshot.files.append(modelOf(prefix, all[key->index]));
  }
  for (const FolderEntry& e : all) {
    ++(e.kind == MediaKind::video ? snapshot.videoCount : snapshot.photoCount);
  }
  snapshot.rest = std::move(rest);
#else
  Q_UNUSED(firstFiles)
  snapshot.files = albumFilesNow(folder);
#endif
  return snapshot;
}

QList<AlbumModel> AlbumFileManager::finishedAlbumSnapshotNow(AlbumListingRest& rest) {
  if (rest.saveIndex) {
    saveIndex(rest.folder, rest.entries);
    rest.saveIndex = false;
  }
  return modelsOf(rest.folder, rest.entries);
}

std::optional<QList<AlbumModel>> AlbumFileManager::checkedAlbumFilesNow(
    const QString& folder, const QList<AlbumModel>& shown, bool indexStale) {
  auto entries = readFolderGuarded(folder, StatusRead::always);
  if (!entries) return QList<AlbumModel>();
  dropGone(folder, *entries);
  QList<AlbumModel> models = modelsOf(folder, *entries);
  const bool changed = models != shown;
  if (changed || indexStale) saveIndex(folder, *entries);
  if (!changed) return std::nullopt;
  return models;
}

std::optional<AlbumModel> AlbumFileManager::lastAlbumFileNow(const QString& folder) {
  const auto entries = readFolderGuarded(folder, StatusRead::always);
  if (!entries) return std::nullopt;
  const FolderEntry* newest = nullptr;
  for (const FolderEntry& e : *entries) {
    if (!e.statusError.isEmpty()) continue;
    if (!newest || e.modifiedMs > newest->modifiedMs ||
        (e.modifiedMs == newest->modifiedMs && e.name > newest->name)) {
      newest = &e;
    }
  }
  if (!newest) return std::nullopt;
  // Modelled like fromFile: whole seconds, whatever the kind.
  return AlbumModel::fromStatus(prefixOf(folder) + newest->name, newest->sizeBytes,
                                newest->modifiedMs);
}

bool AlbumFileManager::deleteFileNow(const QString& path) {
  try {
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) {
      trace(QStringLiteral("文件不存在：") + path);
      return false;
    }
    QFile file(path);
    if (!file.remove()) {
      traceError(QStringLiteral("删除文件失败：") + file.errorString());
      return false;
    }
    trace(QStringLiteral("文件删除成功：") + path);
    return true;
  } catch (const std::exception& e) {
    traceError(QStringLiteral("删除文件失败：") + QString::fromUtf8(e.what()));
    return false;
  }
}

// g++ 12 destroys temporaries of a co_await expression twice (a lambda's
// captures included): every future is a named variable before it is awaited.

namespace {

// Listings and deletions wait for the disk: on a pool of their own, at the
// normal weight (the screen waits for them), never on Qt's global pool,
// which painting waits on.
QThreadPool* albumFilesPool() {
  static QThreadPool* const pool = createBackgroundPool(QStringLiteral("album files"), 2);
  return pool;
}

}  // namespace

QCoro::Task<QList<QFileInfo>> AlbumFileManager::getMediaFiles(QString folder) const {
  QFuture<QList<QFileInfo>> scan =
      QtConcurrent::run(albumFilesPool(), &AlbumFileManager::mediaFilesNow, folder);
  co_return co_await scan;
}

QCoro::Task<QList<AlbumModel>> AlbumFileManager::getAlbumFiles(QString folder) const {
  QFuture<QList<AlbumModel>> scan =
      QtConcurrent::run(albumFilesPool(), &AlbumFileManager::albumFilesNow, folder);
  co_return co_await scan;
}

QCoro::Task<AlbumSnapshot> AlbumFileManager::getAlbumSnapshot(QString folder,
                                                              qsizetype firstFiles) const {
  QFuture<AlbumSnapshot> scan =
      QtConcurrent::run(albumFilesPool(), &AlbumFileManager::albumSnapshotNow, folder, firstFiles);
  co_return co_await scan;
}

QCoro::Task<QList<AlbumModel>> AlbumFileManager::finishAlbumSnapshot(
    std::shared_ptr<AlbumListingRest> rest) const {
  // At a lower weight: the first screen, just handed over, is painted first.
  static QThreadPool* const pool = createBackgroundPool(QStringLiteral("album listing"), 1);
  QFuture<QList<AlbumModel>> models = QtConcurrent::run(
      pool,
      [](std::shared_ptr<AlbumListingRest> listing) {
        lowerThisThreadsWeightOnce();
        QList<AlbumModel> all = finishedAlbumSnapshotNow(*listing);
        // The entries are freed here, not on the awaiting (GUI) thread.
        listing.reset();
        return all;
      },
      std::move(rest));
  co_return co_await models;
}

QCoro::Task<std::optional<QList<AlbumModel>>> AlbumFileManager::checkAlbumFiles(
    QString folder, QList<AlbumModel> shown, bool indexStale) const {
  QFuture<std::optional<QList<AlbumModel>>> scan = QtConcurrent::run(
      albumFilesPool(),
      [folder, indexStale](QList<AlbumModel> previous) {
        auto checked = checkedAlbumFilesNow(folder, previous, indexStale);
        // The shown listing's last copy may be this one: freed here, not on
        // the awaiting (GUI) thread.
        previous = {};
        return checked;
      },
      std::move(shown));
  co_return co_await scan;
}

QCoro::Task<std::optional<AlbumModel>> AlbumFileManager::getLastAlbumFile(QString folder) const {
  QFuture<std::optional<AlbumModel>> scan =
      QtConcurrent::run(albumFilesPool(), &AlbumFileManager::lastAlbumFileNow, folder);
  co_return co_await scan;
}

QCoro::Task<bool> AlbumFileManager::deleteFileByPath(QString path) const {
  QFuture<bool> deletion =
      QtConcurrent::run(albumFilesPool(), &AlbumFileManager::deleteFileNow, path);
  co_return co_await deletion;
}

QCoro::Task<bool> AlbumFileManager::deleteMultipleFiles(QList<AlbumModel> models) const {
  QFuture<bool> deletions = QtConcurrent::run(
      albumFilesPool(),
      [](const QList<AlbumModel>& all) {
        bool succeeded = true;
        for (const AlbumModel& model : all) succeeded = deleteFileNow(model.path()) && succeeded;
        return succeeded;
      },
      models);
  co_return co_await deletions;
}

AlbumFileManager& albumFileManager() {
  static AlbumFileManager instance;
  return instance;
}

}  // namespace orvex
