/*
 * Builds a zero-padded date stamp and an MM:SS duration, and finds a free capture path by trying
 * numbered suffixes in order.
 */
#include "utils/app_utils.h"

#include <QFileInfo>

#include <algorithm>

namespace orvex {

QString AppUtils::formatDateTime(const QDateTime& time) {
  const QDate date = time.date();
  const QTime clock = time.time();
  const auto two = [](int value) {
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
  };
  return QString::number(date.year()) + two(date.month()) + two(date.day()) + QLatin1Char('-') +
         two(clock.hour()) + two(clock.minute()) + two(clock.second());
}

QString AppUtils::formatDuration(int seconds) {
  const int total = std::max(seconds, 0);
  // (total / 60) % 60 keeps only the minutes within the hour: 3725 seconds is 62 minutes, which
  // becomes 2, plus 5 seconds, so "02:05".
  return QStringLiteral("%1:%2")
      .arg((total / 60) % 60, 2, 10, QLatin1Char('0'))
      .arg(total % 60, 2, 10, QLatin1Char('0'));
}

QString AppUtils::freeCapturePath(const QString& path, const QSet<QString>& reserved) {
  const auto taken = [&reserved](const QString& candidate) {
    return reserved.contains(candidate) || QFileInfo::exists(candidate);
  };
  if (!taken(path)) return path;
  // Split at the extension of the file name, not at a dot of a folder name.
  const qsizetype slash =
      std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
  const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
  // A dot right after the last slash starts a name such as ".cfg", and a dot before the slash
  // belongs to a folder; neither counts as an extension.
  const bool hasExtension = dot > slash + 1;
  const QString base = hasExtension ? path.left(dot) : path;
  const QString extension = hasExtension ? path.mid(dot) : QString();
  // The loop stops only at a candidate that is neither reserved nor on disk: if "a/x.mp4" is
  // taken, "a/x_2.mp4" is tried next.
  for (int n = 2;; ++n) {
    const QString candidate = base + QStringLiteral("_%1").arg(n) + extension;
    if (!taken(candidate)) return candidate;
  }
}

}  // namespace orvex
