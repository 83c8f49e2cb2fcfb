// Helpers shared by the capture backends (not part of the public interface).
#pragma once

#include <QFuture>
#include <QImage>
#include <QJsonValue>
#include <QLockFile>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include "controls/camera_controls.h"
#include "controls/picture_adjustment.h"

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

// The quality of the stills the services write (the photo step re-encodes them).
constexpr int kStillQuality = 95;

// The ffmpeg program: beside the executable first, else on PATH; "" if none.
[[nodiscard]] QString findFfmpeg();

// The controls of a fixture camera (its "controls" entry, see
// controls/fixture_controls.h) as a backend for them. `apply` is called with
// the picture they ask for at the first read and after every change, on the
// controls' worker thread. A bad entry is traced (naming `cameraName`) and
// gives no controls (null), as does an absent one.
[[nodiscard]] std::unique_ptr<ControlDevice> fixtureCameraControls(
    const QJsonValue& definitions, const QString& cameraName,
    std::function<void(const PictureAdjustment&)> apply);

// Awaits `future` and yields its result, or nothing when it was cancelled
// without one (QCoro's own awaiter would read a missing result).
template <typename T>
QCoro::Task<std::optional<T>> awaitResult(QFuture<T> future) {
  co_await QFuture<void>(future);
  if (future.isCanceled() || future.resultCount() == 0) co_return std::nullopt;
  co_return future.result();
}

}  // namespace orvex::capture
