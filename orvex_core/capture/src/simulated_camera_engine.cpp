#include "simulated_camera_engine.h"

#include <QFile>
#include <QFileInfo>
#include <QLinearGradient>
#include <QPainter>
#include <QSysInfo>

#include <algorithm>
#include <cmath>

#include "base/durable_file.h"
#include "base/time_source.h"
#include "base/trace.h"

namespace orvex::capture {
namespace {

// How many frames may wait in the pipe to ffmpeg before new ones are dropped:
// enough to ride out a scheduling hiccup, small enough to bound the memory
// (a 4K frame is 33 MB).
constexpr qint64 kMaxBacklogFrames = 3;
// How far (in seconds of video) the encoder may fall behind before frames are
// dropped for good (the file then ends up shorter than the recording ran).
constexpr int kMaxOwed_s = 10;
// A stopping encoder that takes no input and does not finish for this long
// is killed. It measures the encoder's real work, so it is not a product
// delay; it restarts with every write, as draining a long recording that the
// encoder lags behind may take minutes.
constexpr int kEncoderStallLimit_ms = 30'000;
constexpr int kKillWait_ms = 1000;
// How long a camera closed while recording waits for the encoder to end the
// file (it has at most a few frames to write).
constexpr int kShutdownFinish_ms = 5000;

template <typename T>
void fulfil(std::shared_ptr<QPromise<T>>& promise, T value) {
  if (!promise) return;
  promise->addResult(std::move(value));
  promise->finish();
  promise.reset();
}

}  // namespace

SimulatedCameraEngine::SimulatedCameraEngine(QString name, QSize size_px, int frameRate_fps,
                                             bool drawText,
                                             std::shared_ptr<std::atomic<int>> framesInFlight)
    : m_name(std::move(name)),
      m_size_px(size_px),
      m_frameRate_fps(std::clamp(frameRate_fps, 1, 60)),
      m_drawText(drawText),
      m_framesInFlight(std::move(framesInFlight)) {}

// The service calls shutdown() on the engine's thread before deleting it; this
// only guards against a process left behind by a missed shutdown.
SimulatedCameraEngine::~SimulatedCameraEngine() {
  if (m_process != nullptr) {
    m_process->disconnect(this);
    m_process->kill();
  }
}

void SimulatedCameraEngine::setZoom(double level) {
  m_zoom = level;
}

void SimulatedCameraEngine::start() {
  if (m_background.isNull()) m_background = renderBackground(m_size_px);
  if (m_frameTimer == nullptr) {
    m_frameTimer = new QTimer(this);
    m_frameTimer->setTimerType(Qt::PreciseTimer);
    connect(m_frameTimer, &QTimer::timeout, this, &SimulatedCameraEngine::tick);
  }
  // The frame rate is the camera's, in real time: recordings must last as
  // long as they ran, whatever speed the product delays run at.
  m_frameTimer->start(std::max(1, 1000 / m_frameRate_fps));
  tick();
}

void SimulatedCameraEngine::pause() {
  if (m_frameTimer != nullptr) m_frameTimer->stop();
}

void SimulatedCameraEngine::tick() {
  ++m_frameNumber;
  const PictureAdjustment picture = m_picture->get();
  m_lastFrame = renderFrame(m_background, m_name, m_frameNumber, m_frameRate_fps,
                            m_zoom.load() * picture.zoom, m_drawText);
  adjustPicture(m_lastFrame, picture);
  feedRecording();
  int idle = 0;
  if (m_framesInFlight->compare_exchange_strong(idle, 1)) emit frameReady(m_lastFrame);
}

QImage SimulatedCameraEngine::renderBackground(QSize size_px) {
  QImage image(size_px, QImage::Format_RGB32);
  image.fill(QColor(48, 48, 48));
  const int w = size_px.width();
  const int h = size_px.height();
  const int band = std::max(1, h / 8);
  QPainter painter(&image);
  // Top corners differ (red left, blue right) so that a mirrored picture is
  // told apart from a straight one.
  painter.fillRect(0, 0, std::max(1, w / 8), band, QColor(255, 0, 0));
  painter.fillRect(w - std::max(1, w / 8), 0, std::max(1, w / 8), band, QColor(0, 0, 255));
  static const QColor kBars[] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                                 {191, 0, 191},   {191, 0, 0},   {0, 0, 191}};
  constexpr int kBarCount = std::size(kBars);
  for (int i = 0; i < kBarCount; ++i) {
    const int x0 = i * w / kBarCount;
    const int x1 = (i + 1) * w / kBarCount;
    painter.fillRect(x0, band, x1 - x0, 4 * band, kBars[i]);
  }
  QLinearGradient ramp(0, 0, w, 0);
  ramp.setColorAt(0, Qt::black);
  ramp.setColorAt(1, Qt::white);
  painter.fillRect(0, 5 * band, w, band, ramp);
  painter.fillRect(0, 6 * band, w, h - 6 * band, QColor(16, 16, 16));
  return image;
}

QImage SimulatedCameraEngine::renderFrame(const QImage& background, const QString& name,
                                          quint64 frameNumber, int frameRate_fps, double zoom,
                                          bool drawText) {
  QImage frame = background.copy();
  const int w = frame.width();
  const int h = frame.height();
  const int band = std::max(1, h / 8);
  {
    QPainter painter(&frame);
    // A box sweeping left to right once every two seconds.
    const quint64 period = static_cast<quint64>(std::max(1, 2 * frameRate_fps));
    const int travel = std::max(0, w - band);
    const int x = static_cast<int>((frameNumber % period) * static_cast<quint64>(travel) / period);
    painter.fillRect(x, band * 5 / 2, band, band, Qt::white);
    painter.fillRect(x + band / 4, band * 11 / 4, band / 2, band / 2, Qt::black);
    if (drawText) {
      QFont font;
      font.setPixelSize(std::max(6, band * 2 / 5));
      painter.setFont(font);
      painter.setPen(Qt::white);
      const int lineHeight_px = std::max(1, (h - 6 * band) / 3);
      const QString lines[] = {name, TimeSource::now().toString(QStringLiteral("hh:mm:ss.zzz")),
                               QStringLiteral("frame %1").arg(frameNumber)};
      int y = 6 * band;
      for (const QString& line : lines) {
        painter.drawText(QRect(band / 4, y, w - band / 2, lineHeight_px),
                         Qt::AlignLeft | Qt::AlignVCenter, line);
        y += lineHeight_px;
      }
    }
  }
  if (zoom > 1.0) {
    const int cropW = std::max(1, static_cast<int>(std::lround(w / zoom)));
    const int cropH = std::max(1, static_cast<int>(std::lround(h / zoom)));
    frame = frame.copy((w - cropW) / 2, (h - cropH) / 2, cropW, cropH)
                .scaled(w, h, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  }
  return frame;
}

void SimulatedCameraEngine::adjustPicture(QImage& frame, const PictureAdjustment& picture) {
  if (picture.brightness == 0 && picture.contrast == 1 && picture.saturation == 1 &&
      picture.warmth == 0) {
    return;
  }
  // The same model as the virtual cameras', on RGB: luma around mid grey,
  // colour as the distance from the luma, warmth towards red or blue.
  const double offset = picture.brightness * 128;
  const double warm = picture.warmth * 56;
  const auto clip = [](double value) { return std::clamp(int(std::lround(value)), 0, 255); };
  for (int y = 0; y < frame.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(frame.scanLine(y));
    for (int x = 0; x < frame.width(); ++x) {
      const int r = qRed(line[x]), g = qGreen(line[x]), b = qBlue(line[x]);
      const double luma = 0.299 * r + 0.587 * g + 0.114 * b;
      const double adjusted = 128 + (luma - 128) * picture.contrast + offset;
      line[x] = qRgb(clip(adjusted + (r - luma) * picture.saturation + warm),
                     clip(adjusted + (g - luma) * picture.saturation),
                     clip(adjusted + (b - luma) * picture.saturation - warm));
    }
  }
}

void SimulatedCameraEngine::startRecording(std::shared_ptr<QPromise<QString>> done,
                                           const QString& program, const QString& path,
                                           int videoBitrate_bps) {
  if (m_process != nullptr) {
    fulfil(done, QStringLiteral("A recording is already running"));
    return;
  }
  m_recordingPath = path;
  m_encoderLog.clear();
  m_encoderFailure.reset();
  m_recordingClock.invalidate();
  m_framesDue = m_framesOwed = m_framesWritten = m_framesDropped = 0;
  m_recordedFrames = 0;
  m_stopping = false;
  m_inputClosed = false;
  m_startPromise = std::move(done);

  // Raw frames in memory order: RGB32 is B,G,R,A bytes on little-endian
  // machines and A,R,G,B on big-endian ones.
  const QString pixelFormat = QSysInfo::ByteOrder == QSysInfo::LittleEndian
                                  ? QStringLiteral("bgra")
                                  : QStringLiteral("argb");
  QStringList arguments = {
      QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-loglevel"),
      QStringLiteral("error"),
      // A write that fails (a full disk) ends ffmpeg with an error, not with
      // exit code 0 and a cut file.
      QStringLiteral("-xerror"), QStringLiteral("-y"), QStringLiteral("-f"),
      QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), pixelFormat, QStringLiteral("-s"),
      QStringLiteral("%1x%2").arg(m_size_px.width()).arg(m_size_px.height()),
      QStringLiteral("-framerate"), QString::number(m_frameRate_fps), QStringLiteral("-i"),
      QStringLiteral("pipe:0"), QStringLiteral("-an"),
      // H.264 in 4:2:0 needs even sizes; a no-op for every usual camera size.
      QStringLiteral("-vf"), QStringLiteral("crop=trunc(iw/2)*2:trunc(ih/2)*2"),
      QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
      QStringLiteral("ultrafast"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
      // ffmpeg converts RGB with the BT.601 matrix at limited range: say so in
      // the file, so that players do not guess BT.709 for HD sizes.
      QStringLiteral("-colorspace"), QStringLiteral("smpte170m"),
      QStringLiteral("-color_primaries"), QStringLiteral("smpte170m"), QStringLiteral("-color_trc"),
      QStringLiteral("smpte170m"), QStringLiteral("-color_range"), QStringLiteral("tv")};
  if (videoBitrate_bps > 0) {
    arguments << QStringLiteral("-b:v") << QString::number(videoBitrate_bps);
  }
  // Fragmented MP4 with a fragment per second (a key frame each second): a
  // file cut off by a crash or a power loss stays readable up to its last
  // fragment. Every fragment goes to the file as soon as it is complete.
  arguments << QStringLiteral("-g") << QString::number(m_frameRate_fps)
            << QStringLiteral("-flush_packets") << QStringLiteral("1")
            << QStringLiteral("-movflags")
            << QStringLiteral("+frag_keyframe+empty_moov+default_base_moof") << QStringLiteral("-f")
            << QStringLiteral("mp4") << path;

  m_process = new QProcess(this);
  m_process->setProgram(program);
  m_process->setArguments(arguments);
  m_process->setStandardOutputFile(QProcess::nullDevice());
  connect(m_process, &QProcess::readyReadStandardError, this, [this] {
    m_encoderLog += m_process->readAllStandardError();
    if (m_encoderLog.size() > 4096) m_encoderLog = m_encoderLog.right(4096);
  });
  connect(m_process, &QProcess::started, this, [this] {
    m_recordingClock.start();
    fulfil(m_startPromise, QString());
    feedRecording();
  });
  connect(m_process, &QProcess::bytesWritten, this, [this] {
    if (m_stopWatchdog != nullptr) m_stopWatchdog->start(kEncoderStallLimit_ms);
    pumpRecording();
  });
  connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) {
      abandonRecording(
          QStringLiteral("The encoder could not start: %1").arg(m_process->errorString()));
    }
  });
  connect(m_process, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
    QString error;
    if (status != QProcess::NormalExit) {
      error = QStringLiteral("The encoder stopped unexpectedly");
    } else if (exitCode != 0) {
      error = QStringLiteral("The encoder failed (exit code %1): %2")
                  .arg(exitCode)
                  .arg(QString::fromLocal8Bit(m_encoderLog).trimmed());
    } else if (!m_stopping) {
      error = QStringLiteral("The encoder ended before the recording was stopped");
    }
    finishRecording(error);
  });
  m_process->start();
}

void SimulatedCameraEngine::feedRecording() {
  if (m_process == nullptr || m_stopping || !m_recordingClock.isValid()) return;
  // Frames fall due by the clock; those the pipe cannot take yet are owed and
  // written (as the newest picture) once it drains, so the file lasts as long
  // as the recording ran even when the encoder lags for a while.
  const qint64 due = m_recordingClock.elapsed() * m_frameRate_fps / 1000 + 1;
  m_framesOwed += due - m_framesDue;
  m_framesDue = due;
  const qint64 maxOwed = qint64(kMaxOwed_s) * m_frameRate_fps;
  if (m_framesOwed > maxOwed) {
    m_framesDropped += m_framesOwed - maxOwed;
    m_framesOwed = maxOwed;
  }
  pumpRecording();
}

void SimulatedCameraEngine::pumpRecording() {
  if (m_process == nullptr) return;
  if (m_lastFrame.isNull()) m_framesOwed = 0;  // nothing to write yet
  const qint64 frameBytes = m_lastFrame.sizeInBytes();
  while (m_framesOwed > 0 && m_process->bytesToWrite() < kMaxBacklogFrames * frameBytes) {
    m_process->write(reinterpret_cast<const char*>(m_lastFrame.constBits()), frameBytes);
    --m_framesOwed;
    m_recordedFrames = ++m_framesWritten;
  }
  if (m_stopping && m_framesOwed == 0 && !m_inputClosed) {
    m_inputClosed = true;
    m_process->closeWriteChannel();
  }
}

void SimulatedCameraEngine::stopRecording(std::shared_ptr<QPromise<RecordingOutcome>> done,
                                          bool fail) {
  if (m_process == nullptr) {
    if (m_encoderFailure) {
      RecordingOutcome outcome = *m_encoderFailure;
      m_encoderFailure.reset();
      fulfil(done, outcome);
      return;
    }
    RecordingOutcome outcome;
    outcome.error = QStringLiteral("No recording is running");
    fulfil(done, outcome);
    return;
  }
  if (m_stopping) {
    RecordingOutcome outcome;
    outcome.error = QStringLiteral("The recording is already being stopped");
    fulfil(done, outcome);
    return;
  }
  m_stopPromise = std::move(done);
  if (fail) {
    // A recorder that cannot finish its file: it ends without a clean end,
    // and what reached the file stays (readable up to its last fragment).
    killEncoder();
    RecordingOutcome outcome;
    outcome.error =
        QStringLiteral("The recording could not be finished (simulated encoder failure)");
    outcome.framesWritten = m_framesWritten;
    keepWhatWasWritten(outcome);
    fulfil(m_startPromise, outcome.error);
    fulfil(m_stopPromise, outcome);
    return;
  }
  feedRecording();  // up to this moment
  m_stopping = true;
  pumpRecording();  // closes the input once every owed frame is written
  m_stopWatchdog = new QTimer(this);
  m_stopWatchdog->setSingleShot(true);
  connect(m_stopWatchdog, &QTimer::timeout, this, [this] {
    if (m_process != nullptr) m_process->kill();
  });
  m_stopWatchdog->start(kEncoderStallLimit_ms);
}

void SimulatedCameraEngine::finishRecording(const QString& error) {
  if (m_process == nullptr) return;
  RecordingOutcome outcome;
  outcome.framesWritten = m_framesWritten;
  outcome.framesDropped = m_framesDropped;
  if (error.isEmpty()) {
    outcome.path = m_recordingPath;
  } else {
    outcome.error = error;
    keepWhatWasWritten(outcome);
  }
  if (m_framesDropped > 0) {
    trace(QStringLiteral("Simulated camera %1: the encoder could not keep up, %2 of %3 frames "
                         "dropped")
              .arg(m_name)
              .arg(m_framesDropped)
              .arg(m_framesDue));
  }
  m_process->deleteLater();
  m_process = nullptr;
  delete m_stopWatchdog;
  m_stopWatchdog = nullptr;
  m_stopping = false;
  fulfil(m_startPromise, error.isEmpty() ? QStringLiteral("The encoder ended at once") : error);
  if (m_stopPromise) {
    fulfil(m_stopPromise, outcome);
  } else {
    m_encoderFailure = outcome;  // reported by the next stop
    if (!outcome.error.isEmpty()) emit recordingFailed(outcome.kind, outcome.error);
  }
}

void SimulatedCameraEngine::keepWhatWasWritten(RecordingOutcome& outcome) const {
  if (file::textSaysDiskFull(QString::fromLocal8Bit(m_encoderLog))) {
    outcome.kind = CaptureErrorKind::diskFull;
  }
  if (QFileInfo(m_recordingPath).size() > 0) {
    outcome.keptFile = m_recordingPath;
    trace(QStringLiteral("Simulated camera %1: the failed recording is kept at %2")
              .arg(m_name, m_recordingPath));
  } else {
    QFile::remove(m_recordingPath);
  }
}

void SimulatedCameraEngine::killEncoder() {
  if (m_process == nullptr) return;
  m_process->disconnect(this);
  m_process->kill();
  m_process->waitForFinished(kKillWait_ms);
  m_process->deleteLater();
  m_process = nullptr;
}

void SimulatedCameraEngine::abandonRecording(const QString& error) {
  killEncoder();
  RecordingOutcome outcome;
  outcome.error = error;
  keepWhatWasWritten(outcome);
  delete m_stopWatchdog;
  m_stopWatchdog = nullptr;
  m_stopping = false;
  fulfil(m_startPromise, error);
  fulfil(m_stopPromise, outcome);
}

void SimulatedCameraEngine::shutdown() {
  pause();
  if (m_process == nullptr) return;
  // The camera goes while it records: end the file properly and keep it
  // (never delete what was recorded); its owner finds it in the capture folder.
  feedRecording();
  m_stopping = true;
  m_framesOwed = std::min<qint64>(m_framesOwed, kMaxBacklogFrames);
  m_process->disconnect(this);
  while (m_framesOwed > 0 && m_process->state() == QProcess::Running) {
    pumpRecording();
    if (!m_process->waitForBytesWritten(kKillWait_ms)) break;
  }
  m_process->closeWriteChannel();
  if (!m_process->waitForFinished(kShutdownFinish_ms)) {
    m_process->kill();
    m_process->waitForFinished(kKillWait_ms);
  }
  trace(QStringLiteral("Simulated camera %1: recording kept at %2 (camera closed while recording)")
            .arg(m_name, m_recordingPath));
  delete m_process;
  m_process = nullptr;
  delete m_stopWatchdog;
  m_stopWatchdog = nullptr;
  m_stopping = false;
  fulfil(m_startPromise, QStringLiteral("The camera was disposed"));
  RecordingOutcome outcome;
  outcome.error = QStringLiteral("The camera was disposed");
  fulfil(m_stopPromise, outcome);
}

}  // namespace orvex::capture
