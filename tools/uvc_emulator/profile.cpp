/*
 * Turns a profile's JSON text into a checked Profile, or into one error line that names where in
 * the file the problem is. Parsing walks the tree top-down with one parser per level. Each parser
 * receives a `where` path such as "cameras[0].nodes[1].formats[0]" and extends it before
 * descending, so a failure deep in the tree reports its full location. Every failure is thrown as
 * ProfileError from the shared Fail helper and caught only in ParseProfile, so a caller never
 * receives a half-built Profile. LoadProfile reads a file and defers to ParseProfile, and
 * FourccName reads the same name/code table that ParseFormat uses.
 */
#include "profile.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <set>
#include <sstream>

#include "camera_controls.h"
#include "platform/fixture/json_reader.h"

namespace uvc_emulator {
namespace {

namespace json = orvex_core::json;

// One row of the table that ParseFormat searches by name and FourccName searches by code.
struct FourccEntry {
  const char* name;
  uint32_t fourcc;
};
// Names are matched exactly and case-sensitively, so "yuyv" is rejected; a new row also belongs in
// ParseFormat's error text, which lists the names by hand.
constexpr FourccEntry kFourccs[] = {
    {"YUYV", V4L2_PIX_FMT_YUYV}, {"MJPG", V4L2_PIX_FMT_MJPEG}, {"H264", V4L2_PIX_FMT_H264},
    {"GREY", V4L2_PIX_FMT_GREY}, {"Y10", V4L2_PIX_FMT_Y10},    {"Y12", V4L2_PIX_FMT_Y12},
    {"Y16", V4L2_PIX_FMT_Y16},   {"NV12", V4L2_PIX_FMT_NV12},
};

// Thrown inside the parser only; ParseProfile turns it into its text.
struct ProfileError {
  // Already in the form "<path>: <problem>", ready to hand back as the result.
  std::string message;
};

// All validation errors go through here, e.g. "cameras[0].vendor: must be 1 to 4 hex digits, e.g.
// \"3a11\"".
[[noreturn]] void Fail(const std::string& where, const std::string& what) {
  throw ProfileError{where + ": " + what};
}

// Each As* helper returns a typed view of a JSON value or fails at `where`; the returned
// references point into the parsed tree, so they are valid only while ParseProfile's parse result
// lives.
const json::Object& AsObject(const json::Value& value, const std::string& where) {
  const auto* object = value.get_if<json::Object>();
  if (object == nullptr) Fail(where, "must be an object");
  return *object;
}

const json::Array& AsArray(const json::Value& value, const std::string& where) {
  const auto* array = value.get_if<json::Array>();
  if (array == nullptr) Fail(where, "must be a list");
  return *array;
}

std::string AsString(const json::Value& value, const std::string& where) {
  const auto* text = value.get_if<std::string>();
  if (text == nullptr) Fail(where, "must be a string");
  return *text;
}

double AsNumber(const json::Value& value, const std::string& where) {
  const auto* number = value.get_if<json::Number>();
  if (number == nullptr) Fail(where, "must be a number");
  return number->value;
}

// Accepts only numbers for which the reader filled `integer`, then checks the inclusive range
// [min, max], naming both bounds when it fails.
int64_t AsInteger(const json::Value& value, const std::string& where, int64_t min, int64_t max) {
  const auto* number = value.get_if<json::Number>();
  if (number == nullptr || !number->integer) Fail(where, "must be a whole number");
  if (*number->integer < min || *number->integer > max) {
    Fail(where, "must be from " + std::to_string(min) + " to " + std::to_string(max));
  }
  return *number->integer;
}

// Rejects keys outside `known`: a misspelt fault must not pass unnoticed.
void CheckKeys(const json::Object& object, std::initializer_list<const char*> known,
               const std::string& where) {
  // Any key not in `known` fails at its first occurrence, so optional keys can only be spelt one
  // way.
  for (const auto& [key, value] : object) {
    if (std::none_of(known.begin(), known.end(), [&](const char* k) { return key == k; })) {
      Fail(where, "unknown key \"" + key + "\"");
    }
  }
}

// Linear search that returns the first member in iteration order with that key, or null; callers
// read null as "absent, use the default".
const json::Value* Member(const json::Object& object, std::string_view key) {
  for (const auto& [k, v] : object) {
    if (k == key) return &v;
  }
  return nullptr;
}

// Like Member, but an absent key fails at the parent's path and names the key.
const json::Value& Required(const json::Object& object, const char* key, const std::string& where) {
  const json::Value* value = Member(object, key);
  if (value == nullptr) Fail(where, std::string("missing \"") + key + "\"");
  return *value;
}

// Upper- and lower-case digits are both accepted, so "FF" and "ff" give the same id; at most four
// digits keep the value within 16 bits, so the cast cannot truncate.
uint16_t ParseHexId(const json::Value& value, const std::string& where) {
  const std::string text = AsString(value, where);
  if (text.empty() || text.size() > 4 ||
      text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    Fail(where, "must be 1 to 4 hex digits, e.g. \"3a11\"");
  }
  return uint16_t(std::stoul(text, nullptr, 16));
}

// A frame rate as the interval uvcvideo would report: 7.5 fps is 2/15 s.
Interval ToInterval(double fps, const std::string& where) {
  // The negated form also rejects NaN, which fails both comparisons.
  if (!(fps > 0 && fps <= 1000)) Fail(where, "frame rate must be above 0 and at most 1000");
  // The rate is rounded to thousandths and the fraction milli_fps/1000 is reduced: 7.5 fps gives
  // 7500, gcd(7500, 1000) = 500, so the interval is 1000/500 over 7500/500, i.e. 2/15 s; 30 fps
  // gives 30000 and gcd 1000, so 1/30.
  const auto milli_fps = uint32_t(std::lround(fps * 1000));
  const uint32_t divisor = std::gcd(milli_fps, 1000U);
  return {1000U / divisor, milli_fps / divisor};
}

// Width must be 2..8192 and even, height 1..8192, and fps a non-empty list of numbers.
FrameSize ParseSize(const json::Value& value, const std::string& where) {
  const auto& object = AsObject(value, where);
  CheckKeys(object, {"width", "height", "fps"}, where);
  FrameSize size;
  size.width_px = uint32_t(AsInteger(Required(object, "width", where), where + ".width", 2, 8192));
  size.height_px =
      uint32_t(AsInteger(Required(object, "height", where), where + ".height", 1, 8192));
  if (size.width_px % 2 != 0) Fail(where + ".width", "must be even");
  const auto& rates = AsArray(Required(object, "fps", where), where + ".fps");
  if (rates.empty()) Fail(where + ".fps", "must list at least one frame rate");
  for (std::size_t i = 0; i < rates.size(); ++i) {
    const std::string at = where + ".fps[" + std::to_string(i) + "]";
    size.intervals.push_back(ToInterval(AsNumber(rates[i], at), at));
  }
  // Sorting by duration, shortest first, puts the fastest rate first whatever order the file
  // gives; duplicate rates are kept.
  std::sort(size.intervals.begin(), size.intervals.end(),
            [](const Interval& a, const Interval& b) { return a.seconds() < b.seconds(); });
  return size;
}

// Sizes are parsed in file order, and duplicate sizes within a format are not rejected.
Format ParseFormat(const json::Value& value, const std::string& where) {
  const auto& object = AsObject(value, where);
  CheckKeys(object, {"fourcc", "sizes"}, where);
  Format format;
  const std::string name = AsString(Required(object, "fourcc", where), where + ".fourcc");
  const auto* entry = std::find_if(std::begin(kFourccs), std::end(kFourccs),
                                   [&](const FourccEntry& e) { return name == e.name; });
  if (entry == std::end(kFourccs)) {
    Fail(where + ".fourcc",
         "unknown \"" + name + "\" (YUYV, MJPG, H264, GREY, Y10, Y12, Y16 or NV12)");
  }
  format.fourcc = entry->fourcc;
  const auto& sizes = AsArray(Required(object, "sizes", where), where + ".sizes");
  if (sizes.empty()) Fail(where + ".sizes", "must list at least one size");
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    format.sizes.push_back(ParseSize(sizes[i], where + ".sizes[" + std::to_string(i) + "]"));
  }
  // NV12 also needs even heights; widths are already even from ParseSize.
  if (format.fourcc == V4L2_PIX_FMT_NV12) {
    for (const FrameSize& size : format.sizes) {
      if (size.height_px % 2 != 0) Fail(where + ".sizes", "NV12 heights must be even");
    }
  }
  return format;
}

// The id must pass IsKnownControl and `type` picks the range: int reads required min and max plus
// an optional step (default 1); bool fixes 0..1; menu gives 0..items-1, so three items give max 2;
// button keeps min and max at 0 and sets step to 0.
Control ParseControl(const json::Value& value, const std::string& where) {
  const auto& object = AsObject(value, where);
  CheckKeys(object, {"id", "type", "min", "max", "step", "default", "value", "items"}, where);
  Control control;
  control.id = AsString(Required(object, "id", where), where + ".id");
  if (!IsKnownControl(control.id)) Fail(where + ".id", "unknown control \"" + control.id + "\"");
  const std::string type = AsString(Required(object, "type", where), where + ".type");
  constexpr int64_t kMin = INT32_MIN;
  constexpr int64_t kMax = INT32_MAX;
  // An optional int32 member: when absent it yields the fallback, and when present it must be a
  // whole number within int32.
  auto integer = [&](const char* key, int64_t fallback) {
    const json::Value* member = Member(object, key);
    return member == nullptr ? fallback : AsInteger(*member, where + "." + key, kMin, kMax);
  };
  if (type == "int") {
    control.type = ControlType::kInteger;
    control.min = int32_t(AsInteger(Required(object, "min", where), where + ".min", kMin, kMax));
    control.max = int32_t(AsInteger(Required(object, "max", where), where + ".max", kMin, kMax));
    control.step = int32_t(integer("step", 1));
    if (control.min > control.max || control.step < 1) {
      Fail(where, "needs min <= max and step >= 1");
    }
  } else if (type == "bool") {
    control.type = ControlType::kBoolean;
    control.max = 1;
  } else if (type == "menu") {
    control.type = ControlType::kMenu;
    const auto& items = AsArray(Required(object, "items", where), where + ".items");
    if (items.empty()) Fail(where + ".items", "must list at least one entry");
    for (std::size_t i = 0; i < items.size(); ++i) {
      control.items.push_back(AsString(items[i], where + ".items[" + std::to_string(i) + "]"));
    }
    control.max = int32_t(control.items.size()) - 1;
  } else if (type == "button") {
    control.type = ControlType::kButton;
    control.step = 0;
  } else {
    Fail(where + ".type", "unknown \"" + type + "\" (int, bool, menu or button)");
  }
  // Read after the type branch so that its fallback is the min that branch settled; `value` then
  // falls back to the default.
  control.default_value = int32_t(integer("default", control.min));
  control.value = int32_t(integer("value", control.default_value));
  // Buttons skip the range check, so any default or value given for them is kept.
  if (control.type != ControlType::kButton &&
      (control.default_value < control.min || control.default_value > control.max ||
       control.value < control.min || control.value > control.max)) {
    Fail(where, "default and value must lie in the control's range");
  }
  return control;
}

// Every key is optional and leaves its Faults default when absent; "open" and "streamon" each
// accept one error name and become flags, busy_for_s takes any number, and unplug_after_s must not
// be negative.
Faults ParseFaults(const json::Value& value, const std::string& where) {
  const auto& object = AsObject(value, where);
  CheckKeys(object, {"busy_for_s", "open", "streamon", "hang", "unplug_after_s"}, where);
  Faults faults;
  if (const json::Value* busy = Member(object, "busy_for_s")) {
    faults.busy_for_s = AsNumber(*busy, where + ".busy_for_s");
  }
  if (const json::Value* open = Member(object, "open")) {
    if (AsString(*open, where + ".open") != "EACCES") Fail(where + ".open", "must be \"EACCES\"");
    faults.open_denied = true;
  }
  if (const json::Value* streamon = Member(object, "streamon")) {
    if (AsString(*streamon, where + ".streamon") != "ENOSPC") {
      Fail(where + ".streamon", "must be \"ENOSPC\"");
    }
    faults.no_bandwidth = true;
  }
  if (const json::Value* hang = Member(object, "hang")) {
    const std::string point = AsString(*hang, where + ".hang");
    if (point == "open") {
      faults.hang = HangPoint::kOpen;
    } else if (point == "streamon") {
      faults.hang = HangPoint::kStreamOn;
    } else {
      Fail(where + ".hang", "must be \"open\" or \"streamon\"");
    }
  }
  if (const json::Value* unplug = Member(object, "unplug_after_s")) {
    faults.unplug_after_s = AsNumber(*unplug, where + ".unplug_after_s");
    if (*faults.unplug_after_s < 0) Fail(where + ".unplug_after_s", "must not be negative");
  }
  return faults;
}

// formats must be a non-empty list with no fourcc twice; controls may be absent or empty, but no
// id may appear twice; faults is optional.
Node ParseNode(const json::Value& value, const std::string& where) {
  const auto& object = AsObject(value, where);
  CheckKeys(object, {"formats", "controls", "faults"}, where);
  Node node;
  const auto& formats = AsArray(Required(object, "formats", where), where + ".formats");
  if (formats.empty()) Fail(where + ".formats", "must list at least one format");
  std::set<uint32_t> seen;
  for (std::size_t i = 0; i < formats.size(); ++i) {
    const std::string at = where + ".formats[" + std::to_string(i) + "]";
    node.formats.push_back(ParseFormat(formats[i], at));
    // insert reports false when the fourcc was already seen, so the second listing is the one
    // named.
    if (!seen.insert(node.formats.back().fourcc).second) Fail(at, "format listed twice");
  }
  if (const json::Value* controls = Member(object, "controls")) {
    const auto& list = AsArray(*controls, where + ".controls");
    std::set<std::string> ids;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string at = where + ".controls[" + std::to_string(i) + "]";
      node.controls.push_back(ParseControl(list[i], at));
      if (!ids.insert(node.controls.back().id).second) Fail(at, "control listed twice");
    }
  }
  if (const json::Value* faults = Member(object, "faults")) {
    node.faults = ParseFaults(*faults, where + ".faults");
  }
  return node;
}

// name, vendor, product, port and a non-empty nodes list are required; serial and speed are
// optional, and speed otherwise keeps the Camera default.
Camera ParseCamera(const json::Value& value, const std::string& where) {
  const auto& object = AsObject(value, where);
  CheckKeys(object, {"name", "vendor", "product", "serial", "port", "speed", "nodes"}, where);
  Camera camera;
  camera.name = AsString(Required(object, "name", where), where + ".name");
  if (camera.name.empty() || camera.name.find('\n') != std::string::npos) {
    Fail(where + ".name", "must be one non-empty line");
  }
  camera.vendor = ParseHexId(Required(object, "vendor", where), where + ".vendor");
  camera.product = ParseHexId(Required(object, "product", where), where + ".product");
  if (const json::Value* serial = Member(object, "serial")) {
    camera.serial = AsString(*serial, where + ".serial");
    // These characters are refused; the serial is later written unescaped into key() and into
    // property lines.
    if (camera.serial->empty() || camera.serial->find_first_of(" \n\t=") != std::string::npos) {
      Fail(where + ".serial", "must be non-empty, without blanks or '='");
    }
  }
  const std::string port = AsString(Required(object, "port", where), where + ".port");
  // Accepts "<digits>-<digits and single dots>" with no leading or trailing dot after the dash:
  // "1-1.4" splits at index 1 into bus 1 and port_path "1.4", while "-2", "1-", "1-.4", "1-1..4",
  // "1-1." and "1-2-3" all fail.
  const std::size_t dash = port.find('-');
  bool valid = dash != std::string::npos && dash > 0 && dash + 1 < port.size() &&
               port.find_first_not_of("0123456789") == dash &&
               port.find_first_not_of("0123456789.", dash + 1) == std::string::npos &&
               port.find("..") == std::string::npos && port.back() != '.' && port[dash + 1] != '.';
  if (valid) {
    camera.bus = std::atoi(port.substr(0, dash).c_str());
    camera.port_path = port.substr(dash + 1);
    // Bus must also be 1..127, so "0-1" fails even though its syntax is valid.
    valid = camera.bus >= 1 && camera.bus <= 127;
  }
  if (!valid) Fail(where + ".port", "must be \"<bus>-<port path>\", e.g. \"1-2\" or \"1-1.4\"");
  if (const json::Value* speed = Member(object, "speed")) {
    camera.speed_mbps = int(AsInteger(*speed, where + ".speed", 1, 20000));
  }
  const auto& nodes = AsArray(Required(object, "nodes", where), where + ".nodes");
  if (nodes.empty()) Fail(where + ".nodes", "must list at least one node");
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    camera.nodes.push_back(ParseNode(nodes[i], where + ".nodes[" + std::to_string(i) + "]"));
  }
  return camera;
}

}  // namespace

// Writes vendor and product as four lower-case hex digits with trailing colons, then appends the
// serial or, without one, port(): vendor 0x12, product 0xab, port "1-2" give "0012:00ab:1-2"; the
// 10 characters fit `ids` with its terminator.
std::string Camera::key() const {
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04x:%04x:", vendor, product);
  return ids + serial.value_or(port());
}

// A syntax error returns the reader's message before any check runs; otherwise the root may hold
// only "cameras", a non-empty list whose ports must be unique.
ProfileResult ParseProfile(const std::string& text) {
  json::ParseResult parsed = json::Parse(text);
  if (!parsed.value) return "not valid JSON: " + parsed.error;
  try {
    const auto& root = AsObject(*parsed.value, "profile");
    CheckKeys(root, {"cameras"}, "profile");
    const auto& cameras = AsArray(Required(root, "cameras", "profile"), "cameras");
    if (cameras.empty()) Fail("cameras", "must list at least one camera");
    Profile profile;
    std::set<std::string> ports;
    for (std::size_t i = 0; i < cameras.size(); ++i) {
      const std::string at = "cameras[" + std::to_string(i) + "]";
      profile.cameras.push_back(ParseCamera(cameras[i], at));
      if (!ports.insert(profile.cameras.back().port()).second) {
        Fail(at + ".port", "another camera is on port " + profile.cameras.back().port());
      }
    }
    // A port "1-1.4" hangs below the hub at "1-1": no camera may be that hub.
    for (const std::string& port : ports) {
      for (const std::string& other : ports) {
        // Comparing port.size() + 1 characters against port + "." means "1-1" matches "1-1.4" and
        // "1-1.4.2" but not "1-10".
        if (other.size() > port.size() && other.compare(0, port.size() + 1, port + ".") == 0) {
          Fail("cameras", "port " + other + " would be behind the camera on port " + port);
        }
      }
    }
    return profile;
  } catch (const ProfileError& error) {
    // The message becomes the string alternative, so callers tell success from failure by which
    // alternative the variant holds.
    return error.message;
  }
}

// Binary mode passes the bytes to the JSON reader unchanged; failing to open and a stream error
// while copying both give "cannot read <path>".
ProfileResult LoadProfile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return "cannot read " + path;
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) return "cannot read " + path;
  return ParseProfile(text.str());
}

// A code missing from the table gives "?".
std::string FourccName(uint32_t fourcc) {
  for (const FourccEntry& entry : kFourccs) {
    if (entry.fourcc == fourcc) return entry.name;
  }
  return "?";
}

}  // namespace uvc_emulator
