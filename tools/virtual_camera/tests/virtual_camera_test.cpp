// The virtual cameras through plain GStreamer, the way a media framework
// meets them: a device monitor lists them, a device's element streams into an
// appsink, rewriting the fixture plugs and unplugs them.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace {

// Every timed wait in this file (Monitor::Next, Stream::Pull, Stream::NextError, SoundSink::Pull
// and the pipeline bus pop) uses this bound, so a check that fails costs at most ten seconds per
// call.
constexpr GstClockTime kWait = 10 * GST_SECOND;  // an upper bound only: waits end on events

// Releases the references that Monitor::Devices took. It empties the vector so that no pointer it
// held is released twice.
void UnrefAll(std::vector<GstDevice*>& devices) {
  for (GstDevice* device : devices) gst_object_unref(device);
  devices.clear();
}

// The name is copied into a std::string before the GLib string is freed, so callers own nothing.
std::string DisplayName(GstDevice* device) {
  gchar* name = gst_device_get_display_name(device);
  std::string result = name;
  g_free(name);
  return result;
}

// The value points into `properties`, so it is copied before the structure is freed. A missing
// key, or one that is not a string, reads as "<absent>", which lets tests compare absence as text.
std::string PropertyText(GstDevice* device, const char* key) {
  GstStructure* properties = gst_device_get_properties(device);
  const gchar* value = gst_structure_get_string(properties, key);
  std::string result = value != nullptr ? value : "<absent>";
  gst_structure_free(properties);
  return result;
}

// The caps in GStreamer's serialized form, which the tests compare verbatim. Several structures
// are joined by "; ", as the Desk Cam expectation shows.
std::string CapsText(GstDevice* device) {
  GstCaps* caps = gst_device_get_caps(device);
  gchar* text = gst_caps_to_string(caps);
  std::string result = text;
  g_free(text);
  gst_caps_unref(caps);
  return result;
}

// Stays -1 when the device has no integer "pivora.camera-index". The value is used to order
// devices whose display names are equal.
int Index(GstDevice* device) {
  GstStructure* properties = gst_device_get_properties(device);
  int index = -1;
  gst_structure_get_int(properties, "pivora.camera-index", &index);
  gst_structure_free(properties);
  return index;
}

// Name of the properties structure that marks a device as one of our cameras. Devices() keeps only
// devices whose structure has this name.
constexpr char kCameraDevices[] = "pivora-virtual-camera";
// Same for the microphones, so one monitor can tell the two kinds apart.
constexpr char kMicrophoneDevices[] = "pivora-virtual-microphone";

// A device monitor on device classes (Video/Source unless told), started;
// lists only our devices. GStreamer 1.22 hands a provider's device messages to
// the monitor started last only, so a test that waits for them keeps to one
// monitor.
class Monitor {
 public:
  // Each class becomes a filter with no caps restriction (null caps). A device that matches any
  // one of the filters is listed.
  explicit Monitor(std::initializer_list<const char*> classes = {"Video/Source"})
      : monitor_(gst_device_monitor_new()) {
    for (const char* filter : classes) gst_device_monitor_add_filter(monitor_, filter, nullptr);
    // Start can fail. started_ then stays false, tests assert on started(), and the destructor
    // skips the stop.
    started_ = gst_device_monitor_start(monitor_);
    bus_ = gst_device_monitor_get_bus(monitor_);
  }
  // The monitor is stopped while the object is still referenced, and only then are the bus
  // reference and the monitor reference dropped.
  ~Monitor() {
    if (started_) gst_device_monitor_stop(monitor_);
    gst_object_unref(bus_);
    gst_object_unref(monitor_);
  }
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  bool started() const { return started_; }

  // Our devices of one kind (cameras unless told: the name of their
  // properties structure) by name and index among equal entries; the caller
  // unrefs them.
  std::vector<GstDevice*> Devices(const char* kind = kCameraDevices) const {
    // The sort by (display name, index) makes the order fixed. For example, Desk Cam, Square Cam,
    // Square Cam sort as [Desk Cam, Square Cam #0, Square Cam #1], whatever order the provider
    // reports.
    std::vector<GstDevice*> ours;
    GList* devices = gst_device_monitor_get_devices(monitor_);
    for (GList* item = devices; item != nullptr; item = item->next) {
      auto* device = GST_DEVICE(item->data);
      GstStructure* properties = gst_device_get_properties(device);
      // A device may have no properties at all; such a device, or one whose structure has another
      // name, is not ours.
      if (properties != nullptr && gst_structure_has_name(properties, kind)) {
        ours.push_back(GST_DEVICE(gst_object_ref(device)));
      }
      if (properties != nullptr) gst_structure_free(properties);
    }
    g_list_free_full(devices, gst_object_unref);
    // The comparator calls DisplayName and Index on every comparison. This is cheap enough for the
    // few devices a fixture lists.
    std::sort(ours.begin(), ours.end(), [](GstDevice* a, GstDevice* b) {
      return std::make_pair(DisplayName(a), Index(a)) < std::make_pair(DisplayName(b), Index(b));
    });
    return ours;
  }

  // The display name of the next device added or removed, or "" on time-out.
  std::string Next(GstMessageType type) const {
    // The pop discards queued messages of other types and returns the first match. Waiting for a
    // removal therefore drops any additions queued before it.
    GstMessage* message = gst_bus_timed_pop_filtered(bus_, kWait, type);
    if (message == nullptr) return {};
    GstDevice* device = nullptr;
    // Callers pass only DEVICE_ADDED or DEVICE_REMOVED; any other type is parsed as a removal.
    if (type == GST_MESSAGE_DEVICE_ADDED) {
      gst_message_parse_device_added(message, &device);
    } else {
      gst_message_parse_device_removed(message, &device);
    }
    // Parsing handed us a device reference, which is released together with the message.
    gchar* name = gst_device_get_display_name(device);
    std::string result = name;
    g_free(name);
    gst_object_unref(device);
    gst_message_unref(message);
    return result;
  }

  // Flushing drops every queued message, and turning it off lets new ones queue again. After this,
  // Next() sees only messages caused by later fixture changes.
  void DrainBus() const {
    gst_bus_set_flushing(bus_, TRUE);
    gst_bus_set_flushing(bus_, FALSE);
  }

 private:
  // Owned; released in the destructor after the stop.
  GstDeviceMonitor* monitor_;
  // Our own reference to the monitor's bus, taken once at construction.
  GstBus* bus_;
  bool started_ = false;
};

// An RGB colour as read back from the appsink, 0-255 per channel.
struct Rgb {
  int r, g, b;
};

// One decoded RGB picture.
struct Picture {
  // stride is the byte distance between rows as Stream::Pull computes it, not width * 3.
  int width = 0, height = 0, stride = 0;
  GstClockTime pts = GST_CLOCK_TIME_NONE;
  std::vector<uint8_t> data;
  // Three bytes per pixel in R, G, B order, since the appsink asks for format=RGB. There is no
  // bounds check, so x and y must lie inside the picture. Example: width 320 gives stride 960, and
  // (10, 2) reads bytes 1950..1952.
  Rgb At(int x, int y) const {
    const uint8_t* p = data.data() + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 3;
    return {p[0], p[1], p[2]};
  }
  // Every pixel white (within the conversions' rounding).
  bool AllWhite() const {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const Rgb p = At(x, y);
        if (std::min({p.r, p.g, p.b}) < 245) return false;
      }
    }
    return true;
  }
  // The frame counter from its 32-cell code (see test_pattern.h).
  uint32_t Counter() const {
    // Reads row 6 band + band/2, the middle of the code rows [6 band + band/4, 6 band + 3 band/4).
    // Example: height 480 gives band 60 and row 390.
    const int band = height / 8;
    uint32_t value = 0;
    for (int bit = 0; bit < 32; ++bit) {
      // (2 bit + 1) width / 64 is the centre of cell bit, which spans [bit w/32, (bit+1) w/32).
      // For width 640, bit 0 is read at x = 10 and bit 31 at x = 630. Multiplying before dividing
      // keeps odd widths exact.
      const Rgb cell = At((2 * bit + 1) * width / 64, 6 * band + band / 2);
      // White cells are near 255 and black near 0, so green above 128 reads as 1. Shifting before
      // OR-ing puts the first cell in the most significant bit.
      value = (value << 1) | (cell.g > 128 ? 1U : 0U);
    }
    return value;
  }
};

// Compares each channel on its own and labels every failure with `what`.
void ExpectNear(Rgb actual, Rgb expected, const char* what) {
  // Tolerance for the consumer's conversion back to RGB (videoconvert's
  // integer matrices) and for JPEG.
  constexpr int kTolerance = 10;
  EXPECT_NEAR(actual.r, expected.r, kTolerance) << what;
  EXPECT_NEAR(actual.g, expected.g, kTolerance) << what;
  EXPECT_NEAR(actual.b, expected.b, kTolerance) << what;
}

// A camera element -> capsfilter -> decoder (identity or jpegdec) ->
// videoconvert -> RGB appsink, as a camera application builds it.
class Stream {
 public:
  // The bin takes ownership of the camera element and of the elements made here. Only camera ->
  // capsfilter and videoconvert -> appsink are linked at first; SetFormat adds the decoder between
  // them.
  Stream(GstElement* camera, const std::string& caps) : pipeline_(gst_pipeline_new(nullptr)) {
    camera_ = camera;
    filter_ = gst_element_factory_make("capsfilter", nullptr);
    convert_ = gst_element_factory_make("videoconvert", nullptr);
    sink_ = gst_element_factory_make("appsink", nullptr);
    GstCaps* rgb = gst_caps_from_string("video/x-raw,format=RGB");
    // Caps of RGB on the sink force videoconvert to produce RGB. With sync off, the appsink hands
    // samples over as they arrive instead of waiting on the clock.
    g_object_set(sink_, "caps", rgb, "sync", FALSE, nullptr);
    gst_caps_unref(rgb);
    gst_bin_add_many(GST_BIN(pipeline_), camera_, filter_, convert_, sink_, nullptr);
    gst_element_link_many(camera_, filter_, nullptr);
    gst_element_link(convert_, sink_);
    SetFormat(caps);
    bus_ = gst_element_get_bus(pipeline_);
  }
  // Going to NULL first stops the streaming threads before the pipeline, and with it every element
  // it owns, is released.
  ~Stream() {
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(bus_);
    gst_object_unref(pipeline_);
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // A new format while stopped (READY or NULL): the capsfilter's caps and the
  // decoder that fits them.
  void SetFormat(const std::string& caps_text) {
    // On a repeated call, the old decoder is unlinked and put into NULL before the bin drops it.
    // An element must be in NULL when its last reference goes.
    if (decoder_ != nullptr) {
      gst_element_unlink_many(filter_, decoder_, convert_, nullptr);
      gst_element_set_state(decoder_, GST_STATE_NULL);
      gst_bin_remove(GST_BIN(pipeline_), decoder_);
    }
    // JPEG caps need jpegdec; anything else is raw, and identity passes it straight to
    // videoconvert.
    const bool jpeg = caps_text.starts_with("image/jpeg");
    decoder_ = gst_element_factory_make(jpeg ? "jpegdec" : "identity", nullptr);
    gst_bin_add(GST_BIN(pipeline_), decoder_);
    GstCaps* caps = gst_caps_from_string(caps_text.c_str());
    g_object_set(filter_, "caps", caps, nullptr);
    gst_caps_unref(caps);
    // The order filter -> decoder -> convert completes the chain that the constructor left open.
    gst_element_link_many(filter_, decoder_, convert_, nullptr);
    // Brings the new decoder to the pipeline's state: NULL at construction, READY after Ready().
    gst_element_sync_state_with_parent(decoder_);
  }

  // Only a synchronous failure counts as false; an ASYNC change counts as started. The
  // malformed-fixture test relies on a missing camera failing here.
  bool Play() {
    return gst_element_set_state(pipeline_, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
  }
  // Leaves the elements allocated but not streaming. This is the state SetFormat expects for a
  // format change.
  void Ready() { gst_element_set_state(pipeline_, GST_STATE_READY); }

  // The next picture; empty on an error or time-out.
  std::optional<Picture> Pull() {
    // std::nullopt covers both a time-out and an end of stream or error, where no sample comes.
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink_), kWait);
    if (sample == nullptr) return std::nullopt;
    Picture picture;
    GstStructure* structure = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
    gst_structure_get_int(structure, "width", &picture.width);
    gst_structure_get_int(structure, "height", &picture.height);
    // Rows of RGB are padded to a multiple of 4 bytes. For example, width 160 gives 480, and width
    // 322 gives 966 rounded up to 968.
    picture.stride = (picture.width * 3 + 3) & ~3;
    picture.pts = GST_BUFFER_PTS(gst_sample_get_buffer(sample));
    GstMapInfo map;
    gst_buffer_map(gst_sample_get_buffer(sample), &map, GST_MAP_READ);
    // The bytes are copied, so the Picture outlives the sample and its buffer, which are released
    // below.
    picture.data.assign(map.data, map.data + map.size);
    gst_buffer_unmap(gst_sample_get_buffer(sample), &map);
    gst_sample_unref(sample);
    return picture;
  }

  // What the camera's pad negotiated.
  std::string CameraCaps() const {
    GstPad* pad = gst_element_get_static_pad(camera_, "src");
    GstCaps* caps = gst_pad_get_current_caps(pad);
    gst_object_unref(pad);
    if (caps == nullptr) return "<none>";
    // The current caps may be shared and unwritable, so fields are removed from a private copy.
    // Only the first structure is edited; fixed caps have just one.
    GstCaps* simple = gst_caps_copy(caps);
    gst_caps_unref(caps);
    // Only what a camera application asks for.
    gst_structure_remove_fields(gst_caps_get_structure(simple, 0), "pixel-aspect-ratio",
                                "colorimetry", nullptr);
    gchar* text = gst_caps_to_string(simple);
    std::string result = text;
    g_free(text);
    gst_caps_unref(simple);
    return result;
  }

  // Lets SoundSink add its branch to this pipeline, so both share one clock and base time.
  GstElement* pipeline() const { return pipeline_; }

  // The next error on the pipeline's bus, or null on time-out.
  GstMessage* NextError() const {
    // Other message types on the bus are discarded while waiting. The caller owns the returned
    // message and must unref it.
    return gst_bus_timed_pop_filtered(bus_, kWait, GST_MESSAGE_ERROR);
  }

 private:
  // Owns, through the bin, every element below. None of them is unreffed on its own.
  GstElement* pipeline_;
  GstElement* camera_;
  GstElement* filter_;
  // Null until the constructor's SetFormat call. That is how SetFormat tells a first call from a
  // repeat.
  GstElement* decoder_ = nullptr;
  GstElement* convert_;
  GstElement* sink_;
  GstBus* bus_;
};

class VirtualCameraTest : public ::testing::Test {
 protected:
  // Each test gets a fresh temporary directory. The XXXXXX in the template is replaced with a
  // unique suffix.
  void SetUp() override {
    gchar* dir = g_dir_make_tmp("pivora-vcam-test-XXXXXX", nullptr);
    ASSERT_NE(dir, nullptr);
    dir_ = dir;
    g_free(dir);
    fixture_ = dir_ + "/fixture.json";
    // The plugin reads its fixture from the path in this variable. The file itself does not exist
    // until a test writes it.
    setenv("ORVEX_SIMULATION", fixture_.c_str(), 1);
  }
  // Both the fixture and a leftover ".new" are removed so that rmdir can delete the now-empty
  // directory.
  void TearDown() override {
    std::remove(fixture_.c_str());
    std::remove((fixture_ + ".new").c_str());
    ::rmdir(dir_.c_str());
  }

  // Replaces the fixture whole, as the demo does.
  void WriteFixture(const std::string& text) const {
    {
      // The inner scope closes the stream, flushing it, before the rename. Otherwise the renamed
      // file could still be short.
      std::ofstream out(fixture_ + ".new", std::ios::binary | std::ios::trunc);
      out << text;
    }
    // rename replaces the fixture in one step, so the plugin reads either the old file or the
    // whole new one.
    ASSERT_EQ(std::rename((fixture_ + ".new").c_str(), fixture_.c_str()), 0);
  }

  std::string dir_;
  std::string fixture_;
};

// "fps": 29.97 is offered as 30000/1001, as the caps check below shows. The doubled backslashes
// are a JSON escape that reads as one backslash.
constexpr char kDeskCam[] = R"(
  { "name": "Desk Cam", "lens": "front", "width": 1280, "height": 720,
    "usb_instance_id": "USB\\VID_3A11&PID_0101\\DEMO0001", "device_path": "/dev/video7",
    "formats": [ { "pixel_format": "YUY2", "width": 640, "height": 480, "fps": 15 },
                 { "pixel_format": "MJPEG", "width": 320, "height": 240, "fps": 29.97 } ] })";
// With no "formats" and no optional keys, this entry exercises every default checked in the first
// test.
constexpr char kSquareCam[] = R"({ "name": "Square Cam", "width": 256, "height": 256 })";

// Joins the entries with ", " after the first. For example, {a, b} gives { "cameras": [a, b] },
// and an empty list gives { "cameras": [] }.
std::string Cameras(const std::vector<std::string>& entries) {
  std::string text = R"({ "cameras": [)";
  for (size_t i = 0; i < entries.size(); ++i) text += (i == 0 ? "" : ", ") + entries[i];
  return text + "] }";
}

const std::string kTwoCameras = Cameras({kDeskCam, kSquareCam});

// Three entries, two of them identical, check listing, caps, properties, defaults and duplicates
// against one monitor.
TEST_F(VirtualCameraTest, MonitorListsFixtureCamerasWithCapsAndProperties) {
  WriteFixture(Cameras({kDeskCam, kSquareCam, kSquareCam}));
  Monitor monitor;
  ASSERT_TRUE(monitor.started());
  std::vector<GstDevice*> devices = monitor.Devices();
  // Devices() sorts, so the order is Desk Cam, then the two Square Cams.
  ASSERT_EQ(devices.size(), 3u);

  EXPECT_EQ(DisplayName(devices[0]), "Desk Cam");
  EXPECT_TRUE(gst_device_has_classes(devices[0], "Video/Source"));
  // Both formats appear in fixture order, each as one caps structure.
  EXPECT_EQ(CapsText(devices[0]),
            "video/x-raw, format=(string)YUY2, width=(int)640, height=(int)480, "
            "framerate=(fraction)15/1; image/jpeg, width=(int)320, height=(int)240, "
            "framerate=(fraction)30000/1001");
  EXPECT_EQ(PropertyText(devices[0], "device.path"), "/dev/video7");
  EXPECT_EQ(PropertyText(devices[0], "device.api"), "pivora-virtual");
  EXPECT_EQ(PropertyText(devices[0], "device.lens"), "front");
  EXPECT_EQ(PropertyText(devices[0], "usb.instance-id"), "USB\\VID_3A11&PID_0101\\DEMO0001");

  // Without "formats": one YUY2 format at the native size, 30 fps; a made-up
  // device path that is no file; no USB instance ID.
  EXPECT_EQ(DisplayName(devices[1]), "Square Cam");
  EXPECT_EQ(CapsText(devices[1]),
            "video/x-raw, format=(string)YUY2, width=(int)256, height=(int)256, "
            "framerate=(fraction)30/1");
  // The generated path should not exist on disk; access() returning nonzero confirms that no such
  // file is present.
  const std::string path = PropertyText(devices[1], "device.path");
  EXPECT_TRUE(path.starts_with("/dev/pivora-virtual-")) << path;
  EXPECT_NE(::access(path.c_str(), F_OK), 0) << path;
  EXPECT_EQ(PropertyText(devices[1], "device.lens"), "external");
  EXPECT_EQ(PropertyText(devices[1], "usb.instance-id"), "<absent>");

  // Two identical entries are two devices.
  EXPECT_EQ(DisplayName(devices[2]), "Square Cam");
  // Each duplicate gets its own device path.
  EXPECT_NE(PropertyText(devices[2], "device.path"), path);
  UnrefAll(devices);
}

// One stream format: what the application asks for and the exact caps it must get back.
struct StreamCase {
  const char* name;
  const char* filter;      // what the application's capsfilter asks for (no frame rate)
  const char* negotiated;  // what the camera must deliver
};

// gtest prints the parameter by its name rather than as raw bytes.
void PrintTo(const StreamCase& c, std::ostream* out) {
  *out << c.name;
}

class VirtualCameraStreamTest : public VirtualCameraTest,
                                public ::testing::WithParamInterface<StreamCase> {};

// devices[0] is Desk Cam after sorting. Its element streams whichever of its two formats the
// filter selects.
TEST_P(VirtualCameraStreamTest, DeliversTheFormatWithCounterCornersAndBars) {
  WriteFixture(kTwoCameras);
  Monitor monitor;
  std::vector<GstDevice*> devices = monitor.Devices();
  ASSERT_EQ(devices.size(), 2u);
  Stream stream(gst_device_create_element(devices[0], nullptr), GetParam().filter);
  UnrefAll(devices);
  ASSERT_TRUE(stream.Play());

  std::vector<uint32_t> counters;
  std::optional<Picture> picture;
  // Four consecutive samples must carry counters 0..3: the stream starts at 0 and no frame is
  // dropped or repeated.
  for (int i = 0; i < 4; ++i) {
    picture = stream.Pull();
    ASSERT_TRUE(picture) << "no frame " << i;
    counters.push_back(picture->Counter());
  }
  // Asked after frames have arrived, so negotiation is finished.
  EXPECT_EQ(stream.CameraCaps(), GetParam().negotiated);
  EXPECT_EQ(counters, (std::vector<uint32_t>{0, 1, 2, 3}));

  // Example for 640x480: band 60, and corner checks at (40, 30) and (600, 30). Each corner block
  // is w/8 wide, so w/16 is its middle.
  const int w = picture->width, h = picture->height, band = h / 8;
  ExpectNear(picture->At(w / 16, band / 2), {255, 0, 0}, "top-left corner");
  ExpectNear(picture->At(w - w / 16, band / 2), {0, 0, 255}, "top-right corner");
  ExpectNear(picture->At(w / 2, band / 2), {48, 48, 48}, "between the corners");
  const Rgb bars[] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                      {191, 0, 191},   {191, 0, 0},   {0, 0, 191}};
  for (int i = 0; i < 7; ++i) {
    // Below the sweeping box.
    ExpectNear(picture->At((2 * i + 1) * w / 14, 9 * band / 2), bars[i],
               ("bar " + std::to_string(i)).c_str());
  }
}

// The name lambda gives the instances readable suffixes, Yuy2 and Mjpeg.
INSTANTIATE_TEST_SUITE_P(
    Formats, VirtualCameraStreamTest,
    ::testing::Values(
        StreamCase{"Yuy2", "video/x-raw,format=YUY2,width=640,height=480",
                   "video/x-raw, format=(string)YUY2, width=(int)640, height=(int)480, "
                   "framerate=(fraction)15/1"},
        StreamCase{"Mjpeg", "image/jpeg,width=320,height=240",
                   "image/jpeg, width=(int)320, height=(int)240, "
                   "framerate=(fraction)30000/1001"}),
    [](const ::testing::TestParamInfo<StreamCase>& param_info) {
      return std::string(param_info.param.name);
    });

// The camera element is made by factory name and chosen by its camera-name and usb-instance-id
// properties, bypassing the monitor.
TEST_F(VirtualCameraTest, FormatChangeInReadySwitchesBetweenRawAndMjpeg) {
  WriteFixture(kTwoCameras);
  GstElement* camera = gst_element_factory_make("pivoravirtualcamerasrc", nullptr);
  ASSERT_NE(camera, nullptr);
  g_object_set(camera, "camera-name", "Desk Cam", "usb-instance-id",
               "USB\\VID_3A11&PID_0101\\DEMO0001", nullptr);
  Stream stream(camera, "video/x-raw,format=YUY2,width=640,height=480");
  ASSERT_TRUE(stream.Play());
  std::optional<Picture> picture = stream.Pull();
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 640);

  // The format may only change while stopped, so the stream goes to READY before SetFormat.
  stream.Ready();
  stream.SetFormat("image/jpeg,width=320,height=240");
  ASSERT_TRUE(stream.Play());
  picture = stream.Pull();
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 320);
  EXPECT_EQ(picture->Counter(), 0u);  // a new stream counts from 0
  // At 320x240 the top-left block spans columns [0, 40) and rows [0, 30), so (10, 10) lies inside
  // it.
  ExpectNear(picture->At(10, 10), {255, 0, 0}, "top-left corner");
}

TEST_F(VirtualCameraTest, RewritingTheFixtureUnplugsAndReplugsAStreamingCamera) {
  WriteFixture(kTwoCameras);
  Monitor monitor;
  std::vector<GstDevice*> devices = monitor.Devices();
  ASSERT_EQ(devices.size(), 2u);
  // devices[0] is Desk Cam, the camera the rewrite below removes.
  Stream stream(gst_device_create_element(devices[0], nullptr),
                "video/x-raw,format=YUY2,width=640,height=480");
  UnrefAll(devices);
  ASSERT_TRUE(stream.Play());
  ASSERT_TRUE(stream.Pull());
  // Drops the bus messages from start-up, so Next() sees only the messages the rewrite causes.
  monitor.DrainBus();

  // Desk Cam leaves the fixture while it streams. The monitor must report the removal and the
  // element must fail with a read error.
  WriteFixture(Cameras({kSquareCam}));
  EXPECT_EQ(monitor.Next(GST_MESSAGE_DEVICE_REMOVED), "Desk Cam");
  GstMessage* error = stream.NextError();
  ASSERT_NE(error, nullptr);
  GError* gerror = nullptr;
  gst_message_parse_error(error, &gerror, nullptr);
  EXPECT_TRUE(g_error_matches(gerror, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ))
      << gerror->message;
  EXPECT_STREQ(gerror->message, "Could not read from resource.");
  g_error_free(gerror);
  gst_message_unref(error);
  devices = monitor.Devices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(DisplayName(devices[0]), "Square Cam");
  UnrefAll(devices);

  // Restoring the entry must plug Desk Cam back in as a new device.
  WriteFixture(kTwoCameras);
  EXPECT_EQ(monitor.Next(GST_MESSAGE_DEVICE_ADDED), "Desk Cam");
  devices = monitor.Devices();
  EXPECT_EQ(devices.size(), 2u);
  UnrefAll(devices);
}

// Whole-file problems leave no device. A faulty entry is skipped while the good one after it stays
// listed.
TEST_F(VirtualCameraTest, MalformedFixturesGiveNoDeviceAndSkipMalformedEntries) {
  const std::string good = R"({ "name": "Good Cam" })";
  const struct {
    const char* what;
    std::string text;
    size_t devices;
  } cases[] = {
      {"not JSON", "{ \"cameras\": [", 0},
      {"not an object", "[]", 0},
      {"cameras not a list", R"({ "cameras": 5 })", 0},
      {"no cameras key", R"({ "usb_devices": [] })", 0},
      {"entry without a name", R"({ "cameras": [ { "width": 640, "height": 480 }, )" + good + "] }",
       1},
      {"entry not an object", R"({ "cameras": [ 7, )" + good + "] }", 1},
      {"unknown pixel format",
       R"({ "cameras": [ { "name": "A", "formats": [ { "pixel_format": "NV12", "width": 640,
          "height": 480, "fps": 30 } ] }, )" +
           good + "] }",
       1},
      {"format too small",
       R"({ "cameras": [ { "name": "A", "formats": [ { "pixel_format": "YUY2", "width": 1,
          "height": 480, "fps": 30 } ] }, )" +
           good + "] }",
       1},
      {"zero frame rate",
       R"({ "cameras": [ { "name": "A", "formats": [ { "pixel_format": "MJPEG", "width": 640,
          "height": 480, "fps": 0 } ] }, )" +
           good + "] }",
       1},
      {"empty formats", R"({ "cameras": [ { "name": "A", "formats": [] }, )" + good + "] }", 1},
      {"width not a number",
       R"({ "cameras": [ { "name": "A", "width": "wide", "height": 2 }, )" + good + "] }", 1},
      {"instance id not text",
       R"({ "cameras": [ { "name": "A", "usb_instance_id": 5 }, )" + good + "] }", 1},
      {"microphone not a switch or an object",
       R"({ "cameras": [ { "name": "A", "microphone": "yes" }, )" + good + "] }", 1},
      {"tone of 0 Hz",
       R"({ "cameras": [ { "name": "A", "microphone": { "tone_hz": 0 } }, )" + good + "] }", 1},
      {"tone above 20 kHz",
       R"({ "cameras": [ { "name": "A", "microphone": { "tone_hz": 20001 } }, )" + good + "] }", 1},
      {"tone not a number",
       R"({ "cameras": [ { "name": "A", "microphone": { "tone_hz": "high" } }, )" + good + "] }",
       1},
      {"sync marks not a switch",
       R"({ "cameras": [ { "name": "A", "sync_marks": 1 }, )" + good + "] }", 1},
  };
  // A new Monitor for each case, so each case's device list comes from the fixture just written.
  for (const auto& c : cases) {
    WriteFixture(c.text);
    Monitor monitor;
    std::vector<GstDevice*> devices = monitor.Devices();
    EXPECT_EQ(devices.size(), c.devices) << c.what;
    if (!devices.empty()) {
      EXPECT_EQ(DisplayName(devices[0]), "Good Cam") << c.what;
    }
    UnrefAll(devices);
  }

  // No file at all; and an element asked for a camera that is not there
  // fails to start with an error instead of streaming or crashing.
  std::remove(fixture_.c_str());
  // With no fixture file, the monitor lists nothing.
  Monitor monitor;
  EXPECT_TRUE(monitor.Devices().empty());
  GstElement* camera = gst_element_factory_make("pivoravirtualcamerasrc", nullptr);
  g_object_set(camera, "camera-name", "Good Cam", nullptr);
  // Caps of "video/x-raw" pick the identity decoder. The pipeline never gets as far as
  // negotiating.
  Stream stream(camera, "video/x-raw");
  EXPECT_FALSE(stream.Play());
  GstMessage* error = stream.NextError();
  ASSERT_NE(error, nullptr);
  GError* gerror = nullptr;
  gst_message_parse_error(error, &gerror, nullptr);
  // The missing camera is reported as a resource that was not found, not as a read failure.
  EXPECT_TRUE(g_error_matches(gerror, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_FOUND));
  g_error_free(gerror);
  gst_message_unref(error);
}

// A microphone element -> appsink branch in a pipeline, and the sound it
// delivered.
class SoundSink {
 public:
  // pts and offsets are copied from the buffer. first and count locate its samples in `samples`,
  // with count = bytes / 2.
  struct Chunk {
    GstClockTime pts, duration;
    uint64_t offset, offset_end;
    size_t first, count;  // its samples in `samples`
  };

  // The microphone and its appsink join the given pipeline, which owns both. A failed link is
  // recorded in linked_ rather than asserted here.
  SoundSink(GstElement* pipeline, GstElement* microphone)
      : source(microphone), sink_(gst_element_factory_make("appsink", nullptr)) {
    g_object_set(sink_, "sync", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), microphone, sink_, nullptr);
    linked_ = gst_element_link(microphone, sink_);
  }

  bool linked() const { return linked_; }

  // Appends the next buffer; false on an error or time-out.
  bool Pull() {
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink_), kWait);
    if (sample == nullptr) return false;
    // Only the first sample's caps are kept. Later buffers are assumed to keep the same format.
    if (caps.empty()) {
      gchar* text = gst_caps_to_string(gst_sample_get_caps(sample));
      caps = text;
      g_free(text);
    }
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_READ);
    chunks.push_back({GST_BUFFER_PTS(buffer), GST_BUFFER_DURATION(buffer),
                      GST_BUFFER_OFFSET(buffer), GST_BUFFER_OFFSET_END(buffer), samples.size(),
                      map.size / 2});
    for (size_t i = 0; i + 1 < map.size; i += 2) {
      // Little-endian 16-bit samples. For example, bytes 0x18, 0xFC give 0xFC18, which is -1000 as
      // int16_t. A trailing odd byte is ignored.
      samples.push_back(static_cast<int16_t>(map.data[i] | (map.data[i + 1] << 8)));
    }
    gst_buffer_unmap(buffer, &map);
    gst_sample_unref(sample);
    return true;
  }

  // The running time of sample `i` of chunk `chunk`.
  static GstClockTime SampleTime(const Chunk& chunk, size_t i) {
    // Adds i samples at the fixed 48 kHz rate; for example, i = 480 adds 10 ms. The scaling
    // function keeps i * GST_SECOND from overflowing.
    return chunk.pts + gst_util_uint64_scale_int(i, GST_SECOND, 48000);
  }

  // Public so tests can query the element directly, as the latency check does.
  GstElement* source;  // the microphone element
  std::string caps;
  std::vector<Chunk> chunks;
  std::vector<int16_t> samples;

 private:
  GstElement* sink_;
  bool linked_ = false;
};

// A pipeline of our own, stopped and released at the end.
struct Pipeline {
  // The pipeline is created on construction, set to NULL and released on destruction.
  GstElement* element = gst_pipeline_new(nullptr);
  ~Pipeline() {
    gst_element_set_state(element, GST_STATE_NULL);
    gst_object_unref(element);
  }
  bool Play() const {
    return gst_element_set_state(element, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
  }
};

// Mono 48 kHz S16LE, compared verbatim with both the device caps and the negotiated caps.
constexpr char kMicrophoneCaps[] =
    "audio/x-raw, format=(string)S16LE, layout=(string)interleaved, rate=(int)48000, "
    "channels=(int)1";
// "microphone": true gives the default tone, which the tone test expects to be 440 Hz.
constexpr char kDeskMicCam[] = R"(
  { "name": "Desk Cam", "usb_instance_id": "USB\\VID_3A11&PID_0101\\DEMO0001",
    "microphone": true })";
// An object sets the tone explicitly, here 1000 Hz.
constexpr char kLapelMicCam[] = R"(
  { "name": "Lapel Cam", "usb_instance_id": "USB\\VID_3A11&PID_0303\\LAPEL01",
    "microphone": { "tone_hz": 1000 } })";
// Two cameras with microphones and one without. Square Cam must get no microphone device.
const std::string kMicCameras = Cameras({kDeskMicCam, kLapelMicCam, kSquareCam});

// Microphones are separate Audio/Source devices named after their cameras. Each carries its
// camera's USB instance ID.
TEST_F(VirtualCameraTest, MicrophonesAreAudioSourcesBesideTheirCameras) {
  WriteFixture(kMicCameras);
  Monitor audio({"Audio/Source"});
  ASSERT_TRUE(audio.started());
  std::vector<GstDevice*> microphones = audio.Devices(kMicrophoneDevices);
  ASSERT_EQ(microphones.size(), 2u);
  const struct {
    const char* name;
    const char* usb_instance_id;
  } expected[] = {{"Desk Cam Microphone", "USB\\VID_3A11&PID_0101\\DEMO0001"},
                  {"Lapel Cam Microphone", "USB\\VID_3A11&PID_0303\\LAPEL01"}};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(DisplayName(microphones[i]), expected[i].name);
    EXPECT_TRUE(gst_device_has_classes(microphones[i], "Audio/Source")) << expected[i].name;
    EXPECT_FALSE(gst_device_has_classes(microphones[i], "Video")) << expected[i].name;
    EXPECT_EQ(CapsText(microphones[i]), kMicrophoneCaps);
    EXPECT_EQ(PropertyText(microphones[i], "usb.instance-id"), expected[i].usb_instance_id);
    EXPECT_EQ(PropertyText(microphones[i], "device.api"), "pivora-virtual");
    EXPECT_EQ(Index(microphones[i]), 0);
  }
  UnrefAll(microphones);
  std::vector<GstDevice*> cameras = audio.Devices(kCameraDevices);
  // Filtering by class keeps cameras out of an audio-only monitor even when asked for them by
  // structure name.
  EXPECT_TRUE(cameras.empty()) << "an Audio/Source monitor lists cameras";
  UnrefAll(cameras);

  // The cameras' monitor still lists the three cameras and no microphone.
  Monitor video;
  cameras = video.Devices(kCameraDevices);
  EXPECT_EQ(cameras.size(), 3u);
  UnrefAll(cameras);
  microphones = video.Devices(kMicrophoneDevices);
  EXPECT_TRUE(microphones.empty()) << "a Video/Source monitor lists microphones";
  UnrefAll(microphones);
}

// The number of times `samples` goes from below zero to zero or above.
int RisingZeroCrossings(const std::vector<int16_t>& samples) {
  int crossings = 0;
  for (size_t i = 1; i < samples.size(); ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) ++crossings;
  }
  return crossings;
}

TEST_F(VirtualCameraTest, MicrophonesPlayTheirQuietToneInContiguous10MsBuffers) {
  WriteFixture(kMicCameras);
  Monitor audio({"Audio/Source"});
  std::vector<GstDevice*> microphones = audio.Devices(kMicrophoneDevices);
  ASSERT_EQ(microphones.size(), 2u);
  Pipeline pipeline;
  SoundSink desk(pipeline.element, gst_device_create_element(microphones[0], nullptr));
  SoundSink lapel(pipeline.element, gst_device_create_element(microphones[1], nullptr));
  UnrefAll(microphones);
  ASSERT_TRUE(desk.linked() && lapel.linked());
  ASSERT_TRUE(pipeline.Play());

  // 25 buffers of 480 samples make 12000 samples, or 0.25 s at 48 kHz.
  constexpr int kBuffers = 25;  // a quarter of a second
  const struct {
    const char* name;
    SoundSink* sound;
    double tone_hz;
  } cases[] = {{"Desk Cam (default tone)", &desk, 440}, {"Lapel Cam", &lapel, 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SoundSink& sound = *c.sound;
    // The lapel appsink keeps queuing while the desk one is drained, so the second case reads from
    // its queue.
    for (int i = 0; i < kBuffers; ++i) ASSERT_TRUE(sound.Pull()) << "no buffer " << i;
    EXPECT_EQ(sound.caps, kMicrophoneCaps);
    for (size_t i = 0; i < sound.chunks.size(); ++i) {
      const SoundSink::Chunk& chunk = sound.chunks[i];
      EXPECT_EQ(chunk.count, 480u) << "buffer " << i;
      EXPECT_EQ(chunk.duration, 10 * GST_MSECOND) << "buffer " << i;
      // Offsets count samples, so each buffer's offsets advance by 480.
      EXPECT_EQ(chunk.offset_end, chunk.offset + 480) << "buffer " << i;
      if (i > 0) {
        const SoundSink::Chunk& previous = sound.chunks[i - 1];
        // Timestamps and offsets must follow on without gap or overlap between buffers.
        EXPECT_EQ(chunk.pts, previous.pts + previous.duration) << "buffer " << i;
        EXPECT_EQ(chunk.offset, previous.offset_end) << "buffer " << i;
      }
    }
    const double seconds = static_cast<double>(sound.samples.size()) / 48000;
    // A tolerance of 1.5 allows for partial periods at both ends of the capture.
    EXPECT_NEAR(RisingZeroCrossings(sound.samples), c.tone_hz * seconds, 1.5);
    const auto [low, high] = std::minmax_element(sound.samples.begin(), sound.samples.end());
    EXPECT_NEAR(*high, 1000, 10);  // about -30 dBFS
    EXPECT_NEAR(*low, -1000, 10);
  }

  // A live source of one buffer's latency (asked directly: a sink that does
  // not sync answers for the pipeline as not live).
  GstQuery* latency = gst_query_new_latency();
  // The query goes to the source element itself, not the pipeline. min must be one 10 ms buffer.
  ASSERT_TRUE(gst_element_query(desk.source, latency));
  gboolean live = FALSE;
  GstClockTime min = 0, max = 0;
  gst_query_parse_latency(latency, &live, &min, &max);
  gst_query_unref(latency);
  EXPECT_TRUE(live);
  EXPECT_EQ(min, 10 * GST_MSECOND);
}

TEST_F(VirtualCameraTest, AMicrophoneComesAndGoesWithItsCamera) {
  WriteFixture(kMicCameras);
  // One monitor on both classes receives both the camera messages and the microphone messages in
  // one ordered stream.
  Monitor monitor({"Audio/Source", "Video/Source"});
  std::vector<GstDevice*> microphones = monitor.Devices(kMicrophoneDevices);
  ASSERT_EQ(microphones.size(), 2u);
  Pipeline pipeline;
  SoundSink sound(pipeline.element, gst_device_create_element(microphones[0], nullptr));
  UnrefAll(microphones);
  ASSERT_TRUE(pipeline.Play());
  ASSERT_TRUE(sound.Pull());
  monitor.DrainBus();

  // A changed entry (another tone) re-plugs the camera and its microphone
  // (the microphone goes first and comes back last); the same camera plays on.
  std::string retuned = kDeskMicCam;
  // The first "true" in the entry is the microphone switch; the other fields of that entry contain
  // no such text.
  retuned.replace(retuned.find("true"), 4, R"({ "tone_hz": 300 })");
  WriteFixture(Cameras({retuned, kLapelMicCam, kSquareCam}));
  // Next pops the first matching message, so these four lines also check the order of the removals
  // and additions.
  EXPECT_EQ(monitor.Next(GST_MESSAGE_DEVICE_REMOVED), "Desk Cam Microphone");
  EXPECT_EQ(monitor.Next(GST_MESSAGE_DEVICE_REMOVED), "Desk Cam");
  EXPECT_EQ(monitor.Next(GST_MESSAGE_DEVICE_ADDED), "Desk Cam");
  EXPECT_EQ(monitor.Next(GST_MESSAGE_DEVICE_ADDED), "Desk Cam Microphone");
  // The element created before the re-plug keeps delivering.
  ASSERT_TRUE(sound.Pull());

  // The camera leaves: its microphone goes with it, and the stream fails as
  // an unplugged device's does.
  WriteFixture(Cameras({kLapelMicCam, kSquareCam}));
  // Only the microphone's removal is popped here. The camera's removal stays queued and is not
  // checked.
  EXPECT_EQ(monitor.Next(GST_MESSAGE_DEVICE_REMOVED), "Desk Cam Microphone");
  GstBus* bus = gst_element_get_bus(pipeline.element);
  GstMessage* error = gst_bus_timed_pop_filtered(bus, kWait, GST_MESSAGE_ERROR);
  gst_object_unref(bus);
  ASSERT_NE(error, nullptr);
  GError* gerror = nullptr;
  gst_message_parse_error(error, &gerror, nullptr);
  EXPECT_TRUE(g_error_matches(gerror, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ))
      << gerror->message;
  g_error_free(gerror);
  gst_message_unref(error);
  microphones = monitor.Devices(kMicrophoneDevices);
  ASSERT_EQ(microphones.size(), 1u);
  EXPECT_EQ(DisplayName(microphones[0]), "Lapel Cam Microphone");
  UnrefAll(microphones);
}

// Sync marks: the camera's picture is white for [k s, k s + 100 ms) and the
// microphone beeps full-scale at 1 kHz for [k s, k s + 20 ms) of the clock's
// time, for every whole k.
class VirtualCameraSyncTest : public VirtualCameraTest,
                              public ::testing::WithParamInterface<const char*> {};

// One camera with a microphone and sync marks. Both formats are 160x120 at 30 fps, so a frame
// lasts 33.3 ms.
TEST_P(VirtualCameraSyncTest, WhiteFramesAndBeepsMarkTheSameWholeSecondsOfTheClock) {
  WriteFixture(Cameras({R"(
    { "name": "Sync Cam", "microphone": true, "sync_marks": true,
      "formats": [ { "pixel_format": "YUY2", "width": 160, "height": 120, "fps": 30 },
                   { "pixel_format": "MJPEG", "width": 160, "height": 120, "fps": 30 } ] })"}));
  Monitor video;
  Monitor audio({"Audio/Source"});
  std::vector<GstDevice*> cameras = video.Devices();
  std::vector<GstDevice*> microphones = audio.Devices(kMicrophoneDevices);
  ASSERT_EQ(cameras.size(), 1u);
  ASSERT_EQ(microphones.size(), 1u);
  // One pipeline, so both elements share the base time.
  Stream stream(gst_device_create_element(cameras[0], nullptr), GetParam());
  SoundSink sound(stream.pipeline(), gst_device_create_element(microphones[0], nullptr));
  UnrefAll(cameras);
  UnrefAll(microphones);
  ASSERT_TRUE(sound.linked());
  ASSERT_TRUE(stream.Play());

  struct Frame {
    GstClockTime pts;
    bool white;
  };
  std::vector<Frame> frames;
  std::optional<Picture> picture = stream.Pull();
  ASSERT_TRUE(picture);
  frames.push_back({picture->pts, picture->AllWhite()});
  ASSERT_TRUE(sound.Pull());
  // The pipeline's base time turns a buffer's pts into a clock time.
  const GstClockTime base = gst_element_get_base_time(stream.pipeline());
  // The first whole second after both started, and a little past its marks.
  const GstClockTime mark =
      (std::max(base + frames[0].pts, base + sound.chunks[0].pts) / GST_SECOND + 1) * GST_SECOND;
  // Frames are pulled until 150 ms past the mark, beyond the 100 ms white window, so its end is
  // covered too.
  while (base + frames.back().pts < mark + 150 * GST_MSECOND) {
    picture = stream.Pull();
    ASSERT_TRUE(picture);
    frames.push_back({picture->pts, picture->AllWhite()});
  }
  while (base + sound.chunks.back().pts < mark + 40 * GST_MSECOND) ASSERT_TRUE(sound.Pull());

  constexpr GstClockTime kFrame = GST_SECOND / 30;
  std::optional<GstClockTime> first_white;
  for (const Frame& frame : frames) {
    const GstClockTime instant = base + frame.pts;
    // A frame must be white exactly when its clock time falls in the first 100 ms of a second,
    // before the mark as well as after it.
    EXPECT_EQ(frame.white, instant % GST_SECOND < 100 * GST_MSECOND)
        << "frame at " << instant % GST_SECOND << " ns into a second";
    if (frame.white && instant >= mark && !first_white) first_white = instant;
  }
  ASSERT_TRUE(first_white) << "no white frame after the mark";
  // The first white frame after the mark must start less than one frame after it.
  EXPECT_LT(*first_white - mark, kFrame);

  // The beep is a full-scale 1 kHz sine from phase 0 at the mark; the rest is
  // the quiet tone. Samples within a microsecond of the ends are left out.
  std::optional<GstClockTime> beep;
  int wrong = 0;
  std::string first_wrong;
  for (const SoundSink::Chunk& chunk : sound.chunks) {
    for (size_t i = 0; i < chunk.count; ++i) {
      const GstClockTime instant = base + SoundSink::SampleTime(chunk, i);
      const GstClockTime into = instant % GST_SECOND;
      const int value = sound.samples[chunk.first + i];
      // Samples within 1 µs of a second's start or of 20 ms into it could belong to either side,
      // so they are not judged.
      if (into < GST_USECOND ||
          (into > 20 * GST_MSECOND - GST_USECOND && into < 20 * GST_MSECOND + GST_USECOND)) {
        continue;
      }
      bool right = true;
      if (into < 20 * GST_MSECOND) {
        const double expected =
            32767 * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(into) / 1e9);
        right = std::abs(value - expected) <= 3;
        // Half scale is first passed about 81 µs after phase 0, so the beep must be found within 1
        // ms of the mark.
        if (!beep && instant >= mark && std::abs(value) > 16000) beep = instant;
      } else {
        // Outside the beep, only the quiet tone of about +-1000 may be heard.
        right = std::abs(value) <= 1001;
      }
      // Every wrong sample is counted, but only the first is described in the failure message.
      if (!right && wrong++ == 0) {
        first_wrong = std::to_string(value) + " at " + std::to_string(into) + " ns into a second";
      }
    }
  }
  EXPECT_EQ(wrong, 0) << "first: " << first_wrong;
  ASSERT_TRUE(beep) << "no beep after the mark";
  EXPECT_LT(*beep - mark, GST_MSECOND);
  // The two marks start together, within a frame.
  EXPECT_LT(*first_white > *beep ? *first_white - *beep : *beep - *first_white, kFrame);
}

// Instance 0 is named Yuy2 and instance 1 Mjpeg, from the parameter index.
INSTANTIATE_TEST_SUITE_P(Formats, VirtualCameraSyncTest,
                         ::testing::Values("video/x-raw,format=YUY2,width=160,height=120",
                                           "image/jpeg,width=160,height=120"),
                         [](const ::testing::TestParamInfo<const char*>& param_info) {
                           return std::string(param_info.index == 0 ? "Yuy2" : "Mjpeg");
                         });

}  // namespace

// gtest removes its own flags first. The environment is set before gst_init so the registry scan
// finds the plugin and writes to the build tree.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Our plugin, and a registry inside the build tree instead of the user's
  // home.
  setenv("GST_PLUGIN_PATH", PIVORA_VCAM_PLUGIN_DIR, 1);
  setenv("GST_REGISTRY", PIVORA_VCAM_REGISTRY, 1);
  gst_init(&argc, &argv);
  GstElementFactory* factory = gst_element_factory_find("pivoravirtualcamerasrc");
  // Without the plugin every test would fail, so the run stops at once with one clear message.
  if (factory == nullptr) {
    std::fprintf(stderr, "the virtual camera plugin is not in %s\n", PIVORA_VCAM_PLUGIN_DIR);
    return 1;
  }
  gst_object_unref(factory);
  return RUN_ALL_TESTS();
}
