// Recovery of recordings that an earlier run could not finish.
//
// A run that ends during a recording (crash, kill, power loss) leaves the
// capture service's file behind, readable up to its last fragment
// (capture/recording_files.h); a run that ends during a re-encode leaves a
// "<video>_tmp.mp4" beside the album video. At the next start, before the
// album is first read, recoverRecordings() puts each cut-off recording into
// the album as "Video_<yyyyMMdd-HHmmss>.mp4" named by its start time (a free
// name: an existing file is never replaced), copying its streams into a plain
// MP4 (no re-encoding), and removes the leftovers. A re-encode's _tmp file
// whose video is still in the album is only removed: the video is complete.
//
// Thread: GUI thread; the remuxes run in ffmpeg processes, one at a time.
// Failures: never throws; a leftover that cannot be read or copied stays
// where it is (traced) and is tried again at the next start. A leftover goes
// only once its album copy decodes, lasts as long as it and is on the disk.
#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

namespace orvex {

struct RecoveryReport {
  QStringList recovered;  // album videos made from cut-off recordings
  QStringList removed;    // leftovers removed without a new video (_tmp beside its video)
  QStringList failed;     // leftovers that could not be read (left in place)
  bool diskFull = false;  // some could not be written: the disk is full
};

// `albumFolder` ends with "/" or not; it is created when missing.
QCoro::Task<RecoveryReport> recoverRecordings(QString albumFolder);

}  // namespace orvex
