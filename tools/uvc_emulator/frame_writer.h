// Draws the virtual cameras' test pattern as one whole frame in a node's
// format: YUYV and NV12 in the studio range (the node reports sRGB, which
// GStreamer reads as studio-range BT.601), grey formats as full-range luma
// (Y10/Y12/Y16 shifted up into 16-bit little-endian words) and MJPEG as a
// baseline 4:2:0 JFIF picture (full range, JPEG's convention).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "test_pattern.h"

namespace uvc_emulator {

class FrameWriter final {
 public:
  // `tag`: the pattern's camera tag; a sweep of the moving box takes two
  // seconds of frames at `fps`.
  FrameWriter(uint32_t fourcc, uint32_t width_px, uint32_t height_px, double fps, uint32_t tag);

  // The bytes per line and the size of a frame as the node reports them
  // (compressed: a bound; each MJPEG frame is padded to it, as read() I/O
  // takes only whole reads).
  static uint32_t BytesPerLine(uint32_t fourcc, uint32_t width_px);
  static uint32_t SizeImage(uint32_t fourcc, uint32_t width_px, uint32_t height_px);

  // Writes frame `frame_number` to `out` (at most `capacity` bytes) and
  // returns its length; -1 when the format cannot be drawn (H.264) or the
  // frame does not fit.
  long Write(uint64_t frame_number, uint8_t* out, std::size_t capacity);

  [[nodiscard]] uint32_t fourcc() const { return fourcc_; }
  [[nodiscard]] uint32_t width_px() const { return width_px_; }
  [[nodiscard]] uint32_t height_px() const { return height_px_; }

 private:
  long WriteJpeg(std::size_t capacity, uint8_t* out);

  uint32_t fourcc_;
  uint32_t width_px_;
  uint32_t height_px_;
  std::unique_ptr<pivora_vcam::TestPattern> pattern_;
  std::vector<uint8_t> yuy2_;  // the pattern's frame, for the formats drawn from it
  std::vector<uint8_t> row_;   // one YCbCr row for the JPEG encoder
};

}  // namespace uvc_emulator
