/*
 * Turns picture settings into three 256-entry lookup tables and applies them to YUY2 frames in
 * place. Set rebuilds the tables only when the settings or colour range change. Apply zooms first,
 * then maps each Y, U and V byte through the tables. Apply does nothing until Set has run once.
 */
#include "picture_controls.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pivora_vcam {
namespace {

// Rounds to the nearest integer, then clamps into the range.
uint8_t Clip(double value, int low, int high) {
  return static_cast<uint8_t>(std::clamp(static_cast<int>(std::lround(value)), low, high));
}

}  // namespace

void PictureProcessor::Set(const PictureSettings& settings, ColorRange range) {
  if (built_ && settings == settings_ && range == range_) return;
  settings_ = settings;
  range_ = range;
  built_ = true;
  const bool studio = range == ColorRange::kStudio;
  const int luma_low = studio ? 16 : 0;
  const int luma_high = studio ? 235 : 255;
  const int chroma_low = studio ? 16 : 0;
  const int chroma_high = studio ? 240 : 255;
  // For example, studio range with contrast 1.2 and brightness 0.1 gives mid 125.5 and half range
  // 109.5; code 200 becomes 125.5 + 74.5*1.2 + 10.95 = 225.85, stored as 226.
  const double mid = (luma_low + luma_high) / 2.0;
  const double half_range = (luma_high - luma_low) / 2.0;
  for (int code = 0; code < 256; ++code) {
    luma_[code] = Clip(mid + (code - mid) * settings.contrast + settings.brightness * half_range,
                       luma_low, luma_high);
    // U and V share the saturation gain, but warmth moves them in opposite directions.
    const double chroma = (code - 128) * settings.saturation;
    u_[code] = Clip(128 + chroma - settings.warmth * kWarmthShift, chroma_low, chroma_high);
    v_[code] = Clip(128 + chroma + settings.warmth * kWarmthShift, chroma_low, chroma_high);
  }
}

void PictureProcessor::Apply(uint8_t* data, int width_px, int height_px, int stride_bytes) {
  if (!built_ || settings_.IsNeutral()) return;
  if (settings_.zoom > 1) Zoom(data, width_px, height_px, stride_bytes);
  // Zoom alone needs no table pass.
  if (settings_.brightness == 0 && settings_.contrast == 1 && settings_.saturation == 1 &&
      settings_.warmth == 0) {
    return;
  }
  // With an odd width the last pixel is left unprocessed.
  const int pairs = width_px / 2;
  for (int y = 0; y < height_px; ++y) {
    uint8_t* p = data + static_cast<size_t>(y) * stride_bytes;
    for (int i = 0; i < pairs; ++i, p += 4) {
      p[0] = luma_[p[0]];
      p[1] = u_[p[1]];
      p[2] = luma_[p[2]];
      p[3] = v_[p[3]];
    }
  }
}

// Copies the frame into scratch_, then fills each output pair and row from the nearest source
// around the centre. With 320 pairs and zoom 2, output pair 0 takes pair 80 and pair 319 takes
// pair 239, the middle half.
void PictureProcessor::Zoom(uint8_t* data, int width_px, int height_px, int stride_bytes) {
  const size_t size = static_cast<size_t>(stride_bytes) * height_px;
  scratch_.resize(size);
  std::memcpy(scratch_.data(), data, size);
  const double zoom = settings_.zoom;
  const int pairs = width_px / 2;
  const double centre_pair = pairs / 2.0;
  const double centre_row = height_px / 2.0;
  std::vector<int> source_pairs(pairs);
  for (int i = 0; i < pairs; ++i) {
    source_pairs[i] = std::clamp(
        static_cast<int>(std::floor(centre_pair + (i + 0.5 - centre_pair) / zoom)), 0, pairs - 1);
  }
  for (int y = 0; y < height_px; ++y) {
    const int source_row = std::clamp(
        static_cast<int>(std::floor(centre_row + (y + 0.5 - centre_row) / zoom)), 0, height_px - 1);
    const uint8_t* from = scratch_.data() + static_cast<size_t>(source_row) * stride_bytes;
    uint8_t* to = data + static_cast<size_t>(y) * stride_bytes;
    for (int i = 0; i < pairs; ++i) std::memcpy(to + 4 * i, from + 4 * source_pairs[i], 4);
  }
}

}  // namespace pivora_vcam
