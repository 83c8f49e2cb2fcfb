/*
 * Builds and runs one GStreamer pipeline per camera and turns its output into Qt pictures. The
 * chain is source, caps filter, videorate, optional jpegdec, videocrop for zoom and a tee; one
 * branch scales to BGRx for the preview appsink, the other keeps full frames for stills and
 * recordings. Appsink callbacks run on streaming threads: preview samples become zero-copy QImages
 * for Events::preview, full samples become m_newest and go to the current Recorder. Shared state
 * sits under m_mutex; preview size and zoom are requested first and applied later under
 * m_applying. Bus errors are caught synchronously and reported once through Events::failed.
 */
#include "camera_pipeline.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>

#include "base/background_pool.h"
#include "base/trace.h"
#include "recorder.h"

namespace orvex::gst {

namespace {

// Steady clock, so frame times do not jump when the wall clock is changed.
qint64 steadyNow_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A mapped preview picture (the mapping holds a reference to its buffer),
// freed with the last copy of the image that shows it.
void releaseMappedFrame(void* data) {
  auto* frame = static_cast<GstVideoFrame*>(data);
  // Unmapping drops the buffer reference the mapping took; the frame struct itself was allocated
  // in onPreviewSample().
  gst_video_frame_unmap(frame);
  delete frame;
}

}  // namespace

// Resource error codes decide first; any other error, or another resource code, is judged by the
// system message in the debug text. A full resource (NO_SPACE_LEFT, ENOSPC) counts as noBandwidth.
CaptureErrorKind errorKindOf(const GError* error, const QString& debug) {
  if (error != nullptr && error->domain == GST_RESOURCE_ERROR) {
    switch (error->code) {
      case GST_RESOURCE_ERROR_BUSY:
        return CaptureErrorKind::cameraBusy;
      case GST_RESOURCE_ERROR_NO_SPACE_LEFT:
        return CaptureErrorKind::noBandwidth;
      case GST_RESOURCE_ERROR_NOT_AUTHORIZED:
        return CaptureErrorKind::noPermission;
      default:
        break;
    }
  }
  // GST_ERROR_SYSTEM appends "system error: <g_strerror(errno)>".
  const auto says = [&debug](int code) {
    // g_strerror yields the same text GStreamer appended, so the errno is found without parsing; a
    // debug text ending in "system error: Device or resource busy" gives cameraBusy.
    return debug.contains(QString::fromUtf8(g_strerror(code)), Qt::CaseInsensitive);
  };
  // When several texts appear, busy wins over permission, which wins over no space.
  if (says(EBUSY)) return CaptureErrorKind::cameraBusy;
  if (says(EACCES) || says(EPERM)) return CaptureErrorKind::noPermission;
  if (says(ENOSPC)) return CaptureErrorKind::noBandwidth;
  return CaptureErrorKind::other;
}

// Converts one sample into a new image of `size_px` (the sample's own size when empty); a format
// other than RGB32 or RGB888, missing caps or buffer, or a failed map gives a null image.
QImage imageOfSample(GstSample* sample, QSize size_px, QImage::Format format) {
  if (sample == nullptr) return {};
  GstVideoFormat pixels = GST_VIDEO_FORMAT_UNKNOWN;
  switch (format) {
    case QImage::Format_RGB32:
      pixels = GST_VIDEO_FORMAT_BGRx;  // 0xffRRGGBB in little-endian memory
      break;
    case QImage::Format_RGB888:
      pixels = GST_VIDEO_FORMAT_RGB;
      break;
    default:
      return {};
  }
  GstCaps* caps = gst_sample_get_caps(sample);
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstVideoInfo in;
  if (caps == nullptr || buffer == nullptr || !gst_video_info_from_caps(&in, caps)) return {};
  if (size_px.isEmpty()) size_px = QSize(GST_VIDEO_INFO_WIDTH(&in), GST_VIDEO_INFO_HEIGHT(&in));
  QImage image(size_px, format);
  if (image.isNull()) return {};
  GstVideoInfo out;
  gst_video_info_set_format(&out, pixels, guint(size_px.width()), guint(size_px.height()));
  // RGB is full range; the input's colorimetry (matrix and range) comes
  // from its caps, so studio-range YUV is expanded exactly once.
  GST_VIDEO_INFO_PLANE_STRIDE(&out, 0) = gint(image.bytesPerLine());
  GST_VIDEO_INFO_SIZE(&out) = gsize(image.sizeInBytes());
  // The converter converts pictures, not streams: the rest must agree.
  GST_VIDEO_INFO_FPS_N(&out) = GST_VIDEO_INFO_FPS_N(&in);
  GST_VIDEO_INFO_FPS_D(&out) = GST_VIDEO_INFO_FPS_D(&in);
  GST_VIDEO_INFO_INTERLACE_MODE(&out) = GST_VIDEO_INFO_INTERLACE_MODE(&in);
  GstVideoFrame inFrame;
  if (!gst_video_frame_map(&inFrame, &in, buffer, GST_MAP_READ)) return {};
  // The buffer wraps the image's own bits with no destroy notify: the converter writes straight
  // into the image, and the unref below frees only the wrapper.
  GstBuffer* target =
      gst_buffer_new_wrapped_full(GstMemoryFlags(0), image.bits(), gsize(image.sizeInBytes()), 0,
                                  gsize(image.sizeInBytes()), nullptr, nullptr);
  GstVideoFrame outFrame;
  bool converted = false;
  if (gst_video_frame_map(&outFrame, &out, target, GST_MAP_WRITE)) {
    GstStructure* config =
        gst_structure_new("config", GST_VIDEO_CONVERTER_OPT_THREADS, G_TYPE_UINT, 2u,
                          GST_VIDEO_CONVERTER_OPT_RESAMPLER_METHOD, GST_TYPE_VIDEO_RESAMPLER_METHOD,
                          GST_VIDEO_RESAMPLER_METHOD_LINEAR, nullptr);
    if (GstVideoConverter* converter = gst_video_converter_new(&in, &out, config)) {
      gst_video_converter_frame(converter, &inFrame, &outFrame);
      gst_video_converter_free(converter);
      converted = true;
    }
    gst_video_frame_unmap(&outFrame);
  }
  gst_video_frame_unmap(&inFrame);
  gst_buffer_unref(target);
  // Without a converter the image was never written, so a null image is returned instead.
  return converted ? image : QImage();
}

// Builds the pipeline without starting it; throws CaptureError when no format fits, an element is
// missing or linking fails. The raw object pointer is the user data of the appsink callbacks and
// the bus handler, so stop() must detach them before the object goes.
std::shared_ptr<CameraPipeline> CameraPipeline::create(const DevicePtr& device,
                                                       const MediaSettings& settings,
                                                       FormatChoice choice, Events events) {
  // Its end waits for the pipeline to halt: never on the GUI thread.
  std::shared_ptr<CameraPipeline> camera(new CameraPipeline, DeleteOffGuiThread<CameraPipeline>{});
  camera->m_events = std::move(events);
  CapsPtr deviceCaps(gst_device_get_caps(device.get()));
  // The clamped rate is the minimum a chosen format must reach; 240 asks for 120, 0 for 1.
  const int fps = std::clamp(settings.frameRate_fps, 1, 120);
  choice.minimumRate_fps = fps;
  const std::optional<SourceFormat> format = chooseFormat(deviceCaps.get(), choice);
  if (!format) {
    const QString names = formatNames(deviceCaps.get()).join(QStringLiteral(", "));
    if (!choice.refused.isEmpty()) {
      // Refused for room on the bus, each of them.
      throw CaptureError(QStringLiteral("The USB bus has no room for any format of the camera"),
                         CaptureErrorKind::noBandwidth);
    }
    // Otherwise the error names the offered formats, "none" when the caps list none.
    throw CaptureError(QStringLiteral("The camera offers only formats we cannot show: %1")
                           .arg(names.isEmpty() ? QStringLiteral("none") : names),
                       CaptureErrorKind::unsupportedFormat, {}, names);
  }
  camera->m_format = *format;

  // ref_sink takes the floating new pipeline, so m_pipeline holds its only reference.
  camera->m_pipeline.reset(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("camera"))));
  // Every element goes into the pipeline as it is made: a missing one leaks
  // none of those before it.
  GstBin* pipeline = GST_BIN(camera->m_pipeline.get());
  GstElement* source = gst_device_create_element(device.get(), "source");
  if (source == nullptr) throw CaptureError(QStringLiteral("The camera's source cannot be made"));
  gst_bin_add(pipeline, source);
  GstElement* sourceCaps = makeIn(pipeline, "capsfilter");
  CapsPtr chosen(gst_caps_new_simple(format->jpeg ? "image/jpeg" : "video/x-raw", "width",
                                     G_TYPE_INT, format->size_px.width(), "height", G_TYPE_INT,
                                     format->size_px.height(), "framerate", GST_TYPE_FRACTION,
                                     format->fpsNumerator, format->fpsDenominator, nullptr));
  if (!format->jpeg) {
    gst_caps_set_simple(chosen.get(), "format", G_TYPE_STRING,
                        format->rawFormat.toUtf8().constData(), nullptr);
  }
  g_object_set(sourceCaps, "caps", chosen.get(), nullptr);
  // The preview shows the camera's own rate up to kMaxShownRate_fps; each
  // recording takes its own rate from there.
  GstElement* rate = makeIn(pipeline, "videorate");
  // drop-only never duplicates frames; max-rate is never below the requested rate, so a rate above
  // kMaxShownRate_fps is not cut down.
  g_object_set(rate, "drop-only", TRUE, "max-rate", std::max(fps, kMaxShownRate_fps), nullptr);
  camera->m_source = source;
  // For a JPEG format the decoder comes after videorate, so dropped frames are never decoded.
  GstElement* last = format->jpeg ? makeIn(pipeline, "jpegdec") : rate;
  camera->m_crop = makeIn(pipeline, "videocrop", "zoom");
  GstElement* tee = makeIn(pipeline, "tee");

  // Preview branch: only the newest picture waits.
  GstElement* previewQueue = makeIn(pipeline, "queue");
  // One buffer, no byte or time limit, leaky downstream: a waiting picture is thrown away when a
  // newer one comes, so a slow preview never stalls the tee.
  g_object_set(previewQueue, "max-size-buffers", 1u, "max-size-bytes", 0u, "max-size-time",
               guint64(0), nullptr);
  gst_util_set_object_arg(G_OBJECT(previewQueue), "leaky", "downstream");
  GstElement* previewSink = makeIn(pipeline, "appsink", "preview");
  camera->m_previewCaps = makeIn(pipeline, "capsfilter");
  bool linked = false;
  // The find is only a presence test, and its factory reference is released; without
  // videoconvertscale, separate videoscale and videoconvert do the same work.
  if (GstElementFactory* both = gst_element_factory_find("videoconvertscale")) {
    gst_object_unref(both);
    GstElement* convertScale = makeIn(pipeline, "videoconvertscale");
    // Without borders a size of another aspect ratio is stretched instead of letterboxed.
    g_object_set(convertScale, "add-borders", FALSE, nullptr);
    linked = gst_element_link_many(previewQueue, convertScale, camera->m_previewCaps, previewSink,
                                   nullptr);
  } else {
    GstElement* scale = makeIn(pipeline, "videoscale");
    g_object_set(scale, "add-borders", FALSE, nullptr);
    GstElement* convert = makeIn(pipeline, "videoconvert");
    linked = gst_element_link_many(previewQueue, scale, convert, camera->m_previewCaps, previewSink,
                                   nullptr);
  }

  // Full frames: the newest is kept for stills and recordings.
  GstElement* framesQueue = makeIn(pipeline, "queue");
  g_object_set(framesQueue, "max-size-buffers", 2u, "max-size-bytes", 0u, "max-size-time",
               guint64(0), nullptr);
  gst_util_set_object_arg(G_OBJECT(framesQueue), "leaky", "downstream");
  GstElement* framesSink = makeIn(pipeline, "appsink", "frames");

  // The links short-circuit and include the preview branch above, so one failure anywhere throws.
  linked = linked && gst_element_link_many(source, sourceCaps, rate, nullptr) &&
           (last == rate || gst_element_link(rate, last)) &&
           gst_element_link_many(last, camera->m_crop, tee, nullptr) &&
           gst_element_link(tee, previewQueue) &&
           gst_element_link_many(tee, framesQueue, framesSink, nullptr);
  if (!linked) throw CaptureError(QStringLiteral("The camera pipeline could not be linked"));

  GstAppSinkCallbacks previewCallbacks{};
  previewCallbacks.new_sample = [](GstAppSink* sink, gpointer data) {
    return onPreviewSample(GST_ELEMENT(sink), data);
  };
  GstAppSinkCallbacks frameCallbacks{};
  frameCallbacks.new_sample = [](GstAppSink* sink, gpointer data) {
    return onFrameSample(GST_ELEMENT(sink), data);
  };
  for (GstElement* sink : {previewSink, framesSink}) {
    // sync off hands frames over on arrival rather than on the clock; one buffer with drop keeps
    // only the newest, and no last sample pins an extra buffer.
    g_object_set(sink, "sync", FALSE, "async", FALSE, "max-buffers", 1u, "drop", TRUE,
                 "enable-last-sample", FALSE, nullptr);
  }
  gst_app_sink_set_callbacks(GST_APP_SINK(previewSink), &previewCallbacks, camera.get(), nullptr);
  gst_app_sink_set_callbacks(GST_APP_SINK(framesSink), &frameCallbacks, camera.get(), nullptr);
  // The preview caps get their first value before the pipeline ever starts.
  camera->applyPreviewSize();

  // The clock a recording's pipeline runs on too, so that the two agree on
  // what instant a timestamp is.
  GstClock* clock = gst_system_clock_obtain();
  gst_pipeline_use_clock(GST_PIPELINE(camera->m_pipeline.get()), clock);
  gst_object_unref(clock);

  BusPtr bus(gst_element_get_bus(camera->m_pipeline.get()));
  // A sync handler sees each message on the posting thread, so errors arrive without a main loop;
  // every message is dropped, so the bus queue never fills.
  gst_bus_set_sync_handler(bus.get(), &CameraPipeline::onBusMessage, camera.get(), nullptr);
  return camera;
}

CameraPipeline::~CameraPipeline() {
  stop();
}

// On a failed start the text the bus handler stored, if any, becomes the error.
void CameraPipeline::start() {
  const GstStateChangeReturn result = gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING);
  if (result != GST_STATE_CHANGE_FAILURE) return;
  QString why;
  CaptureErrorKind kind = CaptureErrorKind::other;
  {
    std::lock_guard lock(m_mutex);
    why = m_error;
    kind = m_errorKind;
  }
  throw CaptureError(why.isEmpty() ? QStringLiteral("The camera could not start") : why, kind);
}

// m_stopped makes any later call, the destructor's included, return at once. The recorder is
// dropped under the lock, but the change to NULL runs outside it: that change waits for the
// streaming threads, whose callbacks take the same mutex.
void CameraPipeline::stop() {
  {
    std::lock_guard lock(m_mutex);
    if (m_stopped || !m_pipeline) return;
    m_stopped = true;
    m_recorder.reset();
  }
  gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
  BusPtr bus(gst_element_get_bus(m_pipeline.get()));
  // Removed only once the pipeline is down, so no later message reaches a freed object.
  gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
  std::lock_guard lock(m_mutex);
  m_newest.reset();
}

// Returns whether the size changed; it takes effect only with applyPreviewSize().
bool CameraPipeline::requestPreviewSize(QSize size_px) {
  std::lock_guard lock(m_mutex);
  if (size_px == m_previewSize_px) return false;
  m_previewSize_px = size_px;
  return true;
}

bool CameraPipeline::requestZoom(double zoom) {
  // NaN or infinity becomes 1 and anything below 1 is raised to 1: 0.5 gives 1, 2.5 stays.
  zoom = std::isfinite(zoom) ? std::max(1.0, zoom) : 1.0;
  std::lock_guard lock(m_mutex);
  if (zoom == m_zoom) return false;
  m_zoom = zoom;
  return true;
}

void CameraPipeline::applyPreviewSize() {
  // Read and set under one lock: a call that read an older value never
  // sets it after a newer one.
  std::lock_guard applying(m_applying);
  QSize size;
  {
    std::lock_guard lock(m_mutex);
    size = m_previewSize_px;
  }
  // Never larger than the picture: painting scales up for free.
  size = size.isEmpty() ? frameSize() : size.boundedTo(frameSize());
  // BGRx with square pixels matches the RGB32 image made in onPreviewSample(); max(1, …) keeps a
  // zero side out of the caps.
  CapsPtr caps(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", "width",
                                   G_TYPE_INT, std::max(1, size.width()), "height", G_TYPE_INT,
                                   std::max(1, size.height()), "pixel-aspect-ratio",
                                   GST_TYPE_FRACTION, 1, 1, nullptr));
  g_object_set(m_previewCaps, "caps", caps.get(), nullptr);
}

void CameraPipeline::applyZoom() {
  std::lock_guard applying(m_applying);
  double zoom = 1.0;
  {
    std::lock_guard lock(m_mutex);
    zoom = m_zoom;
  }
  const QSize full = frameSize();
  // Even edges: 4:2:x pictures share chroma between two columns and rows.
  const int width = std::max(2, int(std::lround(full.width() / zoom)) & ~1);
  const int height = std::max(2, int(std::lround(full.height() / zoom)) & ~1);
  const int left = ((full.width() - width) / 2) & ~1;
  const int top = ((full.height() - height) / 2) & ~1;
  g_object_set(m_crop, "left", left, "right", full.width() - width - left, "top", top, "bottom",
               full.height() - height - top, nullptr);
}

ElementPtr CameraPipeline::source() const {
  return ElementPtr(GST_ELEMENT(gst_object_ref(m_source)));
}

// With the system clock set in create(), lets another pipeline relate this one's timestamps to the
// clock.
GstClockTime CameraPipeline::baseTime() const {
  return gst_element_get_base_time(m_pipeline.get());
}

SamplePtr CameraPipeline::newestFrame() const {
  std::lock_guard lock(m_mutex);
  // Null before the first full frame and after stop().
  return m_newest ? SamplePtr(gst_sample_ref(m_newest.get())) : SamplePtr();
}

void CameraPipeline::setRecorder(std::shared_ptr<Recorder> recorder) {
  std::lock_guard lock(m_mutex);
  m_recorder = std::move(recorder);
}

GstBusSyncReply CameraPipeline::onBusMessage(GstBus*, GstMessage* message, gpointer data) {
  auto* self = static_cast<CameraPipeline*>(data);
  // The first error's text and kind are kept for start(); the exchange on m_failed fires
  // Events::failed once even when several threads post errors.
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    const QString text = QString::fromUtf8(error != nullptr ? error->message : "error");
    const QString details = QString::fromUtf8(debug != nullptr ? debug : "");
    const CaptureErrorKind kind = errorKindOf(error, details);
    trace(QStringLiteral("Camera error from %1: %2 (%3)")
              .arg(QString::fromUtf8(GST_OBJECT_NAME(GST_MESSAGE_SRC(message))), text, details));
    g_clear_error(&error);
    g_free(debug);
    {
      std::lock_guard lock(self->m_mutex);
      if (self->m_error.isEmpty()) {
        self->m_error = text;
        self->m_errorKind = kind;
      }
    }
    if (!self->m_failed.exchange(true) && self->m_events.failed) self->m_events.failed(text, kind);
  }
  return GST_BUS_DROP;
}

GstFlowReturn CameraPipeline::onPreviewSample(GstElement* sink, gpointer data) {
  auto* self = static_cast<CameraPipeline*>(data);
  const SamplePtr sample(gst_app_sink_pull_sample(GST_APP_SINK(sink)));
  if (!sample) return GST_FLOW_OK;
  GstCaps* caps = gst_sample_get_caps(sample.get());
  GstBuffer* buffer = gst_sample_get_buffer(sample.get());
  if (caps == nullptr || buffer == nullptr) return GST_FLOW_OK;
  // Compared by pointer: the parsed info is reused for every sample until new caps are negotiated.
  if (caps != self->m_previewCapsSeen.get()) {
    // The caps only change when the preview size does: read once per change.
    if (!gst_video_info_from_caps(&self->m_previewInfo, caps)) {
      self->m_previewCapsSeen.reset();
      return GST_FLOW_OK;
    }
    self->m_previewCapsSeen.reset(gst_caps_ref(caps));
  }
  // The picture keeps the mapping (and with it the buffer) until the last
  // copy of the image goes: no copy of the pixels. The mapping honours the
  // buffer's own layout (its video meta), which may pad rows beyond what the
  // caps say; the image is read-only, as the mapping is.
  auto* frame = new GstVideoFrame{};
  // The map takes its own reference to the buffer, which keeps the pixels alive after the sample
  // is released on return.
  if (!gst_video_frame_map(frame, &self->m_previewInfo, buffer, GST_MAP_READ)) {
    delete frame;
    return GST_FLOW_OK;
  }
  // RGB32 matches the BGRx bytes on little-endian machines; the stride comes from the mapping, not
  // from the width.
  const QImage image(static_cast<const uchar*>(GST_VIDEO_FRAME_PLANE_DATA(frame, 0)),
                     GST_VIDEO_FRAME_WIDTH(frame), GST_VIDEO_FRAME_HEIGHT(frame),
                     GST_VIDEO_FRAME_PLANE_STRIDE(frame, 0), QImage::Format_RGB32,
                     &releaseMappedFrame, frame);
  if (self->m_events.preview) self->m_events.preview(image);
  return GST_FLOW_OK;
}

GstFlowReturn CameraPipeline::onFrameSample(GstElement* sink, gpointer data) {
  auto* self = static_cast<CameraPipeline*>(data);
  SamplePtr sample(gst_app_sink_pull_sample(GST_APP_SINK(sink)));
  if (!sample) return GST_FLOW_OK;
  self->m_lastFrameAt_ns = steadyNow_ns();
  std::shared_ptr<Recorder> recorder;
  {
    std::lock_guard lock(self->m_mutex);
    recorder = self->m_recorder;
    // The recorder is copied under the lock and pushed to after it, so a push never holds m_mutex
    // and setRecorder() cannot free it mid-push.
    self->m_newest.reset(gst_sample_ref(sample.get()));
  }
  if (recorder) recorder->push(sample.get());
  return GST_FLOW_OK;
}

}  // namespace orvex::gst
