// Re-encodes a finished recording to a RecordResolution with the external
// ffmpeg program, reporting progress, and puts the result in its place.
//
// Threads: start and await from the UI thread. ffmpeg runs as a separate
// process (argument list, no shell, standard input closed so it can never
// wait on it); its standard error is read as it arrives on the awaiting
// thread's event loop, and onProgress is called there. The final
// flush-and-rename runs on a worker. Nothing here blocks the caller's thread.
//
// Files: the output is written to "<base name>_tmp.mp4" beside the recording
// and renamed over the recording only after ffmpeg exited successfully (it
// stops at the first error) with a file as long as the recording (within
// 0.5 s or 5 %) that is synced to the disk, so the recording is at any moment
// either the old or the new video, never a partial one. The _tmp file is gone
// in every outcome.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/record_resolution.h"

namespace orvex {

// Receives a fraction: during encoding 0 … 0.99, then 1.0 exactly once at the end.
using ProgressCallback = std::function<void(double fraction)>;

enum class CompressionOutcome {
  compressed,        // the recording now holds the re-encoded video
  ffmpegMissing,     // no ffmpeg found; recording untouched
  ffmpegFailed,      // ffmpeg could not start, failed or crashed; recording untouched
  emptyOutput,       // ffmpeg wrote no output; recording untouched
  replaceFailed,     // the re-encoded file could not be renamed over the recording; untouched
  stalled,           // ffmpeg made no progress for kStallLimit and was ended; untouched
  cancelled,         // ended on request (CompressionCancel); untouched
  diskFull,          // the disk (or the file-size limit) was full; untouched
  incompleteOutput,  // the re-encoded file is shorter than the recording; untouched
};

// Ends a running compression early (the window closes), and knows the
// partial outputs of the runs it can end. Thread: UI thread.
class CompressionCancel final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(CompressionCancel)

 public:
  CompressionCancel() = default;
  ~CompressionCancel() override = default;
  [[nodiscard]] bool isCancelled() const { return m_cancelled; }
  void cancel() {
    if (m_cancelled) return;
    m_cancelled = true;
    Q_EMIT cancelled();
  }

  // A run writes `path` until it forgets it (it removes the file itself
  // when it ends).
  void addPartialOutput(const QString& path) { m_partialOutputs << path; }
  void forgetPartialOutput(const QString& path) { m_partialOutputs.removeAll(path); }
  [[nodiscard]] const QStringList& partialOutputs() const { return m_partialOutputs; }
  // Removes the partial outputs of runs that have not ended: for a close
  // that cannot wait for them any longer. A run's recording is never among
  // them, and a run whose output is gone keeps its recording as it is.
  void removePartialOutputs();

 Q_SIGNALS:
  void cancelled();

 private:
  bool m_cancelled = false;
  QStringList m_partialOutputs;
};

class VideoCompressor final {
 public:
  // Where ffmpeg is looked for: "ffmpeg.exe" in executableDir on Windows;
  // "ffmpeg" in executableDir, else on the search path, elsewhere.
  struct Lookup {
    // Empty: the folder of the running executable.
    QString executableDir;
    // None: the process's PATH. An empty list searches nothing beyond
    // executableDir. Not used on Windows.
    std::optional<QStringList> searchPath;
  };

  VideoCompressor() : VideoCompressor(Lookup{}) {}
  explicit VideoCompressor(Lookup lookup);

  // The ffmpeg program to run, "" when there is none. Blocking: a few stats.
  [[nodiscard]] QString findFfmpeg() const;
  // The place beside the executable where ffmpeg is expected first.
  [[nodiscard]] QString besideExecutablePath() const;

  // An encode that reports no progress for this long (product time) is ended.
  static constexpr std::chrono::milliseconds kStallLimit{30'000};

  // Re-encodes `recordingPath` in place to `target`. Never throws; every
  // outcome reports 1.0 once at the end. `cancel` (may be null) ends it early.
  [[nodiscard]] QCoro::Task<CompressionOutcome> compressVideo(
      QString recordingPath, RecordResolution target, ProgressCallback onProgress,
      std::shared_ptr<CompressionCancel> cancel = nullptr) const;

  struct RunResult {
    bool succeeded = false;  // started, exited normally with code 0
    QString error;           // why not, for the trace line
    bool stalled = false;    // ended because it made no progress for kStallLimit
    bool cancelled = false;  // ended by `cancel`
    bool diskFull = false;   // ffmpeg failed on a full disk or the file-size limit
  };
  // Probes the input's duration ("ffmpeg -i <input>"), then runs ffmpeg with
  // `arguments`, reporting progress from its standard error, and waits for it
  // to end: a long recording takes as long as it takes, but a run without
  // progress for kStallLimit, or a cancelled one, is killed. On Linux ffmpeg
  // dies with this process (it never outlives the application).
  [[nodiscard]] static QCoro::Task<RunResult> runFfmpegWithProgress(
      QString ffmpegPath, QStringList arguments, QString inputPath, ProgressCallback onProgress,
      std::shared_ptr<CompressionCancel> cancel = nullptr);

  // The exact encoder arguments: the filter, 30 fps, H.264 (x264, quality 23,
  // "fast"), AAC audio, the colour tags, overwrite, output last.
  [[nodiscard]] static QStringList ffmpegArguments(const QString& inputPath,
                                                   RecordResolution target,
                                                   const QString& outputPath);
  // The colour space the output is converted to (in videoFilter's scaler) and
  // tagged with (colourTagArguments): BT.601, limited range.
  static const QString kOutputColourConversion;
  // The end of videoFilter: 30 frames a second.
  static const QString kOutputRate;
  [[nodiscard]] static QStringList colourTagArguments();
  // Square targets: cover the square, then cut the centre. Others: fit inside
  // the box. Then 30 frames a second.
  [[nodiscard]] static QString videoFilter(RecordResolution target);
  // "<folder>/<base name>_tmp.mp4" beside the recording.
  [[nodiscard]] static QString temporaryPathFor(const QString& recordingPath);

  // The first "Duration: H:MM:SS.ss" of ffmpeg's probe output, in seconds.
  [[nodiscard]] static std::optional<double> parseDurationSeconds(const QString& probeOutput);
  // The progress a chunk of ffmpeg's standard error reports: the first
  // "time=H:MM:SS.ss" of the chunk over the total, clamped to 0 … 0.99. None
  // without a time or without a known total.
  [[nodiscard]] static std::optional<double> progressOfChunk(const QString& chunk,
                                                             double totalSeconds);

 private:
  Lookup m_lookup;
};

}  // namespace orvex
