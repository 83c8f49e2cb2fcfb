// Helpers shared by the capture backends (not part of the public interface).
#pragma once

#include <QFuture>
#include <QImage>
#include <QLockFile>
#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

namespace orvex::capture {

// The per-user folder for the service's temporary captures, created owner-only
// on first use: "<cache location>/capture" (on Linux the shared temp folder is
// avoided on purpose). Throws CaptureError when it cannot be created.
[[nodiscard]] QString temporaryFolder();

// Creates a new empty file with a unique name "<prefix>XXXXXX<suffix>" in
// temporaryFolder() and yields its path; the caller owns the file. Exclusive
// creation, so two captures never share a name. Throws CaptureError.
[[nodiscard]] QString createTemporaryFile(const QString& prefix, const QString& suffix);

// A recording in progress: its file "recording_<yyyyMMdd-HHmmss>_XXXXXX<suffix>"
// in temporaryFolder() (the time is the start, local time) and the lock
// "<file>.lock" held while this process writes it, so that a later run can
// tell a file cut off by a crash (lock free) from one another instance is
// still writing. Move-only; releasing the lock never touches the file.
class RecordingFile {
 public:
  // Creates the file and takes its lock. Throws CaptureError.
  static RecordingFile create(const QString& suffix);
  RecordingFile() = default;
  RecordingFile(RecordingFile&&) noexcept = default;
  RecordingFile& operator=(RecordingFile&&) noexcept = default;
  ~RecordingFile() = default;

  [[nodiscard]] const QString& path() const { return m_path; }
  [[nodiscard]] bool isNull() const { return m_path.isEmpty(); }
  // Ends this process's claim on the file (the file stays).
  void release();

 private:
  QString m_path;
  std::unique_ptr<QLockFile> m_lock;
};

// The ffmpeg program: beside the executable first, else on PATH; "" if none.
[[nodiscard]] QString findFfmpeg();

// Writes `image` as a JPEG file at `path` (replacing it). Returns an error
// text, empty on success. Thread: any (runs on workers).
[[nodiscard]] QString writeJpeg(const QImage& image, const QString& path);

// Awaits `future` and yields its result, or nothing when it was cancelled
// without one (QCoro's own awaiter would read a missing result).
template <typename T>
QCoro::Task<std::optional<T>> awaitResult(QFuture<T> future) {
  co_await QFuture<void>(future);
  if (future.isCanceled() || future.resultCount() == 0) co_return std::nullopt;
  co_return future.result();
}

}  // namespace orvex::capture
