// Colour tags in an H.264 stream's sequence parameter set (its VUI: video
// signal type with range, primaries, transfer and matrix), for encoders that
// write none (openh264). Players read these to turn the pixels into colours;
// a stream without them is guessed at (BT.709 from 720p up), which shifts
// the colours of a BT.601 picture.
//
// Thread: any; pure functions.
#pragma once

#include <QByteArray>

#include <cstdint>

namespace orvex::gst {

// The ISO/IEC 23091-4 code points the VUI carries.
struct ColourDescription {
  bool fullRange = false;
  std::uint8_t primaries = 6;  // SMPTE 170M (BT.601 525)
  std::uint8_t transfer = 6;   // SMPTE 170M
  std::uint8_t matrix = 6;     // SMPTE 170M (BT.601)
  friend bool operator==(const ColourDescription&, const ColourDescription&) = default;
};

// `sps` (one SPS NAL unit without its start code: header byte, then the
// payload with its emulation prevention bytes) with `colour` as its video
// signal type. An SPS that already has a video signal type comes back
// unchanged, as does one that cannot be parsed (empty, truncated, not an
// SPS).
[[nodiscard]] QByteArray withColourDescription(const QByteArray& sps,
                                               const ColourDescription& colour);

// An Annex B byte stream (start codes) with every SPS in it passed through
// withColourDescription(); the other NAL units are copied unchanged.
// Yields `stream` itself when no SPS changed.
[[nodiscard]] QByteArray withColourDescriptionInStream(const QByteArray& stream,
                                                       const ColourDescription& colour);

// The video signal type of `sps` when it has one (for tests and checks).
[[nodiscard]] bool readColourDescription(const QByteArray& sps, ColourDescription* colour);

}  // namespace orvex::gst
