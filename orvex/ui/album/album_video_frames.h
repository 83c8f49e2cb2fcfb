// The album grid's video frames: each comes from the shared thumbnail cache
// (VideoThumbnailer: looked up and, when missing, made on workers). Only
// without ffmpeg does a hidden VideoThumbnailWidget's own player take it.
// Deleting the returned job cancels the load.
// Thread: GUI thread.
#pragma once

#include "ui/album/album_thumbnail_loader.h"

namespace orvex {

[[nodiscard]] VideoFrameLoader videoThumbnailFrames();

}  // namespace orvex
