// One recording: a pipeline of its own fed with the camera's frames, and
// with sound from a microphone when it has one.
//
//   appsrc (the camera's own buffers, by reference) → videorate (the
//   recording's rate) → videoconvertscale (the one conversion: to I420 at the
//   recording's size, in the frames' own colorimetry) → queue (the encoder's
//   thread) → H.264 (x264 or openh264, low latency; the stream's colour tags
//   written where the encoder writes none) → h264parse ─┐
//   microphone → queue → audioconvert → audioresample → 48 kHz → level →
//   AAC → aacparse → queue ────────────────────────────────┤
//                                  fragmented MP4 (a fragment about every
//                                  second) → the file, unbuffered
//
// Being a pipeline apart from the camera's, it can start, fail (a full disk)
// and end while the preview goes on, and a camera that fails cannot take the
// file with it: finish() ends the stream into the file whatever the camera
// does. A process killed mid-recording leaves every finished fragment
// playable. A microphone that fails or goes (the camera is pulled out) ends
// the sound track; the picture goes on.
//
// One clock: both pipelines run on GStreamer's system clock, and this one
// runs from the camera pipeline's base time, so a camera frame's timestamp
// is a running time here too, on the microphone's line: sound and picture
// taken at the same instant have the same time in the file, which starts at
// the first of them.
//
// Frames that wait for the encoder are held by reference, never copied; a
// V4L2 source copies a frame itself when too few of its buffers are left for
// the driver. When the encoder falls behind, the oldest waiting frames are
// dropped and counted (Outcome::dropped; traced at the end).
//
// Thread: create() and finish() block (run them on a worker); push() is
// called on the camera's streaming thread. Events are called on GStreamer's
// threads.
#pragma once

#include <gst/video/video.h>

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
#include "h264_colour.h"

namespace orvex::gst {

// What a recording is to be.
struct RecordingSetup {
  QString path;  // an existing empty file, replaced
  QSize size_px;
  int frameRate_fps = 15;
  int videoBitrate_bps = 200'000;
  // The colorimetry of the camera's frames (GStreamer's reading of their
  // caps); the file keeps it, and says so.
  GstVideoColorimetry colorimetry{};
  // The base time of the camera's pipeline: its frames' timestamps are
  // running times of that pipeline.
  GstClockTime cameraBaseTime = 0;
  // Where the sound comes from; null: a silent recording.
  DevicePtr microphone;
  int audioBitrate_bps = 128'000;
};

// The bit rate of a High quality recording of `size_px` at `fps`: about 0.1
// bit per pixel per frame.
[[nodiscard]] int highQualityBitrate_bps(QSize size_px, int fps);

// The colorimetry a recording of frames in `frames` has and says it has: the
// frames' own in studio range, with what they leave open filled in (the
// BT.601 matrix, and the primaries and transfer that go with the matrix), so
// that no player has to guess. Studio range also for a camera's full-range
// frames (MJPEG): players that ignore the range tag (the toolkit's among
// them) show studio range.
[[nodiscard]] GstVideoColorimetry recordingColorimetry(const GstVideoColorimetry& frames);
// The same as the H.264 stream's tags.
[[nodiscard]] ColourDescription colourDescriptionOf(const GstVideoColorimetry& colorimetry);

class Recorder final {
 public:
  struct Events {
    // The recording failed by itself (a write, the encoder); called once.
    std::function<void(CaptureErrorKind kind, const QString& description)> failed;
    // The sound's loudest sample of the last tenth of a second, 0..1.
    std::function<void(double peak)> level;
  };

  // Builds and starts the recording pipeline. Throws CaptureError when an
  // element is missing or the pipeline cannot start. A microphone whose
  // element cannot be made leaves the recording silent (traced).
  static std::shared_ptr<Recorder> create(const RecordingSetup& setup, Events events);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Hands one camera frame to the recording. Never blocks: a recording that
  // falls behind drops its oldest waiting frames. Frames taken before the
  // recording began are passed over. Ignored after finish() began or a
  // failure.
  void push(GstSample* sample);

  struct Outcome {
    bool complete = false;  // the stream reached the file's end cleanly
    quint64 frames = 0;     // camera frames handed to the recording
    quint64 dropped = 0;    // of those, dropped because the encoder fell behind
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
  // Whether the recording has a sound track.
  [[nodiscard]] bool hasSound() const { return m_audioSource != nullptr; }

 private:
  Recorder() = default;
  static GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer data);
  void addSound(const RecordingSetup& setup, GstElement* mux);

  ElementPtr m_pipeline;
  GstElement* m_source = nullptr;       // owned by the pipeline
  GstElement* m_audioSource = nullptr;  // owned by the pipeline; null: silent
  QString m_encoderName;
  QString m_folder;  // where the file is
  Events m_events;
  ColourDescription m_colour;  // the tags the stream gets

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
  std::atomic<quint64> m_passed{0};  // frames that left the source's queue
  std::atomic<qint64> m_span_ns{0};
  // The camera's running time when this recording began: earlier frames are
  // no part of it (streaming thread only after create()).
  GstClockTime m_startPts = 0;
  GstClockTime m_firstPts = GST_CLOCK_TIME_NONE;
};

// Whether a recording's GStreamer error means that its writes found no room
// in `folder` (a full disk, a quota, the file-size limit): GStreamer's code
// where it says so, else the system's words in its message or debug string
// (filesink reports EFBIG and EDQUOT as a plain write error), else the
// folder's free space (a muxer's error after a failed write gives no reason).
[[nodiscard]] bool isNoSpaceError(const GError* error, const QString& debug, const QString& folder);

}  // namespace orvex::gst
