// The capture folder's recordings, seen from outside the capture service:
// what a run that ended during a recording left behind, and turning such a
// file into a plain MP4.
//
// Both backends write a running recording to "<capture folder>/recording_
// <yyyyMMdd-HHmmss>_XXXXXX.mp4" (the time is the start, local time) in a
// container that stays readable when cut off (fragmented MP4; Matroska
// ".mkv" files of earlier versions are read too), and hold "<file>.lock"
// while they write it. A file whose lock is free was cut off by a crash, a
// kill or a power loss (or kept when its camera went away and nobody took
// it).
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <chrono>

#include <qcoro/qcorotask.h>

namespace orvex {

struct LeftoverRecording {
  QString path;
  QDateTime startedAt;  // local time, from the file name (else the file's time)
};

// The leftover recordings, oldest first. Never throws: a missing or
// unreadable folder gives an empty list. Blocking (a directory listing).
[[nodiscard]] QList<LeftoverRecording> leftoverRecordings();

// What ffprobe reads in a video file.
struct VideoFacts {
  // Where its intact video packets end (a file cut off mid-fragment declares
  // more than it holds); -1 when unknown or not decodable.
  double duration_s = -1;
  bool decodable = false;  // its first video frame decodes
  QString error;           // why the file could not be read at all
};

// Probes `path` with ffprobe (decoding only its first frame). `timeout` is a
// real bound (a probe reads the file, it is no product delay). GUI thread;
// does not block.
QCoro::Task<VideoFacts> probeVideo(QString path,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(30));

struct RemuxOutcome {
  QString error;          // "" on success, else the reason
  bool diskFull = false;  // the write hit a full disk or the file-size limit
};

// Copies the streams of `input` into a new MP4 file at `output` (no
// re-encoding; an index at the front), with ffmpeg, which stops at the first
// error (a write that fails is never a cut file reported as done). Reads a
// file cut off at any point up to its last complete fragment. Succeeds only
// when the new file decodes, lasts as long as the input (file::durationsAgree) and
// is synced to the disk; the input is never touched. On failure `output`
// does not exist. `timeout` is a product delay after which ffmpeg is ended.
// GUI thread; does not block.
QCoro::Task<RemuxOutcome> remuxVerified(
    QString input, QString output, std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace orvex
