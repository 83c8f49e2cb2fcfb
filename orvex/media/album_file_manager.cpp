#include "media/album_file_manager.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include <qcoro/qcorofuture.h>

#include "app_core/trace.h"

namespace orvex {
namespace {

struct MediaEntry {
  QFileInfo info;
  MediaKind kind = MediaKind::photo;
};

// Lists the folder's regular files (hidden ones included) with a media
// extension. None when the folder is missing or unreadable (traced).
std::optional<std::vector<MediaEntry>> scanMedia(const QString& folder) {
  const QFileInfo dirInfo(folder);
  if (!dirInfo.isDir()) {
    trace(QStringLiteral("目录不存在：") + folder);
    return std::nullopt;
  }
  if (!dirInfo.isReadable()) {
    traceError(QStringLiteral("获取媒体文件列表失败：") + QStringLiteral("cannot read ") + folder);
    return std::nullopt;
  }
  std::vector<MediaEntry> entries;
  QDirIterator it(folder, QDir::Files | QDir::Hidden);
  while (it.hasNext()) {
    QFileInfo info = it.nextFileInfo();
    if (auto kind = mediaKindOfName(info.fileName())) {
      entries.push_back(MediaEntry{std::move(info), *kind});
    }
  }
  trace(QStringLiteral("成功获取媒体文件列表，总数：") + QString::number(entries.size()));
  return entries;
}

struct Dated {
  AlbumModel model;
  qint64 sortKeyMs;  // createTime as milliseconds since the epoch
  qint64 modifiedMs;
};

// Newest first; equal keys fall back to the full modification time, then to
// the name (descending, so the later time stamp in a name comes first), which
// keeps the order stable across listings.
bool newerFirst(const Dated& a, const Dated& b) {
  if (a.sortKeyMs != b.sortKeyMs) return a.sortKeyMs > b.sortKeyMs;
  if (a.modifiedMs != b.modifiedMs) return a.modifiedMs > b.modifiedMs;
  return a.model.path() > b.model.path();
}

}  // namespace

QList<QFileInfo> AlbumFileManager::mediaFilesNow(const QString& folder) {
  try {
    QList<QFileInfo> files;
    if (auto entries = scanMedia(folder)) {
      files.reserve(static_cast<qsizetype>(entries->size()));
      for (MediaEntry& e : *entries) files.append(std::move(e.info));
    }
    return files;
  } catch (const std::exception& e) {
    traceError(QStringLiteral("获取媒体文件列表失败：") + QString::fromUtf8(e.what()));
    return {};
  }
}

QList<AlbumModel> AlbumFileManager::albumFilesNow(const QString& folder) {
  std::optional<std::vector<MediaEntry>> entries;
  try {
    entries = scanMedia(folder);
  } catch (const std::exception& e) {
    traceError(QStringLiteral("获取媒体文件列表失败：") + QString::fromUtf8(e.what()));
  }
  if (!entries) return {};

  std::vector<Dated> dated;
  dated.reserve(entries->size());
  for (MediaEntry& e : *entries) {
    // The entry came from the listing; its status is read here, once. A file
    // removed in between has none and is skipped.
    const QDateTime modified = e.info.lastModified();
    if (!e.info.exists() || !modified.isValid()) {
      traceError(QStringLiteral("创建 AlbumModel 失败: %1, 错误: %2")
                     .arg(e.info.filePath(), QStringLiteral("No such file or directory")));
      continue;
    }
    AlbumModel model = AlbumModel::fromFile(e.info);
    const qint64 modifiedMs = modified.toMSecsSinceEpoch();
    if (e.kind == MediaKind::video) model = model.withCreateTime(modified);
    const qint64 key = model.createTime().toMSecsSinceEpoch();
    dated.push_back(Dated{std::move(model), key, modifiedMs});
  }
  std::sort(dated.begin(), dated.end(), newerFirst);

  QList<AlbumModel> models;
  models.reserve(static_cast<qsizetype>(dated.size()));
  for (Dated& d : dated) models.append(std::move(d.model));
  return models;
}

std::optional<AlbumModel> AlbumFileManager::lastAlbumFileNow(const QString& folder) {
  std::optional<std::vector<MediaEntry>> entries;
  try {
    entries = scanMedia(folder);
  } catch (const std::exception& e) {
    traceError(QStringLiteral("获取媒体文件列表失败：") + QString::fromUtf8(e.what()));
  }
  if (!entries || entries->empty()) return std::nullopt;

  const MediaEntry* newest = nullptr;
  qint64 newestMs = 0;
  for (const MediaEntry& e : *entries) {
    const QDateTime modified = e.info.lastModified();
    if (!modified.isValid()) continue;  // removed since the listing
    const qint64 ms = modified.toMSecsSinceEpoch();
    if (!newest || ms > newestMs ||
        (ms == newestMs && e.info.filePath() > newest->info.filePath())) {
      newest = &e;
      newestMs = ms;
    }
  }
  if (!newest) return std::nullopt;
  return AlbumModel::fromFile(newest->info);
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
