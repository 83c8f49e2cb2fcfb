/*
 * Finds where captures are saved on this platform and moves captures out of the older
 * application-data album. albumFolderPath picks the Pictures folder on Linux (an absolute
 * XDG_PICTURES_DIR wins) and the application-data folder elsewhere. legacyAlbumFolderPath returns
 * the old location only on Linux, and only when it differs from the current album. moveLegacyAlbum
 * takes those two paths and moves the top-level regular files one at a time without overwriting
 * anything. It reports each file as moved or kept.
 */
#include "managers/album_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "base/durable_file.h"
#include "base/trace.h"

namespace orvex {
namespace {

const QString kAlbumName = QStringLiteral("Pivora/");

// Appends '/' only when it is missing, so "/home/u/Pictures" and "/home/u/Pictures/" both end in
// exactly one slash before kAlbumName is joined.
QString withSlash(QString path) {
  if (!path.endsWith(u'/')) path += u'/';
  return path;
}

}  // namespace

QString albumFolderPath() {
#if defined(Q_OS_LINUX)
  // Qt reads only user-dirs.dirs; a session (or a test) that exports the
  // variable means it.
  const QString fromEnvironment = qEnvironmentVariable("XDG_PICTURES_DIR");
  // A relative or empty variable is ignored. cleanPath below strips a trailing slash, so
  // "/home/u/Pictures/" becomes "/home/u/Pictures/Pivora/" and not "...//Pivora/".
  QString pictures = QDir::isAbsolutePath(fromEnvironment)
                         ? fromEnvironment
                         : QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  if (pictures.isEmpty()) return {};
  return withSlash(QDir::cleanPath(pictures)) + kAlbumName;
#else
  const QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  if (base.isEmpty()) return {};
  return withSlash(base) + kAlbumName;
#endif
}

QString legacyAlbumFolderPath() {
#if defined(Q_OS_LINUX)
  const QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  if (base.isEmpty()) return {};
  const QString legacy = withSlash(base) + kAlbumName;
  // Both paths are cleaned first, so a trailing slash alone never makes them differ. An empty
  // result stops the caller from moving the album into itself.
  return QDir::cleanPath(legacy) == QDir::cleanPath(albumFolderPath()) ? QString() : legacy;
#else
  return {};
#endif
}

AlbumMoveResult moveLegacyAlbum(const QString& from, const QString& to) {
  AlbumMoveResult result;
  QDir source(from);
  // Nothing to move: both lists stay empty.
  if (from.isEmpty() || to.isEmpty() || !source.exists()) return result;
  const QFileInfoList files =
      source.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
  // Only regular files count. rmdir leaves the folder in place when subfolders or symlinks remain,
  // because it cannot remove a non-empty directory.
  if (files.isEmpty()) {
    source.rmdir(source.absolutePath());
    return result;
  }
  // When the target cannot be created, every file is reported as kept and nothing is touched.
  if (!QDir().mkpath(to)) {
    trace(
        QStringLiteral("[AlbumFolder] Cannot create %1: the old album stays in %2").arg(to, from));
    for (const QFileInfo& file : files) result.kept << file.fileName();
    return result;
  }
  const QDir target(to);
  for (const QFileInfo& file : files) {
    const QString destination = target.filePath(file.fileName());
    // Never replaces a file (not even one that appears meanwhile); across
    // file systems the copy is synced before the original goes.
    if (QFileInfo::exists(destination)) {
      trace(QStringLiteral("[AlbumFolder] Kept %1: %2 already exists")
                .arg(file.absoluteFilePath(), destination));
      result.kept << file.fileName();
      continue;
    }
    // A failed move leaves the source file in place; its reason goes into the trace, and the name
    // goes into kept.
    const file::FileError moved = file::moveNoReplace(file.absoluteFilePath(), destination);
    if (moved.failed()) {
      trace(QStringLiteral("[AlbumFolder] Kept %1: %2").arg(file.absoluteFilePath(), moved.text));
      result.kept << file.fileName();
      continue;
    }
    trace(QStringLiteral("[AlbumFolder] Moved %1 to %2").arg(file.absoluteFilePath(), destination));
    result.moved << file.fileName();
  }
  // The old folder is removed only when no file was kept and no entry at all remains, including
  // hidden files, subfolders and symlinks.
  if (result.kept.isEmpty() &&
      source.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
    source.rmdir(source.absolutePath());
  return result;
}

}  // namespace orvex
