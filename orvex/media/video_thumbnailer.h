// VideoThumbnailer: still frames of videos from the shared thumbnail cache
// of the desktop ($XDG_CACHE_HOME/thumbnails/, "normal" 128 and "large" 256
// pixels, one PNG per file named by the MD5 of its URI and carrying the
// Thumb::URI and Thumb::MTime keys), so file managers and the app share them
// and a video is decoded once.
//
// request() looks the file up on a reader pool; a missing or stale entry is
// made by one ffmpeg call at a time on a worker of its own (the frame at 1 s,
// or the first of a video shorter than that), stored in both sizes (written
// whole, renamed into place) and then delivered. A file that gives no frame is
// remembered in thumbnails/fail/pivora/ until it changes. Nothing runs on the
// GUI thread but the hand-over.
//
// Without ffmpeg nothing is made: the answer says so (noGenerator) and the
// caller may take the frame another way and hand it to store().
//
// Thread: request() and the answers on the GUI thread; everything else on
// workers. Lives for the whole run (instance()).
#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

namespace orvex {

class VideoThumbnailer final {
 public:
  enum class Outcome { frame, failed, noGenerator };
  using Done = std::function<void(Outcome outcome, const QImage& frame)>;

  // The longer side of each cache size.
  static constexpr int kNormalSize = 128;
  static constexpr int kLargeSize = 256;

  [[nodiscard]] static VideoThumbnailer& instance();

  // Asks for the frame of the video at `path` at `maxSide` (a cached size at
  // least that large when there is one, else the large one). `done` runs
  // once on the GUI thread unless `context` is gone first; a request whose
  // context is gone before its turn is never worked on.
  void request(const QString& path, int maxSide, QObject* context, Done done);
  // Stores a frame taken elsewhere for `path` (on a worker).
  void store(const QString& path, const QImage& frame);

  // Blocking: returns once no request is queued or being worked on; answers
  // already made are posted to the GUI thread (tests, benchmarks).
  static void waitUntilIdle();

  // Cache file names and keys (tests, benchmarks).
  [[nodiscard]] static QString uriOf(const QString& path);
  [[nodiscard]] static QString cachePathOf(const QString& path, int maxSide);
  // The ffmpeg program used, "" when there is none.
  [[nodiscard]] static QString ffmpegProgram();

  // Blocking: the valid cached frame of `path`, or a null image.
  [[nodiscard]] static QImage cachedFrame(const QString& path, int maxSide);
  // Blocking: makes and stores the frame of `path`; the large frame, or null
  // when the file gives none (remembered as failed).
  [[nodiscard]] static QImage makeFrame(const QString& path, const QString& ffmpeg);

 private:
  VideoThumbnailer() = default;
};

}  // namespace orvex
