// A virtual camera's own picture processing: what its brightness, contrast,
// saturation, white balance and optical zoom controls do to the YUY2 frames
// it draws, like a real camera's processing ahead of its output.
//
//   luma    Y' = mid + (Y - mid) * contrast + brightness * range / 2
//   chroma  U' = 128 + (U - 128) * saturation - warmth * kWarmthShift
//           V' = 128 + (V - 128) * saturation + warmth * kWarmthShift
//   zoom    the centre 1/zoom of the picture, scaled back up (nearest
//           neighbour, in whole YUY2 pixel pairs)
// with mid and range those of the frame's range (studio 16..235 for raw
// frames, full 0..255 for MJPEG's), results clipped to that range.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "test_pattern.h"

namespace pivora_vcam {

struct PictureSettings {
  double brightness = 0;  // -1 .. 1
  double contrast = 1;    // gain
  double saturation = 1;  // gain
  double warmth = 0;      // -1 (blue) .. 1 (red)
  double zoom = 1;        // >= 1

  [[nodiscard]] bool IsNeutral() const {
    return brightness == 0 && contrast == 1 && saturation == 1 && warmth == 0 && zoom <= 1;
  }
  bool operator==(const PictureSettings&) const = default;
};

class PictureProcessor final {
 public:
  static constexpr double kWarmthShift = 40;

  // Takes new settings; cheap when they did not change.
  void Set(const PictureSettings& settings, ColorRange range);

  // Processes one YUY2 frame in place (width x height pixels, rows
  // stride_bytes apart). Does nothing for neutral settings.
  void Apply(uint8_t* data, int width_px, int height_px, int stride_bytes);

 private:
  void Zoom(uint8_t* data, int width_px, int height_px, int stride_bytes);

  PictureSettings settings_;
  ColorRange range_ = ColorRange::kStudio;
  bool built_ = false;
  std::array<uint8_t, 256> luma_{};
  std::array<uint8_t, 256> u_{};
  std::array<uint8_t, 256> v_{};
  std::vector<uint8_t> scratch_;  // the unzoomed frame
};

}  // namespace pivora_vcam
