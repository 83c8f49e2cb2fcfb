// The virtual cameras' picture, drawn straight into YUY2 memory.
//
// It has the marks of the simulated capture service's pattern, so tests can
// check orientation, colours and motion on either capture path. With
// band = max(1, height / 8) and corner = max(1, width / 8):
//
//   rows [0, band)           grey (48, 48, 48); the top-left corner block
//                            (corner x band) pure red (255, 0, 0), the
//                            top-right one pure blue (0, 0, 255): a mirrored
//                            or rotated picture shows them elsewhere
//   rows [band, 5 band)      seven colour bars of equal width, left to right
//                            (191,191,191) (191,191,0) (0,191,191) (0,191,0)
//                            (191,0,191) (191,0,0) (0,0,191); a white box of
//                            band x band with a black centre of band/2 x
//                            band/2 at rows [5 band/2, 7 band/2) sweeps left
//                            to right once every two seconds of frames
//   rows [5 band, 6 band)    a grey ramp, black at the left, white at the right
//   rows [6 band, height)    dark grey (16, 16, 16), with
//     - the frame counter as a code: 32 cells across the width (cell i spans
//       columns [i w / 32, (i + 1) w / 32)) at rows [6 band + band/4,
//       6 band + 3 band/4), most significant bit first, white = 1, black = 0;
//       read each cell at its centre (readable from 64 pixels wide)
//     - the camera's tag (CameraTag() of its fixture identity) as a code of
//       the same 32 cells at rows [6 band + 13 band/16, 6 band + 15 band/16),
//       so that two cameras of one model show which is which
//     - the frame counter in decimal digits, white, from row 7 band
//
// The counter is the number of the frame since the stream started (0 first),
// modulo 2^32. YUY2 shares one chroma pair between two columns, so block
// edges fall on even columns (a block may be one column wider). Colours are
// the YUV codes that convert back closest to the RGB values above (within
// 1-2 levels): BT.601 with the studio range (16-235, what the raw caps state
// as colorimetry "bt601") or with the full range (JPEG's JFIF convention).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace pivora_vcam {

enum class ColorRange { kStudio, kFull };

struct Rgb {
  int r, g, b;
};
struct Yuv {
  uint8_t y, u, v;
};

// A camera's tag: the 32-bit FNV-1a hash of its identity key (see
// CameraEntry::Key()).
constexpr uint32_t CameraTag(std::string_view key) {
  uint32_t hash = 2166136261U;
  for (char c : key) {
    hash ^= static_cast<uint8_t>(c);
    hash *= 16777619U;
  }
  return hash;
}

// The YUV code whose BT.601 conversion back to RGB is closest to `rgb`.
Yuv ToYuv(Rgb rgb, ColorRange range);

class TestPattern final {
 public:
  // A pattern for frames of width x height YUY2 pixels with rows
  // stride_bytes apart (stride_bytes >= 2 * ceil(width / 2)).
  TestPattern(int width_px, int height_px, int stride_bytes, ColorRange range, int frames_per_sweep,
              uint32_t tag = 0);

  // Writes the whole frame `frame_number` to `data` (stride * height bytes).
  void Draw(uint8_t* data, uint64_t frame_number) const;

 private:
  void FillRect(uint8_t* data, int x0, int y0, int x1, int y1, Yuv colour) const;
  void DrawNumber(uint8_t* data, int x, int y, int scale, uint64_t number, Yuv colour) const;

  int width_px_;
  int height_px_;
  int stride_bytes_;
  int band_px_;
  int frames_per_sweep_;
  Yuv white_, black_;
  std::vector<uint8_t> background_;  // the still parts, one whole frame
};

}  // namespace pivora_vcam
