// File steps that replace or remove a copy of the user's data.
//
// Every path that puts a file into the album (or removes the copy it came
// from) goes: the new file complete, synced (file and folder), then renamed
// into place without ever replacing a file, and only then the source removed.
// These are the sync and the rename steps; a step that fails leaves the
// source untouched and says why.
//
// Thread: any (blocking system calls: run them on a worker for big copies).
#pragma once

#include <QByteArray>
#include <QString>

namespace orvex::file {

// A failed step: its text (for traces) and the system error number.
struct FileError {
  QString text;
  int code = 0;  // errno; 0 when the failure was not a system call's

  // ENOSPC, EDQUOT or EFBIG (the file-size limit): the disk is full for us.
  [[nodiscard]] bool diskFull() const;
  [[nodiscard]] bool failed() const { return !text.isEmpty(); }
};

// Writes `data` as the whole new content of `path` (created with the user's
// mode, or truncated), synced. A failed write reports the system's reason.
[[nodiscard]] FileError writeWhole(const QString& path, const QByteArray& data);

// fsync()s the file at `path` (its data and size). Checks every result.
[[nodiscard]] FileError syncFile(const QString& path);
// fsync()s the folder `path`, so that a rename or a new name in it lasts.
[[nodiscard]] FileError syncFolder(const QString& path);

// Moves `source` to `destination`, never replacing a file there (also not one
// that appears meanwhile: the check and the rename are one step). On one file
// system: renameat2(RENAME_NOREPLACE), else link() + unlink(). Across file
// systems: a copy under a temporary name beside the destination, synced, then
// linked into place; the source is removed only after that. The destination
// gets the mode of a new file of the user (see applyUserFileMode). The folder
// is synced. On failure the source is untouched and no file is left at
// `destination`. Once the file is in place the move has happened: a folder
// sync that fails after it is traced, not reported.
[[nodiscard]] FileError moveNoReplace(const QString& source, const QString& destination);

// Gives `path` the mode a new file of the user gets: 0666 less the umask (a
// temporary file's 0600 would hide an album file from the user's other
// programs). A failure is traced and otherwise ignored.
void applyUserFileMode(const QString& path);

// The one place that decides "the disk is full" for every writer (files,
// recordings, re-encodes): by the system's error number where one is at
// hand, by the system's words where only a text is (Qt's file classes,
// ffmpeg's log and GStreamer's debug strings quote strerror()), and by the
// folder's free space where the text gives no reason at all.
//
// ENOSPC, EDQUOT (a quota) or EFBIG (the file-size limit): full for us.
[[nodiscard]] bool isDiskFullCode(int code);
// Whether a text carries the system's words for one of those, in English or
// in the language of this process.
[[nodiscard]] bool textSaysDiskFull(const QString& text);
// Whether the file system holding `folder` has no room left for us (less
// than 64 KiB free to an unprivileged writer). False when it cannot be read.
[[nodiscard]] bool folderIsFull(const QString& folder);

// Whether a copy of a video lasting `copy_s` holds all of a source lasting
// `source_s`: within 0.5 s or 5 % of it, whichever is larger. An unknown
// (negative or zero) duration agrees with nothing.
[[nodiscard]] bool durationsAgree(double source_s, double copy_s);

// 0666 less the process's umask (read without changing it where possible).
[[nodiscard]] unsigned userFileMode();

}  // namespace orvex::file
