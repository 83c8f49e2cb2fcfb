// The moving test pattern and the recorder of one simulated camera.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QPromise>
#include <QSize>
#include <QString>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "capture/capture_service.h"
#include "controls/picture_adjustment.h"

namespace orvex::capture {

// A picture adjustment shared between its setter and a camera's frames.
class PictureSlot {
 public:
  void set(const PictureAdjustment& picture) {
    QMutexLocker lock(&m_mutex);
    m_picture = picture;
  }
  [[nodiscard]] PictureAdjustment get() const {
    QMutexLocker lock(&m_mutex);
    return m_picture;
  }

 private:
  mutable QMutex m_mutex;
  PictureAdjustment m_picture;
};

struct RecordingOutcome {
  QString path;   // the finished file; empty on failure
  QString error;  // why it failed; empty on success
  CaptureErrorKind kind = CaptureErrorKind::other;
  // On failure: what the recording left behind (it holds data), else empty.
  QString keptFile;
  qint64 framesWritten = 0;
  qint64 framesDropped = 0;  // frames the encoder could not take at all
};

// Renders one simulated camera's picture at its native size and frame rate,
// and records it by piping raw frames into an ffmpeg process.
//
// Thread: the service moves each engine to a thread of its own; apart from the
// constructor and setZoom(), call its methods only on that thread (queued).
// Results of the recording operations come back through the promises, which
// are always finished, also when the engine shuts down first.
class SimulatedCameraEngine final : public QObject {
  Q_OBJECT

 public:
  // `framesInFlight` counts frames emitted but not yet taken by the receiver;
  // the engine emits no new frame while one is in flight (slow receivers drop
  // frames instead of queueing them). `drawText`: fonts need a GUI application.
  SimulatedCameraEngine(QString name, QSize size_px, int frameRate_fps, bool drawText,
                        std::shared_ptr<std::atomic<int>> framesInFlight);
  ~SimulatedCameraEngine() override;
  Q_DISABLE_COPY_MOVE(SimulatedCameraEngine)

  void setZoom(double level);  // any thread; takes effect with the next frame
  // What the camera's own controls ask of its picture (its optical zoom
  // comes on top of the digital one): set it from any thread, also after
  // the engine is gone; it applies from the next frame on.
  [[nodiscard]] std::shared_ptr<PictureSlot> pictureSlot() const { return m_picture; }

  void start();  // delivers frames from now on
  void pause();  // stops delivering frames (the device was unplugged)

  // Starts ffmpeg writing H.264 MP4 to `path`; `done` gets "" or an error text.
  void startRecording(std::shared_ptr<QPromise<QString>> done, const QString& program,
                      const QString& path, int videoBitrate_bps);
  // Ends the recording and waits for the file. With `fail` the recording
  // cannot be finished (a fault the simulation can inject): the encoder is
  // killed and what it wrote so far is kept as the outcome's keptFile.
  void stopRecording(std::shared_ptr<QPromise<RecordingOutcome>> done, bool fail);

  // Stops frames and ends a running recording, keeping its file. Blocks
  // this engine's thread for a few seconds at most.
  void shutdown();

  // One frame of the pattern: `frameNumber` and the time are drawn in it, the
  // zoom is a centre crop scaled back to `size_px`. Thread: any.
  static QImage renderFrame(const QImage& background, const QString& name, quint64 frameNumber,
                            int frameRate_fps, double zoom, bool drawText);
  // `frame` (RGB32) as the camera's controls make it (see
  // controls/picture_adjustment.h; the zoom is left to renderFrame()).
  static void adjustPicture(QImage& frame, const PictureAdjustment& picture);
  // The still part of the pattern (see SimulatedCaptureService).
  static QImage renderBackground(QSize size_px);

  // The time span of the frames written to the running recording so far.
  // Any thread.
  [[nodiscard]] std::chrono::milliseconds recordedLength() const {
    return std::chrono::milliseconds(m_recordedFrames.load() * 1000 / m_frameRate_fps);
  }

 Q_SIGNALS:
  void frameReady(const QImage& frame);
  // The running recording ended by itself (the encoder failed, the disk is
  // full) before anyone stopped it; the next stop reports it with its file.
  void recordingFailed(orvex::CaptureErrorKind kind, const QString& description);

 private:
  void tick();
  void feedRecording();
  void pumpRecording();
  void finishRecording(const QString& error);
  void abandonRecording(const QString& error);
  // Kills the encoder without waiting for a clean end (its file stays as it is).
  void killEncoder();
  // Fills in what a failed recording left behind: the file when it holds
  // data (an empty one is removed: nothing was recorded), and whether the
  // disk was full by the encoder's own words.
  void keepWhatWasWritten(RecordingOutcome& outcome) const;

  const QString m_name;
  const QSize m_size_px;
  const int m_frameRate_fps;
  const bool m_drawText;
  std::shared_ptr<std::atomic<int>> m_framesInFlight;
  std::atomic<double> m_zoom{1.0};
  const std::shared_ptr<PictureSlot> m_picture = std::make_shared<PictureSlot>();

  QImage m_background;
  QImage m_lastFrame;
  QTimer* m_frameTimer = nullptr;
  quint64 m_frameNumber = 0;

  // The running recording (m_process non-null from start until finished).
  QProcess* m_process = nullptr;
  QString m_recordingPath;
  QByteArray m_encoderLog;  // tail of ffmpeg's error output
  QElapsedTimer m_recordingClock;
  qint64 m_framesDue = 0;
  qint64 m_framesOwed = 0;
  qint64 m_framesWritten = 0;
  std::atomic<qint64> m_recordedFrames{0};  // m_framesWritten, for other threads
  qint64 m_framesDropped = 0;
  bool m_stopping = false;
  bool m_inputClosed = false;
  // Set when ffmpeg ended on its own; the next stop reports it.
  std::optional<RecordingOutcome> m_encoderFailure;
  std::shared_ptr<QPromise<QString>> m_startPromise;
  std::shared_ptr<QPromise<RecordingOutcome>> m_stopPromise;
  QTimer* m_stopWatchdog = nullptr;
};

}  // namespace orvex::capture
