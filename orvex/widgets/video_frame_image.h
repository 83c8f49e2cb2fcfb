#pragma once

#include <QImage>

class QVideoFrame;

namespace orvex {

// The picture of a decoded video frame, with the colour matrix and range the
// frame's format names (BT.601, BT.709, BT.2020; limited or full range).
// The toolkit's own QVideoFrame::toImage() gets BT.709 wrong (red turns
// orange, cyan blue) and, without a GPU, ignores the colour space altogether.
// Planar and semi-planar 4:2:0 frames (YUV420P, YV12, NV12, NV21) are converted
// here; other formats go through toImage(). A null image for an invalid frame.
// Thread: any; the frame is mapped read-only for the call.
[[nodiscard]] QImage videoFrameToImage(const QVideoFrame& frame);

}  // namespace orvex
