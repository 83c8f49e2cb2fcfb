// The one JPEG writer, for the capture's own stills and the user's photos.
#pragma once

#include <QImage>
#include <QString>

namespace orvex::capture {

// Writes `image` as a baseline JPEG of `quality` (0 to 100) as the whole new
// content of `path` (synced, with the mode of a new file of the user):
// encoded in memory, written under a new name beside it, then renamed over
// it, so a failure leaves any earlier file at `path` untouched and says the
// system's reason (a full disk), which the image writer would hide. Refuses
// a symbolic link at `path` (it would be written through). Returns an error
// text, empty on success. Blocking; thread: any.
[[nodiscard]] QString writeJpeg(const QImage& image, const QString& path, int quality);

}  // namespace orvex::capture
