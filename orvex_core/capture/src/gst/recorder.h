// One recording: a pipeline of its own fed with the camera's frames.
//
//   appsrc → videoscale → videoconvert [→ RGB → videoconvert, for full-range
//   frames] → videorate → I420 (studio range, BT.601) at the recording's
//   size and frame rate → H.264 (x264 or openh264, low latency) → h264parse →
//   fragmented MP4 (a fragment about every second) → the file, unbuffered
//
// Being a pipeline apart from the camera's, it can start, fail (a full disk)
// and end while the preview goes on, and a camera that fails cannot take the
// file with it: finish() ends the stream into the file whatever the camera
// does. A process killed mid-recording leaves every finished fragment
// playable.
//
// Thread: create() and finish() block (run them on a worker); push() is
// called on the camera's streaming thread. Events are called on GStreamer's
// threads.
#pragma once

#include <QSize>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "capture/capture_service.h"
#include "gst_support.h"

namespace orvex::gst {

class Recorder final {
 public:
  // The recording failed by itself (a write, the encoder); called once.
  using FailedHandler = std::function<void(CaptureErrorKind kind, const QString& description)>;

  // Builds and starts the recording pipeline writing to `path` (an existing
  // empty file, replaced). `fullRange` says that the frames come in full
  // range (decoded MJPEG). Throws CaptureError when an element is missing or
  // the pipeline cannot start.
  static std::shared_ptr<Recorder> create(const QString& path, QSize size_px, bool fullRange,
                                          const MediaSettings& settings, FailedHandler onFailed);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Hands one camera frame to the recording (timestamps are made relative to
  // the first frame). Never blocks: a recording that falls behind drops its
  // oldest waiting frames. Ignored after finish() began or a failure.
  void push(GstSample* sample);

  struct Outcome {
    bool complete = false;  // the stream reached the file's end cleanly
    quint64 frames = 0;     // camera frames handed to the recording
    CaptureErrorKind kind = CaptureErrorKind::other;
    QString error;  // why it is not complete
  };
  // Ends the stream, waits up to `timeout` for the file to be complete, and
  // stops the pipeline. Idempotent (a second call yields the first outcome).
  Outcome finish(std::chrono::milliseconds timeout);

  // The time span of the frames handed to the recording so far.
  [[nodiscard]] std::chrono::milliseconds recordedLength() const {
    return std::chrono::milliseconds(m_span_ns.load() / 1'000'000);
  }

  // The name of the H.264 encoder in use ("x264enc" or "openh264enc").
  [[nodiscard]] const QString& encoderName() const { return m_encoderName; }

 private:
  Recorder() = default;
  static GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer data);

  ElementPtr m_pipeline;
  GstElement* m_source = nullptr;  // owned by the pipeline
  QString m_encoderName;
  QString m_folder;  // where the file is
  FailedHandler m_onFailed;

  std::mutex m_mutex;  // guards everything below
  std::condition_variable m_settled;
  bool m_eos = false;
  bool m_failed = false;
  CaptureErrorKind m_failureKind = CaptureErrorKind::other;
  QString m_failure;
  bool m_finished = false;
  Outcome m_outcome;
  GstCaps* m_caps = nullptr;  // the caps last given to the source (a reference)

  std::atomic<bool> m_accepting{true};
  std::atomic<quint64> m_frames{0};
  std::atomic<qint64> m_span_ns{0};
  GstClockTime m_firstPts = GST_CLOCK_TIME_NONE;  // streaming thread only
};

// Whether a recording's GStreamer error means that its writes found no room
// in `folder` (a full disk, a quota, the file-size limit): GStreamer's code
// where it says so, else the system's words in its message or debug string
// (filesink reports EFBIG and EDQUOT as a plain write error), else the
// folder's free space (a muxer's error after a failed write gives no reason).
[[nodiscard]] bool isNoSpaceError(const GError* error, const QString& debug, const QString& folder);

}  // namespace orvex::gst
