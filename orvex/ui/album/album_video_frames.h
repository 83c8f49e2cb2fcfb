// The album grid's video frames: each comes from a VideoThumbnailWidget (its
// player, its seek rule, its failure handling), kept hidden while it loads
// and deleted once it answered or the load was cancelled.
// Thread: GUI thread.
#pragma once

#include "ui/album/album_thumbnail_loader.h"

namespace orvex {

[[nodiscard]] VideoFrameLoader videoThumbnailFrames();

}  // namespace orvex
