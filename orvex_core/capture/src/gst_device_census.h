// How many video sources of each name the media framework (GStreamer) sees,
// read from a device monitor of our own. Qt 6.4's GStreamer backend lists
// every camera present at its start twice and keeps a stale entry after an
// unplug; its public camera list carries only a name and a counter id, so a
// count per name is what can be checked against it.
#pragma once

#include <QHash>
#include <QString>

#include <optional>

namespace orvex::capture {

// Name → number of video sources now; none when GStreamer is not available
// or not the media backend in use (then Qt's list is taken as it is).
// Blocking: probes the device providers (a few milliseconds). GUI thread.
[[nodiscard]] std::optional<QHash<QString, int>> videoSourceCountsByName();

}  // namespace orvex::capture
