// Encoders and file helpers for photos and recordings.
// Blocking: call on a worker thread. Thread-safe (no shared state).
#pragma once

#include <QImage>
#include <QString>

namespace orvex::photo {

// Writes `image` as PNG (8 bits per channel: grey, RGB, or RGBA when it has
// alpha) with the Paeth filter on every row at zlib level 6, whole: a
// failure leaves any earlier file at `path` untouched. Returns an error text,
// empty on success.
[[nodiscard]] QString writePng(const QImage& image, const QString& path);

// Writes `image` as baseline JPEG at quality 100, whole. Returns an error text.
[[nodiscard]] QString writeJpeg(const QImage& image, const QString& path);

// Copies `source` byte for byte to `destination`, whole, replacing any file
// there. Refuses a destination that is a symbolic link (it would be written
// through). Returns an error text, empty on success.
[[nodiscard]] QString copyFileWhole(const QString& source, const QString& destination);

}  // namespace orvex::photo
