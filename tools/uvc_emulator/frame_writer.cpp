/*
 * Turns one YUYV test-pattern frame into the bytes of the node's pixel format. The constructor
 * builds the pattern and whatever scratch buffers Write needs. YUYV is drawn straight into the
 * caller's buffer, while grey, NV12 and MJPEG are drawn into yuy2_ and converted from there, MJPEG
 * through libjpeg one row at a time in row_. H.264 gets no pattern, so Write returns -1 for it,
 * and every MJPEG frame is padded up to the size that SizeImage reports.
 */
#include "frame_writer.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace uvc_emulator {
namespace {

// The formats whose output is the pattern's luma alone, at one or two bytes per pixel.
bool IsGrey(uint32_t fourcc) {
  return fourcc == V4L2_PIX_FMT_GREY || fourcc == V4L2_PIX_FMT_Y10 || fourcc == V4L2_PIX_FMT_Y12 ||
         fourcc == V4L2_PIX_FMT_Y16;
}

// Left shift that moves an 8-bit luma sample to the top of the format's word: luma 200 in Y10
// becomes 800, whose top eight of ten bits are 200.
int GreyShift(uint32_t fourcc) {
  switch (fourcc) {
    case V4L2_PIX_FMT_Y10:
      return 2;
    case V4L2_PIX_FMT_Y12:
      return 4;
    default:
      return 8;
  }
}

// libjpeg reports errors through a callback that must not return.
struct JpegError {
  // Must stay the first member: OnJpegError casts the jpeg_error_mgr pointer that libjpeg hands
  // back into the enclosing JpegError.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// Jumps back into WriteJpeg instead of letting libjpeg's default handler end the process.
void OnJpegError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

}  // namespace

FrameWriter::FrameWriter(uint32_t fourcc, uint32_t width_px, uint32_t height_px, double fps,
                         uint32_t tag)
    : fourcc_(fourcc), width_px_(width_px), height_px_(height_px) {
  // H.264 leaves pattern_ null, and Write reports that as -1.
  if (fourcc == V4L2_PIX_FMT_H264) return;
  const auto range = fourcc == V4L2_PIX_FMT_YUYV || fourcc == V4L2_PIX_FMT_NV12
                         ? pivora_vcam::ColorRange::kStudio
                         : pivora_vcam::ColorRange::kFull;
  // A sweep lasts about two seconds, so 30 fps gives 60 frames; below 0.25 fps the result rounds
  // to 0 and is raised to 1.
  const int frames_per_sweep = std::max(1, int(std::lround(2 * fps)));
  pattern_ = std::make_unique<pivora_vcam::TestPattern>(
      int(width_px), int(height_px), int(width_px * 2), range, frames_per_sweep, tag);
  // Every format other than YUYV is converted from this full YUYV frame, with luma at even bytes
  // and Cb, Cr alternating at odd ones.
  if (fourcc != V4L2_PIX_FMT_YUYV) yuy2_.resize(std::size_t(width_px) * height_px * 2);
  if (fourcc == V4L2_PIX_FMT_MJPEG) row_.resize(std::size_t(width_px) * 3);
}

uint32_t FrameWriter::BytesPerLine(uint32_t fourcc, uint32_t width_px) {
  switch (fourcc) {
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_Y10:
    case V4L2_PIX_FMT_Y12:
    case V4L2_PIX_FMT_Y16:
      return width_px * 2;
    case V4L2_PIX_FMT_GREY:
    case V4L2_PIX_FMT_NV12:
      return width_px;
    default:
      return 0;  // compressed
  }
}

uint32_t FrameWriter::SizeImage(uint32_t fourcc, uint32_t width_px, uint32_t height_px) {
  // NV12 is a full luma plane plus half as many chroma bytes: 640x480 gives 307200 + 153600 =
  // 460800.
  if (fourcc == V4L2_PIX_FMT_NV12) return width_px * height_px * 3 / 2;
  const uint32_t per_line = BytesPerLine(fourcc, width_px);
  // Compressed: a bound no frame of the pattern comes near (about 0.2 byte
  // per pixel at quality 85), small enough to pass every frame cheaply.
  return per_line != 0 ? per_line * height_px : width_px * height_px;
}

long FrameWriter::Write(uint64_t frame_number, uint8_t* out, std::size_t capacity) {
  if (pattern_ == nullptr) return -1;
  if (fourcc_ == V4L2_PIX_FMT_YUYV) {
    const std::size_t size = std::size_t(width_px_) * height_px_ * 2;
    if (capacity < size) return -1;
    pattern_->Draw(out, frame_number);
    return long(size);
  }
  pattern_->Draw(yuy2_.data(), frame_number);
  const std::size_t pixels = std::size_t(width_px_) * height_px_;
  if (fourcc_ == V4L2_PIX_FMT_MJPEG) return WriteJpeg(capacity, out);
  if (fourcc_ == V4L2_PIX_FMT_GREY) {
    if (capacity < pixels) return -1;
    // GREY takes each even byte, the luma.
    for (std::size_t i = 0; i < pixels; ++i) out[i] = yuy2_[2 * i];
    return long(pixels);
  }
  if (IsGrey(fourcc_)) {
    if (capacity < 2 * pixels) return -1;
    const int shift = GreyShift(fourcc_);
    for (std::size_t i = 0; i < pixels; ++i) {
      // Written as little-endian 16-bit words: luma 255 in Y12 is 4080, 0x0FF0, written as F0 then
      // 0F.
      const unsigned word = unsigned(yuy2_[2 * i]) << shift;
      out[2 * i] = uint8_t(word & 0xff);
      out[2 * i + 1] = uint8_t(word >> 8);
    }
    return long(2 * pixels);
  }
  // NV12: the luma plane, then each pair of rows' chroma (from the upper row).
  const std::size_t size = pixels * 3 / 2;
  if (capacity < size) return -1;
  for (std::size_t i = 0; i < pixels; ++i) out[i] = yuy2_[2 * i];
  uint8_t* chroma = out + pixels;
  // The chroma plane has one row per two image rows and one Cb, Cr pair per two pixels, taken from
  // bytes 1 and 3 of each YUYV pixel pair.
  for (uint32_t y = 0; y < height_px_; y += 2) {
    const uint8_t* row = yuy2_.data() + std::size_t(y) * width_px_ * 2;
    for (uint32_t x = 0; x < width_px_; x += 2) {
      *chroma++ = row[2 * x + 1];
      *chroma++ = row[2 * x + 3];
    }
  }
  return long(size);
}

// libjpeg encodes yuy2_ into a malloc'd buffer that jpeg_mem_dest grows; that buffer is then
// copied into out, padded to the reported size. Returns -1 on a libjpeg error or when the encoded
// frame is larger than the target.
long FrameWriter::WriteJpeg(std::size_t capacity, uint8_t* out) {
  jpeg_compress_struct info{};
  JpegError error{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = &OnJpegError;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // A libjpeg error lands here: the compressor is destroyed, the buffer freed and -1 returned.
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return -1;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = width_px_;
  info.image_height = height_px_;
  info.input_components = 3;
  info.in_color_space = JCS_YCbCr;
  jpeg_set_defaults(&info);  // 4:2:0, baseline
  jpeg_set_quality(&info, 85, TRUE);
  info.dct_method = JDCT_IFAST;
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    const uint8_t* in = yuy2_.data() + std::size_t(info.next_scanline) * width_px_ * 2;
    for (uint32_t x = 0; x < width_px_; x += 2) {
      // Each YUYV pair becomes two YCbCr pixels sharing the pair's Cb and Cr: Y0 Cb Cr, then Y1 Cb
      // Cr.
      uint8_t* pair = row_.data() + std::size_t(x) * 3;
      const uint8_t* yuyv = in + std::size_t(x) * 2;
      pair[0] = yuyv[0];
      pair[1] = yuyv[1];
      pair[2] = yuyv[3];
      pair[3] = yuyv[2];
      pair[4] = yuyv[1];
      pair[5] = yuyv[3];
    }
    JSAMPROW rows[1] = {row_.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // read() I/O takes a frame as complete only when it fills the size the
  // format reported: pad with comment segments after the start marker, so
  // the frame stays one valid JPEG of exactly that length.
  const std::size_t target =
      std::min<std::size_t>(capacity, SizeImage(V4L2_PIX_FMT_MJPEG, width_px_, height_px_));
  long written = -1;
  // Only a frame that fits is padded; a larger one, or one too short to hold the start marker,
  // yields -1.
  if (size >= 2 && size <= target) {
    std::size_t padding = target - size;
    uint8_t* at = out;
    *at++ = buffer[0];  // SOI
    *at++ = buffer[1];
    // Each COM segment is a 4-byte header plus filler, at most 65537 bytes since its length counts
    // to 65535. A leftover of 1 to 3 bytes cannot form a segment, so the segment shrinks by 4 to
    // leave room for one more: padding 65539 becomes 65533 then 6.
    while (padding >= 4) {
      std::size_t segment = std::min<std::size_t>(padding, 2 + 65535);
      if (padding - segment > 0 && padding - segment < 4) segment -= 4;
      const std::size_t length = segment - 2;  // counts itself, not the marker
      *at++ = 0xff;
      *at++ = 0xfe;  // COM
      *at++ = uint8_t(length >> 8);
      *at++ = uint8_t(length & 0xff);
      std::memset(at, ' ', segment - 4);
      at += segment - 4;
      padding -= segment;
    }
    std::memcpy(at, buffer + 2, size - 2);
    at += size - 2;
    std::memset(at, 0, padding);  // under 4 bytes: after the end marker
    written = long(target);
  }
  std::free(buffer);
  return written;
}

}  // namespace uvc_emulator
