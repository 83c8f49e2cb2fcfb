/*
 * A live GStreamer push source that plays one camera of the simulation fixture as a test pattern,
 * in YUY2 or MJPEG. Start finds the camera by its identity properties, subscribes to fixture
 * changes and claims the camera across processes. SetCaps picks the format and, for MJPEG, sets up
 * a private jpegenc. Each Create waits on the clock for the frame's time, draws the pattern with
 * the picture controls (or a white sync frame) and, for MJPEG, passes the frame through the
 * encoder. The fixture listener, Unlock and Stop share Private's mutex-guarded state to end a hung
 * or waiting stream by unplug or flush.
 */
#include "virtual_camera_src.h"

#include <gst/video/video.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "camera_identity.h"
#include "picture_controls.h"
#include "test_pattern.h"

GST_DEBUG_CATEGORY_STATIC(pivora_virtual_camera_src_debug);
#define GST_CAT_DEFAULT pivora_virtual_camera_src_debug

namespace pivora_vcam {
namespace {

// A camera streams to one program at a time, as a V4L2 camera does: while
// one process streams it, starting it in another fails as busy (the driver's
// EBUSY). Within one process the camera may be started again (a pipeline
// being replaced); a flock on a file per fixture camera, in the user's
// runtime folder, tells the processes apart and goes with a process that dies.
class StreamClaims {
 public:
  static StreamClaims& Instance() {
    static StreamClaims claims;
    return claims;
  }
  // False when another process streams the camera `key`.
  bool Claim(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto found = claims_.find(key);
    if (found != claims_.end()) {
      ++found->second.count;
      return true;
    }
    const std::string folder = std::string(g_get_user_runtime_dir()) + "/pivora-virtual-cameras";
    // Created if missing, readable only by the user.
    g_mkdir_with_parents(folder.c_str(), 0700);
    const char* fixture = g_getenv("ORVEX_SIMULATION");
    const std::string name =
        std::to_string(std::hash<std::string>{}(std::string(fixture ? fixture : "") + '\n' + key));
    const int fd =
        ::open((folder + "/" + name + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return true;  // no place for claims: no exclusion, as before
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      return false;
    }
    // The fd stays open for as long as the claim lasts; closing it releases the flock.
    claims_[key] = Claim_{fd, 1};
    return true;
  }
  // Each Claim that returned true is matched by one Release, and the last Release closes the fd.
  // Keys with no recorded claim are ignored, including claims made when the lock file could not be
  // opened.
  void Release(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto found = claims_.find(key);
    if (found == claims_.end() || --found->second.count > 0) return;
    ::close(found->second.fd);
    claims_.erase(found);
  }

 private:
  struct Claim_ {
    int fd = -1;
    int count = 0;
  };
  std::mutex mutex_;
  std::map<std::string, Claim_> claims_;
};

// The element's own properties, after the camera's identity.
enum Property : guint {
  // Numbered from kFirstOwnProperty so the ids do not collide with the identity properties handled
  // by SetIdentityProperty.
  kPropBrightness = kFirstOwnProperty,
  kPropContrast,
  kPropSaturation,
  kPropWarmth,
  kPropZoom,
  kPropSyncMarks,
};

// The jpegenc that turns drawn YUY2 frames into MJPEG frames, driven through
// two pads of our own on the streaming thread: a frame pushed into `feed`
// comes back, encoded, on `collect` before the push returns.
struct JpegEncoder {
  GstElement* element = nullptr;
  GstPad* feed = nullptr;
  GstPad* collect = nullptr;
  GstBufferPool* scratch = nullptr;  // raw frames to draw into
  GstBuffer* encoded = nullptr;      // the last frame out of the encoder

  // Stops the encoder before deactivating the pads linked to it, then frees the scratch pool and
  // any encoded frame that was never collected.
  ~JpegEncoder() {
    if (element != nullptr) gst_element_set_state(element, GST_STATE_NULL);
    if (feed != nullptr) {
      gst_pad_set_active(feed, FALSE);
      gst_object_unref(feed);
    }
    if (collect != nullptr) {
      gst_pad_set_active(collect, FALSE);
      gst_object_unref(collect);
    }
    if (element != nullptr) gst_object_unref(element);
    if (scratch != nullptr) {
      gst_buffer_pool_set_active(scratch, FALSE);
      gst_object_unref(scratch);
    }
    gst_buffer_replace(&encoded, nullptr);
  }
};

// Allocated in instance init and deleted in Finalize; the streaming thread, the fixture listener
// and property calls all reach it.
struct Private {
  std::mutex mutex;  // guards the properties and the clock wait state
  CameraIdentity identity;
  PictureSettings picture;  // the camera's controls, as the application set them
  bool sync_marks = false;

  // Set by start(), cleared by stop().
  int listener_id = 0;
  // Empty while stopped; OnFixtureChanged ignores reports while it is empty.
  std::string key;      // the identity of the camera playing
  std::string display;  // its name, for messages
  GstCaps* caps = nullptr;
  // Set by OnFixtureChanged and only cleared by the next Start, so every later frame wait ends
  // with the unplug error.
  bool unplugged = false;
  bool flushing = false;
  bool stalled = false;          // the fixture hangs the stream
  std::condition_variable wake;  // for a stalled stream: any of the three changed
  // Non-null only while WaitForFrameTime waits on the clock, so OnFixtureChanged and Unlock can
  // unschedule that wait.
  GstClockID clock_id = nullptr;

  // Streaming thread only.
  GstVideoInfo info{};  // the frames drawn (YUY2; for MJPEG the encoder's input)
  bool jpeg = false;
  // NONE until SetCaps runs and again after Stop; Create refuses to produce frames while it is
  // NONE.
  std::atomic<GstClockTime> frame_duration{GST_CLOCK_TIME_NONE};  // also read by queries
  // The frame time the latency query last answered; SetCaps compares the new frame time against
  // it.
  std::atomic<GstClockTime> latency{GST_CLOCK_TIME_NONE};         // the last one reported
  std::unique_ptr<TestPattern> pattern;
  PictureProcessor processor;
  std::unique_ptr<JpegEncoder> encoder;
  // NONE makes the next frame be taken at once and restarts the schedule from that moment.
  GstClockTime next_running_time = GST_CLOCK_TIME_NONE;
  uint64_t frame_number = 0;
};

Private* PrivateOf(PivoraVirtualCameraSrc* self);

}  // namespace
}  // namespace pivora_vcam

struct _PivoraVirtualCameraSrc {
  GstPushSrc parent;
  pivora_vcam::Private* priv;
};

G_DEFINE_TYPE(PivoraVirtualCameraSrc, pivora_virtual_camera_src, GST_TYPE_PUSH_SRC)

namespace pivora_vcam {
namespace {

Private* PrivateOf(PivoraVirtualCameraSrc* self) {
  return self->priv;
}

// Any size from 2 to 8192 and any rate from 1 to 240 fps in either format; GetCaps narrows this to
// the camera's formats when it can.
GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-raw, format = (string) YUY2, width = (int) [ 2, 8192 ], "
                    "height = (int) [ 2, 8192 ], framerate = (fraction) [ 1/1, 240/1 ]; "
                    "image/jpeg, width = (int) [ 2, 8192 ], height = (int) [ 2, 8192 ], "
                    "framerate = (fraction) [ 1/1, 240/1 ]"));

// The watcher's report of a new camera list (watcher thread).
void OnFixtureChanged(PivoraVirtualCameraSrc* self, const std::vector<CameraEntry>& cameras) {
  Private* priv = PrivateOf(self);
  std::lock_guard lock(priv->mutex);
  // Nothing to do before Start has set the key, or once the camera is already unplugged.
  if (priv->unplugged || priv->key.empty()) return;
  const auto present = std::find_if(cameras.begin(), cameras.end(), [&](const CameraEntry& camera) {
    return camera.Key() == priv->key;
  });
  // While the camera is still present, only its stalled flag is followed; other changes to the
  // entry do not affect a running stream.
  if (present != cameras.end()) {
    if (present->stalled != priv->stalled) {
      GST_INFO_OBJECT(self, "camera \"%s\" %s", priv->display.c_str(),
                      present->stalled ? "hangs" : "streams again");
      priv->stalled = present->stalled;
      priv->wake.notify_all();
    }
    return;
  }
  GST_INFO_OBJECT(self, "camera \"%s\" left the fixture", priv->display.c_str());
  priv->unplugged = true;
  priv->wake.notify_all();
  // Unscheduling makes a pending gst_clock_id_wait in WaitForFrameTime return
  // GST_CLOCK_UNSCHEDULED.
  if (priv->clock_id != nullptr) gst_clock_id_unschedule(priv->clock_id);
}

// Posts a READ error on the bus and returns GST_FLOW_ERROR, which stops the streaming thread.
GstFlowReturn PostUnplugged(PivoraVirtualCameraSrc* self, const std::string& display) {
  GST_ELEMENT_ERROR(self, RESOURCE, READ, (nullptr),
                    ("The virtual camera \"%s\" was unplugged", display.c_str()));
  return GST_FLOW_ERROR;
}

// Runs inside Create's gst_pad_push on the same thread. It keeps only the newest encoded frame and
// drops any earlier frame that was not taken.
GstFlowReturn CollectChain(GstPad* pad, GstObject* /*parent*/, GstBuffer* buffer) {
  auto* encoder = static_cast<JpegEncoder*>(gst_pad_get_element_private(pad));
  gst_buffer_replace(&encoder->encoded, nullptr);
  encoder->encoded = buffer;  // takes the reference
  return GST_FLOW_OK;
}

// Events coming out of the encoder are dropped, because the element's own pad carries its
// negotiated caps and its own timestamps.
gboolean CollectEvent(GstPad* /*pad*/, GstObject* /*parent*/, GstEvent* event) {
  gst_event_unref(event);
  return TRUE;
}

// Lets jpegenc negotiate its output: it answers caps queries with image/jpeg narrowed by the
// query's filter, and it accepts any caps offered.
gboolean CollectQuery(GstPad* pad, GstObject* parent, GstQuery* query) {
  switch (GST_QUERY_TYPE(query)) {
    case GST_QUERY_CAPS: {
      GstCaps* filter = nullptr;
      gst_query_parse_caps(query, &filter);
      GstCaps* caps = gst_caps_new_empty_simple("image/jpeg");
      if (filter != nullptr) {
        GstCaps* both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(caps);
        caps = both;
      }
      gst_query_set_caps_result(query, caps);
      gst_caps_unref(caps);
      return TRUE;
    }
    case GST_QUERY_ACCEPT_CAPS:
      gst_query_set_accept_caps_result(query, TRUE);
      return TRUE;
    default:
      return gst_pad_query_default(pad, parent, query);
  }
}

// Runs a jpegenc outside any bin, linked between two pads owned by the encoder struct.
// Stream-start, caps and segment are pushed in that order because GStreamer requires those sticky
// events before the first buffer. The scratch pool holds raw frames of `info`, at least 2, with no
// maximum. Any failure posts an error and returns null, and the partly built encoder is released
// by its destructor.
std::unique_ptr<JpegEncoder> MakeEncoder(PivoraVirtualCameraSrc* self, const GstVideoInfo& info) {
  auto encoder = std::make_unique<JpegEncoder>();
  encoder->element = gst_element_factory_make("jpegenc", nullptr);
  if (encoder->element == nullptr) {
    GST_ELEMENT_ERROR(self, CORE, MISSING_PLUGIN, (nullptr),
                      ("MJPEG needs the jpegenc element (gstreamer1.0-plugins-good)"));
    return nullptr;
  }
  gst_object_ref_sink(encoder->element);
  encoder->feed = gst_pad_new("feed", GST_PAD_SRC);
  encoder->collect = gst_pad_new("collect", GST_PAD_SINK);
  gst_object_ref_sink(encoder->feed);
  gst_object_ref_sink(encoder->collect);
  // CollectChain finds the encoder through this pointer; the destructor deactivates the pad before
  // the struct goes away.
  gst_pad_set_element_private(encoder->collect, encoder.get());
  gst_pad_set_chain_function(encoder->collect, CollectChain);
  gst_pad_set_event_function(encoder->collect, CollectEvent);
  gst_pad_set_query_function(encoder->collect, CollectQuery);
  gst_pad_set_active(encoder->feed, TRUE);
  gst_pad_set_active(encoder->collect, TRUE);
  GstPad* sink = gst_element_get_static_pad(encoder->element, "sink");
  GstPad* src = gst_element_get_static_pad(encoder->element, "src");
  const bool linked = gst_pad_link(encoder->feed, sink) == GST_PAD_LINK_OK &&
                      gst_pad_link(src, encoder->collect) == GST_PAD_LINK_OK;
  gst_object_unref(sink);
  gst_object_unref(src);
  GstCaps* caps = gst_video_info_to_caps(&info);
  bool ready = linked && gst_element_set_state(encoder->element, GST_STATE_PLAYING) !=
                             GST_STATE_CHANGE_FAILURE;
  if (ready) {
    gchar* stream_id = gst_pad_create_stream_id(encoder->feed, GST_ELEMENT(self), "jpeg");
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    ready = gst_pad_push_event(encoder->feed, gst_event_new_stream_start(stream_id)) &&
            gst_pad_push_event(encoder->feed, gst_event_new_caps(caps)) &&
            gst_pad_push_event(encoder->feed, gst_event_new_segment(&segment));
    g_free(stream_id);
  }
  if (ready) {
    encoder->scratch = gst_buffer_pool_new();
    GstStructure* config = gst_buffer_pool_get_config(encoder->scratch);
    gst_buffer_pool_config_set_params(config, caps, static_cast<guint>(info.size), 2, 0);
    ready = gst_buffer_pool_set_config(encoder->scratch, config) &&
            gst_buffer_pool_set_active(encoder->scratch, TRUE);
  }
  gst_caps_unref(caps);
  if (!ready) {
    GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, (nullptr), ("Could not set up jpegenc"));
    return nullptr;
  }
  return encoder;
}

// Waits for the clock to reach the next frame's time; returns its running
// time, or a flow return when the wait ends early.
GstFlowReturn WaitForFrameTime(PivoraVirtualCameraSrc* self, GstClockTime* running_time) {
  Private* priv = PrivateOf(self);
  std::unique_lock lock(priv->mutex);
  // A hung stream sends nothing until the fixture, an unplug or a flush ends it.
  priv->wake.wait(lock, [priv] { return !priv->stalled || priv->flushing || priv->unplugged; });
  if (priv->unplugged) {
    const std::string display = priv->display;
    lock.unlock();
    return PostUnplugged(self, display);
  }
  if (priv->flushing) return GST_FLOW_FLUSHING;
  GstClock* clock = gst_element_get_clock(GST_ELEMENT(self));
  if (clock == nullptr) {
    // Not in a running pipeline: frames back to back.
    *running_time = priv->frame_number * priv->frame_duration;
    return GST_FLOW_OK;
  }
  const GstClockTime base_time = gst_element_get_base_time(GST_ELEMENT(self));
  const GstClockTime now = gst_clock_get_time(clock);
  // Clamped to 0 when the clock reads earlier than the base time, so the unsigned subtraction
  // cannot wrap.
  const GstClockTime now_running = now > base_time ? now - base_time : 0;
  // The first frame is taken at once; a source that fell more than a frame
  // behind (a slow consumer, a suspended process) skips the frames it missed,
  // as a camera does.
  if (!GST_CLOCK_TIME_IS_VALID(priv->next_running_time) ||
      now_running > priv->next_running_time + priv->frame_duration) {
    // At 30 fps (33,333,333 ns per frame): if next is 1.000 s and now is 1.050 s, the source is
    // more than a frame late, so next becomes 1.050 s and the frame is taken now. If now is 1.020
    // s instead, next stays 1.000 s, the frame is taken now, and the following frame is due at
    // 1.033 s.
    priv->next_running_time = now_running;
  }
  GST_LOG_OBJECT(self, "frame %" G_GUINT64_FORMAT " at %" GST_TIME_FORMAT ", now %" GST_TIME_FORMAT,
                 priv->frame_number, GST_TIME_ARGS(priv->next_running_time),
                 GST_TIME_ARGS(now_running));
  if (priv->next_running_time > now_running) {
    // The lock is dropped for the wait so that the listener and Unlock can take it and unschedule
    // this id.
    priv->clock_id = gst_clock_new_single_shot_id(clock, base_time + priv->next_running_time);
    GstClockID id = priv->clock_id;
    lock.unlock();
    const GstClockReturn waited = gst_clock_id_wait(id, nullptr);
    lock.lock();
    priv->clock_id = nullptr;
    gst_clock_id_unref(id);
    // GST_CLOCK_UNSCHEDULED comes from either OnFixtureChanged (unplug) or Unlock (flush); the
    // unplugged flag decides which result is returned.
    if (waited == GST_CLOCK_UNSCHEDULED) {
      gst_object_unref(clock);
      if (priv->unplugged) {
        const std::string display = priv->display;
        lock.unlock();
        return PostUnplugged(self, display);
      }
      return GST_FLOW_FLUSHING;
    }
  }
  gst_object_unref(clock);
  *running_time = priv->next_running_time;
  priv->next_running_time += priv->frame_duration;
  return GST_FLOW_OK;
}

// Whether a frame taken at `running_time` falls on a sync mark (see the
// header): its clock time within the first kSyncMarkLength of a second.
bool OnSyncMark(PivoraVirtualCameraSrc* self, GstClockTime running_time) {
  GstClockTime base_time = 0;
  if (GstClock* clock = gst_element_get_clock(GST_ELEMENT(self)); clock != nullptr) {
    base_time = gst_element_get_base_time(GST_ELEMENT(self));
    gst_object_unref(clock);
  }
  // Without a clock the base time is 0 and the running time is used alone. For example, a base
  // time of 10.2 s and a running time of 0.85 s give 11.05 s, which is 50 ms into its second.
  return (base_time + running_time) % GST_SECOND < kSyncMarkLength;
}

// Draws the next frame into `buffer` (a YUY2 frame of priv->info): the
// pattern, or all white on a sync mark.
bool DrawInto(PivoraVirtualCameraSrc* self, GstBuffer* buffer, bool white) {
  Private* priv = PrivateOf(self);
  GstVideoFrame frame;
  if (!gst_video_frame_map(&frame, &priv->info, buffer, GST_MAP_WRITE)) return false;
  const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
  auto* pixels = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
  if (white) {
    // Y U Y V with the range's white luma and neutral chroma.
    const uint8_t luma = priv->jpeg ? 255 : 235;
    // Each 4-byte group covers two pixels, and odd widths round up: 641 px gives 321 groups, or
    // 1284 bytes. The inner loop writes the luma value at even offsets and 128 at odd ones.
    const int row_bytes = 4 * ((GST_VIDEO_INFO_WIDTH(&priv->info) + 1) / 2);  // whole pairs
    for (int y = 0; y < GST_VIDEO_INFO_HEIGHT(&priv->info); ++y) {
      uint8_t* row = pixels + static_cast<ptrdiff_t>(y) * stride;
      for (int x = 0; x < row_bytes; x += 2) {
        row[x] = luma;
        row[x + 1] = 128;
      }
    }
    gst_video_frame_unmap(&frame);
    return true;
  }
  if (!priv->pattern || stride != GST_VIDEO_INFO_PLANE_STRIDE(&priv->info, 0)) {
    // A downstream pool with its own row stride: draw for it from now on.
    GST_VIDEO_INFO_PLANE_STRIDE(&priv->info, 0) = stride;
    // The frame rate is rounded to whole fps with a minimum of 1 (30000/1001 gives 30), and the
    // pattern is given twice that value.
    const int fps = std::max(
        1, static_cast<int>(std::lround(static_cast<double>(GST_VIDEO_INFO_FPS_N(&priv->info)) /
                                        std::max(1, GST_VIDEO_INFO_FPS_D(&priv->info)))));
    priv->pattern = std::make_unique<TestPattern>(
        GST_VIDEO_INFO_WIDTH(&priv->info), GST_VIDEO_INFO_HEIGHT(&priv->info), stride,
        priv->jpeg ? ColorRange::kFull : ColorRange::kStudio, 2 * fps, CameraTag(priv->key));
  }
  priv->pattern->Draw(pixels, priv->frame_number);
  // The controls are copied under the mutex, so a property change made during drawing affects only
  // the next frame.
  PictureSettings picture;
  {
    std::lock_guard lock(priv->mutex);
    picture = priv->picture;
  }
  priv->processor.Set(picture, priv->jpeg ? ColorRange::kFull : ColorRange::kStudio);
  priv->processor.Apply(pixels, GST_VIDEO_INFO_WIDTH(&priv->info),
                        GST_VIDEO_INFO_HEIGHT(&priv->info), stride);
  gst_video_frame_unmap(&frame);
  return true;
}

// Returns NOT_NEGOTIATED until SetCaps has set a frame duration. Raw frames are drawn straight
// into a buffer from the base class's allocation, which uses the pool chosen in DecideAllocation.
// MJPEG frames are drawn into the scratch pool, and the push into the encoder returns with the
// encoded buffer already stored by CollectChain. frame_number advances only when a frame is
// actually produced.
GstFlowReturn Create(GstPushSrc* push_src, GstBuffer** out) {
  auto* self = PIVORA_VIRTUAL_CAMERA_SRC(push_src);
  Private* priv = PrivateOf(self);
  if (!GST_CLOCK_TIME_IS_VALID(priv->frame_duration)) return GST_FLOW_NOT_NEGOTIATED;
  GstClockTime running_time = 0;
  if (GstFlowReturn waited = WaitForFrameTime(self, &running_time); waited != GST_FLOW_OK) {
    return waited;
  }
  bool sync_marks = false;
  {
    std::lock_guard lock(priv->mutex);
    sync_marks = priv->sync_marks;
  }
  const bool white = sync_marks && OnSyncMark(self, running_time);

  GstBuffer* buffer = nullptr;
  if (!priv->jpeg) {
    GstFlowReturn allocated = GST_BASE_SRC_CLASS(pivora_virtual_camera_src_parent_class)
                                  ->alloc(GST_BASE_SRC(self), priv->frame_number,
                                          static_cast<guint>(priv->info.size), &buffer);
    if (allocated != GST_FLOW_OK) return allocated;
    if (!DrawInto(self, buffer, white)) {
      gst_buffer_unref(buffer);
      GST_ELEMENT_ERROR(self, RESOURCE, WRITE, (nullptr), ("Could not map a frame buffer"));
      return GST_FLOW_ERROR;
    }
  } else {
    GstBuffer* raw = nullptr;
    GstFlowReturn acquired = gst_buffer_pool_acquire_buffer(priv->encoder->scratch, &raw, nullptr);
    if (acquired != GST_FLOW_OK) return acquired;
    if (!DrawInto(self, raw, white)) {
      gst_buffer_unref(raw);
      GST_ELEMENT_ERROR(self, RESOURCE, WRITE, (nullptr), ("Could not map a frame buffer"));
      return GST_FLOW_ERROR;
    }
    // The encoder receives the same time and duration as the frame that is sent out.
    GST_BUFFER_PTS(raw) = running_time;
    GST_BUFFER_DURATION(raw) = priv->frame_duration;
    // gst_pad_push takes ownership of the raw buffer, so no unref is needed on either result.
    const GstFlowReturn encoded = gst_pad_push(priv->encoder->feed, raw);
    buffer = priv->encoder->encoded;
    priv->encoder->encoded = nullptr;
    if (encoded != GST_FLOW_OK || buffer == nullptr) {
      if (buffer != nullptr) gst_buffer_unref(buffer);
      GST_ELEMENT_ERROR(self, STREAM, ENCODE, (nullptr),
                        ("jpegenc gave no frame (%s)", gst_flow_get_name(encoded)));
      return GST_FLOW_ERROR;
    }
    // The buffer is copied first if it is shared, so setting its timestamps and offsets cannot
    // touch another holder's buffer.
    buffer = gst_buffer_make_writable(buffer);
  }
  GST_BUFFER_PTS(buffer) = running_time;
  GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
  GST_BUFFER_DURATION(buffer) = priv->frame_duration;
  GST_BUFFER_OFFSET(buffer) = priv->frame_number;
  GST_BUFFER_OFFSET_END(buffer) = priv->frame_number + 1;
  ++priv->frame_number;
  *out = buffer;
  return GST_FLOW_OK;
}

// On each failure the lock is released while the error is posted and the listener is unsubscribed,
// and the function returns FALSE. On success all per-stream state is reset, including
// next_running_time, so the first frame is taken at once.
gboolean Start(GstBaseSrc* base_src) {
  auto* self = PIVORA_VIRTUAL_CAMERA_SRC(base_src);
  Private* priv = PrivateOf(self);
  // Held until the identity is set, so a change reported right after
  // subscribing waits for it (the listener takes this lock).
  std::unique_lock lock(priv->mutex);
  auto [id, cameras] = FixtureWatcher::Instance().Subscribe(
      [self](const std::vector<CameraEntry>& now) { OnFixtureChanged(self, now); });
  priv->listener_id = id;
  const std::optional<CameraEntry> camera = FindCamera(
      cameras, priv->identity.name, priv->identity.usb_instance_id, priv->identity.index);
  if (!camera) {
    const std::string name = priv->identity.name;
    lock.unlock();
    GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND, (nullptr),
                      ("No virtual camera \"%s\" in the fixture (ORVEX_SIMULATION)", name.c_str()));
    FixtureWatcher::Instance().Unsubscribe(id);
    lock.lock();
    priv->listener_id = 0;
    return FALSE;
  }
  // BUSY only when another process holds the camera's flock; a second start within this process is
  // counted instead.
  if (!StreamClaims::Instance().Claim(camera->Key())) {
    const std::string name = camera->name;
    lock.unlock();
    GST_ELEMENT_ERROR(self, RESOURCE, BUSY, ("Device '%s' is busy", name.c_str()),
                      ("The virtual camera \"%s\" streams to another process", name.c_str()));
    FixtureWatcher::Instance().Unsubscribe(id);
    lock.lock();
    priv->listener_id = 0;
    return FALSE;
  }
  priv->key = camera->Key();
  priv->display = camera->name;
  gst_caps_replace(&priv->caps, nullptr);
  // The camera's formats at start time; GetCaps offers only these until Stop clears them.
  priv->caps = CapsForFormats(camera->formats);
  priv->unplugged = false;
  priv->flushing = false;
  // The stream starts hung if the fixture already says the camera hangs.
  priv->stalled = camera->stalled;
  priv->next_running_time = GST_CLOCK_TIME_NONE;
  priv->frame_number = 0;
  GST_INFO_OBJECT(self, "playing camera \"%s\" with %" GST_PTR_FORMAT, priv->display.c_str(),
                  static_cast<void*>(priv->caps));
  return TRUE;
}

// Unsubscribes without the mutex held, since the listener takes it. Then it releases the claim
// made in Start, frees the caps, encoder and pattern, and resets frame_duration to NONE so Create
// refuses until SetCaps runs again.
gboolean Stop(GstBaseSrc* base_src) {
  auto* self = PIVORA_VIRTUAL_CAMERA_SRC(base_src);
  Private* priv = PrivateOf(self);
  int id = 0;
  {
    std::lock_guard lock(priv->mutex);
    id = priv->listener_id;
    priv->listener_id = 0;
  }
  if (id != 0) FixtureWatcher::Instance().Unsubscribe(id);
  std::lock_guard lock(priv->mutex);
  if (!priv->key.empty()) StreamClaims::Instance().Release(priv->key);
  priv->key.clear();
  gst_caps_replace(&priv->caps, nullptr);
  priv->encoder.reset();
  priv->pattern.reset();
  priv->frame_duration = GST_CLOCK_TIME_NONE;
  return TRUE;
}

// Takes caps from three sources in order: the caps fixed at Start; while stopped, the camera's
// current formats read from the fixture, if a name is set; otherwise the pad template. The result
// is intersected with the filter, keeping the filter's order first.
GstCaps* GetCaps(GstBaseSrc* base_src, GstCaps* filter) {
  auto* self = PIVORA_VIRTUAL_CAMERA_SRC(base_src);
  Private* priv = PrivateOf(self);
  GstCaps* caps = nullptr;
  {
    std::lock_guard lock(priv->mutex);
    if (priv->caps != nullptr) {
      caps = gst_caps_ref(priv->caps);
    } else if (!priv->identity.name.empty()) {
      // Not started: the formats the camera has now, for linking.
      if (const std::optional<CameraEntry> camera =
              FindCamera(ReadFixtureCameras(), priv->identity.name, priv->identity.usb_instance_id,
                         priv->identity.index)) {
        caps = CapsForFormats(camera->formats);
      }
    }
  }
  if (caps == nullptr) caps = gst_pad_get_pad_template_caps(GST_BASE_SRC_PAD(base_src));
  if (filter != nullptr) {
    GstCaps* both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(caps);
    caps = both;
  }
  return caps;
}

// Keeps only the first structure and fixes it to the values nearest 1280×720 at 30 fps with square
// pixels. For example, if a camera lists 640×480 before 1920×1080, the result is 640×480.
GstCaps* Fixate(GstBaseSrc* base_src, GstCaps* caps) {
  caps = gst_caps_truncate(gst_caps_make_writable(caps));
  GstStructure* structure = gst_caps_get_structure(caps, 0);
  gst_structure_fixate_field_nearest_int(structure, "width", 1280);
  gst_structure_fixate_field_nearest_int(structure, "height", 720);
  gst_structure_fixate_field_nearest_fraction(structure, "framerate", 30, 1);
  if (gst_structure_has_field(structure, "pixel-aspect-ratio")) {
    gst_structure_fixate_field_nearest_fraction(structure, "pixel-aspect-ratio", 1, 1);
  } else {
    gst_structure_set(structure, "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
  }
  // The raw frames are drawn with BT.601 studio-range codes; saying so keeps
  // consumers from guessing BT.709 for HD sizes.
  if (gst_structure_has_name(structure, "video/x-raw") &&
      !gst_structure_has_field(structure, "colorimetry")) {
    gst_structure_set(structure, "colorimetry", G_TYPE_STRING, "bt601", nullptr);
  }
  return GST_BASE_SRC_CLASS(pivora_virtual_camera_src_parent_class)->fixate(base_src, caps);
}

// For image/jpeg, the drawing format is still YUY2 at the same size and rate and is fed to a new
// encoder; raw caps must be YUY2. A rate with a zero or negative part is refused. The encoder is
// rebuilt here, and the pattern is rebuilt later in DrawInto.
gboolean SetCaps(GstBaseSrc* base_src, GstCaps* caps) {
  auto* self = PIVORA_VIRTUAL_CAMERA_SRC(base_src);
  Private* priv = PrivateOf(self);
  GstStructure* structure = gst_caps_get_structure(caps, 0);
  GstVideoInfo info;
  bool jpeg = false;
  if (gst_structure_has_name(structure, "image/jpeg")) {
    int width = 0, height = 0, fps_n = 0, fps_d = 1;
    if (!gst_structure_get_int(structure, "width", &width) ||
        !gst_structure_get_int(structure, "height", &height) ||
        !gst_structure_get_fraction(structure, "framerate", &fps_n, &fps_d)) {
      return FALSE;
    }
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_YUY2, static_cast<guint>(width),
                              static_cast<guint>(height));
    GST_VIDEO_INFO_FPS_N(&info) = fps_n;
    GST_VIDEO_INFO_FPS_D(&info) = fps_d;
    // JPEG takes YCbCr as full-range BT.601 (JFIF); jpegenc passes the codes
    // through, so they are drawn that way.
    info.colorimetry.range = GST_VIDEO_COLOR_RANGE_0_255;
    info.colorimetry.matrix = GST_VIDEO_COLOR_MATRIX_BT601;
    jpeg = true;
  } else if (!gst_video_info_from_caps(&info, caps) ||
             GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_YUY2) {
    return FALSE;
  }
  if (GST_VIDEO_INFO_FPS_N(&info) <= 0 || GST_VIDEO_INFO_FPS_D(&info) <= 0) return FALSE;

  priv->encoder.reset();
  priv->pattern.reset();
  if (jpeg) {
    priv->encoder = MakeEncoder(self, info);
    if (!priv->encoder) return FALSE;
  }
  priv->info = info;
  priv->jpeg = jpeg;
  // For example, 30/1 gives 33,333,333 ns and 30000/1001 gives 33,366,666 ns.
  priv->frame_duration = gst_util_uint64_scale_int(GST_SECOND, GST_VIDEO_INFO_FPS_D(&info),
                                                   GST_VIDEO_INFO_FPS_N(&info));
  const GstClockTime reported = priv->latency;
  // When a latency was already reported with a different frame time, the latency message makes the
  // pipeline query it again.
  if (GST_CLOCK_TIME_IS_VALID(reported) && reported != priv->frame_duration) {
    gst_element_post_message(GST_ELEMENT(self), gst_message_new_latency(GST_OBJECT(self)));
  }
  GST_DEBUG_OBJECT(self, "streaming %" GST_PTR_FORMAT, static_cast<void*>(caps));
  return TRUE;
}

// For raw caps, reuses the first pool proposed downstream or makes a new video pool, sized to at
// least one frame, and enables video meta when downstream supports it; DrawInto adapts to whatever
// stride the buffers have. MJPEG keeps the base class's default, because its buffers come from
// jpegenc.
gboolean DecideAllocation(GstBaseSrc* base_src, GstQuery* query) {
  auto* self = PIVORA_VIRTUAL_CAMERA_SRC(base_src);
  if (!PrivateOf(self)->jpeg) {
    // Raw frames come from a video pool (a plain allocation per frame costs
    // page faults on every 4K frame).
    GstCaps* caps = nullptr;
    gst_query_parse_allocation(query, &caps, nullptr);
    GstVideoInfo info;
    if (caps == nullptr || !gst_video_info_from_caps(&info, caps)) return FALSE;
    GstBufferPool* pool = nullptr;
    guint size = static_cast<guint>(info.size), min = 0, max = 0;
    const bool update = gst_query_get_n_allocation_pools(query) > 0;
    if (update) {
      gst_query_parse_nth_allocation_pool(query, 0, &pool, &size, &min, &max);
      size = std::max(size, static_cast<guint>(info.size));
    }
    if (pool == nullptr) pool = gst_video_buffer_pool_new();
    GstStructure* config = gst_buffer_pool_get_config(pool);
    gst_buffer_pool_config_set_params(config, caps, size, min, max);
    if (gst_query_find_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr)) {
      gst_buffer_pool_config_add_option(config, GST_BUFFER_POOL_OPTION_VIDEO_META);
    }
    gst_buffer_pool_set_config(pool, config);
    if (update) {
      gst_query_set_nth_allocation_pool(query, 0, pool, size, min, max);
    } else {
      gst_query_add_allocation_pool(query, pool, size, min, max);
    }
    gst_object_unref(pool);
  }
  return GST_BASE_SRC_CLASS(pivora_virtual_camera_src_parent_class)
      ->decide_allocation(base_src, query);
}

// The longest frame time among the caps' structures.
GstClockTime LongestFrameDuration(const GstCaps* caps) {
  GstClockTime longest = GST_CLOCK_TIME_NONE;
  for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
    int fps_n = 0, fps_d = 0;
    if (!gst_structure_get_fraction(gst_caps_get_structure(caps, i), "framerate", &fps_n, &fps_d) ||
        fps_n <= 0 || fps_d <= 0) {
      continue;
    }
    const GstClockTime duration = gst_util_uint64_scale_int(GST_SECOND, fps_d, fps_n);
    if (!GST_CLOCK_TIME_IS_VALID(longest) || duration > longest) longest = duration;
  }
  return longest;
}

gboolean Query(GstBaseSrc* base_src, GstQuery* query) {
  auto* self = PIVORA_VIRTUAL_CAMERA_SRC(base_src);
  if (GST_QUERY_TYPE(query) == GST_QUERY_LATENCY) {
    // A frame is complete one frame time after the moment it stands for;
    // frames come from an unbounded pool, so no maximum (an encoder with a
    // long latency downstream must not make the latency impossible). Before the format is chosen (a
    // live pipeline asks as it starts), the longest frame time of the camera's formats; set_caps
    // posts a latency message when the real one differs.
    Private* priv = PrivateOf(self);
    GstClockTime duration = priv->frame_duration;
    if (!GST_CLOCK_TIME_IS_VALID(duration)) {
      // Taken under the mutex because Start and Stop replace priv->caps.
      std::lock_guard lock(priv->mutex);
      if (priv->caps != nullptr) duration = LongestFrameDuration(priv->caps);
    }
    // With neither a chosen format nor caps from Start, the query gets no answer.
    if (!GST_CLOCK_TIME_IS_VALID(duration)) return FALSE;
    priv->latency = duration;
    gst_query_set_latency(query, TRUE, duration, GST_CLOCK_TIME_NONE);
    return TRUE;
  }
  return GST_BASE_SRC_CLASS(pivora_virtual_camera_src_parent_class)->query(base_src, query);
}

// Called for a flush or a state change: it wakes a stalled wait and unschedules a clock wait, and
// both waits then return FLUSHING.
gboolean Unlock(GstBaseSrc* base_src) {
  Private* priv = PrivateOf(PIVORA_VIRTUAL_CAMERA_SRC(base_src));
  std::lock_guard lock(priv->mutex);
  priv->flushing = true;
  if (priv->clock_id != nullptr) gst_clock_id_unschedule(priv->clock_id);
  priv->wake.notify_all();
  return TRUE;
}

// Clearing the flag lets the next Create wait normally again.
gboolean UnlockStop(GstBaseSrc* base_src) {
  Private* priv = PrivateOf(PIVORA_VIRTUAL_CAMERA_SRC(base_src));
  std::lock_guard lock(priv->mutex);
  priv->flushing = false;
  return TRUE;
}

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* param) {
  Private* priv = PrivateOf(PIVORA_VIRTUAL_CAMERA_SRC(object));
  std::lock_guard lock(priv->mutex);
  // Identity properties are handled first by SetIdentityProperty; the rest are set under the same
  // mutex that the streaming thread copies them from.
  if (SetIdentityProperty(priv->identity, id, value)) return;
  switch (id) {
    case kPropBrightness:
      priv->picture.brightness = g_value_get_double(value);
      break;
    case kPropContrast:
      priv->picture.contrast = g_value_get_double(value);
      break;
    case kPropSaturation:
      priv->picture.saturation = g_value_get_double(value);
      break;
    case kPropWarmth:
      priv->picture.warmth = g_value_get_double(value);
      break;
    case kPropZoom:
      priv->picture.zoom = g_value_get_double(value);
      break;
    case kPropSyncMarks:
      priv->sync_marks = g_value_get_boolean(value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, param);
  }
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* param) {
  Private* priv = PrivateOf(PIVORA_VIRTUAL_CAMERA_SRC(object));
  std::lock_guard lock(priv->mutex);
  if (GetIdentityProperty(priv->identity, id, value)) return;
  switch (id) {
    case kPropBrightness:
      g_value_set_double(value, priv->picture.brightness);
      break;
    case kPropContrast:
      g_value_set_double(value, priv->picture.contrast);
      break;
    case kPropSaturation:
      g_value_set_double(value, priv->picture.saturation);
      break;
    case kPropWarmth:
      g_value_set_double(value, priv->picture.warmth);
      break;
    case kPropZoom:
      g_value_set_double(value, priv->picture.zoom);
      break;
    case kPropSyncMarks:
      g_value_set_boolean(value, priv->sync_marks);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, param);
  }
}

// Releases any caps still held and the private state.
void Finalize(GObject* object) {
  auto* self = PIVORA_VIRTUAL_CAMERA_SRC(object);
  gst_caps_replace(&self->priv->caps, nullptr);
  delete self->priv;
  G_OBJECT_CLASS(pivora_virtual_camera_src_parent_class)->finalize(object);
}

}  // namespace

// Makes one structure per format, in fixture order: MJPEG becomes image/jpeg and every other
// format becomes YUY2 raw video, each with a fixed size and rate. An empty list gives empty caps.
GstCaps* CapsForFormats(const std::vector<CameraFormat>& formats) {
  GstCaps* caps = gst_caps_new_empty();
  for (const CameraFormat& format : formats) {
    GstStructure* structure =
        format.pixel_format == PixelFormat::kMjpeg
            ? gst_structure_new_empty("image/jpeg")
            : gst_structure_new("video/x-raw", "format", G_TYPE_STRING, "YUY2", nullptr);
    gst_structure_set(structure, "width", G_TYPE_INT, format.width_px, "height", G_TYPE_INT,
                      format.height_px, "framerate", GST_TYPE_FRACTION, format.fps_numerator,
                      format.fps_denominator, nullptr);
    gst_caps_append_structure(caps, structure);
  }
  return caps;
}

}  // namespace pivora_vcam

static void pivora_virtual_camera_src_class_init(PivoraVirtualCameraSrcClass* klass) {
  using namespace pivora_vcam;
  GST_DEBUG_CATEGORY_INIT(pivora_virtual_camera_src_debug, kElementName, 0,
                          "Pivora virtual camera source");
  auto* object_class = G_OBJECT_CLASS(klass);
  object_class->set_property = SetProperty;
  object_class->get_property = GetProperty;
  object_class->finalize = Finalize;
  InstallIdentityProperties(object_class,
                            "The fixture camera's \"name\" (empty: the first camera)");
  // The camera's picture controls (picture_controls.h); they take effect
  // with the next frame, also while playing.
  const auto live = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                             GST_PARAM_MUTABLE_PLAYING);
  g_object_class_install_property(
      object_class, kPropBrightness,
      g_param_spec_double("brightness", "Brightness", "Luma offset, in half the luma range", -1, 1,
                          0, live));
  g_object_class_install_property(
      object_class, kPropContrast,
      g_param_spec_double("contrast", "Contrast", "Luma gain around mid grey", 0, 16, 1, live));
  g_object_class_install_property(
      object_class, kPropSaturation,
      g_param_spec_double("saturation", "Saturation", "Chroma gain", 0, 16, 1, live));
  g_object_class_install_property(
      object_class, kPropWarmth,
      g_param_spec_double("warmth", "Warmth", "White balance: -1 blue .. 1 red", -1, 1, 0, live));
  g_object_class_install_property(
      object_class, kPropZoom,
      g_param_spec_double("zoom", "Optical zoom", "The centre 1/zoom of the picture", 1, 16, 1,
                          live));
  g_object_class_install_property(
      object_class, kPropSyncMarks,
      g_param_spec_boolean("sync-marks", "Sync marks",
                           "Whole white frames for the first 100 ms of every second of the clock",
                           FALSE, live));

  auto* element_class = GST_ELEMENT_CLASS(klass);
  gst_element_class_set_static_metadata(
      element_class, "Pivora virtual camera", "Source/Video",
      "A camera of the simulation fixture: a live test pattern in YUY2 or MJPEG", "Pivora");
  gst_element_class_add_static_pad_template(element_class, &src_template);

  auto* base_class = GST_BASE_SRC_CLASS(klass);
  base_class->start = Start;
  base_class->stop = Stop;
  base_class->get_caps = GetCaps;
  base_class->fixate = Fixate;
  base_class->set_caps = SetCaps;
  base_class->decide_allocation = DecideAllocation;
  base_class->query = Query;
  base_class->unlock = Unlock;
  base_class->unlock_stop = UnlockStop;
  GST_PUSH_SRC_CLASS(klass)->create = Create;
}

static void pivora_virtual_camera_src_init(PivoraVirtualCameraSrc* self) {
  self->priv = new pivora_vcam::Private;
  // As a live source in TIME format, frames follow the pipeline clock and none are produced while
  // PAUSED.
  gst_base_src_set_live(GST_BASE_SRC(self), TRUE);
  gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_TIME);
}
