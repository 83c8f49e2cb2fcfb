// The emulated cameras of one profile file (JSON), checked whole before any
// device exists: a profile either loads completely or gives one line that
// names the bad value. See the README's "Emulated UVC webcams".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace uvc_emulator {

// A frame interval in seconds, num / den (1/30 for 30 fps).
struct Interval {
  uint32_t num = 1;
  uint32_t den = 30;
  [[nodiscard]] double seconds() const { return double(num) / den; }
};

struct FrameSize {
  uint32_t width_px = 0;
  uint32_t height_px = 0;
  std::vector<Interval> intervals;  // fastest first, as uvcvideo lists them
};

struct Format {
  uint32_t fourcc = 0;  // V4L2_PIX_FMT_*
  std::vector<FrameSize> sizes;
};

enum class ControlType { kInteger, kBoolean, kMenu, kButton };

struct Control {
  std::string id;  // as `v4l2-ctl --list-ctrls` names it
  ControlType type = ControlType::kInteger;
  int32_t min = 0;
  int32_t max = 0;
  int32_t step = 1;
  int32_t default_value = 0;
  int32_t value = 0;               // when plugged
  std::vector<std::string> items;  // menu entries, index = value
};

enum class HangPoint { kNone, kOpen, kStreamOn };

struct Faults {
  std::optional<double> busy_for_s;  // negative: for ever
  bool open_denied = false;          // "open": "EACCES"
  bool no_bandwidth = false;         // "streamon": "ENOSPC"
  HangPoint hang = HangPoint::kNone;
  std::optional<double> unplug_after_s;
};

struct Node {
  std::vector<Format> formats;
  std::vector<Control> controls;
  Faults faults;
};

struct Camera {
  std::string name;
  uint16_t vendor = 0;
  uint16_t product = 0;
  std::optional<std::string> serial;
  int bus = 1;
  std::string port_path;  // after "<bus>-": "2" or "1.4"
  int speed_mbps = 480;
  std::vector<Node> nodes;

  [[nodiscard]] std::string port() const { return std::to_string(bus) + "-" + port_path; }
  // "<vendor>:<product>:<serial or port>", lower-case hex: the pattern's tag.
  [[nodiscard]] std::string key() const;
};

struct Profile {
  std::vector<Camera> cameras;
};

// Either the profile or a one-line reason, naming where in the file it is.
using ProfileResult = std::variant<Profile, std::string>;

ProfileResult ParseProfile(const std::string& text);
ProfileResult LoadProfile(const std::string& path);

// "YUYV" for V4L2_PIX_FMT_YUYV: what a profile calls a format.
std::string FourccName(uint32_t fourcc);

}  // namespace uvc_emulator
