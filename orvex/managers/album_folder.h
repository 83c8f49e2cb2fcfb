#pragma once

#include <QString>
#include <QStringList>

namespace orvex {

// Where the album lives. On Linux captures go where people look for them: the
// user's Pictures folder (XDG_PICTURES_DIR when it is set to an absolute path,
// else the one QStandardPaths reads from user-dirs.dirs) + "Pivora/". Elsewhere
// the application-support folder + "Pivora/". "" when the platform gives no
// folder. Always ends with "/".
[[nodiscard]] QString albumFolderPath();

// The album folder of earlier versions ("<application data>/Pivora/"), which
// may still hold captures on Linux; "" where it is the album folder itself.
[[nodiscard]] QString legacyAlbumFolderPath();

// What moveLegacyAlbum did, for the trace and the tests.
struct AlbumMoveResult {
  QStringList moved;  // file names now in the new folder
  QStringList
      kept;  // file names left behind: the new folder already had that name, or the move failed
};

// Moves the regular files of `from` into `to` (created when needed), never
// replacing a file of `to`; removes `from` when it ends up empty. Blocking (a
// move across file systems copies): call it on a worker. Traces each move and
// each file left behind.
AlbumMoveResult moveLegacyAlbum(const QString& from, const QString& to);

}  // namespace orvex
