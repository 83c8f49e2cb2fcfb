#include "recorder.h"

#include <gst/app/gstappsrc.h>

#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include "base/background_pool.h"
#include "base/durable_file.h"
#include "base/trace.h"

namespace orvex::gst {

namespace {

// Frames that may wait for the encoder before the oldest are dropped (about
// half a second at the usual rates); each can be a whole 4K picture.
constexpr guint64 kQueuedFrames = 8;
// A fragment of the MP4 file is closed about this often.
constexpr guint kFragment_ms = 1000;
// GstFileSink's buffer mode that writes each buffer at once.
constexpr int kUnbuffered = 2;

// The H.264 encoder: x264 where installed, else openh264, both tuned for low
// latency with a key frame every second (one per fragment). Never the libav
// OMX wrapper, which stalls the pipeline. Made inside `bin`.
GstElement* makeEncoder(GstBin* bin, const MediaSettings& settings, QString& name) {
  const int fps = std::clamp(settings.frameRate_fps, 1, 120);
  const int bitrate_bps = std::max(settings.videoBitrate_bps, 50'000);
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

}  // namespace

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

std::shared_ptr<Recorder> Recorder::create(const QString& path, QSize size_px, bool fullRange,
                                           const MediaSettings& settings, FailedHandler onFailed) {
  // Its end waits for the pipeline to halt: never on the GUI thread.
  std::shared_ptr<Recorder> recorder(new Recorder, DeleteOffGuiThread<Recorder>{});
  recorder->m_onFailed = std::move(onFailed);
  recorder->m_folder = QFileInfo(path).absolutePath();
  const int fps = std::clamp(settings.frameRate_fps, 1, 120);
  // Even sizes: 4:2:0 has one chroma sample per 2 x 2 pixels.
  const int width = std::max(2, size_px.width() & ~1);
  const int height = std::max(2, size_px.height() & ~1);

  recorder->m_pipeline.reset(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("recording"))));
  // Every element goes into the pipeline as it is made: a missing one (an
  // install without h264parse, say) leaks none of those before it.
  GstBin* pipeline = GST_BIN(recorder->m_pipeline.get());
  GstElement* source = makeIn(pipeline, "appsrc", "frames");
  g_object_set(source, "format", GST_FORMAT_TIME, "is-live", TRUE, "do-timestamp", FALSE, "block",
               FALSE, "max-bytes", guint64(0), "max-buffers", kQueuedFrames, nullptr);
  gst_util_set_object_arg(G_OBJECT(source), "leaky-type", "downstream");
  GstElement* scale = makeIn(pipeline, "videoscale");
  GstElement* convert = makeIn(pipeline, "videoconvert");
  GstElement* rate = makeIn(pipeline, "videorate");
  GstElement* format = makeIn(pipeline, "capsfilter");
  // Studio-range BT.601, what players assume of a stream that says nothing.
  CapsPtr caps(gst_caps_new_simple(
      "video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT, width, "height",
      G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION, fps, 1, "pixel-aspect-ratio",
      GST_TYPE_FRACTION, 1, 1, "colorimetry", G_TYPE_STRING, "bt601", nullptr));
  g_object_set(format, "caps", caps.get(), nullptr);
  GstElement* encoder = makeEncoder(pipeline, settings, recorder->m_encoderName);
  GstElement* parse = makeIn(pipeline, "h264parse");
  GstElement* mux = makeIn(pipeline, "mp4mux");
  g_object_set(mux, "fragment-duration", kFragment_ms, nullptr);
  GstElement* sink = makeIn(pipeline, "filesink");
  g_object_set(sink, "location", QFile::encodeName(path).constData(), "buffer-mode", kUnbuffered,
               "sync", FALSE, "async", FALSE, nullptr);
  GstElement* converted = convert;
  if (fullRange) {
    // GStreamer 1.22 converts YUV to YUV of another range as a plain copy
    // (the range is not expanded or compressed): full-range frames pass
    // through RGB, which converts the range exactly.
    GstElement* rgb = makeIn(pipeline, "capsfilter");
    CapsPtr rgbCaps(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", nullptr));
    g_object_set(rgb, "caps", rgbCaps.get(), nullptr);
    GstElement* again = makeIn(pipeline, "videoconvert");
    if (!gst_element_link_many(convert, rgb, again, nullptr)) {
      throw CaptureError(QStringLiteral("The recording pipeline could not be linked"));
    }
    converted = again;
  }
  if (!gst_element_link_many(source, scale, convert, nullptr) ||
      !gst_element_link_many(converted, rate, format, encoder, parse, mux, sink, nullptr)) {
    throw CaptureError(QStringLiteral("The recording pipeline could not be linked"));
  }
  recorder->m_source = source;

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
    case GST_MESSAGE_ERROR: {
      GError* error = nullptr;
      gchar* debug = nullptr;
      gst_message_parse_error(message, &error, &debug);
      const QString details = QString::fromUtf8(debug != nullptr ? debug : "");
      const CaptureErrorKind kind = isNoSpaceError(error, details, self->m_folder)
                                        ? CaptureErrorKind::diskFull
                                        : CaptureErrorKind::other;
      const QString text = QString::fromUtf8(error != nullptr ? error->message : "error");
      trace(QStringLiteral("Recording error from %1: %2 (%3)")
                .arg(QString::fromUtf8(GST_OBJECT_NAME(GST_MESSAGE_SRC(message))), text, details));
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
      if (first && self->m_onFailed) self->m_onFailed(kind, text);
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
  if (!GST_CLOCK_TIME_IS_VALID(pts)) return;
  if (!GST_CLOCK_TIME_IS_VALID(m_firstPts)) m_firstPts = pts;
  if (pts < m_firstPts) return;
  if (m_caps == nullptr || !gst_caps_is_equal(m_caps, caps)) {
    // The picture's size changes with the digital zoom; the scaler after the
    // source brings every frame back to the recording's size.
    gst_app_src_set_caps(GST_APP_SRC(m_source), caps);
    gst_caps_replace(&m_caps, caps);
  }
  // A copy of our own: the camera's buffers may be its driver's memory,
  // which goes back to the device as soon as the camera is done with it.
  GstBuffer* copy = gst_buffer_copy_deep(buffer);
  GST_BUFFER_PTS(copy) = pts - m_firstPts;
  GST_BUFFER_DTS(copy) = GST_CLOCK_TIME_NONE;
  if (gst_app_src_push_buffer(GST_APP_SRC(m_source), copy) == GST_FLOW_OK) {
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
  gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
  std::lock_guard lock(m_mutex);
  m_finished = true;
  m_outcome = outcome;
  return outcome;
}

}  // namespace orvex::gst
