#include "recorder.h"

#include <gst/app/gstappsrc.h>

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "base/background_pool.h"
#include "base/durable_file.h"
#include "base/trace.h"

namespace orvex::gst {

namespace {

// Frames that may wait for the encoder before the oldest are dropped (about
// half a second at the usual rates); each holds a camera buffer.
constexpr guint64 kQueuedFrames = 8;
// Frames converted ahead of the encoder, on its thread's doorstep.
constexpr guint kEncoderQueue = 3;
// A fragment of the MP4 file is closed about this often.
constexpr guint kFragment_ms = 1000;
// GstFileSink's buffer mode that writes each buffer at once.
constexpr int kUnbuffered = 2;
// The sound meter's period.
constexpr guint64 kLevelInterval_ns = 100'000'000;

// The H.264 encoder: x264 where installed, else openh264, both tuned for low
// latency with a key frame every second (one per fragment). Never the libav
// OMX wrapper, which stalls the pipeline. Made inside `bin`.
GstElement* makeEncoder(GstBin* bin, int fps, int bitrate_bps, QString& name) {
  bitrate_bps = std::max(bitrate_bps, 50'000);
  if (GstElement* x264 = gst_element_factory_make("x264enc", nullptr)) {
    gst_util_set_object_arg(G_OBJECT(x264), "speed-preset", "ultrafast");
    gst_util_set_object_arg(G_OBJECT(x264), "tune", "zerolatency");
    g_object_set(x264, "bitrate", guint(bitrate_bps / 1000), "key-int-max", guint(fps), nullptr);
    gst_bin_add(bin, x264);
    name = QStringLiteral("x264enc");
    return x264;
  }
  // openh264 prints "cmInitParaError" once per recording: at the end of the
  // stream the element drains the encoder by encoding "no picture", which the
  // library refuses with that message. Nothing of ours causes it; the file is
  // complete.
  GstElement* openh264 = makeIn(bin, "openh264enc");
  gst_util_set_object_arg(G_OBJECT(openh264), "rate-control", "bitrate");
  gst_util_set_object_arg(G_OBJECT(openh264), "complexity", "low");
  g_object_set(openh264, "bitrate", guint(bitrate_bps), "gop-size", guint(fps), nullptr);
  name = QStringLiteral("openh264enc");
  return openh264;
}

// The AAC encoder: libav's where installed, else VisualOn's, else
// Fraunhofer's; null when there is none.
GstElement* makeAacEncoder(GstBin* bin, int bitrate_bps) {
  for (const char* factory : {"avenc_aac", "voaacenc", "fdkaacenc"}) {
    if (GstElement* encoder = gst_element_factory_make(factory, nullptr)) {
      g_object_set(encoder, "bitrate", bitrate_bps, nullptr);
      gst_bin_add(bin, encoder);
      return encoder;
    }
  }
  return nullptr;
}

// Writes the colour tags into every SPS the encoder puts out (x264 writes
// its own; openh264 writes none).
GstPadProbeReturn tagColours(GstPad*, GstPadProbeInfo* info, gpointer data) {
  const auto* colour = static_cast<const ColourDescription*>(data);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (buffer == nullptr || (!GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_HEADER) &&
                            GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT))) {
    return GST_PAD_PROBE_OK;  // only key frames carry an SPS
  }
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_PAD_PROBE_OK;
  const QByteArray stream =
      QByteArray::fromRawData(reinterpret_cast<const char*>(map.data), qsizetype(map.size));
  const QByteArray tagged = withColourDescriptionInStream(stream, *colour);
  const bool changed = tagged.constData() != stream.constData();
  QByteArray owned = changed ? QByteArray(tagged.constData(), tagged.size()) : QByteArray();
  gst_buffer_unmap(buffer, &map);
  if (!changed) return GST_PAD_PROBE_OK;
  GstBuffer* replacement = gst_buffer_new_allocate(nullptr, gsize(owned.size()), nullptr);
  gst_buffer_fill(replacement, 0, owned.constData(), gsize(owned.size()));
  gst_buffer_copy_into(
      replacement, buffer,
      GstBufferCopyFlags(GST_BUFFER_COPY_FLAGS | GST_BUFFER_COPY_TIMESTAMPS | GST_BUFFER_COPY_META),
      0, gsize(-1));
  gst_buffer_unref(buffer);
  GST_PAD_PROBE_INFO_DATA(info) = replacement;
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn countPassed(GstPad*, GstPadProbeInfo*, gpointer data) {
  static_cast<std::atomic<quint64>*>(data)->fetch_add(1);
  return GST_PAD_PROBE_OK;
}

// The loudest channel's peak of a "level" message, 0..1.
double peakOf(const GstStructure* structure) {
  const GValue* peaks = gst_structure_get_value(structure, "peak");
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (peaks == nullptr || G_VALUE_TYPE(peaks) != g_value_array_get_type()) return 0.0;
  const auto* array = static_cast<const GValueArray*>(g_value_get_boxed(peaks));
  double loudest_dB = -200.0;
  for (guint i = 0; array != nullptr && i < array->n_values; ++i) {
    loudest_dB = std::max(
        loudest_dB, g_value_get_double(g_value_array_get_nth(const_cast<GValueArray*>(array), i)));
  }
  G_GNUC_END_IGNORE_DEPRECATIONS
  return std::clamp(std::pow(10.0, loudest_dB / 20.0), 0.0, 1.0);
}

// Whether the converter turns `from` into `to` (I420 both) as a plain copy
// of the values where the ranges differ, as GStreamer 1.22's does when the
// matrix stays: asked of a small white frame.
bool converterCopiesRange(const GstVideoColorimetry& from, const GstVideoColorimetry& to) {
  GstVideoInfo in;
  gst_video_info_set_format(&in, GST_VIDEO_FORMAT_I420, 16, 16);
  GstVideoInfo out = in;
  in.colorimetry = from;
  out.colorimetry = to;
  GstBuffer* white = gst_buffer_new_allocate(nullptr, in.size, nullptr);
  GstBuffer* converted = gst_buffer_new_allocate(nullptr, out.size, nullptr);
  GstVideoFrame source;
  GstVideoFrame target;
  bool copies = false;
  if (gst_video_frame_map(&source, &in, white, GST_MAP_WRITE)) {
    for (guint plane = 0; plane < 3; ++plane) {
      std::memset(GST_VIDEO_FRAME_PLANE_DATA(&source, plane), plane == 0 ? 255 : 128,
                  gsize(GST_VIDEO_FRAME_PLANE_STRIDE(&source, plane)) *
                      GST_VIDEO_FRAME_COMP_HEIGHT(&source, plane));
    }
    if (gst_video_frame_map(&target, &out, converted, GST_MAP_WRITE)) {
      GstVideoConverter* converter = gst_video_converter_new(&in, &out, nullptr);
      gst_video_converter_frame(converter, &source, &target);
      gst_video_converter_free(converter);
      // Studio white is 235.
      copies = static_cast<const guint8*>(GST_VIDEO_FRAME_PLANE_DATA(&target, 0))[0] > 245;
      gst_video_frame_unmap(&target);
    }
    gst_video_frame_unmap(&source);
  }
  gst_buffer_unref(white);
  gst_buffer_unref(converted);
  return copies;
}

// Full range to studio range, in place, on the converter's output (for a
// converter that copies the range).
struct RangeCompression {
  GstVideoInfo info;
  std::array<guint8, 256> luma;
  std::array<guint8, 256> chroma;
};

RangeCompression* rangeCompressionFor(const GstCaps* caps) {
  auto* compression = new RangeCompression;
  if (!gst_video_info_from_caps(&compression->info, caps)) {
    delete compression;
    return nullptr;
  }
  for (int value = 0; value < 256; ++value) {
    compression->luma[value] = guint8(16 + std::lround(value * 219.0 / 255.0));
    compression->chroma[value] = guint8(128 + std::lround((value - 128) * 224.0 / 255.0));
  }
  return compression;
}

GstPadProbeReturn compressRange(GstPad* /*pad*/, GstPadProbeInfo* info, gpointer data) {
  const auto* compression = static_cast<const RangeCompression*>(data);
  // The converter's own new buffer: writable without a copy.
  GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
  GST_PAD_PROBE_INFO_DATA(info) = buffer;
  GstVideoFrame frame;
  if (!gst_video_frame_map(&frame, &compression->info, buffer, GST_MAP_READWRITE)) {
    return GST_PAD_PROBE_OK;
  }
  for (guint plane = 0; plane < GST_VIDEO_FRAME_N_PLANES(&frame); ++plane) {
    const std::array<guint8, 256>& table = plane == 0 ? compression->luma : compression->chroma;
    auto* row = static_cast<guint8*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane));
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane);
    const int width = GST_VIDEO_FRAME_COMP_WIDTH(&frame, plane);
    const int height = GST_VIDEO_FRAME_COMP_HEIGHT(&frame, plane);
    for (int y = 0; y < height; ++y, row += stride) {
      for (int x = 0; x < width; ++x) row[x] = table[row[x]];
    }
  }
  gst_video_frame_unmap(&frame);
  return GST_PAD_PROBE_OK;
}

}  // namespace

int highQualityBitrate_bps(QSize size_px, int fps) {
  const double bits = 0.1 * double(std::max(size_px.width(), 2)) *
                      double(std::max(size_px.height(), 2)) * double(std::clamp(fps, 1, 120));
  return int(std::clamp(bits, 300'000.0, 50'000'000.0));
}

GstVideoColorimetry recordingColorimetry(const GstVideoColorimetry& frames) {
  GstVideoColorimetry colour = frames;
  colour.range = GST_VIDEO_COLOR_RANGE_16_235;
  if (colour.matrix == GST_VIDEO_COLOR_MATRIX_UNKNOWN ||
      colour.matrix == GST_VIDEO_COLOR_MATRIX_RGB) {
    colour.matrix = GST_VIDEO_COLOR_MATRIX_BT601;
  }
  const bool hd = colour.matrix == GST_VIDEO_COLOR_MATRIX_BT709;
  if (colour.primaries == GST_VIDEO_COLOR_PRIMARIES_UNKNOWN) {
    colour.primaries = hd ? GST_VIDEO_COLOR_PRIMARIES_BT709 : GST_VIDEO_COLOR_PRIMARIES_SMPTE170M;
  }
  if (colour.transfer == GST_VIDEO_TRANSFER_UNKNOWN) {
    colour.transfer = hd ? GST_VIDEO_TRANSFER_BT709 : GST_VIDEO_TRANSFER_BT601;
  }
  return colour;
}

ColourDescription colourDescriptionOf(const GstVideoColorimetry& colorimetry) {
  ColourDescription colour;
  colour.fullRange = colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255;
  colour.primaries = std::uint8_t(gst_video_color_primaries_to_iso(colorimetry.primaries));
  colour.transfer = std::uint8_t(gst_video_transfer_function_to_iso(colorimetry.transfer));
  colour.matrix = std::uint8_t(gst_video_color_matrix_to_iso(colorimetry.matrix));
  return colour;
}

bool isNoSpaceError(const GError* error, const QString& debug, const QString& folder) {
  if (error == nullptr) return false;
  if (error->domain == GST_RESOURCE_ERROR && error->code == GST_RESOURCE_ERROR_NO_SPACE_LEFT) {
    return true;
  }
  if (file::textSaysDiskFull(QString::fromUtf8(error->message != nullptr ? error->message : "")) ||
      file::textSaysDiskFull(debug)) {
    return true;
  }
  const bool aWrite = error->domain == GST_RESOURCE_ERROR || error->domain == GST_STREAM_ERROR;
  return aWrite && file::folderIsFull(folder);
}

std::shared_ptr<Recorder> Recorder::create(const RecordingSetup& setup, Events events) {
  // Its end waits for the pipeline to halt: never on the GUI thread.
  std::shared_ptr<Recorder> recorder(new Recorder, DeleteOffGuiThread<Recorder>{});
  recorder->m_events = std::move(events);
  recorder->m_folder = QFileInfo(setup.path).absolutePath();
  const int fps = std::clamp(setup.frameRate_fps, 1, 120);
  // Even sizes: 4:2:0 has one chroma sample per 2 x 2 pixels.
  const int width = std::max(2, setup.size_px.width() & ~1);
  const int height = std::max(2, setup.size_px.height() & ~1);

  recorder->m_pipeline.reset(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("recording"))));
  // Every element goes into the pipeline as it is made: a missing one (an
  // install without h264parse, say) leaks none of those before it.
  GstBin* pipeline = GST_BIN(recorder->m_pipeline.get());
  GstElement* source = makeIn(pipeline, "appsrc", "frames");
  g_object_set(source, "format", GST_FORMAT_TIME, "is-live", TRUE, "do-timestamp", FALSE, "block",
               FALSE, "max-bytes", guint64(0), "max-buffers", kQueuedFrames, nullptr);
  gst_util_set_object_arg(G_OBJECT(source), "leaky-type", "downstream");
  GstElement* rate = makeIn(pipeline, "videorate");
  // From the first frame on: the running time before it (the camera's,
  // since its start) is no part of the recording.
  g_object_set(rate, "skip-to-first", TRUE, nullptr);
  GstElement* convert = makeIn(pipeline, "videoconvertscale");
  GstElement* format = makeIn(pipeline, "capsfilter");
  // The frames' own colorimetry in studio range, said in full: the one
  // conversion changes the layout, the size and at most the range, and the
  // tags say what the pixels are.
  const GstVideoColorimetry colorimetry = recordingColorimetry(setup.colorimetry);
  const QString colorimetryText = takeString(gst_video_colorimetry_to_string(&colorimetry));
  CapsPtr caps(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width",
                                   G_TYPE_INT, width, "height", G_TYPE_INT, height, "framerate",
                                   GST_TYPE_FRACTION, fps, 1, "pixel-aspect-ratio",
                                   GST_TYPE_FRACTION, 1, 1, "colorimetry", G_TYPE_STRING,
                                   colorimetryText.toUtf8().constData(), nullptr));
  g_object_set(format, "caps", caps.get(), nullptr);
  GstElement* encoderQueue = makeIn(pipeline, "queue");
  g_object_set(encoderQueue, "max-size-buffers", kEncoderQueue, "max-size-bytes", 0u,
               "max-size-time", guint64(0), nullptr);
  GstElement* encoder = makeEncoder(pipeline, fps, setup.videoBitrate_bps, recorder->m_encoderName);
  GstElement* parse = makeIn(pipeline, "h264parse");
  GstElement* mux = makeIn(pipeline, "mp4mux");
  g_object_set(mux, "fragment-duration", kFragment_ms, nullptr);
  GstElement* sink = makeIn(pipeline, "filesink");
  g_object_set(sink, "location", QFile::encodeName(setup.path).constData(), "buffer-mode",
               kUnbuffered, "sync", FALSE, "async", FALSE, nullptr);
  if (!gst_element_link_many(source, rate, convert, format, encoderQueue, encoder, parse, mux, sink,
                             nullptr)) {
    throw CaptureError(QStringLiteral("The recording pipeline could not be linked"));
  }
  recorder->m_source = source;
  recorder->m_colour = colourDescriptionOf(colorimetry);
  // (RGB frames take the converter's full conversion to YUV.)
  if (setup.colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255 &&
      setup.colorimetry.matrix != GST_VIDEO_COLOR_MATRIX_RGB &&
      converterCopiesRange(setup.colorimetry, colorimetry)) {
    if (RangeCompression* compression = rangeCompressionFor(caps.get())) {
      GstPad* converted = gst_element_get_static_pad(convert, "src");
      gst_pad_add_probe(converted, GST_PAD_PROBE_TYPE_BUFFER, &compressRange, compression,
                        [](gpointer data) { delete static_cast<RangeCompression*>(data); });
      gst_object_unref(converted);
    }
  }
  {
    if (recorder->m_encoderName == QLatin1String("openh264enc")) {
      // It writes no colour tags of its own (x264 writes them from the
      // caps), and it writes a byte stream, whose units start codes mark.
      GstPad* encoded = gst_element_get_static_pad(encoder, "src");
      gst_pad_add_probe(encoded, GST_PAD_PROBE_TYPE_BUFFER, &tagColours, &recorder->m_colour,
                        nullptr);
      gst_object_unref(encoded);
    }
    GstPad* leaving = gst_element_get_static_pad(source, "src");
    gst_pad_add_probe(leaving, GST_PAD_PROBE_TYPE_BUFFER, &countPassed, &recorder->m_passed,
                      nullptr);
    gst_object_unref(leaving);
  }
  if (setup.microphone) recorder->addSound(setup, mux);

  // One clock and one running time for the camera and the recording: this
  // pipeline runs on the camera pipeline's clock from its base time, so a
  // camera frame's timestamp is its time here too, and the microphone's
  // timestamps are on the same line. The file starts at the first of them.
  GstClock* clock = gst_system_clock_obtain();
  gst_pipeline_use_clock(GST_PIPELINE(pipeline), clock);
  const GstClockTime now = gst_clock_get_time(clock);
  gst_object_unref(clock);
  gst_element_set_start_time(recorder->m_pipeline.get(), GST_CLOCK_TIME_NONE);
  gst_element_set_base_time(recorder->m_pipeline.get(), setup.cameraBaseTime);
  recorder->m_startPts = now > setup.cameraBaseTime ? now - setup.cameraBaseTime : 0;

  BusPtr bus(gst_element_get_bus(recorder->m_pipeline.get()));
  gst_bus_set_sync_handler(bus.get(), &Recorder::onBusMessage, recorder.get(), nullptr);
  if (gst_element_set_state(recorder->m_pipeline.get(), GST_STATE_PLAYING) ==
      GST_STATE_CHANGE_FAILURE) {
    std::unique_lock lock(recorder->m_mutex);
    const QString why = recorder->m_failure;
    lock.unlock();
    gst_element_set_state(recorder->m_pipeline.get(), GST_STATE_NULL);
    gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
    throw CaptureError(why.isEmpty() ? QStringLiteral("The recording could not start")
                                     : QStringLiteral("The recording could not start: %1").arg(why),
                       recorder->m_failureKind);
  }
  return recorder;
}

void Recorder::addSound(const RecordingSetup& setup, GstElement* mux) {
  GstBin* pipeline = GST_BIN(m_pipeline.get());
  const QString name = takeString(gst_device_get_display_name(setup.microphone.get()));
  GstElement* microphone = gst_device_create_element(setup.microphone.get(), "microphone");
  if (microphone == nullptr) {
    trace(QStringLiteral("The microphone %1 cannot be opened; recording without sound").arg(name));
    return;
  }
  gst_bin_add(pipeline, microphone);
  GstElement* encoder =
      makeAacEncoder(pipeline, std::clamp(setup.audioBitrate_bps, 64'000, 256'000));
  if (encoder == nullptr) {
    trace(QStringLiteral("No AAC encoder is installed; recording without sound"));
    gst_bin_remove(pipeline, microphone);
    return;
  }
  GstElement* queue = makeIn(pipeline, "queue");
  GstElement* convert = makeIn(pipeline, "audioconvert");
  GstElement* resample = makeIn(pipeline, "audioresample");
  GstElement* format = makeIn(pipeline, "capsfilter");
  CapsPtr caps(gst_caps_from_string("audio/x-raw, rate=(int)48000, channels=(int)[ 1, 2 ]"));
  g_object_set(format, "caps", caps.get(), nullptr);
  GstElement* level = makeIn(pipeline, "level");
  g_object_set(level, "interval", kLevelInterval_ns, "post-messages", TRUE, nullptr);
  GstElement* parse = makeIn(pipeline, "aacparse");
  GstElement* toMux = makeIn(pipeline, "queue");
  if (!gst_element_link_many(microphone, queue, convert, resample, format, level, encoder, parse,
                             toMux, mux, nullptr)) {
    throw CaptureError(QStringLiteral("The recording's sound could not be linked"));
  }
  m_audioSource = microphone;
}

Recorder::~Recorder() {
  if (m_pipeline) {
    gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
    BusPtr bus(gst_element_get_bus(m_pipeline.get()));
    gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
  }
  if (m_caps != nullptr) gst_caps_unref(m_caps);
}

GstBusSyncReply Recorder::onBusMessage(GstBus*, GstMessage* message, gpointer data) {
  auto* self = static_cast<Recorder*>(data);
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_EOS: {
      std::lock_guard lock(self->m_mutex);
      self->m_eos = true;
      self->m_settled.notify_all();
      break;
    }
    case GST_MESSAGE_ELEMENT: {
      const GstStructure* structure = gst_message_get_structure(message);
      if (structure != nullptr && gst_structure_has_name(structure, "level") &&
          self->m_events.level) {
        self->m_events.level(peakOf(structure));
      }
      break;
    }
    case GST_MESSAGE_ERROR: {
      GError* error = nullptr;
      gchar* debug = nullptr;
      gst_message_parse_error(message, &error, &debug);
      const QString details = QString::fromUtf8(debug != nullptr ? debug : "");
      const QString text = QString::fromUtf8(error != nullptr ? error->message : "error");
      GstObject* from = GST_MESSAGE_SRC(message);
      if (self->m_audioSource != nullptr && from == GST_OBJECT(self->m_audioSource)) {
        // The microphone failed or went (its camera was pulled out): it ends
        // its stream, and with it the sound track. The picture goes on.
        trace(QStringLiteral("Recording sound ended: %1 (%2)").arg(text, details));
        g_clear_error(&error);
        g_free(debug);
        break;
      }
      const CaptureErrorKind kind = isNoSpaceError(error, details, self->m_folder)
                                        ? CaptureErrorKind::diskFull
                                        : CaptureErrorKind::other;
      trace(QStringLiteral("Recording error from %1: %2 (%3)")
                .arg(QString::fromUtf8(GST_OBJECT_NAME(from)), text, details));
      g_clear_error(&error);
      g_free(debug);
      bool first = false;
      {
        std::lock_guard lock(self->m_mutex);
        first = !self->m_failed;
        if (first) {
          self->m_failed = true;
          self->m_failureKind = kind;
          self->m_failure = text;
        }
        self->m_settled.notify_all();
      }
      self->m_accepting = false;
      if (first && self->m_events.failed) self->m_events.failed(kind, text);
      break;
    }
    default:
      break;
  }
  return GST_BUS_DROP;
}

void Recorder::push(GstSample* sample) {
  if (!m_accepting.load()) return;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstCaps* caps = gst_sample_get_caps(sample);
  if (buffer == nullptr || caps == nullptr) return;
  const GstClockTime pts = GST_BUFFER_PTS(buffer);
  // Taken before this recording began: not part of it.
  if (!GST_CLOCK_TIME_IS_VALID(pts) || pts < m_startPts) return;
  if (!GST_CLOCK_TIME_IS_VALID(m_firstPts)) m_firstPts = pts;
  if (m_caps == nullptr || !gst_caps_is_equal(m_caps, caps)) {
    // The picture's size changes with the digital zoom; the scaler brings
    // every frame back to the recording's size.
    gst_app_src_set_caps(GST_APP_SRC(m_source), caps);
    gst_caps_replace(&m_caps, caps);
  }
  // The camera's own buffer, by reference, never a copy: its timestamp is
  // this pipeline's running time too (both run from one base time).
  if (gst_app_src_push_buffer(GST_APP_SRC(m_source), gst_buffer_ref(buffer)) == GST_FLOW_OK) {
    ++m_frames;
    m_span_ns = qint64(pts - m_firstPts);
  }
}

Recorder::Outcome Recorder::finish(std::chrono::milliseconds timeout) {
  {
    std::lock_guard lock(m_mutex);
    if (m_finished) return m_outcome;
  }
  m_accepting = false;
  gst_app_src_end_of_stream(GST_APP_SRC(m_source));
  // The sound ends with the picture (a microphone that ended by itself
  // ignores it).
  if (m_audioSource != nullptr) gst_element_send_event(m_audioSource, gst_event_new_eos());
  Outcome outcome;
  {
    std::unique_lock lock(m_mutex);
    m_settled.wait_for(lock, timeout, [this] { return m_eos || m_failed; });
    outcome.complete = m_eos && !m_failed;
    outcome.kind = m_failureKind;
    if (m_failed) {
      outcome.error = m_failure;
    } else if (!m_eos) {
      outcome.error = QStringLiteral("The recording did not end in time");
    }
  }
  outcome.frames = m_frames.load();
  outcome.dropped = outcome.frames - std::min(outcome.frames, m_passed.load());
  trace(
      QStringLiteral("Recording dropped %1 of %2 frames").arg(outcome.dropped).arg(outcome.frames));
  gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
  std::lock_guard lock(m_mutex);
  m_finished = true;
  m_outcome = outcome;
  return outcome;
}

}  // namespace orvex::gst
