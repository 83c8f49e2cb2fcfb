/*
 * Turns decoded 4:2:0 video frames into RGB32 images through lookup tables built for the frame's
 * colour matrix and range. Frames in other pixel formats, mirrored frames, or frames stored bottom
 * to top are handed to QVideoFrame::toImage() instead. A mapping failure also falls back to
 * toImage(). The tables are rebuilt on every call, and the frame is mapped only while its pixels
 * are read.
 */
#include "widgets/video_frame_image.h"

#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <algorithm>
#include <array>

namespace orvex {
namespace {

// Y'CbCr to R'G'B' for one colour space and range, in 16.16 fixed point, as
// tables over the 256 code values of each component.
struct ConversionTables {
  std::array<int, 256> y{};
  std::array<int, 256> rFromCr{};
  std::array<int, 256> gFromCb{};
  std::array<int, 256> gFromCr{};
  std::array<int, 256> bFromCb{};
};

ConversionTables tablesFor(QVideoFrameFormat::ColorSpace space,
                           QVideoFrameFormat::ColorRange range) {
  // Luma weights Kr and Kb of each matrix; undefined counts as BT.601, as
  // decoders treat an untagged stream.
  double kr = 0.299;
  double kb = 0.114;
  switch (space) {
    case QVideoFrameFormat::ColorSpace_BT709:
      kr = 0.2126;
      kb = 0.0722;
      break;
    case QVideoFrameFormat::ColorSpace_BT2020:
      kr = 0.2627;
      kb = 0.0593;
      break;
    default:
      break;
  }
  const double kg = 1.0 - kr - kb;
  const bool full = range == QVideoFrameFormat::ColorRange_Full;
  // Limited range stretches luma codes 16 to 235 onto 0 to 255; for example, code 235 gives (235 -
  // 16) * 255 / 219 = 255.
  const double yScale = full ? 1.0 : 255.0 / 219.0;
  const double yOffset = full ? 0.0 : 16.0;
  // Chroma codes 16 to 240 are stretched around 128; for example, code 240 gives 112 * 255 / 224 =
  // 127.5.
  const double cScale = full ? 1.0 : 255.0 / 224.0;
  constexpr double kOne = 65536.0;
  ConversionTables t;
  for (int v = 0; v < 256; ++v) {
    const double luma = (v - yOffset) * yScale;
    const double chroma = (v - 128.0) * cScale;
    // The half added here makes the later shift by 16 round to the nearest value instead of
    // truncating.
    t.y[v] = static_cast<int>(luma * kOne + 0.5 * kOne);  // rounding folded in
    t.rFromCr[v] = static_cast<int>(2.0 * (1.0 - kr) * chroma * kOne);
    t.bFromCb[v] = static_cast<int>(2.0 * (1.0 - kb) * chroma * kOne);
    // For BT.601 the green weights come to about -0.344 for Cb and -0.714 for Cr; red from Cr is
    // 1.402 and blue from Cb is 1.772.
    t.gFromCb[v] = static_cast<int>(-2.0 * kb * (1.0 - kb) / kg * chroma * kOne);
    t.gFromCr[v] = static_cast<int>(-2.0 * kr * (1.0 - kr) / kg * chroma * kOne);
  }
  return t;
}

inline int clampByte(int fixed) {
  // Drops the 16 fraction bits and keeps the result a byte, so a sum of -3 * 65536 gives 0.
  return std::clamp(fixed >> 16, 0, 255);
}

}  // namespace

QImage videoFrameToImage(const QVideoFrame& input) {
  if (!input.isValid()) return {};
  const QVideoFrameFormat format = input.surfaceFormat();
  const QVideoFrameFormat::PixelFormat pixels = format.pixelFormat();
  const bool planar =
      pixels == QVideoFrameFormat::Format_YUV420P || pixels == QVideoFrameFormat::Format_YV12;
  const bool semiPlanar =
      pixels == QVideoFrameFormat::Format_NV12 || pixels == QVideoFrameFormat::Format_NV21;
  if ((!planar && !semiPlanar) || format.isMirrored() ||
      format.scanLineDirection() != QVideoFrameFormat::TopToBottom) {
    return input.toImage();
  }
  // Mapped through a copy, because the input is const.
  QVideoFrame frame(input);
  if (!frame.map(QVideoFrame::ReadOnly)) return input.toImage();
  const int width = frame.width();
  const int height = frame.height();
  // Unmapped before returning, on this path and at the end.
  if (width <= 0 || height <= 0 || frame.planeCount() < (planar ? 3 : 2)) {
    frame.unmap();
    return {};
  }
  const ConversionTables t = tablesFor(format.colorSpace(), format.colorRange());
  QImage image(width, height, QImage::Format_RGB32);
  const uchar* yPlane = frame.bits(0);
  const int yStride = frame.bytesPerLine(0);
  // Chroma: U and V samples at (x/2, y/2), at `step` bytes from one to the next.
  const uchar* uPlane = nullptr;
  const uchar* vPlane = nullptr;
  int uvStride = 0;
  int step = 1;
  if (planar) {
    const bool yv12 = pixels == QVideoFrameFormat::Format_YV12;
    uPlane = frame.bits(yv12 ? 2 : 1);
    // YV12 stores V before U, so the plane indices swap.
    vPlane = frame.bits(yv12 ? 1 : 2);
    uvStride = frame.bytesPerLine(1);
  } else {
    const uchar* uv = frame.bits(1);
    const bool nv21 = pixels == QVideoFrameFormat::Format_NV21;
    uPlane = nv21 ? uv + 1 : uv;
    // NV21 interleaves V before U in one plane; the step of 2 skips the other component.
    vPlane = nv21 ? uv : uv + 1;
    uvStride = frame.bytesPerLine(1);
    step = 2;
  }
  for (int row = 0; row < height; ++row) {
    const uchar* ys = yPlane + row * yStride;
    const uchar* us = uPlane + (row / 2) * uvStride;
    const uchar* vs = vPlane + (row / 2) * uvStride;
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(row));
    for (int x = 0; x < width; ++x) {
      // Each chroma sample covers 2 x 2 pixels: for x = 5 in NV12, the U byte is 4 and the V byte
      // is 5 of chroma row row / 2.
      const int c = (x / 2) * step;
      const int luma = t.y[ys[x]];
      const uchar u = us[c];
      const uchar v = vs[c];
      out[x] = qRgb(clampByte(luma + t.rFromCr[v]), clampByte(luma + t.gFromCb[u] + t.gFromCr[v]),
                    clampByte(luma + t.bFromCb[u]));
    }
  }
  frame.unmap();
  return image;
}

}  // namespace orvex
