/*
 * Reads the JSON fixture that ORVEX_SIMULATION names into validated CameraEntry lists, and watches
 * that file so listeners learn when the list changes. ParseFixture walks the "cameras" list.
 * ParseEntry and ParseFormat check each entry, and a bad entry is skipped with a reason.
 * AppendJson writes "controls" back out as compact text. ReadFixtureCameras adds the size limit,
 * numbered made-up device paths and warnings that print only when they change, all under
 * g_read_mutex. FixtureWatcher runs one poll thread per generation, compares stat-derived file
 * states, and calls listeners under mutex_ only when the parsed list differs from the last one.
 */
#include "virtual_camera_fixture.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <sstream>

#include "platform/fixture/json_reader.h"

namespace pivora_vcam {
namespace {

namespace json = orvex_core::json;

constexpr int kMaxSide_px = 8192;
constexpr double kMaxFps = 240;
// Used when "microphone" is true, or is an object without "tone_hz".
constexpr double kDefaultToneHz = 440;
constexpr double kMaxToneHz = 20000;
// 16 MiB. ReadFixtureCameras reads one byte beyond this, so a file of exactly this size is
// accepted and a larger one is refused.
constexpr std::streamsize kMaxFixtureSize_bytes = 16 * 1024 * 1024;

// Accepts only a JSON number that carries an exact integer within [min, max]. A missing value, a
// non-number, a fractional number such as 2.5 and an out-of-range one all give nullopt.
std::optional<int> WholeNumber(const json::Value* value, int min, int max) {
  if (value == nullptr) return std::nullopt;
  const json::Number* number = value->get_if<json::Number>();
  if (number == nullptr || !number->integer || *number->integer < min || *number->integer > max) {
    return std::nullopt;
  }
  return static_cast<int>(*number->integer);
}

// Null when the value is absent or is not a JSON string.
const std::string* Text(const json::Value* value) {
  return value == nullptr ? nullptr : value->get_if<std::string>();
}

// Frame rates as the fractions cameras report: whole numbers as N/1, the NTSC
// family (29.97 and so on) as N*1000/1001, anything else to a thousandth.
std::pair<int, int> FpsFraction(double fps) {
  const double whole = std::round(fps);
  // Example: 29.97 is not whole (30 is 0.03 off). round(29.97*1.001) = 30, and 30*1000/1001 ≈
  // 29.97003 is within 1e-3, so the result is 30000/1001. For 12.5 neither test passes, so
  // 12500/1000 is reduced by gcd 500 to 25/2.
  if (std::fabs(fps - whole) < 1e-9) return {static_cast<int>(whole), 1};
  const double ntsc = std::round(fps * 1.001);
  if (std::fabs(fps - ntsc * 1000 / 1001) < 1e-3) return {static_cast<int>(ntsc) * 1000, 1001};
  int numerator = static_cast<int>(std::lround(fps * 1000));
  int denominator = 1000;
  const int divisor = std::gcd(numerator, denominator);
  return {numerator / divisor, denominator / divisor};
}

// Why the entry is unusable, or empty when `format` was filled in.
std::string ParseFormat(const json::Value& value, CameraFormat& format) {
  if (value.get_if<json::Object>() == nullptr) return "a format is not an object";
  const std::string* pixel = Text(value.Find("pixel_format"));
  if (pixel != nullptr && *pixel == "YUY2") {
    format.pixel_format = PixelFormat::kYuy2;
  } else if (pixel != nullptr && *pixel == "MJPEG") {
    format.pixel_format = PixelFormat::kMjpeg;
  } else {
    return "a format's \"pixel_format\" is not YUY2 or MJPEG";
  }
  const std::optional<int> width = WholeNumber(value.Find("width"), 2, kMaxSide_px);
  const std::optional<int> height = WholeNumber(value.Find("height"), 2, kMaxSide_px);
  if (!width || !height) {
    return "a format's \"width\" and \"height\" must be whole numbers from 2 to " +
           std::to_string(kMaxSide_px);
  }
  format.width_px = *width;
  format.height_px = *height;
  const json::Value* fps_value = value.Find("fps");
  const json::Number* fps = fps_value == nullptr ? nullptr : fps_value->get_if<json::Number>();
  // Written as a negated range test so that NaN, which fails every comparison, is rejected too.
  if (fps == nullptr || !(fps->value >= 1 && fps->value <= kMaxFps)) {
    return "a format's \"fps\" must be a number from 1 to 240";
  }
  std::tie(format.fps_numerator, format.fps_denominator) = FpsFraction(fps->value);
  return {};
}

// `value` as compact JSON text (what the fixture said, to hand on).
void AppendJson(const json::Value& value, std::string& out) {
  if (value.IsNull()) {
    out += "null";
  } else if (const bool* flag = value.get_if<bool>()) {
    out += *flag ? "true" : "false";
  } else if (const json::Number* number = value.get_if<json::Number>()) {
    // Integers print exactly. Other numbers use %.17g, which has enough digits to read back as the
    // same double.
    if (number->integer) {
      out += std::to_string(*number->integer);
    } else {
      char text[32];
      std::snprintf(text, sizeof text, "%.17g", number->value);
      out += text;
    }
  } else if (const std::string* text = value.get_if<std::string>()) {
    out += '"';
    for (const char c : *text) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += c;
      } else if (static_cast<unsigned char>(c) < 0x20) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
        out += escaped;
      } else {
        out += c;
      }
    }
    out += '"';
  } else if (const json::Array* items = value.get_if<json::Array>()) {
    out += '[';
    for (size_t i = 0; i < items->size(); ++i) {
      if (i > 0) out += ',';
      AppendJson((*items)[i], out);
    }
    out += ']';
  } else if (const json::Object* members = value.get_if<json::Object>()) {
    out += '{';
    for (size_t i = 0; i < members->size(); ++i) {
      if (i > 0) out += ',';
      // The key is wrapped in a string Value so that it gets the same quoting and escaping as
      // string values. Members come out in the order the object stores them.
      AppendJson(json::Value(json::Value::Variant((*members)[i].first)), out);
      out += ':';
      AppendJson((*members)[i].second, out);
    }
    out += '}';
  }
}

// Returns the first problem found, or an empty string. On failure `entry` may be partly filled,
// and ParseFixture then discards it.
std::string ParseEntry(const json::Value& value, CameraEntry& entry) {
  if (value.get_if<json::Object>() == nullptr) return "not an object";
  const std::string* name = Text(value.Find("name"));
  // A name made only of whitespace is refused. A name that has other characters is stored with its
  // whitespace untouched.
  if (name == nullptr || name->find_first_not_of(" \t\r\n") == std::string::npos) {
    return "no \"name\"";
  }
  entry.name = *name;
  if (const json::Value* lens = value.Find("lens"); lens != nullptr) {
    const std::string* text = Text(lens);
    if (text == nullptr || (*text != "front" && *text != "back" && *text != "external")) {
      return "\"lens\" is not front, back or external";
    }
    entry.lens = *text;
  }
  CameraFormat native;
  const json::Value* width = value.Find("width");
  const json::Value* height = value.Find("height");
  // If either size key is present, both must be valid. If neither is, `native` keeps
  // CameraFormat's defaults (YUY2, 1280x720, 30/1).
  if (width != nullptr || height != nullptr) {
    const std::optional<int> w = WholeNumber(width, 2, kMaxSide_px);
    const std::optional<int> h = WholeNumber(height, 2, kMaxSide_px);
    if (!w || !h) {
      return "\"width\" and \"height\" must be whole numbers from 2 to " +
             std::to_string(kMaxSide_px);
    }
    native.width_px = *w;
    native.height_px = *h;
  }
  if (const json::Value* formats = value.Find("formats"); formats != nullptr) {
    const json::Array* list = formats->get_if<json::Array>();
    if (list == nullptr || list->empty()) return "\"formats\" is not a non-empty list";
    for (const json::Value& item : *list) {
      CameraFormat format;
      if (std::string why = ParseFormat(item, format); !why.empty()) return why;
      entry.formats.push_back(format);
    }
  } else {
    // The top-level size is used only when "formats" is absent. When "formats" is present, the
    // top-level width and height are still checked but ignored.
    entry.formats.push_back(native);
  }
  // A null id counts as no id. An empty string is refused, so a parsed camera never has an empty
  // usb_instance_id.
  if (const json::Value* id = value.Find("usb_instance_id"); id != nullptr && !id->IsNull()) {
    const std::string* text = Text(id);
    if (text == nullptr || text->empty()) return "\"usb_instance_id\" is not a non-empty string";
    entry.usb_instance_id = *text;
  }
  if (const json::Value* stalled = value.Find("stalled"); stalled != nullptr) {
    const bool* flag = stalled->get_if<bool>();
    if (flag == nullptr) return "\"stalled\" is not true or false";
    entry.stalled = *flag;
  }
  if (const json::Value* path = value.Find("device_path"); path != nullptr && !path->IsNull()) {
    const std::string* text = Text(path);
    if (text == nullptr || text->empty()) return "\"device_path\" is not a non-empty string";
    entry.device_path = *text;
  }
  if (const json::Value* microphone = value.Find("microphone");
      microphone != nullptr && !microphone->IsNull()) {
    if (const bool* flag = microphone->get_if<bool>()) {
      // false leaves microphone_tone_hz unset, which means no microphone.
      if (*flag) entry.microphone_tone_hz = kDefaultToneHz;
    } else if (microphone->get_if<json::Object>() != nullptr) {
      entry.microphone_tone_hz = kDefaultToneHz;
      if (const json::Value* tone = microphone->Find("tone_hz"); tone != nullptr) {
        const json::Number* hz = tone->get_if<json::Number>();
        if (hz == nullptr || !(hz->value > 0 && hz->value <= kMaxToneHz)) {
          return "the microphone's \"tone_hz\" must be a number above 0, at most 20000";
        }
        entry.microphone_tone_hz = hz->value;
      }
    } else {
      return "\"microphone\" is not true, false or an object";
    }
  }
  if (const json::Value* marks = value.Find("sync_marks"); marks != nullptr) {
    const bool* flag = marks->get_if<bool>();
    if (flag == nullptr) return "\"sync_marks\" is not true or false";
    entry.sync_marks = *flag;
  }
  // The camera's controls are the application's to read and check; the
  // camera hands them on as they stand (see CameraEntry::controls_json).
  if (const json::Value* controls = value.Find("controls");
      controls != nullptr && !controls->IsNull()) {
    // Any JSON value is accepted here without checks. controls_json starts empty, so it holds
    // exactly this one value.
    AppendJson(*controls, entry.controls_json);
  }
  return {};
}

std::mutex g_read_mutex;  // guards the two below
std::string g_last_problems;
// Numbers are handed out 0, 1, 2, … in first-seen order and are never erased. An identity that
// leaves the fixture and comes back gets its old path again.
std::map<std::string, int> g_made_up_paths;  // identity key -> number

// Prints only when the problem text differs from the last text. An empty report prints nothing but
// resets the memory, so a problem that comes back is printed again.
void Report(const std::string& problems) {
  if (problems == g_last_problems) return;
  g_last_problems = problems;
  if (!problems.empty()) std::fprintf(stderr, "pivora virtual camera: %s\n", problems.c_str());
}

// The status the watcher compares: a rewrite by rename changes the inode, an
// in-place rewrite the size or the modification time.
std::string FileState(const std::string& path) {
  struct stat info {};
  // Every missing or unstat-able file shares the state "none", so no change is seen while the file
  // stays absent.
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return "none";
  std::ostringstream state;
  state << info.st_dev << ':' << info.st_ino << ':' << info.st_size << ':' << info.st_mtim.tv_sec
        << '.' << info.st_mtim.tv_nsec << ':' << info.st_ctim.tv_sec << '.' << info.st_ctim.tv_nsec;
  return state.str();
}

std::string FixturePath() {
  const char* path = std::getenv("ORVEX_SIMULATION");
  // An empty result means no fixture, and the readers then give no cameras.
  return path != nullptr ? path : "";
}

}  // namespace

std::string CameraEntry::Key() const {
  // Unit separators keep "a" + "bc" apart from "ab" + "c".
  return name + '\x1f' + (usb_instance_id ? "1" + *usb_instance_id : "0") + '\x1f' +
         std::to_string(index);
}

std::optional<CameraEntry> FindCamera(const std::vector<CameraEntry>& cameras,
                                      const std::string& name,
                                      const std::optional<std::string>& usb_instance_id,
                                      unsigned index, bool with_microphone) {
  for (const CameraEntry& camera : cameras) {
    // Cameras without a microphone are skipped before the name test, so an empty name with
    // with_microphone returns the first camera that has one.
    if (with_microphone && !camera.microphone_tone_hz) continue;
    if (name.empty()) return camera;
    // An absent id matches only an absent id. `index` is compared after conversion to int.
    if (camera.name == name && camera.usb_instance_id == usb_instance_id &&
        camera.index == static_cast<int>(index)) {
      return camera;
    }
  }
  return std::nullopt;
}

FixtureContent ParseFixture(std::string_view text,
                            const std::function<std::string(const std::string&)>& path_for) {
  FixtureContent content;
  json::ParseResult parsed = json::Parse(text);
  if (!parsed.value || parsed.value->get_if<json::Object>() == nullptr) {
    content.problems = "the fixture is not a JSON object (" +
                       (parsed.value ? std::string("another value") : parsed.error) + ")";
    return content;
  }
  const json::Value* cameras = parsed.value->Find("cameras");
  // A missing or null "cameras" key is not a problem: the result is simply no cameras and an empty
  // problems text.
  if (cameras == nullptr || cameras->IsNull()) return content;
  const json::Array* list = cameras->get_if<json::Array>();
  if (list == nullptr) {
    content.problems = "\"cameras\" is not a list";
    return content;
  }
  std::map<std::pair<std::string, std::optional<std::string>>, int> seen;
  for (size_t i = 0; i < list->size(); ++i) {
    CameraEntry entry;
    if (std::string why = ParseEntry((*list)[i], entry); !why.empty()) {
      if (!content.problems.empty()) content.problems += "; ";
      // `i` counts every element of the list, skipped ones included, so the number matches the
      // element's position in the file.
      content.problems += "camera " + std::to_string(i) + " skipped: " + why;
      continue;
    }
    // Counting starts at 0 per (name, id) pair and counts only accepted entries, so a skipped
    // duplicate uses no index. The index must be set before Key() is used for the path.
    entry.index = seen[{entry.name, entry.usb_instance_id}]++;
    if (entry.device_path.empty()) entry.device_path = path_for(entry.Key());
    content.cameras.push_back(std::move(entry));
  }
  return content;
}

std::vector<CameraEntry> ReadFixtureCameras() {
  return ReadFixtureCameras(FixturePath());
}

std::vector<CameraEntry> ReadFixtureCameras(const std::string& path) {
  std::lock_guard lock(g_read_mutex);
  // With no path, the last warning is cleared and nothing is printed.
  if (path.empty()) {
    Report({});
    return {};
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    Report("cannot read the fixture " + path);
    return {};
  }
  // The buffer is one byte larger than the limit, so an oversized file shows up as gcount() above
  // the limit.
  std::string text(kMaxFixtureSize_bytes + 1, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A short file sets eof and fail but not bad, so only a real read error is refused here.
  if (file.bad()) {
    Report("cannot read the fixture " + path);
    return {};
  }
  if (file.gcount() > kMaxFixtureSize_bytes) {
    Report("the fixture " + path + " is too large");
    return {};
  }
  text.resize(static_cast<size_t>(file.gcount()));
  // Runs under g_read_mutex, which also guards g_made_up_paths.
  FixtureContent content = ParseFixture(text, [](const std::string& key) {
    const auto [it, added] = g_made_up_paths.emplace(key, static_cast<int>(g_made_up_paths.size()));
    return "/dev/pivora-virtual-" + std::to_string(it->second);
  });
  Report(content.problems.empty() ? std::string() : std::string(path) + ": " + content.problems);
  return std::move(content.cameras);
}

FixtureWatcher& FixtureWatcher::Instance() {
  static FixtureWatcher* const instance = new FixtureWatcher;  // never destroyed: see the header
  return *instance;
}

std::pair<int, std::vector<CameraEntry>> FixtureWatcher::Subscribe(Listener listener) {
  std::lock_guard lock(mutex_);
  if (listeners_.empty()) {
    // Nobody watched: start from the file as it is now, on a new thread. A
    // previous thread sees the generation change and ends by itself.
    path_ = FixturePath();
    file_state_ = FileState(path_);
    // Reads the file while mutex_ is held, which takes g_read_mutex inside it. Subscribe returns a
    // copy of cameras_ taken under the same lock, so no change is lost between the copy and the
    // first notification.
    cameras_ = ReadFixtureCameras(path_);
    // Each thread carries its own generation. Only the newest generation keeps polling.
    std::thread(&FixtureWatcher::Run, this, ++generation_).detach();
  }
  const int id = next_id_++;
  listeners_.emplace(id, std::move(listener));
  return {id, cameras_};
}

void FixtureWatcher::Unsubscribe(int id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
  if (listeners_.empty()) {
    // Moving the generation on and waking the thread makes it return at once instead of after its
    // next poll. Holding mutex_ here is what makes the call wait for a listener that is still
    // running.
    ++generation_;
    wake_.notify_all();
  }
}

void FixtureWatcher::Run(uint64_t generation) {
  std::unique_lock lock(mutex_);
  while (true) {
    // The lock is released only while the thread waits. It returns on timeout or as soon as the
    // generation changes.
    wake_.wait_for(lock, kPollInterval, [&] { return generation_ != generation; });
    if (generation_ != generation) return;
    std::string state = FileState(path_);
    if (state == file_state_) continue;
    // The new state is stored even when the list turns out to be the same, for example when only
    // other readers' keys changed, so the same rewrite is not parsed again.
    file_state_ = std::move(state);
    std::vector<CameraEntry> cameras = ReadFixtureCameras(path_);
    if (cameras == cameras_) continue;
    cameras_ = std::move(cameras);
    // Listeners run with mutex_ held, one after another, which is why they must not call Subscribe
    // or Unsubscribe.
    for (const auto& [id, listener] : listeners_) listener(cameras_);
  }
}

}  // namespace pivora_vcam
