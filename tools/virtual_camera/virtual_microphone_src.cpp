/*
 * Live GStreamer audio source that plays the microphone of one fixture camera as mono S16LE
 * buffers of kBufferSamples samples each, holding a quiet sine at tone-hz or, with sync-marks, a
 * beep over the first kSyncBeepLength of every clock second. Start() subscribes to FixtureWatcher
 * and resolves the camera from the identity properties, and Stop() unsubscribes. On the watcher
 * thread, OnFixtureChanged flags an unplug and wakes any pending clock wait. On the streaming
 * thread, Create paces itself through WaitForBuffer, then fills, stamps and numbers each buffer.
 * Unlock and UnlockStop interrupt that wait for flushes, and one mutex in MicPrivate guards
 * everything these threads share.
 */
#include "virtual_microphone_src.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "camera_identity.h"
#include "virtual_camera_fixture.h"

GST_DEBUG_CATEGORY_STATIC(pivora_virtual_microphone_src_debug);
#define GST_CAT_DEFAULT pivora_virtual_microphone_src_debug

namespace pivora_vcam {
namespace {

constexpr double kDefaultToneHz = 440;
constexpr double kMaxToneHz = 20000;
constexpr double kFullScale = 32767;

// The element's own properties, after the camera's identity.
enum Property : guint {
  kPropToneHz = kFirstOwnProperty,
  kPropSyncMarks,
};

// Allocated in instance init and deleted in Finalize; the fields under "Set by start()" are also
// touched by the watcher and flushing threads, so they are read and written only under mutex.
struct MicPrivate {
  std::mutex mutex;  // guards the properties and the clock wait state
  CameraIdentity identity;
  double tone_hz = kDefaultToneHz;
  bool sync_marks = false;

  // Set by start(), cleared by stop().
  int listener_id = 0;
  std::string key;      // the identity of the camera whose microphone plays
  std::string display;  // its name, for messages
  // Stays true until the next Start; WaitForBuffer checks it both before and after waiting so the
  // READ error is posted in either case.
  bool unplugged = false;
  // Makes WaitForBuffer return FLUSHING at once instead of waiting for the clock.
  bool flushing = false;
  // Non-null only while WaitForBuffer is blocked on it, so Unlock and OnFixtureChanged can
  // unschedule it from their own threads.
  GstClockID clock_id = nullptr;

  // Streaming thread only.
  GstClockTime start_running_time = GST_CLOCK_TIME_NONE;  // that of sample 0
  // The index of the first sample of the next buffer, also used as the buffer's offset.
  uint64_t next_sample = 0;
  bool discont = false;
};

MicPrivate* PrivateOf(PivoraVirtualMicrophoneSrc* self);

}  // namespace
}  // namespace pivora_vcam

struct _PivoraVirtualMicrophoneSrc {
  GstPushSrc parent;
  pivora_vcam::MicPrivate* priv;
};

G_DEFINE_TYPE(PivoraVirtualMicrophoneSrc, pivora_virtual_microphone_src, GST_TYPE_PUSH_SRC)

namespace pivora_vcam {
namespace {

MicPrivate* PrivateOf(PivoraVirtualMicrophoneSrc* self) {
  return self->priv;
}

GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("audio/x-raw, format = (string) S16LE, layout = (string) interleaved, "
                    "rate = (int) 48000, channels = (int) 1"));

// The running time of sample `n` of a stream whose sample 0 is at `start`.
GstClockTime SampleTime(GstClockTime start, uint64_t n) {
  // Every time is scaled from sample 0, never summed buffer by buffer, so rounding cannot drift:
  // at a rate of 48000, n = 24000 gives exactly start + 0.5 s.
  return start + gst_util_uint64_scale_int(n, GST_SECOND, kSampleRate_hz);
}

// The watcher's report of a new camera list (watcher thread).
void OnFixtureChanged(PivoraVirtualMicrophoneSrc* self, const std::vector<CameraEntry>& cameras) {
  MicPrivate* priv = PrivateOf(self);
  std::lock_guard lock(priv->mutex);
  // An empty key means the element is not started, so reports before Start or after Stop are
  // ignored.
  if (priv->unplugged || priv->key.empty()) return;
  const auto present = std::find_if(cameras.begin(), cameras.end(), [&](const CameraEntry& camera) {
    // The camera counts as present only if it keeps both its key and a microphone_tone_hz; one
    // that stays but loses its microphone is treated as unplugged.
    return camera.Key() == priv->key && camera.microphone_tone_hz;
  });
  if (present != cameras.end()) return;
  GST_INFO_OBJECT(self, "the microphone of \"%s\" left the fixture", priv->display.c_str());
  priv->unplugged = true;
  // Wakes the streaming thread now, so the error comes without waiting for the buffer's end.
  if (priv->clock_id != nullptr) gst_clock_id_unschedule(priv->clock_id);
}

// Callers copy the display name and release the mutex before calling; returning GST_FLOW_ERROR
// ends the stream.
GstFlowReturn PostUnplugged(PivoraVirtualMicrophoneSrc* self, const std::string& display) {
  GST_ELEMENT_ERROR(self, RESOURCE, READ, (nullptr),
                    ("The microphone of the virtual camera \"%s\" was unplugged", display.c_str()));
  return GST_FLOW_ERROR;
}

// Waits until the clock has passed the last sample of the next buffer;
// `base_time` is the element's base time (0 without a clock).
GstFlowReturn WaitForBuffer(PivoraVirtualMicrophoneSrc* self, GstClockTime* base_time) {
  MicPrivate* priv = PrivateOf(self);
  std::unique_lock lock(priv->mutex);
  if (priv->unplugged) {
    const std::string display = priv->display;
    lock.unlock();
    return PostUnplugged(self, display);
  }
  if (priv->flushing) return GST_FLOW_FLUSHING;
  // The clock comes back with a reference, which is why every later path unrefs it.
  GstClock* clock = gst_element_get_clock(GST_ELEMENT(self));
  if (clock == nullptr) {
    // Not in a running pipeline: buffers back to back from 0.
    *base_time = 0;
    // Without a clock nothing is paced and timestamps count from 0.
    if (!GST_CLOCK_TIME_IS_VALID(priv->start_running_time)) priv->start_running_time = 0;
    return GST_FLOW_OK;
  }
  *base_time = gst_element_get_base_time(GST_ELEMENT(self));
  const GstClockTime now = gst_clock_get_time(clock);
  // Clamped to 0 while the clock is still before the base time, since the subtraction is unsigned.
  const GstClockTime now_running = now > *base_time ? now - *base_time : 0;
  if (!GST_CLOCK_TIME_IS_VALID(priv->start_running_time)) {
    // Recording starts now.
    priv->start_running_time = now_running;
    priv->next_sample = 0;
  }
  // The running time just past the buffer's last sample: the buffer is only complete once the
  // clock reaches it.
  GstClockTime end = SampleTime(priv->start_running_time, priv->next_sample + kBufferSamples);
  if (now_running > end + kMaxLag) {
    // Too far behind: the samples missed are lost, the next buffer ends now.
    const uint64_t recorded = gst_util_uint64_scale_int(now_running - priv->start_running_time,
                                                        kSampleRate_hz, GST_SECOND);
    GST_DEBUG_OBJECT(self, "%" G_GUINT64_FORMAT " samples lost",
                     recorded - kBufferSamples - priv->next_sample);
    priv->next_sample = recorded - kBufferSamples;
    priv->discont = true;
    end = SampleTime(priv->start_running_time, priv->next_sample + kBufferSamples);
  }
  // An end already passed, within kMaxLag, needs no wait, so the element catches up by producing
  // at once.
  if (end > now_running) {
    priv->clock_id = gst_clock_new_single_shot_id(clock, *base_time + end);
    GstClockID id = priv->clock_id;
    // The mutex is dropped during the wait so Unlock and OnFixtureChanged can take it and
    // unschedule the id.
    lock.unlock();
    const GstClockReturn waited = gst_clock_id_wait(id, nullptr);
    lock.lock();
    // Cleared under the lock before the unref so no other thread unschedules a released id.
    priv->clock_id = nullptr;
    gst_clock_id_unref(id);
    // Both Unlock and an unplug unschedule the wait; the unplug is checked first so it wins over a
    // flush.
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
  return GST_FLOW_OK;
}

GstFlowReturn Create(GstPushSrc* push_src, GstBuffer** out) {
  auto* self = PIVORA_VIRTUAL_MICROPHONE_SRC(push_src);
  MicPrivate* priv = PrivateOf(self);
  GstClockTime base_time = 0;
  if (GstFlowReturn waited = WaitForBuffer(self, &base_time); waited != GST_FLOW_OK) {
    return waited;
  }
  // Copied once per buffer, so property changes in PLAYING apply from the next buffer and the loop
  // runs without the lock.
  double tone_hz = kDefaultToneHz;
  bool sync_marks = false;
  {
    std::lock_guard lock(priv->mutex);
    tone_hz = priv->tone_hz;
    sync_marks = priv->sync_marks;
  }

  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, kBufferSamples * sizeof(int16_t), nullptr);
  GstMapInfo map;
  if (buffer == nullptr || !gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
    if (buffer != nullptr) gst_buffer_unref(buffer);
    GST_ELEMENT_ERROR(self, RESOURCE, WRITE, (nullptr), ("Could not map a sound buffer"));
    return GST_FLOW_ERROR;
  }
  uint8_t* bytes = map.data;
  // start_running_time and next_sample belong to the streaming thread, so they are read without
  // the lock.
  const GstClockTime start = priv->start_running_time;
  for (int i = 0; i < kBufferSamples; ++i) {
    const uint64_t n = priv->next_sample + static_cast<uint64_t>(i);
    double value = 0;
    // The position of the sample's absolute clock instant within its second, so pipelines sharing
    // the clock beep together: base 5.3 s plus running 0.71 s gives 6.01 s, i.e. 10 ms into the
    // second.
    const GstClockTime into_second = (base_time + SampleTime(start, n)) % GST_SECOND;
    // The beep's phase comes from into_second, so every beep starts at phase 0.
    if (sync_marks && into_second < kSyncBeepLength) {
      const double t_s = static_cast<double>(into_second) / GST_SECOND;
      value = kFullScale * std::sin(2 * std::numbers::pi * kSyncBeepHz * t_s);
    } else {
      // The phase in whole turns, kept small so that long streams stay exact.
      const double turns = std::fmod(tone_hz * static_cast<double>(n) / kSampleRate_hz, 1.0);
      value = kToneAmplitude * std::sin(2 * std::numbers::pi * turns);
    }
    // Clamped symmetrically, so -32768 never appears.
    const auto sample = static_cast<int16_t>(std::clamp(std::lround(value), -32767L, 32767L));
    // Little-endian whatever the machine's byte order.
    const auto bits = static_cast<uint16_t>(sample);
    bytes[2 * i] = static_cast<uint8_t>(bits & 0xff);
    bytes[2 * i + 1] = static_cast<uint8_t>(bits >> 8);
  }
  gst_buffer_unmap(buffer, &map);

  // Both ends come from SampleTime, so successive durations add up with neither gaps nor overlaps;
  // offsets count samples.
  const GstClockTime pts = SampleTime(start, priv->next_sample);
  GST_BUFFER_PTS(buffer) = pts;
  GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
  GST_BUFFER_DURATION(buffer) = SampleTime(start, priv->next_sample + kBufferSamples) - pts;
  GST_BUFFER_OFFSET(buffer) = priv->next_sample;
  GST_BUFFER_OFFSET_END(buffer) = priv->next_sample + kBufferSamples;
  if (priv->discont) {
    GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
    priv->discont = false;
  }
  priv->next_sample += kBufferSamples;
  *out = buffer;
  return GST_FLOW_OK;
}

gboolean Start(GstBaseSrc* base_src) {
  auto* self = PIVORA_VIRTUAL_MICROPHONE_SRC(base_src);
  MicPrivate* priv = PrivateOf(self);
  // Held until the identity is set, so a change reported right after
  // subscribing waits for it (the listener takes this lock).
  std::unique_lock lock(priv->mutex);
  // Subscribe returns the listener id together with the current camera list, which the lookup
  // uses.
  auto [id, cameras] = FixtureWatcher::Instance().Subscribe(
      [self](const std::vector<CameraEntry>& now) { OnFixtureChanged(self, now); });
  priv->listener_id = id;
  const std::optional<CameraEntry> camera = FindCamera(
      cameras, priv->identity.name, priv->identity.usb_instance_id, priv->identity.index, true);
  if (!camera) {
    const std::string name = priv->identity.name;
    // Until key is set, a listener call in this window returns early, so releasing the lock here
    // is harmless.
    lock.unlock();
    GST_ELEMENT_ERROR(
        self, RESOURCE, NOT_FOUND, (nullptr),
        ("No virtual camera \"%s\" with a microphone in the fixture (ORVEX_SIMULATION)",
         name.c_str()));
    FixtureWatcher::Instance().Unsubscribe(id);
    lock.lock();
    priv->listener_id = 0;
    return FALSE;
  }
  // Setting key arms OnFixtureChanged, and the streaming state is reset so each start records
  // afresh from sample 0.
  priv->key = camera->Key();
  priv->display = camera->name;
  priv->unplugged = false;
  priv->flushing = false;
  priv->start_running_time = GST_CLOCK_TIME_NONE;
  priv->next_sample = 0;
  priv->discont = false;
  GST_INFO_OBJECT(self, "playing the microphone of \"%s\"", priv->display.c_str());
  return TRUE;
}

gboolean Stop(GstBaseSrc* base_src) {
  MicPrivate* priv = PrivateOf(PIVORA_VIRTUAL_MICROPHONE_SRC(base_src));
  int id = 0;
  {
    std::lock_guard lock(priv->mutex);
    id = priv->listener_id;
    priv->listener_id = 0;
  }
  if (id != 0) FixtureWatcher::Instance().Unsubscribe(id);
  std::lock_guard lock(priv->mutex);
  // A listener call that still arrives finds the key empty and returns.
  priv->key.clear();
  return TRUE;
}

GstCaps* GetCaps(GstBaseSrc* /*base_src*/, GstCaps* filter) {
  GstCaps* caps = MicrophoneCaps();
  if (filter != nullptr) {
    // INTERSECT_FIRST keeps the filter's order; a filter excluding the fixed format yields empty
    // caps.
    GstCaps* both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(caps);
    caps = both;
  }
  return caps;
}

gboolean Query(GstBaseSrc* base_src, GstQuery* query) {
  if (GST_QUERY_TYPE(query) == GST_QUERY_LATENCY) {
    // A buffer is complete one buffer after its first sample; buffers are
    // made on demand, so no maximum.
    gst_query_set_latency(query, TRUE,
                          gst_util_uint64_scale_int(kBufferSamples, GST_SECOND, kSampleRate_hz),
                          GST_CLOCK_TIME_NONE);
    return TRUE;
  }
  return GST_BASE_SRC_CLASS(pivora_virtual_microphone_src_parent_class)->query(base_src, query);
}

// Called from another thread during flushes and state changes to free a blocked Create.
gboolean Unlock(GstBaseSrc* base_src) {
  MicPrivate* priv = PrivateOf(PIVORA_VIRTUAL_MICROPHONE_SRC(base_src));
  std::lock_guard lock(priv->mutex);
  priv->flushing = true;
  if (priv->clock_id != nullptr) gst_clock_id_unschedule(priv->clock_id);
  return TRUE;
}

gboolean UnlockStop(GstBaseSrc* base_src) {
  MicPrivate* priv = PrivateOf(PIVORA_VIRTUAL_MICROPHONE_SRC(base_src));
  std::lock_guard lock(priv->mutex);
  priv->flushing = false;
  return TRUE;
}

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* param) {
  MicPrivate* priv = PrivateOf(PIVORA_VIRTUAL_MICROPHONE_SRC(object));
  std::lock_guard lock(priv->mutex);
  // Identity properties are tried first; only the others fall through to the switch.
  if (SetIdentityProperty(priv->identity, id, value)) return;
  switch (id) {
    case kPropToneHz:
      priv->tone_hz = g_value_get_double(value);
      break;
    case kPropSyncMarks:
      priv->sync_marks = g_value_get_boolean(value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, param);
  }
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* param) {
  MicPrivate* priv = PrivateOf(PIVORA_VIRTUAL_MICROPHONE_SRC(object));
  std::lock_guard lock(priv->mutex);
  if (GetIdentityProperty(priv->identity, id, value)) return;
  switch (id) {
    case kPropToneHz:
      g_value_set_double(value, priv->tone_hz);
      break;
    case kPropSyncMarks:
      g_value_set_boolean(value, priv->sync_marks);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, param);
  }
}

void Finalize(GObject* object) {
  delete PIVORA_VIRTUAL_MICROPHONE_SRC(object)->priv;
  G_OBJECT_CLASS(pivora_virtual_microphone_src_parent_class)->finalize(object);
}

}  // namespace

GstCaps* MicrophoneCaps() {
  return gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout",
                             G_TYPE_STRING, "interleaved", "rate", G_TYPE_INT, kSampleRate_hz,
                             "channels", G_TYPE_INT, 1, nullptr);
}

}  // namespace pivora_vcam

static void pivora_virtual_microphone_src_class_init(PivoraVirtualMicrophoneSrcClass* klass) {
  using namespace pivora_vcam;
  GST_DEBUG_CATEGORY_INIT(pivora_virtual_microphone_src_debug, kMicrophoneElementName, 0,
                          "Pivora virtual microphone source");
  auto* object_class = G_OBJECT_CLASS(klass);
  object_class->set_property = SetProperty;
  object_class->get_property = GetProperty;
  object_class->finalize = Finalize;
  InstallIdentityProperties(
      object_class, "The fixture camera's \"name\" (empty: the first camera with a microphone)");
  // MUTABLE_PLAYING fits, since Create rereads these values for every buffer.
  const auto live = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                             GST_PARAM_MUTABLE_PLAYING);
  g_object_class_install_property(
      object_class, kPropToneHz,
      g_param_spec_double("tone-hz", "Tone", "The frequency of the quiet sine played, in Hz",
                          G_MINDOUBLE, kMaxToneHz, kDefaultToneHz, live));
  g_object_class_install_property(
      object_class, kPropSyncMarks,
      g_param_spec_boolean("sync-marks", "Sync marks",
                           "A full-scale 1 kHz beep for the first 20 ms of every second of the "
                           "clock",
                           FALSE, live));

  auto* element_class = GST_ELEMENT_CLASS(klass);
  gst_element_class_set_static_metadata(
      element_class, "Pivora virtual microphone", "Source/Audio",
      "The microphone of a camera of the simulation fixture: a live quiet tone", "Pivora");
  gst_element_class_add_static_pad_template(element_class, &src_template);

  auto* base_class = GST_BASE_SRC_CLASS(klass);
  base_class->start = Start;
  base_class->stop = Stop;
  base_class->get_caps = GetCaps;
  base_class->query = Query;
  base_class->unlock = Unlock;
  base_class->unlock_stop = UnlockStop;
  GST_PUSH_SRC_CLASS(klass)->create = Create;
}

static void pivora_virtual_microphone_src_init(PivoraVirtualMicrophoneSrc* self) {
  self->priv = new pivora_vcam::MicPrivate;
  // Live, so buffers follow the clock; TIME format, so segments and timestamps are in nanoseconds.
  gst_base_src_set_live(GST_BASE_SRC(self), TRUE);
  gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_TIME);
}
