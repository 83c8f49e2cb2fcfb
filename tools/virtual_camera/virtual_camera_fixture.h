// The virtual cameras' view of the simulation fixture, and the watcher that
// turns rewrites of the fixture into plug and unplug events.
//
// The fixture is the JSON file that ORVEX_SIMULATION names (the same file the
// USB plugin's fixture backend and the simulated capture service read). Only
// its "cameras" list matters here:
//
//   "cameras": [ { "name": "HD Webcam C270",   // required, non-empty; the display name
//                  "lens": "external",          // "front" | "back" | "external" (default)
//                  "width": 1280, "height": 720, // 2..8192 (default 1280x720); the one
//                                               // format when "formats" is absent
//                  "formats": [                 // optional, non-empty, in preference order
//                    { "pixel_format": "YUY2",  // "YUY2" | "MJPEG"
//                      "width": 1920, "height": 1080, // 2..8192
//                      "fps": 30 } ],           // 1..240, may be fractional (29.97)
//                  "usb_instance_id": "USB\\VID_3A11&PID_0101\\DEMO0001", // optional: the
//                                               // USB device the camera belongs to
//                  "device_path": "/dev/video4", // optional; else "/dev/pivora-virtual-<n>"
//                  "controls": [ ... ],         // optional: the camera's own controls, as
//                                               // the application's fixture controls read
//                                               // them; handed on as JSON text in the
//                                               // device property "pivora.controls"
//                  "microphone": true,          // optional: the camera has a microphone
//                                               // that plays a quiet 440 Hz tone; or
//                                               // { "tone_hz": 1000 } for another tone
//                                               // (above 0, at most 20000); false or null:
//                                               // none (see virtual_microphone_src.h)
//                  "sync_marks": true           // optional: the picture turns white and
//                                               // the microphone beeps at every whole
//                                               // second of the clock (see
//                                               // virtual_camera_src.h)
//                } ] }
//
// Keys of the other readers (faults, zoom, orientation) are ignored. A
// missing, unreadable or malformed file gives no camera; a malformed entry is
// skipped; either prints one warning until the problem changes.
//
// A camera's identity is its name, its usb_instance_id and its index among the
// entries with that same name and usb_instance_id, so two identical entries
// are two cameras.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pivora_vcam {

enum class PixelFormat { kYuy2, kMjpeg };

struct CameraFormat {
  PixelFormat pixel_format = PixelFormat::kYuy2;
  int width_px = 1280;
  int height_px = 720;
  int fps_numerator = 30;  // the frame rate as a fraction
  int fps_denominator = 1;
  bool operator==(const CameraFormat&) const = default;
};

struct CameraEntry {
  std::string name;
  std::string lens = "external";
  std::optional<std::string> usb_instance_id;
  std::string device_path;                   // the fixture's, or a made-up path that never exists
  std::vector<CameraFormat> formats;         // at least one
  bool stalled = false;                      // its stream hangs: no frame, no error
  std::string controls_json;                 // the entry's "controls" as compact JSON; empty: none
  std::optional<double> microphone_tone_hz;  // the microphone's tone; absent: no microphone
  bool sync_marks = false;                   // white frames and beeps at whole seconds
  int index = 0;  // among the entries with the same name and usb_instance_id

  // The identity used for plug and unplug (see the file comment).
  [[nodiscard]] std::string Key() const;
  bool operator==(const CameraEntry&) const = default;
};

struct FixtureContent {
  std::vector<CameraEntry> cameras;
  std::string problems;  // empty when the file and every entry were fine
};

// Parses fixture text. `path_for` gives the made-up device path of a camera
// without "device_path" (called with its identity key).
FixtureContent ParseFixture(std::string_view text,
                            const std::function<std::string(const std::string&)>& path_for);

// The camera `name` with that usb_instance_id and index among `cameras`; an
// empty name is the first camera (for gst-launch-1.0), or with
// `with_microphone` the first camera that has a microphone.
std::optional<CameraEntry> FindCamera(const std::vector<CameraEntry>& cameras,
                                      const std::string& name,
                                      const std::optional<std::string>& usb_instance_id,
                                      unsigned index, bool with_microphone = false);

// Reads the file ORVEX_SIMULATION names (or `path`) now (no file: no
// cameras) and prints its problems once per change of them. Made-up device paths are numbered per
// process in the order identities are first seen, so they stay stable while
// the fixture changes. Thread-safe.
std::vector<CameraEntry> ReadFixtureCameras();
std::vector<CameraEntry> ReadFixtureCameras(const std::string& path);

// Polls the fixture's file status every kPollInterval on a thread of its own
// while anyone listens, and calls the listeners with the new camera list when
// it changed. One per process (Instance() is never destroyed, so a running
// thread never meets static destruction at exit).
class FixtureWatcher final {
 public:
  using Listener = std::function<void(const std::vector<CameraEntry>&)>;
  static constexpr std::chrono::milliseconds kPollInterval{150};

  static FixtureWatcher& Instance();

  // Adds a listener and returns its id and the camera list it must start
  // from: every later change is reported to it. Listeners run on the watcher
  // thread, one at a time; they must not call Subscribe or Unsubscribe.
  std::pair<int, std::vector<CameraEntry>> Subscribe(Listener listener);
  // Removes a listener; when this returns it is not running and never runs
  // again. Blocks until a running listener returns, so the caller must not
  // hold anything a listener takes.
  void Unsubscribe(int id);

  FixtureWatcher(const FixtureWatcher&) = delete;
  FixtureWatcher& operator=(const FixtureWatcher&) = delete;

 private:
  FixtureWatcher() = default;
  // The poll loop of one thread; it ends once generation_ moves on (the last
  // listener left, or a new thread took over).
  void Run(uint64_t generation);

  std::mutex mutex_;  // guards everything below; held while listeners run
  std::condition_variable wake_;
  std::map<int, Listener> listeners_;
  int next_id_ = 1;
  uint64_t generation_ = 0;
  std::string path_;  // the fixture, as ORVEX_SIMULATION named it when watching began
  std::vector<CameraEntry> cameras_;  // the last list reported
  std::string file_state_;            // the file status it was read at
};

}  // namespace pivora_vcam
