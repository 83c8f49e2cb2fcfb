#include "controls/camera_controls.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QMetaObject>

#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "base/background_pool.h"
#include "base/time_source.h"
#include "base/trace.h"

namespace orvex {

namespace {

using Clock = std::chrono::steady_clock;

// How long the destructor waits for a device call in progress.
constexpr std::chrono::milliseconds kStopWait{1000};

const CameraControl* findControl(const QList<CameraControl>& controls, const QString& id) {
  for (const CameraControl& control : controls) {
    if (control.id == id) return &control;
  }
  return nullptr;
}

// One device call that failed, traced with the system's words.
void traceFailure(const ControlDevice& device, const ControlError& error) {
  traceError(QStringLiteral("Camera controls on %1: %2%3 failed (%4): %5")
                 .arg(device.describe(),
                      error.controlId.isEmpty() ? QStringLiteral("reading the controls")
                                                : QStringLiteral("writing "),
                      error.controlId, controlErrorKindName(error.kind), error.detail));
}

}  // namespace

// What the UI thread and the worker share. The UI thread fills in requests;
// the worker takes them. `owner` may be used (to post to it) only while
// `ownerAlive`, under the mutex.
struct CameraControls::Shared {
  std::mutex mutex;
  std::condition_variable finishedChanged;
  CameraControls* owner = nullptr;
  bool ownerAlive = true;
  bool stop = false;
  bool finished = false;

  QList<QString> userOrder;                              // ids in the order first asked for
  QMap<QString, std::pair<qint64, quint64>> userValues;  // id → value and request number
  QMap<QString, qint64> applyValues;
  bool applyPending = false;
  bool resetPending = false;
  bool refreshPending = true;  // the first read

  int wakeFd = -1;
  std::thread thread;

  ~Shared() {
    if (wakeFd >= 0) ::close(wakeFd);
  }

  // Waits a bounded time for the stopped worker, then joins it or leaves it
  // to end on its own (a device call that never returns).
  void endWorker() {
    std::unique_lock lock(mutex);
    const bool ended = finishedChanged.wait_for(lock, kStopWait, [this] { return finished; });
    lock.unlock();
    if (ended) {
      thread.join();
      return;
    }
    trace(
        QStringLiteral("Camera controls: a device call is still running; the worker ends on its "
                       "own"));
    thread.detach();
  }

  // Runs `function` with the owner on the owner's thread, unless it is gone.
  void post(std::function<void(CameraControls*)> function) {
    std::lock_guard lock(mutex);
    if (!ownerAlive) return;
    CameraControls* target = owner;
    QMetaObject::invokeMethod(
        target, [target, function = std::move(function)] { function(target); },
        Qt::QueuedConnection);
  }
};

// The worker: owns the device, serves the shared requests until stopped.
class CameraControlsWorker {
 public:
  CameraControlsWorker(std::shared_ptr<CameraControls::Shared> shared,
                       std::unique_ptr<ControlDevice> device)
      : m_shared(std::move(shared)), m_device(std::move(device)) {}

  void run() {
    pthread_setname_np(pthread_self(), "camera-controls");
    while (serveOnce()) {
    }
    m_device.reset();  // closes the node
    std::lock_guard lock(m_shared->mutex);
    m_shared->finished = true;
    m_shared->finishedChanged.notify_all();
  }

 private:
  struct Round {
    bool read = false;
    QList<CameraControls::UserWrite> userWrites;
    std::optional<QMap<QString, qint64>> apply;
    bool reset = false;
  };

  // Waits for work and does it; false once stopped.
  bool serveOnce() {
    const int eventFd = (m_gone || !m_readOnce || m_eventsOff) ? -1 : m_device->eventDescriptor();
    pollfd fds[2] = {{m_shared->wakeFd, POLLIN, 0}, {eventFd, POLLPRI, 0}};
    const int timeout_ms = pollTimeout_ms();
    const int polled = ::poll(fds, eventFd >= 0 ? 2 : 1, timeout_ms);
    if (polled < 0 && errno != EINTR) {
      traceError(QStringLiteral("Camera controls: poll failed (errno %1)").arg(errno));
    }
    if (polled > 0 && (fds[0].revents & POLLIN)) {
      eventfd_t ignored = 0;
      (void)eventfd_read(m_shared->wakeFd, &ignored);
    }
    bool eventsChanged = false;
    if (polled > 0 && eventFd >= 0 && (fds[1].revents & (POLLPRI | POLLERR | POLLHUP))) {
      try {
        eventsChanged = m_device->takeEvents();
      } catch (const ControlDeviceError& error) {
        failed(error.error());
        m_eventsOff = true;  // a descriptor that keeps failing must not spin the worker
      }
      if (fds[1].revents & (POLLERR | POLLHUP)) m_eventsOff = true;
    }

    Round round;
    {
      std::lock_guard lock(m_shared->mutex);
      if (m_shared->stop) return false;
      round.read = std::exchange(m_shared->refreshPending, false) || eventsChanged;
      if (!m_shared->userValues.isEmpty() && writeSlotOpen()) {
        for (const QString& id : std::as_const(m_shared->userOrder)) {
          const auto [value, request] = m_shared->userValues.value(id);
          round.userWrites.append({id, request, value});
        }
        m_shared->userOrder.clear();
        m_shared->userValues.clear();
      }
      if (std::exchange(m_shared->applyPending, false)) {
        round.apply = std::exchange(m_shared->applyValues, {});
      }
      round.reset = std::exchange(m_shared->resetPending, false);
    }
    if (m_gone) {
      answerGone(round);
    } else {
      serve(round);
    }
    return true;
  }

  // -1: wait for a wake-up; 0: work is pending; else the time left until
  // user writes may go out.
  int pollTimeout_ms() {
    std::lock_guard lock(m_shared->mutex);
    if (m_shared->stop || m_shared->refreshPending || m_shared->applyPending ||
        m_shared->resetPending) {
      return 0;
    }
    if (m_shared->userValues.isEmpty()) return -1;
    if (writeSlotOpen()) return 0;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_nextWrite - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(1, left.count()));
  }

  [[nodiscard]] bool writeSlotOpen() const { return Clock::now() >= m_nextWrite; }

  void serve(const Round& round) {
    QList<CameraControls::UserWrite> written;
    bool readNow = round.read || !m_readOnce;
    try {
      if (readNow) read();
      if (!round.userWrites.isEmpty()) {
        for (const CameraControls::UserWrite& asked : round.userWrites) {
          CameraControls::UserWrite outcome = asked;
          outcome.value.reset();
          if (const CameraControl* control = findControl(m_controls, asked.id)) {
            outcome.value = write(*control, *asked.value);
          }
          written.append(outcome);
        }
        m_nextWrite = Clock::now() + TimeSource::real(CameraControls::kWriteInterval);
        read();
      }
      if (round.apply) writeInOrder(*round.apply);
      if (round.reset) {
        QMap<QString, qint64> defaults;
        for (const CameraControl& control : std::as_const(m_controls)) {
          defaults.insert(control.id, control.defaultValue);
        }
        writeInOrder(defaults);
      }
    } catch (const ControlDeviceError& error) {
      // Only a lost device escapes the steps above.
      failed(error.error());
    }
    publish(written, round.reset);
  }

  // Auto modes first, then (after a re-read, as they flip their twins) the
  // rest that are not inactive; controls already at their value are skipped.
  void writeInOrder(const QMap<QString, qint64>& values) {
    for (const bool autoModes : {true, false}) {
      bool wrote = false;
      for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (isAutoModeControl(it.key()) != autoModes) continue;
        const CameraControl* control = findControl(m_controls, it.key());
        if (control == nullptr || !control->isAdjustable() ||
            control->type == ControlType::button) {
          continue;
        }
        if (control->value == fitControlValue(*control, it.value())) continue;
        write(*control, it.value());
        wrote = true;
      }
      if (wrote) read();
    }
  }

  // Writes one control; a failure other than a lost device is reported and
  // yields nothing.
  std::optional<qint64> write(const CameraControl& control, qint64 value) {
    try {
      return m_device->writeControl(control, fitControlValue(control, value));
    } catch (const ControlDeviceError& error) {
      if (error.error().kind == ControlErrorKind::deviceGone) throw;
      failed(error.error());
      return std::nullopt;
    }
  }

  void read() {
    m_controls = m_device->readControls();
    m_readOnce = true;
  }

  void failed(ControlError error) {
    traceFailure(*m_device, error);
    if (error.kind == ControlErrorKind::deviceGone) m_gone = true;
    m_errors.append(std::move(error));
  }

  void answerGone(const Round& round) {
    if (!round.userWrites.isEmpty() || round.apply || round.reset) {
      m_errors.append({ControlErrorKind::deviceGone,
                       round.userWrites.isEmpty() ? QString() : round.userWrites.first().id,
                       QStringLiteral("the device is gone")});
    }
    QList<CameraControls::UserWrite> failed = round.userWrites;
    for (CameraControls::UserWrite& write : failed) write.value.reset();
    publish(failed, round.reset);
  }

  void publish(const QList<CameraControls::UserWrite>& written, bool resetDone) {
    const bool initial = std::exchange(m_firstPublish, false);
    const bool changed = initial || m_controls != m_published;
    m_published = m_controls;
    QList<ControlError> errors = std::exchange(m_errors, {});
    const bool gone = m_gone;
    QList<CameraControl> controls = m_controls;
    if (!changed && written.isEmpty() && errors.isEmpty() && !resetDone) return;
    m_shared->post([=](CameraControls* owner) {
      owner->takeWorkerReport(changed ? std::optional(controls) : std::nullopt, initial, gone,
                              written, errors, resetDone);
    });
  }

  std::shared_ptr<CameraControls::Shared> m_shared;
  std::unique_ptr<ControlDevice> m_device;
  QList<CameraControl> m_controls;
  QList<CameraControl> m_published;
  QList<ControlError> m_errors;
  Clock::time_point m_nextWrite{};
  bool m_readOnce = false;
  bool m_firstPublish = true;
  bool m_gone = false;
  bool m_eventsOff = false;  // the event descriptor failed: re-reads after writes only
};

CameraControls::CameraControls(std::unique_ptr<ControlDevice> device, QObject* parent)
    : QObject(parent), m_shared(std::make_shared<Shared>()) {
  qRegisterMetaType<ControlError>();
  m_shared->owner = this;
  m_shared->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_shared->wakeFd < 0) {
    // Without a wake-up the worker would sleep forever: report a dead device.
    traceError(QStringLiteral("Camera controls: eventfd failed (errno %1)").arg(errno));
    m_loaded = true;
    m_deviceGone = true;
    return;
  }
  auto worker = std::make_shared<CameraControlsWorker>(m_shared, std::move(device));
  m_shared->thread = std::thread([worker] { worker->run(); });
}

CameraControls::~CameraControls() {
  {
    std::lock_guard lock(m_shared->mutex);
    m_shared->ownerAlive = false;
    m_shared->stop = true;
  }
  wake();
  if (!m_shared->thread.joinable()) return;
  // The worker may be inside a device call: it is waited for off the GUI
  // thread, so a camera switch never waits for a driver.
  runOffGuiThread([shared = m_shared] { shared->endWorker(); });
}

std::optional<CameraControl> CameraControls::control(const QString& id) const {
  if (const CameraControl* found = findControl(m_controls, id)) return *found;
  return std::nullopt;
}

void CameraControls::setValue(const QString& id, qint64 value) {
  const CameraControl* found = findControl(m_controls, id);
  if (found == nullptr) return;
  if (m_deviceGone) {
    reportGone(id);
    return;
  }
  const qint64 fitted = fitControlValue(*found, value);
  const quint64 request = ++m_lastRequest;
  m_userPending.insert(id, {fitted, request});
  overlayPending(m_controls);
  {
    std::lock_guard lock(m_shared->mutex);
    if (!m_shared->userValues.contains(id)) m_shared->userOrder.append(id);
    m_shared->userValues.insert(id, {fitted, request});
  }
  wake();
}

void CameraControls::applyValues(const QMap<QString, qint64>& values) {
  if (values.isEmpty()) return;
  if (m_deviceGone) {
    reportGone({});
    return;
  }
  {
    std::lock_guard lock(m_shared->mutex);
    m_shared->applyValues.insert(values);
    m_shared->applyPending = true;
  }
  wake();
}

void CameraControls::resetToDefaults() {
  if (m_deviceGone) {
    reportGone({});
    return;
  }
  {
    std::lock_guard lock(m_shared->mutex);
    // A reset overrides what the user asked for just before.
    m_shared->userOrder.clear();
    m_shared->userValues.clear();
    m_shared->resetPending = true;
    m_userPending.clear();
  }
  wake();
}

void CameraControls::refresh() {
  if (m_deviceGone) return;
  {
    std::lock_guard lock(m_shared->mutex);
    m_shared->refreshPending = true;
  }
  wake();
}

void CameraControls::wake() {
  if (m_shared->wakeFd >= 0) (void)eventfd_write(m_shared->wakeFd, 1);
}

void CameraControls::reportGone(const QString& id) {
  // Queued, like every other outcome: callers never see a signal inside
  // their own call.
  QMetaObject::invokeMethod(
      this,
      [this, id] {
        emit errorOccurred(
            {ControlErrorKind::deviceGone, id, QStringLiteral("the device is gone")});
      },
      Qt::QueuedConnection);
}

void CameraControls::takeWorkerReport(std::optional<QList<CameraControl>> controls, bool initial,
                                      bool gone, const QList<UserWrite>& written,
                                      const QList<ControlError>& errors, bool resetDone) {
  const bool becameGone = gone && !m_deviceGone;
  m_deviceGone = m_deviceGone || gone;
  if (initial) m_loaded = true;
  // A user write is done once its newest request came back (written or failed).
  for (const UserWrite& write : written) {
    const auto pending = m_userPending.constFind(write.id);
    if (pending != m_userPending.cend() && pending->second == write.request) {
      m_userPending.erase(pending);
    }
  }
  if (m_deviceGone) m_userPending.clear();
  if (controls) m_readControls = std::move(*controls);
  QList<CameraControl> shown = m_readControls;
  overlayPending(shown);
  const bool changed = shown != m_controls;
  m_controls = std::move(shown);
  if (changed || initial || becameGone) emit controlsChanged();
  for (const ControlError& error : errors) emit errorOccurred(error);
  for (const UserWrite& write : written) {
    if (write.value) emit valueWritten(write.id, *write.value);
  }
  if (resetDone) emit defaultsRestored();
}

void CameraControls::overlayPending(QList<CameraControl>& controls) const {
  for (CameraControl& control : controls) {
    const auto pending = m_userPending.constFind(control.id);
    if (pending != m_userPending.cend()) control.value = pending->first;
  }
}

}  // namespace orvex
