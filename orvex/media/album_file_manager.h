// The album store: lists, models and deletes the media files of one folder.
//
// getAlbumFiles and getLastAlbumFile read the folder anew on every call. The
// album screen's two-step load (getAlbumSnapshot, checkAlbumFiles) keeps an
// index of the folder in the cache folder, which is only ever a head start:
// the folder is always read again. The folder is passed in by the caller
// (the devices manager owns the album path).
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

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/album_model.h"

namespace orvex {

// The part of a listing still to be modelled (see getAlbumSnapshot).
struct AlbumListingRest;

// A listing that may rest on the saved index (see getAlbumSnapshot).
struct AlbumSnapshot {
  QList<AlbumModel> files;  // newest first, like getAlbumFiles
  // Every status was read from the folder (nothing to check).
  bool complete = true;
  // The saved index no longer matches the folder's names.
  bool indexStale = false;
  // Set when `files` holds only the first files of the listing, in their
  // final places: finishAlbumSnapshot() yields all of them. The counts are
  // those of the whole listing then.
  std::shared_ptr<AlbumListingRest> rest;
  qsizetype photoCount = 0;
  qsizetype videoCount = 0;
};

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

  // For a screen that shows a large album at once, in two steps. First the
  // folder's names (one pass of the directory, no status reads for files the
  // saved index holds under the same name and inode; the others are read):
  // exact for files added, removed or replaced since, complete when nothing
  // came from the index (then the index is saved). Then, when it was not
  // complete, checkAlbumFiles reads every file's status: the exact listing
  // when it differs from `shown`, else none; it saves the index when either
  // changed. The index lives in the cache folder (AlbumIndex).
  // With `firstFiles` > 0 and a larger folder, the snapshot holds only that
  // many files, the first of the listing in order (a screenful is modelled at
  // once, a hundred thousand files are not), and its `rest`; the index is
  // then saved by finishAlbumSnapshot, which yields every file in the same
  // order getAlbumSnapshot without `firstFiles` would.
  [[nodiscard]] QCoro::Task<AlbumSnapshot> getAlbumSnapshot(QString folder,
                                                            qsizetype firstFiles = 0) const;
  [[nodiscard]] QCoro::Task<QList<AlbumModel>> finishAlbumSnapshot(
      std::shared_ptr<AlbumListingRest> rest) const;
  [[nodiscard]] QCoro::Task<std::optional<QList<AlbumModel>>> checkAlbumFiles(
      QString folder, QList<AlbumModel> shown, bool indexStale) const;
  [[nodiscard]] QCoro::Task<bool> deleteFileByPath(QString path) const;
  // Deletes in list order; one failure does not stop the others. True only
  // when every deletion succeeded.
  [[nodiscard]] QCoro::Task<bool> deleteMultipleFiles(QList<AlbumModel> models) const;

  [[nodiscard]] static QList<QFileInfo> mediaFilesNow(const QString& folder);
  [[nodiscard]] static QList<AlbumModel> albumFilesNow(const QString& folder);
  [[nodiscard]] static std::optional<AlbumModel> lastAlbumFileNow(const QString& folder);
  [[nodiscard]] static AlbumSnapshot albumSnapshotNow(const QString& folder,
                                                      qsizetype firstFiles = 0);
  [[nodiscard]] static QList<AlbumModel> finishedAlbumSnapshotNow(AlbumListingRest& rest);
  [[nodiscard]] static std::optional<QList<AlbumModel>> checkedAlbumFilesNow(
      const QString& folder, const QList<AlbumModel>& shown, bool indexStale);
  [[nodiscard]] static bool deleteFileNow(const QString& path);
};

// The process-wide album store (stateless; lives for the whole run).
AlbumFileManager& albumFileManager();

}  // namespace orvex
