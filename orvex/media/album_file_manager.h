// The album store: lists, models and deletes the media files of one folder.
//
// There is no index or database; every call reads the folder anew. The folder
// is passed in by the caller (the devices manager owns the album path).
//
// Threads: the awaitable operations may be started from the UI thread; the
// folder scan, the per-file status reads and the deletions run on a worker
// (QtConcurrent), so the caller's event loop stays free while a large folder is
// read. The coroutine resumes on the thread that awaited it. The *Now variants
// do the same work blocking the calling thread (workers, tools, benchmarks).
//
// Nothing here throws: failures become an empty list, none or false, each with
// its trace line (the trace hook is thread-safe).
#pragma once

#include <QFileInfo>
#include <QList>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

#include "models/album_model.h"

namespace orvex {

class AlbumFileManager final {
 public:
  AlbumFileManager() = default;
  Q_DISABLE_COPY_MOVE(AlbumFileManager)

  // The folder's media files (not recursive), in the listing's order.
  [[nodiscard]] QCoro::Task<QList<QFileInfo>> getMediaFiles(QString folder) const;
  // One model per media file, newest createTime first (videos carry their
  // full-precision modification time, photos theirs cut to whole seconds).
  [[nodiscard]] QCoro::Task<QList<AlbumModel>> getAlbumFiles(QString folder) const;
  // The media file with the newest modification time, or none.
  [[nodiscard]] QCoro::Task<std::optional<AlbumModel>> getLastAlbumFile(QString folder) const;
  [[nodiscard]] QCoro::Task<bool> deleteFileByPath(QString path) const;
  [[nodiscard]] QCoro::Task<bool> deleteAlbumFile(AlbumModel model) const;
  // Deletes in list order; one failure does not stop the others. True only
  // when every deletion succeeded.
  [[nodiscard]] QCoro::Task<bool> deleteMultipleFiles(QList<AlbumModel> models) const;

  [[nodiscard]] static QList<QFileInfo> mediaFilesNow(const QString& folder);
  [[nodiscard]] static QList<AlbumModel> albumFilesNow(const QString& folder);
  [[nodiscard]] static std::optional<AlbumModel> lastAlbumFileNow(const QString& folder);
  [[nodiscard]] static bool deleteFileNow(const QString& path);
};

// The process-wide album store (stateless; lives for the whole run).
AlbumFileManager& albumFileManager();

}  // namespace orvex
