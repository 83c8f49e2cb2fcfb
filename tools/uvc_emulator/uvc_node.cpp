/*
 * Emulates one uvcvideo capture node on top of umockdev. Connect hooks three handler signals, and
 * OnConnected attaches a ClientState to each client object. Every ioctl and read() then passes
 * through AnswerIoctl or AnswerRead. Both first apply the refusals and the hang fault; ioctls then
 * go to Handle, which answers from the profile's formats and controls, and reads start a
 * per-client stream fed by a FrameWriter. The chosen format, size and interval are shared by every
 * client of the node, while the stream flag, frame count and pacing are per client. Frames not yet
 * due are completed by a GLib timer, and hung calls stay referenced in held_ until ReleaseHeld or
 * destruction.
 */
#include "uvc_node.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "frame_writer.h"
#include "test_pattern.h"
#include "test_support/emulated_ioctl.h"

namespace uvc_emulator {

// One open file of the node: its connection number and its read stream.
struct UvcNode::ClientState {
  // Zero-based order in which the client connected, taken from connections_; compared with
  // listed_by_ to decide whether the "open" hang applies.
  int connection = 0;
  bool streaming = false;  // a read() delivered since the format was last set
  // Frames delivered on the current stream; passed to the writer as the frame number, reset when a
  // stream starts and advanced only after a successful delivery.
  uint64_t frames = 0;
  // When this client's next frame is due; each read moves it one interval past the frame it
  // serves.
  Clock::time_point next_frame;
  // Made at stream start for the node's format, size and interval of that moment.
  std::unique_ptr<FrameWriter> writer;
};

namespace {

// Key under which each client object carries its ClientState; the destroy notify given with it
// deletes the state together with the client.
constexpr const char* kStateKey = "uvc-emulator-state";

// Per fourcc, the text ENUM_FMT reports and whether it is flagged compressed; the flag also
// decides which formats the no-bandwidth fault hits.
struct Description {
  uint32_t fourcc;
  const char* text;
  bool compressed;
};
constexpr Description kDescriptions[] = {
    {V4L2_PIX_FMT_YUYV, "YUYV 4:2:2", false},
    {V4L2_PIX_FMT_MJPEG, "Motion-JPEG", true},
    {V4L2_PIX_FMT_H264, "H.264", true},
    {V4L2_PIX_FMT_GREY, "8-bit Greyscale", false},
    {V4L2_PIX_FMT_Y10, "10-bit Greyscale", false},
    {V4L2_PIX_FMT_Y12, "12-bit Greyscale", false},
    {V4L2_PIX_FMT_Y16, "16-bit Greyscale", false},
    {V4L2_PIX_FMT_NV12, "Y/UV 4:2:0", false},
};

// Linear lookup; a fourcc missing from the table gets the first entry, so it is reported and
// treated as uncompressed.
const Description& Describe(uint32_t fourcc) {
  for (const Description& description : kDescriptions) {
    if (description.fourcc == fourcc) return description;
  }
  return kDescriptions[0];
}

// Zero-fills the whole field and copies at most size - 1 bytes, so the result is always
// NUL-terminated; for example, a 40-character name in a 32-byte field keeps 31 characters.
void CopyText(uint8_t* to, std::size_t size, const std::string& text) {
  std::memset(to, 0, size);
  std::memcpy(to, text.data(), std::min(text.size(), size - 1));
}

// A frame that is not due yet: the node, and the client (referenced).
struct Delivery {
  UvcNode* node;
  // Carries its own reference taken in AnswerRead, released by the timer's destroy notify, so the
  // client outlives the wait.
  UMockdevIoctlClient* client;
};

}  // namespace

// interval_ starts at the first interval of the first size of the first format, matching the zero
// format and size indices; the profile must list at least one of each.
UvcNode::UvcNode(const Camera& camera, const Node& node, Clock::time_point start)
    : camera_(camera),
      node_(node),
      start_(start),
      tag_(pivora_vcam::CameraTag(camera.key())),
      controls_(node.controls),
      interval_(node.formats[0].sizes[0].intervals[0]) {}

// Hung clients still held here were never completed; only their references are dropped.
UvcNode::~UvcNode() {
  for (UMockdevIoctlClient* client : held_) g_object_unref(client);
}

// `this` is the user data of all three signals, so this node must stay alive as long as the
// handler can emit them.
void UvcNode::Connect(UMockdevIoctlBase* handler) {
  g_signal_connect(handler, "client-connected", G_CALLBACK(&UvcNode::OnConnected), this);
  g_signal_connect(handler, "handle-ioctl", G_CALLBACK(&UvcNode::OnIoctl), this);
  g_signal_connect(handler, "handle-read", G_CALLBACK(&UvcNode::OnRead), this);
}

// Numbers connections in arrival order on the handler thread; the state lives exactly as long as
// the client object.
void UvcNode::OnConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
  auto* node = static_cast<UvcNode*>(self);
  auto* state = new ClientState;
  state->connection = node->connections_++;
  g_object_set_data_full(G_OBJECT(client), kStateKey, state,
                         [](gpointer data) { delete static_cast<ClientState*>(data); });
}

// Returning TRUE claims the call; this node completes the client itself, possibly never for a
// hang.
gboolean UvcNode::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
  static_cast<UvcNode*>(self)->AnswerIoctl(client);
  return TRUE;
}

gboolean UvcNode::OnRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
  static_cast<UvcNode*>(self)->AnswerRead(client);
  return TRUE;
}

// An unplugged node answers ENODEV even if opening is also denied.
int UvcNode::RefusalErrno() const {
  if (gone_) return ENODEV;
  if (node_.faults.open_denied) return EACCES;
  return 0;
}

// No busy_for_s: never busy; a negative value: busy for good; otherwise busy for that many seconds
// after start_, so 2.5 means busy until 2.5 s after the emulator started.
bool UvcNode::Busy() const {
  const auto& busy = node_.faults.busy_for_s;
  if (!busy) return false;
  if (*busy < 0) return true;
  return Clock::now() - start_ < std::chrono::duration<double>(*busy);
}

// Judged on the node-wide current format, not on the client's stream.
bool UvcNode::Uncompressed() const {
  return !Describe(node_.formats[format_index_].fourcc).compressed;
}

bool UvcNode::HoldForever(UMockdevIoctlClient* client, ClientState& state, bool stream_start) {
  const HangPoint hang = node_.faults.hang;
  // "open": the desktop's first look works (every open up to the one that
  // listed the node's frame sizes: a device listing's probe), later opens
  // hang at their first call; "streamon": the stream's start hangs.
  const bool hold =
      (hang == HangPoint::kOpen && listed_by_ >= 0 && state.connection > listed_by_) ||
      (hang == HangPoint::kStreamOn && stream_start);
  // The lock is needed because ReleaseHeld runs off the handler thread. After a release, a call
  // that would hang fails at once with EINTR instead of being kept.
  if (!hold) return false;
  const std::lock_guard lock(held_mutex_);
  if (released_) {
    umockdev_ioctl_client_complete(client, -1, EINTR);
  } else {
    // The extra reference keeps the client alive until ReleaseHeld or the destructor drops it.
    held_.push_back(static_cast<UMockdevIoctlClient*>(g_object_ref(client)));
  }
  return true;
}

// released_ stays set, so every later hang is also failed at once by HoldForever.
void UvcNode::ReleaseHeld() {
  const std::lock_guard lock(held_mutex_);
  released_ = true;
  for (UMockdevIoctlClient* client : held_) {
    umockdev_ioctl_client_complete(client, -1, EINTR);
    g_object_unref(client);
  }
  held_.clear();
}

void UvcNode::AnswerIoctl(UMockdevIoctlClient* client) {
  auto* state = static_cast<ClientState*>(g_object_get_data(G_OBJECT(client), kStateKey));
  // A client without state (not seen by OnConnected) gets EIO; a refusal takes precedence and
  // gives its own errno.
  if (const int refusal = RefusalErrno(); refusal != 0 || state == nullptr) {
    umockdev_ioctl_client_complete(client, -1, refusal != 0 ? refusal : EIO);
    return;
  }
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  // STREAMON hangs only when Handle would not first answer EBUSY or ENOSPC, so a busy or
  // bandwidth-starved node still reports its error instead of hanging.
  if (request == VIDIOC_STREAMON && !Busy() && !(node_.faults.no_bandwidth && Uncompressed()) &&
      HoldForever(client, *state, true)) {
    return;
  }
  // The open hang applies to every request of a later connection, whatever it asks.
  if (HoldForever(client, *state, false)) return;
  // Only the first connection that lists frame sizes is recorded; until then listed_by_ is -1 and
  // the open hang never triggers.
  if (request == VIDIOC_ENUM_FRAMESIZES && listed_by_ < 0) listed_by_ = state->connection;
  // Handle returns 0 or a positive errno for the helper to complete the client with.
  orvex::test::answerIoctl(client, [&](gulong asked, UMockdevIoctlData* argument) {
    return Handle(asked, argument, *state);
  });
}

// Clears the whole fmt union first, so every field not set below reads zero; the line stride and
// image size come from FrameWriter for that fourcc and size.
void UvcNode::FillFormat(v4l2_format& format, std::size_t format_index,
                         std::size_t size_index) const {
  const Format& chosen = node_.formats[format_index];
  const FrameSize& size = chosen.sizes[size_index];
  format.fmt = {};
  auto& pix = format.fmt.pix;
  pix.width = size.width_px;
  pix.height = size.height_px;
  pix.pixelformat = chosen.fourcc;
  pix.field = V4L2_FIELD_NONE;
  pix.bytesperline = FrameWriter::BytesPerLine(chosen.fourcc, size.width_px);
  pix.sizeimage = FrameWriter::SizeImage(chosen.fourcc, size.width_px, size.height_px);
  pix.colorspace =
      chosen.fourcc == V4L2_PIX_FMT_MJPEG ? V4L2_COLORSPACE_JPEG : V4L2_COLORSPACE_SRGB;
}

// For example, asking 800x600 against 640x480 gives 307200 + 480000 - 2*307200 = 172800, and
// against 1280x720 gives 921600 + 480000 - 2*480000 = 441600, so 640x480 wins. Ties keep the
// earlier size, and 64-bit maths keeps the areas from overflowing.
std::size_t UvcNode::NearestSize(std::size_t format_index, uint32_t width_px,
                                 uint32_t height_px) const {
  // uvcvideo's measure: the area the two rectangles do not share.
  const auto& sizes = node_.formats[format_index].sizes;
  std::size_t best = 0;
  uint64_t best_distance = UINT64_MAX;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const uint64_t w = sizes[i].width_px;
    const uint64_t h = sizes[i].height_px;
    const uint64_t shared = std::min<uint64_t>(w, width_px) * std::min<uint64_t>(h, height_px);
    const uint64_t distance = w * h + uint64_t(width_px) * height_px - 2 * shared;
    if (distance < best_distance) {
      best_distance = distance;
      best = i;
    }
  }
  return best;
}

// Picks the interval closest in seconds, the earlier one on ties; 0 seconds picks the shortest.
// The size must list at least one interval.
Interval UvcNode::NearestInterval(const FrameSize& size, double seconds) const {
  Interval best = size.intervals.front();
  for (const Interval& interval : size.intervals) {
    if (std::abs(interval.seconds() - seconds) < std::abs(best.seconds() - seconds)) {
      best = interval;
    }
  }
  return best;
}

int UvcNode::Handle(unsigned long request, UMockdevIoctlData* argument, ClientState& state) {
  void* arg = argument->data;
  // Control requests are answered by CameraControls before any other case.
  if (CameraControls::Handles(request)) return controls_.Answer(request, argument);
  switch (request) {
    case VIDIOC_QUERYCAP: {
      auto& caps = *static_cast<v4l2_capability*>(arg);
      caps = {};
      CopyText(caps.driver, sizeof caps.driver, "uvcvideo");
      CopyText(caps.card, sizeof caps.card, camera_.name);
      CopyText(caps.bus_info, sizeof caps.bus_info, "usb-0000:00:14.0-" + camera_.port());
      caps.version = (6U << 16) | (1U << 8);
      // Only capture and read/write are advertised, matching the missing streaming I/O below.
      caps.device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE;
      caps.capabilities = caps.device_caps | V4L2_CAP_DEVICE_CAPS;
      return 0;
    }
    case VIDIOC_ENUM_FMT: {
      auto& description = *static_cast<v4l2_fmtdesc*>(arg);
      if (description.type != V4L2_BUF_TYPE_VIDEO_CAPTURE ||
          description.index >= node_.formats.size()) {
        return EINVAL;
      }
      const Description& chosen = Describe(node_.formats[description.index].fourcc);
      description.flags = chosen.compressed ? V4L2_FMT_FLAG_COMPRESSED : 0;
      CopyText(description.description, sizeof description.description, chosen.text);
      description.pixelformat = chosen.fourcc;
      description.mbus_code = 0;
      return 0;
    }
    // Uses the first format with the asked fourcc; an unknown fourcc or an index past its sizes
    // gives EINVAL, which ends an enumeration.
    case VIDIOC_ENUM_FRAMESIZES: {
      auto& size = *static_cast<v4l2_frmsizeenum*>(arg);
      for (const Format& format : node_.formats) {
        if (format.fourcc != size.pixel_format) continue;
        if (size.index >= format.sizes.size()) return EINVAL;
        size.type = V4L2_FRMSIZE_TYPE_DISCRETE;
        size.discrete = {format.sizes[size.index].width_px, format.sizes[size.index].height_px};
        return 0;
      }
      return EINVAL;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
      auto& interval = *static_cast<v4l2_frmivalenum*>(arg);
      for (const Format& format : node_.formats) {
        if (format.fourcc != interval.pixel_format) continue;
        for (const FrameSize& size : format.sizes) {
          // Intervals are listed only for an exact listed width and height.
          if (size.width_px != interval.width || size.height_px != interval.height) continue;
          if (interval.index >= size.intervals.size()) return EINVAL;
          interval.type = V4L2_FRMIVAL_TYPE_DISCRETE;
          interval.discrete = {size.intervals[interval.index].num,
                               size.intervals[interval.index].den};
          return 0;
        }
      }
      return EINVAL;
    }
    case VIDIOC_G_FMT:
    case VIDIOC_S_FMT:
    case VIDIOC_TRY_FMT: {
      auto& format = *static_cast<v4l2_format*>(arg);
      if (format.type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return EINVAL;
      if (request == VIDIOC_G_FMT) {
        FillFormat(format, format_index_, size_index_);
        return 0;
      }
      // TRY_FMT still answers while busy; only S_FMT is refused.
      if (request == VIDIOC_S_FMT && Busy()) return EBUSY;
      // An unlisted pixel format falls back to format 0; if a fourcc is listed twice, the last
      // match wins.
      std::size_t format_index = 0;
      for (std::size_t i = 0; i < node_.formats.size(); ++i) {
        if (node_.formats[i].fourcc == format.fmt.pix.pixelformat) format_index = i;
      }
      const std::size_t size_index =
          NearestSize(format_index, format.fmt.pix.width, format.fmt.pix.height);
      FillFormat(format, format_index, size_index);
      if (request == VIDIOC_S_FMT) {
        format_index_ = format_index;
        size_index_ = size_index;
        // Keeps the rate near the previous one; for example, going from 1/30 s to a size offering
        // 1/15 and 1/25 picks 1/25.
        interval_ =
            NearestInterval(node_.formats[format_index].sizes[size_index], interval_.seconds());
        state.streaming = false;  // the next read() starts a stream
      }
      return 0;
    }
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM: {
      auto& parameters = *static_cast<v4l2_streamparm*>(arg);
      if (parameters.type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return EINVAL;
      if (request == VIDIOC_S_PARM) {
        const v4l2_fract asked = parameters.parm.capture.timeperframe;
        // A zero numerator or denominator counts as 0 seconds, which picks the shortest interval
        // of the current size.
        const double seconds = asked.numerator == 0 || asked.denominator == 0
                                   ? 0.0
                                   : double(asked.numerator) / asked.denominator;
        interval_ = NearestInterval(node_.formats[format_index_].sizes[size_index_], seconds);
      }
      // Both requests reply with the current interval, possibly rounded to a listed one, and clear
      // every other parameter.
      parameters.parm = {};
      parameters.parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
      parameters.parm.capture.timeperframe = {interval_.num, interval_.den};
      parameters.parm.capture.readbuffers = 2;
      return 0;
    }
    case VIDIOC_ENUMINPUT: {
      auto& input = *static_cast<v4l2_input*>(arg);
      // The node has one input, index 0.
      if (input.index != 0) return EINVAL;
      input = {};
      CopyText(input.name, sizeof input.name, "Camera 1");
      input.type = V4L2_INPUT_TYPE_CAMERA;
      return 0;
    }
    case VIDIOC_G_INPUT:
      *static_cast<int*>(arg) = 0;
      return 0;
    case VIDIOC_S_INPUT:
      return *static_cast<int*>(arg) == 0 ? 0 : EINVAL;
    case VIDIOC_REQBUFS:
      // Busy is checked first so the busy fault shows here as well.
      return Busy() ? EBUSY : EINVAL;  // no streaming I/O: umockdev cannot map buffers
    case VIDIOC_STREAMON:
      // Order: busy, then bandwidth, then the plain refusal.
      if (Busy()) return EBUSY;
      if (node_.faults.no_bandwidth && Uncompressed()) return ENOSPC;
      return EINVAL;  // no buffers were ever requested
    default:
      return ENOTTY;  // streaming I/O, standards, cropping, events
  }
}

void UvcNode::AnswerRead(UMockdevIoctlClient* client) {
  auto* state = static_cast<ClientState*>(g_object_get_data(G_OBJECT(client), kStateKey));
  if (const int refusal = RefusalErrno(); refusal != 0 || state == nullptr) {
    umockdev_ioctl_client_complete(client, -1, refusal != 0 ? refusal : EIO);
    return;
  }
  // Order of checks: refusal, hang, busy, H.264, and bandwidth only for a stream not yet started,
  // so a running stream keeps delivering.
  if (HoldForever(client, *state, false)) return;
  int error = 0;
  if (Busy()) {
    error = EBUSY;
  } else if (node_.formats[format_index_].fourcc == V4L2_PIX_FMT_H264) {
    error = EIO;  // nobody streams H.264 by read()
  } else if (!state->streaming && node_.faults.no_bandwidth && Uncompressed()) {
    error = ENOSPC;
  }
  if (error != 0) {
    umockdev_ioctl_client_complete(client, -1, error);
    return;
  }
  if (!state->streaming) {
    // The "streamon" hang applies at the read that would start a stream.
    if (HoldForever(client, *state, true)) return;
    const Format& format = node_.formats[format_index_];
    const FrameSize& size = format.sizes[size_index_];
    state->streaming = true;
    state->frames = 0;
    state->next_frame = Clock::now();
    // The writer's frame rate is the reciprocal of the current interval, e.g. 30 for 1/30 s.
    state->writer = std::make_unique<FrameWriter>(format.fourcc, size.width_px, size.height_px,
                                                  1.0 / interval_.seconds(), tag_);
  }
  const auto now = Clock::now();
  // A late reader gets its frame now, not a burst of catch-up frames. At 1/30 s: a read at 0 ms is
  // served at once with the next due at 33.3 ms; a read at 10 ms waits about 23.3 ms.
  const auto due = std::max(state->next_frame, now);
  state->next_frame = due + std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(interval_.seconds()));
  // Frames due within a millisecond are delivered at once rather than through a timer.
  if (due - now < std::chrono::milliseconds(1)) {
    DeliverFrame(client, *state);
    return;
  }
  // Not due yet: answer from a timer, so the thread serves other nodes meanwhile.
  const auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
  GSource* timer = g_timeout_source_new(guint(wait_ms));
  g_source_set_callback(timer, &UvcNode::OnFrameDue,
                        new Delivery{this, static_cast<UMockdevIoctlClient*>(g_object_ref(client))},
                        [](gpointer data) {
                          auto* delivery = static_cast<Delivery*>(data);
                          g_object_unref(delivery->client);
                          delete delivery;
                        });
  // The context keeps the attached source alive, so this function's reference is dropped at once.
  g_source_attach(timer, g_main_context_get_thread_default());
  g_source_unref(timer);
}

// Refusals are checked again because the node may have been unplugged while waiting; the source
// runs once.
gboolean UvcNode::OnFrameDue(gpointer data) {
  auto* delivery = static_cast<Delivery*>(data);
  UvcNode& node = *delivery->node;
  auto* state = static_cast<ClientState*>(g_object_get_data(G_OBJECT(delivery->client), kStateKey));
  if (const int refusal = node.RefusalErrno(); refusal != 0) {
    umockdev_ioctl_client_complete(delivery->client, -1, refusal);
  } else {
    node.DeliverFrame(delivery->client, *state);
  }
  return G_SOURCE_REMOVE;
}

void UvcNode::DeliverFrame(UMockdevIoctlClient* client, ClientState& state) {
  UMockdevIoctlData* buffer = umockdev_ioctl_client_get_arg(client);
  const long size =
      state.writer->Write(state.frames, static_cast<uint8_t*>(buffer->data), buffer->data_len);
  // Write returns a negative size when the read buffer cannot hold a whole frame.
  if (size < 0) {
    // A buffer smaller than a frame: uvcvideo would hand out a cut frame.
    umockdev_ioctl_client_complete(client, -1, EINVAL);
    return;
  }
  // Counted only on success, so a failed read does not skip a frame number.
  ++state.frames;
  umockdev_ioctl_client_complete(client, size, 0);
}

}  // namespace uvc_emulator
