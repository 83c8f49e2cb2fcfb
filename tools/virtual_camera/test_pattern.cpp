/*
 * Draws a YUY2 test pattern whose rows are laid out in bands of one eighth of the height. The
 * constructor renders a fixed background once: grey fill, two corner blocks, colour bars, a grey
 * ramp, a dark base and a 32-bit strip of the tag. Draw copies that background each frame and
 * overlays a box sweeping across, a 32-bit strip of the frame number and the number in digits.
 * Colours go through ToYuv, which picks the codes that convert back most closely.
 */
#include "test_pattern.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>

namespace pivora_vcam {
namespace {

// 5 x 7 digit glyphs, one byte per row, bit 4 the leftmost column.
constexpr uint8_t kDigits[10][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}};

// The colours of the bars, left to right.
constexpr Rgb kBars[] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                         {191, 0, 191},   {191, 0, 0},   {0, 0, 191}};

int Clamp8(double value) {
  return std::clamp(static_cast<int>(std::lround(value)), 0, 255);
}

// Converts codes back to RGB with the inverse of ToYuv's matrices for each range; used only to
// score candidates.
Rgb ToRgb(int y, int u, int v, ColorRange range) {
  const double cb = u - 128.0;
  const double cr = v - 128.0;
  if (range == ColorRange::kStudio) {
    const double luma = 1.164383 * (y - 16.0);
    return {Clamp8(luma + 1.596027 * cr), Clamp8(luma - 0.391762 * cb - 0.812968 * cr),
            Clamp8(luma + 2.017232 * cb)};
  }
  return {Clamp8(y + 1.402 * cr), Clamp8(y - 0.344136 * cb - 0.714136 * cr),
          Clamp8(y + 1.772 * cb)};
}

}  // namespace

Yuv ToYuv(Rgb rgb, ColorRange range) {
  double y, u, v;
  if (range == ColorRange::kStudio) {
    y = 16 + (65.481 * rgb.r + 128.553 * rgb.g + 24.966 * rgb.b) / 255;
    u = 128 + (-37.797 * rgb.r - 74.203 * rgb.g + 112.0 * rgb.b) / 255;
    v = 128 + (112.0 * rgb.r - 93.786 * rgb.g - 18.214 * rgb.b) / 255;
  } else {
    y = 0.299 * rgb.r + 0.587 * rgb.g + 0.114 * rgb.b;
    u = 128 - 0.168736 * rgb.r - 0.331264 * rgb.g + 0.5 * rgb.b;
    v = 128 + 0.5 * rgb.r - 0.418688 * rgb.g - 0.081312 * rgb.b;
  }
  // Rounding each component alone can miss by several levels at the gamut's
  // edge (pure red, pure blue): search the neighbourhood for the code that
  // converts back best.
  Yuv best{};
  int best_error = -1;
  for (int dy = -3; dy <= 3; ++dy) {
    for (int du = -3; du <= 3; ++du) {
      for (int dv = -3; dv <= 3; ++dv) {
        const int cy = Clamp8(y + dy), cu = Clamp8(u + du), cv = Clamp8(v + dv);
        const Rgb back = ToRgb(cy, cu, cv, range);
        // The worst channel counts a thousand times more than the sum, so errors (1,1,1) scoring
        // 1003 beat (2,0,0) scoring 2002.
        const int error = std::max({std::abs(back.r - rgb.r), std::abs(back.g - rgb.g),
                                    std::abs(back.b - rgb.b)}) *
                              1000 +
                          std::abs(back.r - rgb.r) + std::abs(back.g - rgb.g) +
                          std::abs(back.b - rgb.b);
        // Ties keep the first candidate found, starting from the lowest offsets.
        if (best_error < 0 || error < best_error) {
          best_error = error;
          best = {static_cast<uint8_t>(cy), static_cast<uint8_t>(cu), static_cast<uint8_t>(cv)};
        }
      }
    }
  }
  return best;
}

// Band and sweep length are at least 1; a 480-row frame gets 60-row bands.
TestPattern::TestPattern(int width_px, int height_px, int stride_bytes, ColorRange range,
                         int frames_per_sweep, uint32_t tag)
    : width_px_(width_px),
      height_px_(height_px),
      stride_bytes_(stride_bytes),
      band_px_(std::max(1, height_px / 8)),
      frames_per_sweep_(std::max(1, frames_per_sweep)),
      white_(ToYuv({255, 255, 255}, range)),
      black_(ToYuv({0, 0, 0}, range)),
      background_(static_cast<size_t>(stride_bytes) * static_cast<size_t>(height_px)) {
  uint8_t* data = background_.data();
  const int w = width_px_;
  const int h = height_px_;
  const int band = band_px_;
  const int corner = std::max(1, w / 8);
  FillRect(data, 0, 0, w, h, ToYuv({48, 48, 48}, range));
  FillRect(data, 0, 0, corner, band, ToYuv({255, 0, 0}, range));
  FillRect(data, w - corner, 0, w, band, ToYuv({0, 0, 255}, range));
  constexpr int kBarCount = static_cast<int>(std::size(kBars));
  for (int i = 0; i < kBarCount; ++i) {
    FillRect(data, i * w / kBarCount, band, (i + 1) * w / kBarCount, 5 * band,
             ToYuv(kBars[i], range));
  }
  // Each pixel of the ramp sets only its own Y byte, with neutral chroma; at width 640, pixel 639
  // gets grey 255.
  for (int x = 0; x < w; ++x) {
    const int grey = w > 1 ? x * 255 / (w - 1) : 0;
    const Yuv yuv = ToYuv({grey, grey, grey}, range);
    for (int y = 5 * band; y < std::min(h, 6 * band); ++y) {
      uint8_t* pair = data + static_cast<ptrdiff_t>(y) * stride_bytes_ + (x / 2) * 4;
      pair[(x % 2) * 2] = yuv.y;
      pair[1] = 128;
      pair[3] = 128;
    }
  }
  FillRect(data, 0, 6 * band, w, h, ToYuv({16, 16, 16}, range));
  const int tag_top = 6 * band + band * 13 / 16;
  const int tag_bottom = std::max(tag_top + 1, 6 * band + band * 15 / 16);
  // The tag's bit 31 is drawn leftmost, each bit a 1/32 slice of the width, in white for one and
  // black for zero.
  for (int bit = 0; bit < 32; ++bit) {
    const bool one = ((tag >> (31 - bit)) & 1U) != 0;
    FillRect(data, bit * w / 32, tag_top, (bit + 1) * w / 32, tag_bottom, one ? white_ : black_);
  }
}

// The range is clipped to the frame, then the first row is written pair by pair and copied to the
// rows below. For example, x0 = 3, x1 = 6 covers pairs 1 and 2, which are columns 2 to 5.
void TestPattern::FillRect(uint8_t* data, int x0, int y0, int x1, int y1, Yuv colour) const {
  // Whole YUY2 pairs: both edges go to even columns.
  const int pairs = (width_px_ + 1) / 2;
  const int first = std::clamp(x0 / 2, 0, pairs);
  const int last = std::clamp((x1 + 1) / 2, 0, pairs);
  y0 = std::clamp(y0, 0, height_px_);
  y1 = std::clamp(y1, 0, height_px_);
  if (first >= last || y0 >= y1) return;
  const uint8_t pair[4] = {colour.y, colour.u, colour.y, colour.v};
  uint8_t* row = data + static_cast<ptrdiff_t>(y0) * stride_bytes_ + first * 4;
  for (int i = 0; i < last - first; ++i) std::memcpy(row + i * 4, pair, 4);
  const size_t length = static_cast<size_t>(last - first) * 4;
  for (int y = y0 + 1; y < y1; ++y) {
    std::memcpy(data + static_cast<ptrdiff_t>(y) * stride_bytes_ + first * 4, row, length);
  }
}

// Each digit advances 6 scales, five glyph columns plus a gap; drawing stops once the next digit
// would start past the width, and FillRect clips the one that overhangs.
void TestPattern::DrawNumber(uint8_t* data, int x, int y, int scale, uint64_t number,
                             Yuv colour) const {
  const std::string digits = std::to_string(number);
  for (char digit : digits) {
    const uint8_t* glyph = kDigits[digit - '0'];
    for (int row = 0; row < 7; ++row) {
      for (int column = 0; column < 5; ++column) {
        if ((glyph[row] & (0x10 >> column)) == 0) continue;
        FillRect(data, x + column * scale, y + row * scale, x + (column + 1) * scale,
                 y + (row + 1) * scale, colour);
      }
    }
    x += 6 * scale;
    if (x >= width_px_) return;
  }
}

void TestPattern::Draw(uint8_t* data, uint64_t frame_number) const {
  std::memcpy(data, background_.data(), background_.size());
  const int w = width_px_;
  const int band = band_px_;
  const uint64_t sweep = static_cast<uint64_t>(frames_per_sweep_);
  const int travel = std::max(0, w - band);
  // For example, width 640 and band 60 give 580 pixels of travel; with 100 frames per sweep, frame
  // 250 puts the box at 50*580/100 = 290.
  const int box_x =
      static_cast<int>((frame_number % sweep) * static_cast<uint64_t>(travel) / sweep);
  FillRect(data, box_x, band * 5 / 2, box_x + band, band * 7 / 2, white_);
  FillRect(data, box_x + band / 4, band * 11 / 4, box_x + band * 3 / 4, band * 13 / 4, black_);

  // The low 32 bits of the frame number, drawn in the upper part of the dark band, above the tag
  // strip.
  const auto code = static_cast<uint32_t>(frame_number);
  const int code_top = 6 * band + band / 4;
  const int code_bottom = std::max(code_top + 1, 6 * band + band * 3 / 4);
  for (int bit = 0; bit < 32; ++bit) {
    const bool one = ((code >> (31 - bit)) & 1U) != 0;
    FillRect(data, bit * w / 32, code_top, (bit + 1) * w / 32, code_bottom, one ? white_ : black_);
  }
  // The scale makes the 7-row glyphs about three quarters of a band tall; a 60-row band gives
  // scale 6.
  DrawNumber(data, band / 4, 7 * band, std::max(1, band * 3 / 4 / 7), frame_number, white_);
}

}  // namespace pivora_vcam
