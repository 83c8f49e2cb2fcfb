// One open camera's pipeline:
//
//   source (the device's own element) → the chosen format → videorate (the
//   camera's rate up to kMaxShownRate_fps, dropping only) → [jpegdec for MJPEG] → videocrop (the
//   digital zoom) → tee
//     ├ queue (leaky, 1) → scale and convert to the painted size, BGRx →
//     │   appsink: preview pictures, converted off the GUI thread
//     └ queue (leaky, 2) → appsink: every full frame, kept as the newest one
//         for stills and handed to a running Recorder
//
// The digital zoom crops before the tee, so the preview, stills and
// recordings show the same field. Colorimetry travels in the caps to every
// conversion (the preview's, a still's and the recording's).
//
// Thread: create(), start(), stop() and the apply...() calls block (run them
// on a worker: they set properties under locks a streaming thread may hold);
// the request...() calls, setRecorder() and newestFrame() never block and may
// be called on any thread. Events are called on GStreamer's streaming threads.
#pragma once

#include <gst/video/video.h>

#include <QImage>
#include <QSize>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "capture/capture_service.h"
#include "gst_support.h"
#include "source_format.h"

namespace orvex::gst {

class Recorder;

// The fastest the preview shows and a recording takes pictures.
inline constexpr int kMaxShownRate_fps = 30;

// `sample` (any raw video format) as an image of `size_px` (its own size
// when empty) and `format` (RGB32 or RGB888), converted with the sample's
// colorimetry. Null when it cannot be converted. Thread: any; costly for
// large pictures.
[[nodiscard]] QImage imageOfSample(GstSample* sample, QSize size_px = {},
                                   QImage::Format format = QImage::Format_RGB32);

class CameraPipeline final {
 public:
  struct Events {
    std::function<void(const QImage& frame)> preview;
    // The camera failed (an error of its elements); called once, with what
    // kind of refusal it was where the error says (see errorKindOf()).
    std::function<void(const QString& description, CaptureErrorKind kind)> failed;
  };

  // Builds the pipeline for `device` at the format chooseFormat() picks with
  // `choice` (its minimum rate is the settings' frame rate). Throws
  // CaptureError (kind unsupportedFormat, the formats in its detail, when
  // the camera offers nothing we can show).
  static std::shared_ptr<CameraPipeline> create(const DevicePtr& device,
                                                const MediaSettings& settings, FormatChoice choice,
                                                Events events);
  ~CameraPipeline();
  CameraPipeline(const CameraPipeline&) = delete;
  CameraPipeline& operator=(const CameraPipeline&) = delete;

  // Sets the pipeline playing. Throws CaptureError (with the device's error
  // and its kind). Opens the device: a device that hangs holds it.
  void start();
  // Stops it and frees the device. Idempotent; blocks until the streaming
  // threads ended (a device that hangs holds it).
  void stop();

  [[nodiscard]] const SourceFormat& format() const { return m_format; }
  // The device's own element (a new reference).
  [[nodiscard]] ElementPtr source() const;
  // The picture size (the format's), what recordings and stills have.
  [[nodiscard]] QSize frameSize() const { return m_format.size_px; }

  // Preview pictures are to be delivered at `size_px` (the frame size when
  // empty); yields whether that is a change, which applyPreviewSize() then
  // puts in place.
  bool requestPreviewSize(QSize size_px);
  // The centre 1/zoom of the picture is to be cropped (1 = none); yields
  // whether that is a change, which applyZoom() then puts in place.
  bool requestZoom(double zoom);
  // Put the latest requested size or zoom in place. Calls may run in any
  // order on any threads: each applies what was requested last.
  void applyPreviewSize();
  void applyZoom();

  // Frames that reached the tee (after the frame rate and the zoom).
  // steady_clock time of the last one, in ns (0 before the first).
  [[nodiscard]] qint64 lastFrameAt_ns() const { return m_lastFrameAt_ns.load(); }
  // The base time of the pipeline (its frames' timestamps are running
  // times); it runs on GStreamer's system clock.
  [[nodiscard]] GstClockTime baseTime() const;
  // The newest full frame (zoom applied), or null before the first.
  [[nodiscard]] SamplePtr newestFrame() const;

  // Frames from now on also go to `recorder` (null: to none).
  void setRecorder(std::shared_ptr<Recorder> recorder);

 private:
  CameraPipeline() = default;
  static GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer data);
  static GstFlowReturn onPreviewSample(GstElement* sink, gpointer data);
  static GstFlowReturn onFrameSample(GstElement* sink, gpointer data);

  ElementPtr m_pipeline;
  GstElement* m_source = nullptr;       // owned by the pipeline
  GstElement* m_crop = nullptr;         // owned by the pipeline
  GstElement* m_previewCaps = nullptr;  // owned by the pipeline
  SourceFormat m_format;
  Events m_events;

  std::mutex m_applying;       // held while a requested value is put in place
  mutable std::mutex m_mutex;  // guards the members below
  SamplePtr m_newest;
  std::shared_ptr<Recorder> m_recorder;
  QSize m_previewSize_px;
  double m_zoom = 1.0;
  QString m_error;  // the first error of the pipeline
  CaptureErrorKind m_errorKind = CaptureErrorKind::other;
  bool m_stopped = false;

  std::atomic<bool> m_failed{false};
  std::atomic<qint64> m_lastFrameAt_ns{0};

  // The preview's caps as last read, and what they say (the preview
  // branch's streaming thread only): read again only when they change.
  CapsPtr m_previewCapsSeen;
  GstVideoInfo m_previewInfo{};
};

// What kind of refusal a GStreamer error is: its domain and code where they
// tell (GST_RESOURCE_ERROR_BUSY), else the system error GStreamer appends to
// the debug text (a v4l2 source reports EACCES, EBUSY and ENOSPC only
// there). Thread: any.
[[nodiscard]] CaptureErrorKind errorKindOf(const GError* error, const QString& debug);

}  // namespace orvex::gst
