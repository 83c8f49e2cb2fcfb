// Small formatters shared by the screens, and the free-name rule of captures.
// Pure functions except freeCapturePath (reads the folder). The settings
// screen's resolution text is formatResolution() in utils/resolution_format.h.
#pragma once

#include <QDateTime>
#include <QSet>
#include <QString>

namespace orvex {

class AppUtils final {
 public:
  AppUtils() = delete;

  // File-name time stamp yyyyMMdd-HHmmss of `time` as given (callers pass
  // local time): 4 March 2025 09:05:07 -> "20250304-090507". The year is
  // written in full, without padding.
  [[nodiscard]] static QString formatDateTime(const QDateTime& time);

  // MM:SS of whole seconds; hours are dropped (3725 -> "02:05"). Negative
  // durations count as 0.
  [[nodiscard]] static QString formatDuration(int seconds);

  // `path` when no file is there and it is not in `reserved`; else the first
  // free "<base>_2.<ext>", "<base>_3.<ext>", ... in the same folder. Two
  // captures within one second get the same time stamp, and the writers
  // replace whatever is at their path: without this the second capture would
  // destroy the first. Blocking: one stat per candidate.
  [[nodiscard]] static QString freeCapturePath(const QString& path,
                                               const QSet<QString>& reserved = {});
};

}  // namespace orvex
