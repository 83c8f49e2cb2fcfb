#include "media/album_file_manager.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

#ifdef Q_OS_UNIX
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#endif

#include <qcoro/qcorofuture.h>

#include "app_core/trace.h"

namespace orvex {
namespace {

// One media file of a listing, with the status the listing read.
struct FolderEntry {
  QString name;
  MediaKind kind = MediaKind::photo;
  qint64 sizeBytes = 0;
  qint64 modifiedMs = 0;  // since the epoch
  QString statusError;    // set when the status could not be read (file gone)
};

enum class StatusRead { whenNeeded, always };

// Lists the folder's regular files (hidden ones and links to files included)
// whose name has a media extension, in the listing's order. With
// StatusRead::always every entry carries its size and modification time.
// None when the folder is missing or cannot be read (traced).
std::optional<std::vector<FolderEntry>> readFolder(const QString& folder, StatusRead status) {
  if (!QFileInfo(folder).isDir()) {
    trace(QStringLiteral("目录不存在：") + folder);
    return std::nullopt;
  }
  std::vector<FolderEntry> entries;
#ifdef Q_OS_UNIX
  // Status reads relative to the open folder, as the system's own tools do:
  // no path walk per file, and no time-zone work at all here.
  DIR* dir = ::opendir(QFile::encodeName(folder).constData());
  if (!dir) {
    traceError(QStringLiteral("获取媒体文件列表失败：") +
               QString::fromLocal8Bit(std::strerror(errno)));
    return std::nullopt;
  }
  const int dirFd = ::dirfd(dir);
  errno = 0;
  while (const dirent* e = ::readdir(dir)) {
    const unsigned char type = e->d_type;
    if (type != DT_REG && type != DT_LNK && type != DT_UNKNOWN) continue;
    QString name = QFile::decodeName(e->d_name);
    const std::optional<MediaKind> kind = mediaKindOfName(name);
    if (!kind) continue;
    FolderEntry entry;
    entry.name = std::move(name);
    entry.kind = *kind;
    if (status == StatusRead::always || type != DT_REG) {
      struct stat st {};
      if (::fstatat(dirFd, e->d_name, &st, 0) != 0) {
        if (type != DT_REG) continue;  // a dangling link is no file
        entry.statusError = QString::fromLocal8Bit(std::strerror(errno));
      } else if (!S_ISREG(st.st_mode)) {
        continue;
      } else {
        entry.sizeBytes = st.st_size;
        entry.modifiedMs = static_cast<qint64>(st.st_mtim.tv_sec) * 1000 +
                           static_cast<qint64>(st.st_mtim.tv_nsec) / 1000000;
      }
    }
    entries.push_back(std::move(entry));
    errno = 0;
  }
  const int readError = errno;
  ::closedir(dir);
  if (readError != 0) {
    traceError(QStringLiteral("获取媒体文件列表失败：") +
               QString::fromLocal8Bit(std::strerror(readError)));
    return std::nullopt;
  }
#else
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

std::optional<std::vector<FolderEntry>> readFolderGuarded(const QString& folder,
                                                          StatusRead status) {
  try {
    return readFolder(folder, status);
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

qint64 wholeSeconds(qint64 ms) {
  return ms - ((ms % 1000) + 1000) % 1000;
}

// What the album is sorted by: createTime, that is the full time for videos,
// whole seconds for photos.
qint64 createTimeMs(const FolderEntry& e) {
  return e.kind == MediaKind::video ? e.modifiedMs : wholeSeconds(e.modifiedMs);
}

// Newest first; equal times fall back to the full modification time, then to
// the name, descending (a later time stamp in the name first), so the order is
// the same on every listing.
bool newerFirst(const FolderEntry& a, const FolderEntry& b) {
  const qint64 ka = createTimeMs(a);
  const qint64 kb = createTimeMs(b);
  if (ka != kb) return ka > kb;
  if (a.modifiedMs != b.modifiedMs) return a.modifiedMs > b.modifiedMs;
  return a.name > b.name;
}

AlbumModel modelOf(const QString& prefix, const FolderEntry& e) {
  return AlbumModel::fromStatus(prefix + e.name, e.sizeBytes, e.modifiedMs,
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

QList<AlbumModel> AlbumFileManager::albumFilesNow(const QString& folder) {
  auto entries = readFolderGuarded(folder, StatusRead::always);
  if (!entries) return {};
  const QString prefix = prefixOf(folder);
  // A file removed between the listing and its status read is skipped.
  const auto gone = std::remove_if(entries->begin(), entries->end(), [&](const FolderEntry& e) {
    if (e.statusError.isEmpty()) return false;
    traceError(
        QStringLiteral("创建 AlbumModel 失败: %1, 错误: %2").arg(prefix + e.name, e.statusError));
    return true;
  });
  entries->erase(gone, entries->end());
  std::sort(entries->begin(), entries->end(), newerFirst);

  QList<AlbumModel> models;
  models.reserve(static_cast<qsizetype>(entries->size()));
  for (const FolderEntry& e : *entries) models.append(modelOf(prefix, e));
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

QCoro::Task<QList<QFileInfo>> AlbumFileManager::getMediaFiles(QString folder) const {
  QFuture<QList<QFileInfo>> scan = QtConcurrent::run(&AlbumFileManager::mediaFilesNow, folder);
  co_return co_await scan;
}

QCoro::Task<QList<AlbumModel>> AlbumFileManager::getAlbumFiles(QString folder) const {
  QFuture<QList<AlbumModel>> scan = QtConcurrent::run(&AlbumFileManager::albumFilesNow, folder);
  co_return co_await scan;
}

QCoro::Task<std::optional<AlbumModel>> AlbumFileManager::getLastAlbumFile(QString folder) const {
  QFuture<std::optional<AlbumModel>> scan =
      QtConcurrent::run(&AlbumFileManager::lastAlbumFileNow, folder);
  co_return co_await scan;
}

QCoro::Task<bool> AlbumFileManager::deleteFileByPath(QString path) const {
  QFuture<bool> deletion = QtConcurrent::run(&AlbumFileManager::deleteFileNow, path);
  co_return co_await deletion;
}

QCoro::Task<bool> AlbumFileManager::deleteAlbumFile(AlbumModel model) const {
  QCoro::Task<bool> deletion = deleteFileByPath(model.path());
  co_return co_await std::move(deletion);
}

QCoro::Task<bool> AlbumFileManager::deleteMultipleFiles(QList<AlbumModel> models) const {
  QFuture<bool> deletions = QtConcurrent::run(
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
