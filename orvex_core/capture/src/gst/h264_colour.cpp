/*
 * Adds colour tags to H.264 sequence parameter sets. toRbsp strips the emulation prevention bytes,
 * and layoutOf walks the SPS with BitReader to find the VUI flag, the video-signal-type flag and
 * the stop bit. withColourDescription then rebuilds the bits with BitWriter: it inserts a signal
 * type, or a minimal VUI holding one, and fromRbsp adds the prevention bytes back.
 * readColourDescription reads those fields through the same layout. withColourDescriptionInStream
 * splits an Annex B stream at its start codes, passes each SPS through and copies every other byte
 * unchanged.
 */
#include "h264_colour.h"

#include <optional>
#include <vector>

namespace orvex::gst {

namespace {

// nal_unit_type, taken from the low five bits of the header byte.
constexpr int kSpsType = 7;
// video_format "unspecified".
constexpr unsigned kUnspecifiedFormat = 5;

// The payload of a NAL unit without its emulation prevention bytes.
std::vector<std::uint8_t> toRbsp(const QByteArray& nal) {
  std::vector<std::uint8_t> rbsp;
  rbsp.reserve(std::size_t(nal.size()));
  int zeros = 0;
  for (const char c : nal) {
    const auto byte = std::uint8_t(c);
    // A 03 that follows two zeros is an emulation prevention byte, so 00 00 03 01 becomes 00 00
    // 01; the zero count restarts after it.
    if (zeros >= 2 && byte == 3) {
      zeros = 0;
      continue;
    }
    zeros = byte == 0 ? zeros + 1 : 0;
    rbsp.push_back(byte);
  }
  return rbsp;
}

QByteArray fromRbsp(const std::vector<std::uint8_t>& rbsp) {
  QByteArray nal;
  // The extra capacity is only room for inserted prevention bytes; appending grows the array past
  // it when needed.
  nal.reserve(qsizetype(rbsp.size() + rbsp.size() / 64 + 4));
  int zeros = 0;
  for (std::size_t i = 0; i < rbsp.size(); ++i) {
    const std::uint8_t byte = rbsp[i];
    // The first byte is the header: no start code can begin before it.
    if (i > 0 && zeros >= 2 && byte <= 3) {
      // A byte from 0 to 3 after two zeros would form or mimic a start code, so a 03 goes first:
      // RBSP 00 00 01 is written as 00 00 03 01.
      nal.append(char(3));
      zeros = 0;
    }
    nal.append(char(byte));
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  return nal;
}

// Reads most significant bit first. A read past the end sets failed() and yields zeros, so callers
// check failed() once after a run of reads. The reader keeps a reference, so the vector must
// outlive it.
class BitReader {
 public:
  explicit BitReader(const std::vector<std::uint8_t>& bytes) : m_bytes(bytes) {}
  [[nodiscard]] std::size_t position() const { return m_bit; }
  [[nodiscard]] bool failed() const { return m_failed; }
  unsigned bit() {
    if (m_bit >= m_bytes.size() * 8) {
      m_failed = true;
      return 0;
    }
    const unsigned value = (m_bytes[m_bit / 8] >> (7 - m_bit % 8)) & 1U;
    ++m_bit;
    return value;
  }
  unsigned bits(int count) {
    unsigned value = 0;
    for (int i = 0; i < count; ++i) value = (value << 1) | bit();
    return value;
  }
  // Exp-Golomb, unsigned.
  unsigned ue() {
    int zeros = 0;
    // Leading zeros give the code length: 0 0 1 1 1 has zeros=2 and then reads 11, giving (4-1)+3
    // = 6. More than 31 zeros would overflow unsigned, so it fails instead.
    while (bit() == 0) {
      if (m_failed || ++zeros > 31) {
        m_failed = true;
        return 0;
      }
    }
    return ((1U << zeros) - 1) + bits(zeros);
  }
  int se() {
    const unsigned code = ue();
    // Maps the unsigned codes 1, 2, 3, 4 to 1, -1, 2, -2, and 0 to 0.
    return (code & 1U) != 0 ? int((code + 1) / 2) : -int(code / 2);
  }

 private:
  const std::vector<std::uint8_t>& m_bytes;
  std::size_t m_bit = 0;
  bool m_failed = false;
};

class BitWriter {
 public:
  void bit(unsigned value) {
    // A fresh zero byte starts at each byte boundary; bits are then set from the top down.
    if (m_bit % 8 == 0) m_bytes.push_back(0);
    if (value != 0) m_bytes.back() |= std::uint8_t(0x80U >> (m_bit % 8));
    ++m_bit;
  }
  void bits(unsigned value, int count) {
    for (int i = count - 1; i >= 0; --i) bit((value >> i) & 1U);
  }
  // Copies bits [from, to) of `source`.
  void copy(const std::vector<std::uint8_t>& source, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) bit((source[i / 8] >> (7 - i % 8)) & 1U);
  }
  void trailingBits() {
    // rbsp_trailing_bits: a one, then zeros up to the next byte boundary.
    bit(1);
    while (m_bit % 8 != 0) bit(0);
  }
  [[nodiscard]] const std::vector<std::uint8_t>& bytes() const { return m_bytes; }

 private:
  std::vector<std::uint8_t> m_bytes;
  std::size_t m_bit = 0;
};

// profile_idc values whose SPS carries chroma_format_idc and the fields after it; other profiles
// go straight to log2_max_frame_num_minus4.
bool hasChromaFormat(unsigned profile) {
  switch (profile) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135:
      return true;
    default:
      return false;
  }
}

void skipScalingList(BitReader& reader, int size) {
  int last = 8;
  int next = 8;
  for (int j = 0; j < size && !reader.failed(); ++j) {
    // Reads delta_scale until next becomes 0; after that no more deltas are coded for this list.
    if (next != 0) next = (last + reader.se() + 256) % 256;
    last = next == 0 ? last : next;
  }
}

// Where the parts of an SPS that matter here are, in RBSP bits.
struct SpsLayout {
  std::size_t vuiFlag = 0;     // vui_parameters_present_flag
  std::size_t signalFlag = 0;  // video_signal_type_present_flag (with a VUI)
  bool hasVui = false;
  bool hasSignalType = false;
  std::size_t stopBit = 0;  // rbsp_stop_one_bit
};

std::optional<SpsLayout> layoutOf(const std::vector<std::uint8_t>& rbsp) {
  // Needs the header plus three bytes and type 7; anything else, or any read past the end, yields
  // no layout.
  if (rbsp.size() < 4 || (rbsp[0] & 0x1F) != kSpsType) return std::nullopt;
  BitReader r(rbsp);
  r.bits(8);  // NAL header
  const unsigned profile = r.bits(8);
  r.bits(16);  // constraint flags, level
  r.ue();      // seq_parameter_set_id
  if (hasChromaFormat(profile)) {
    const unsigned chroma = r.ue();
    // separate_colour_plane_flag exists only for 4:4:4; the next reads are the two bit depths and
    // the transform bypass flag.
    if (chroma == 3) r.bit();
    r.ue();
    r.ue();
    r.bit();
    if (r.bit() != 0) {  // seq_scaling_matrix_present_flag
      // Eight lists, or twelve for 4:4:4; the first six are 4x4 (16 entries), the rest 8x8 (64).
      for (int i = 0; i < (chroma != 3 ? 8 : 12) && !r.failed(); ++i) {
        if (r.bit() != 0) skipScalingList(r, i < 6 ? 16 : 64);
      }
    }
  }
  r.ue();  // log2_max_frame_num_minus4
  const unsigned pocType = r.ue();
  if (pocType == 0) {
    r.ue();
  } else if (pocType == 1) {
    r.bit();
    r.se();
    r.se();
    const unsigned cycle = r.ue();
    // num_ref_frames_in_pic_order_cnt_cycle above 255 is out of range, so the SPS is treated as
    // unparseable.
    if (cycle > 255) return std::nullopt;
    for (unsigned i = 0; i < cycle && !r.failed(); ++i) r.se();
  }
  r.ue();                     // max_num_ref_frames
  r.bit();                    // gaps_in_frame_num_value_allowed_flag
  r.ue();                     // pic_width_in_mbs_minus1
  r.ue();                     // pic_height_in_map_units_minus1
  if (r.bit() == 0) r.bit();  // frame_mbs_only_flag, mb_adaptive_frame_field_flag
  r.bit();                    // direct_8x8_inference_flag
  if (r.bit() != 0) {         // frame_cropping_flag
    for (int i = 0; i < 4; ++i) r.ue();
  }
  SpsLayout layout;
  layout.vuiFlag = r.position();
  layout.hasVui = r.bit() != 0;
  if (layout.hasVui) {
    // aspect_ratio_idc 255 (Extended_SAR) is followed by a 16-bit width and height.
    if (r.bit() != 0 && r.bits(8) == 255) r.bits(32);  // aspect ratio, extended SAR
    if (r.bit() != 0) r.bit();                         // overscan
    // Parsing stops at this flag; the rest of the VUI is later copied bit for bit, never read.
    layout.signalFlag = r.position();
    layout.hasSignalType = r.bit() != 0;
  }
  if (r.failed()) return std::nullopt;
  // The stop bit is the last bit set.
  std::size_t last = rbsp.size();
  while (last > 0 && rbsp[last - 1] == 0) --last;
  if (last == 0) return std::nullopt;
  const std::uint8_t byte = rbsp[last - 1];
  int lowest = 0;
  while (((byte >> lowest) & 1U) == 0) ++lowest;
  // The lowest set bit of the last nonzero byte: a last byte 0x80 at index 9 gives lowest=7 and
  // stopBit = 80-1-7 = 72, the first bit of byte 9.
  layout.stopBit = last * 8 - 1 - std::size_t(lowest);
  // A stop bit before the parsed fields means the unit is truncated.
  if (layout.stopBit < r.position()) return std::nullopt;
  return layout;
}

void writeSignalType(BitWriter& out, const ColourDescription& colour) {
  out.bit(1);  // video_signal_type_present_flag
  out.bits(kUnspecifiedFormat, 3);
  out.bit(colour.fullRange ? 1 : 0);
  out.bit(1);  // colour_description_present_flag
  out.bits(colour.primaries, 8);
  out.bits(colour.transfer, 8);
  out.bits(colour.matrix, 8);
}

}  // namespace

QByteArray withColourDescription(const QByteArray& sps, const ColourDescription& colour) {
  const std::vector<std::uint8_t> rbsp = toRbsp(sps);
  const std::optional<SpsLayout> layout = layoutOf(rbsp);
  // Existing tags are kept rather than overwritten.
  if (!layout || layout->hasSignalType) return sps;
  BitWriter out;
  if (layout->hasVui) {
    // The old flag bit (0 here) is replaced by the flag set to 1 plus its fields; the copy then
    // resumes just after it, up to but not including the old stop bit.
    out.copy(rbsp, 0, layout->signalFlag);
    writeSignalType(out, colour);
    out.copy(rbsp, layout->signalFlag + 1, layout->stopBit);
  } else {
    out.copy(rbsp, 0, layout->vuiFlag);
    out.bit(1);  // vui_parameters_present_flag
    out.bit(0);  // aspect_ratio_info_present_flag
    out.bit(0);  // overscan_info_present_flag
    writeSignalType(out, colour);
    // chroma location, timing, NAL and VCL HRD, picture structure,
    // bitstream restriction: none.
    out.bits(0, 6);
    out.copy(rbsp, layout->vuiFlag + 1, layout->stopBit);
  }
  // The old trailing bits were not copied, so a new stop bit and alignment close the unit.
  out.trailingBits();
  return fromRbsp(out.bytes());
}

bool readColourDescription(const QByteArray& sps, ColourDescription* colour) {
  const std::vector<std::uint8_t> rbsp = toRbsp(sps);
  const std::optional<SpsLayout> layout = layoutOf(rbsp);
  if (!layout || !layout->hasSignalType) return false;
  BitReader r(rbsp);
  // Skips everything up to and including video_signal_type_present_flag, then video_format.
  r.bits(int(layout->signalFlag + 1));
  r.bits(3);
  ColourDescription read;
  read.fullRange = r.bit() != 0;
  if (r.bit() != 0) {
    read.primaries = std::uint8_t(r.bits(8));
    read.transfer = std::uint8_t(r.bits(8));
    read.matrix = std::uint8_t(r.bits(8));
  } else {
    // colour_description_present_flag unset: all three take code point 2.
    read.primaries = read.transfer = read.matrix = 2;  // unspecified
  }
  if (r.failed()) return false;
  if (colour != nullptr) *colour = read;
  return true;
}

QByteArray withColourDescriptionInStream(const QByteArray& stream,
                                         const ColourDescription& colour) {
  // NAL units start after 00 00 01 (a four-byte start code ends the same way).
  QByteArray out;
  bool changed = false;
  // unitStart stays -1 until the first start code; copied marks how much of stream has already
  // gone into out.
  qsizetype unitStart = -1;
  qsizetype copied = 0;
  const auto finishUnit = [&](qsizetype end) {
    if (unitStart < 0 || unitStart >= end) return;
    // A four-byte start code's leading zero belongs to the next code.
    qsizetype unitEnd = end;
    while (unitEnd > unitStart && stream[unitEnd - 1] == 0) --unitEnd;
    // Only SPS units are rewritten; other units stay in the span copied from stream later.
    if ((std::uint8_t(stream[unitStart]) & 0x1F) != kSpsType) return;
    const QByteArray sps = stream.mid(unitStart, unitEnd - unitStart);
    const QByteArray tagged = withColourDescription(sps, colour);
    if (tagged == sps) return;
    out.append(stream.constData() + copied, unitStart - copied);
    out.append(tagged);
    // The zeros trimmed above are copied from stream together with the next span.
    copied = unitEnd;
    changed = true;
  };
  for (qsizetype i = 0; i + 2 < stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
      finishUnit(i);
      unitStart = i + 3;
      // Continues the scan after the 01, so the start code's own bytes are not matched again.
      i += 2;
    }
  }
  finishUnit(stream.size());
  // Returning stream shares its data, so a caller can tell "unchanged" by comparing data pointers.
  if (!changed) return stream;
  out.append(stream.constData() + copied, stream.size() - copied);
  return out;
}

}  // namespace orvex::gst
