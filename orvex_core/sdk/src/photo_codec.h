// Encoders and file helpers for photos and recordings.
// Blocking: call on a worker thread. Thread-safe (no shared state).
#pragma once

#include <QImage>
#include <QString>

#include <cstdint>

namespace orvex::photo {

// Writes `image` as PNG (8 bits per channel: grey, RGB, or RGBA when it has
// alpha) with the Paeth filter on every row and one zlib stream, whole: a
// failure leaves any earlier file at `path` untouched. Returns an error text,
// empty on success.
// The rows are filtered and compressed in strips on all cores, straight from
// the image's own rows (no converted copy for RGB32, RGB888, RGBA8888 and
// grey). Each strip is deflated by the fast encoder unless a sample of it
// shows that zlib at level 6 packs it tighter (synthetic, flat pictures), so a
// file is never noticeably larger than a serial level-6 one.
[[nodiscard]] QString writePng(const QImage& image, const QString& path);

// Copies `source` byte for byte to `destination`, whole, replacing any file
// there. Refuses a destination that is a symbolic link (it would be written
// through). Returns an error text, empty on success.
[[nodiscard]] QString copyFileWhole(const QString& source, const QString& destination);

namespace detail {

// The row filter's implementations; the fastest the processor has is used.
enum class PaethKernel { portable, sse2, avx2 };
[[nodiscard]] bool paethKernelAvailable(PaethKernel kernel);
// Writes the Paeth residuals of `row` against `up` (the row above, all zeros
// for the first row) to `out`: `rowBytes` bytes of `bytesPerPixel`-byte pixels.
void paethFilterRow(PaethKernel kernel, const uint8_t* row, const uint8_t* up, int rowBytes,
                    int bytesPerPixel, uint8_t* out);

}  // namespace detail

}  // namespace orvex::photo
