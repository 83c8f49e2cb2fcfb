// Shared pieces of the SDK tests: fixtures, and a capture
// service decorator that records calls and can hold back initialised events.
#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

#include <exception>
#include <memory>
#include <optional>

#include "base/time_source.h"
#include "base/trace.h"
#include "capture/forwarding_capture_service.h"
#include "test_support/trace_recorder.h"

namespace orvex::test {

namespace detail {
template <typename T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr error;
};
template <typename T>
QCoro::Task<Outcome<T>> capture(QCoro::Task<T> task) {
  Outcome<T> outcome;
  try {
    outcome.value.emplace(co_await std::move(task));
  } catch (...) {
    outcome.error = std::current_exception();
  }
  co_return outcome;
}
}  // namespace detail

// Runs `task` to its end in a nested event loop and yields its result or
// rethrows its failure (QCoro::waitFor never returns when the task throws).
template <typename T>
T wait(QCoro::Task<T>&& task) {
  detail::Outcome<T> outcome = QCoro::waitFor(detail::capture(std::move(task)));
  if (outcome.error) std::rethrow_exception(outcome.error);
  return std::move(*outcome.value);
}

// Each test's own folder; the per-user runtime folder (camera-id cache)
// points into it, and product delays run 20 times faster.
class SdkFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_runtimeDir = m_dir.path() + QStringLiteral("/runtime");
    ASSERT_TRUE(QDir().mkpath(m_runtimeDir));
    QFile::setPermissions(m_runtimeDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", m_runtimeDir.toUtf8());
    TimeSource::setSpeed(20);
  }
  void TearDown() override {
    TimeSource::setSpeed(1);
    qputenv("XDG_RUNTIME_DIR", m_oldRuntime);
  }

  [[nodiscard]] QString path(const QString& name) const { return m_dir.path() + u'/' + name; }

  // Writes a simulation fixture with `cameras` and returns its path.
  QString writeFixture(const QJsonArray& cameras,
                       const QString& name = QStringLiteral("sim.json")) {
    QFile file(path(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("cameras"), cameras}}).toJson());
    return file.fileName();
  }

  TraceRecorder m_trace;
  QTemporaryDir m_dir;
  QString m_runtimeDir;
  QByteArray m_oldRuntime;
};

// Forwards to a real service and records every dispose; can hold back the
// initialised events (a camera that never reports its size).
class RecordingCaptureService final : public ForwardingCaptureService {
 public:
  using ForwardingCaptureService::ForwardingCaptureService;
  ~RecordingCaptureService() override = default;
  Q_DISABLE_COPY_MOVE(RecordingCaptureService)

  QCoro::Task<int> createCamera(CameraDescription camera, MediaSettings settings) override {
    ++createCalls;
    co_return co_await inner().createCamera(std::move(camera), settings);
  }
  QCoro::Task<QString> takePicture(int id) override {
    QString temp = co_await inner().takePicture(id);
    if (pictureBytes) {
      // Stands in for a capture the service wrote in some other format.
      QFile file(temp);
      if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(*pictureBytes);
    }
    lastPicture = temp;
    co_return temp;
  }
  QCoro::Task<Still> takeStill(int id) override {
    // Through takePicture() above, so that pictureBytes applies.
    QString temp = co_await takePicture(id);
    if (!stillInMemory) co_return Still{{}, temp};
    // Stands in for a backend that hands the picture over in memory.
    QImage image(temp);
    QFile::remove(temp);
    co_return Still{image, {}};
  }
  QCoro::Task<> dispose(int id) override {
    disposeCalls << id;
    co_await inner().dispose(id);
  }

  bool holdInitializedEvents = false;
  // When set, every picture's file holds these bytes instead.
  std::optional<QByteArray> pictureBytes;
  // When set, stills are handed over as images, not files.
  bool stillInMemory = false;
  QString lastPicture;
  int createCalls = 0;
  QList<int> disposeCalls;

 protected:
  void forwardInitialized(int id, QSizeF size) override {
    if (!holdInitializedEvents) Q_EMIT cameraInitialized(id, size);
  }
};

}  // namespace orvex::test
